/*
 * Runs the startup settings dialog modally, then puts the choices made there into effect and
 * checks the song folders.
 */
#include "ui/MainWindow.h"

#include <QSettings>
#include <QTimer>

#include "core/SettingsKeys.h"
#include "library/FolderReachabilityGuard.h"
#include "ui/StartupSettingsDialog.h"

void MainWindow::runStartupChecklist()
{
    // Taken before the dialog runs, so applyRequestServerPort() below receives the port as it
    // stood beforehand, or 8080 if none was stored.
    const int previousPort = QSettings().value(SettingsKeys::requestServerPort, 8080).toInt();
    StartupSettingsDialog dialog(database, nullptr);
    dialog.setWindowIcon(windowIcon());
    connect(&dialog, &StartupSettingsDialog::manageSongFoldersRequested, this, &MainWindow::openSongFoldersDialog);
    connect(&dialog, &StartupSettingsDialog::changeDownloadFolderRequested, this, &MainWindow::openDownloadFolderDialog);
    // Modal from the moment it shows: exec() on a dialog already visible would not make it so.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (confirmNextStartupChecklist) {
        confirmNextStartupChecklist = false;
        // Fires once exec() is running its event loop; with the dialog as context, the call is
        // dropped if the dialog goes first.
        QTimer::singleShot(0, &dialog, &StartupSettingsDialog::onConfirmClicked);
    }
    dialog.exec();
    applySingerWindowSettings();
    applyRequestServerPort(previousPort);
    reachabilityGuard->checkAll();
}
