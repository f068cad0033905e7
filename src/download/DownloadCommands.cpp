/*
 * Runs the download menu's actions as free functions that get the main window passed in and keep
 * no state between calls. Downloading hands over to a modal dialog, the update check drives a
 * YtdlpManager behind a busy step, and the folder choice goes into QSettings. Each one blocks
 * until its dialogs are done.
 */
#include "download/DownloadCommands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QFileDialog>
#include <QSettings>

#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "download/BusyStep.h"
#include "download/DownloadDialog.h"
#include "widgets/PickerFolder.h"
#include "widgets/PlainMessageBox.h"
#include "download/ToolSetup.h"
#include "download/YtdlpManager.h"
#include "download/YtdlpPanel.h"

namespace {

QString tr(const char *text)
{
    // Free functions have no class context, so the texts are looked up under the main window's.
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

namespace DownloadCommands {

void downloadFromYoutube(QWidget *mainWindow, Database *database, const std::function<void()> &refreshLibrary)
{
    if (!database || !database->isOpen()) {
        PlainMessageBox::show(mainWindow, QMessageBox::Warning, tr("Database Not Available"),
                         tr("The song database isn't open, so nothing can be downloaded right now. Check the log for "
                            "why it failed to open."));
        return;
    }
    DownloadDialog dialog(database, mainWindow);
    // Capturing by reference works because exec() below returns before refreshLibrary goes out of
    // scope, and the dialog ends with this function. An empty function is allowed and skipped.
    QObject::connect(&dialog, &DownloadDialog::songAdded, &dialog, [&refreshLibrary] {
        if (refreshLibrary)
            refreshLibrary();
    });
    dialog.exec();
}

void checkYtdlpUpdate(QWidget *mainWindow)
{
    YtdlpManager manager;
    // On failure the user has already been told, so there is nothing more to show.
    if (!ToolSetup::ensureYtdlpShown(mainWindow, manager))
        return;
    YtdlpUpdateResult result;
    bool denoOk = false;
    bool denoUpdated = false;
    QString denoError;
    {
        // The inner scope closes the busy dialog before a message box opens; the results are
        // declared outside it to outlive it. Deno is checked even when the yt-dlp check failed.
        BusyStep step(mainWindow, tr("Checking for a yt-dlp update..."));
        result = manager.checkForUpdate();
        step.setText(tr("Checking for a YouTube support (Deno) update..."));
        denoOk = manager.updateDeno(&denoUpdated, denoError);
    }
    QSettings settings;
    const QDate today = QDate::currentDate();
    // The yt-dlp date is stored whatever the result, the Deno date only after success.
    settings.setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), today);
    if (denoOk)
        settings.setValue(QLatin1String(SettingsKeys::denoLastUpdateCheck), today);

    // Built before the yt-dlp result is looked at, because all three message boxes below end with
    // it.
    const QString denoLine =
        denoOk ? (denoUpdated ? tr("YouTube support (Deno) was updated to the latest version.")
                              : tr("YouTube support (Deno) is already on the latest version."))
               : tr("Couldn't check for a YouTube support (Deno) update:\n%1").arg(denoError);
    if (!result.ok) {
        PlainMessageBox::show(mainWindow, QMessageBox::Warning, tr("Update Check Failed"),
                         tr("Couldn't check for a yt-dlp update:\n\n%1\n\n%2").arg(result.error, denoLine));
        return;
    }
    const QString version = result.version.isEmpty() ? tr("unknown") : result.version;
    if (result.updated)
        PlainMessageBox::show(mainWindow, QMessageBox::Information, tr("yt-dlp Updated"),
                         tr("yt-dlp was updated to version %1.\n\n%2").arg(version, denoLine));
    else
        PlainMessageBox::show(mainWindow, QMessageBox::Information, tr("Already Up To Date"),
                         tr("yt-dlp is already on the latest version (%1).\n\n%2").arg(version, denoLine));
}

bool chooseDownloadFolder(QWidget *mainWindow)
{
    // The picker must sit on top of the modal dialog that asked for it; with the main window as
    // parent it could open behind that dialog.
    QWidget *parent = QApplication::activeModalWidget();
    if (!parent)
        parent = mainWindow;
    const QString folder = QFileDialog::getExistingDirectory(
        parent, tr("Select Download Folder"),
        PickerFolder::existingFolder(YtdlpPanel::downloadFolder(), QStandardPaths::DownloadLocation),
        QFileDialog::ShowDirsOnly);
    // An empty path means the picker was cancelled; the stored folder then stays as it was.
    if (folder.isEmpty())
        return false;
    QSettings().setValue(QLatin1String(SettingsKeys::downloadFolder), folder);
    return true;
}

} // namespace DownloadCommands
