#include "ui/MainWindow.h"

#include <QSettings>

#include "core/SettingsKeys.h"
#include "ui/StartupSettingsDialog.h"

void MainWindow::runStartupChecklist()
{
    const int previousPort = QSettings().value(SettingsKeys::requestServerPort, 8080).toInt();
    StartupSettingsDialog dialog(database, nullptr);
    dialog.setWindowIcon(windowIcon());
    // Song folders and the download folder get their dialogs with the library and download parts
    // of the window; until then the checklist's buttons only refresh their lines.
    // Modal from the moment it shows: exec() on a dialog already visible would not make it so.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    dialog.exec();
    applySingerWindowSettings();
    applyRequestServerPort(previousPort);
    // The folder-reachability probe of every folder runs here once the guard is part of the window.
}
