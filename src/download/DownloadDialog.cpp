/*
 * Wraps a YtdlpPanel in a dialog and passes the panel's songAdded on as its own signal, so callers
 * need not know the panel. Panel and buttons are children of the dialog and go with it.
 */
#include "download/DownloadDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "download/YtdlpPanel.h"

DownloadDialog::DownloadDialog(Database *database, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Download From YouTube"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    downloadPanel = new YtdlpPanel(database, this);
    layout->addWidget(downloadPanel);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(downloadPanel, &YtdlpPanel::songAdded, this, &DownloadDialog::songAdded);
    // Close has the reject role, so the button box reports it as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
