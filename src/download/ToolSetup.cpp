/*
 * Makes sure yt-dlp is present before a caller uses it, downloading it through the manager if
 * needed. When it is already installed no window appears.
 */
#include "download/ToolSetup.h"

#include <QCoreApplication>

#include "download/BusyStep.h"
#include "widgets/PlainMessageBox.h"
#include "download/YtdlpManager.h"

namespace ToolSetup {

bool ensureYtdlpShown(QWidget *parent, YtdlpManager &manager)
{
    if (manager.isInstalled())
        return true;
    QString error;
    bool ok = false;
    {
        // The step ends with this block, so the busy dialog is gone before the warning opens; `ok`
        // and `error` outlive it.
        BusyStep step(parent, QCoreApplication::translate("YtdlpPanel", "Setting up the downloader (one-time, ~20MB)..."));
        ok = manager.ensureYtdlp(error);
    }
    if (!ok) {
        PlainMessageBox::show(parent, QMessageBox::Warning, QCoreApplication::translate("YtdlpPanel", "Setup Failed"),
                         QCoreApplication::translate("YtdlpPanel", "Tunemill couldn't download the tool it needs to "
                                                                   "talk to YouTube:\n\n%1")
                             .arg(error));
    }
    return ok;
}

} // namespace ToolSetup
