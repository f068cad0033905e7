#pragma once

#include <functional>

class Database;
class QWidget;

// The handlers of the main window's "&Download" menu. Each takes the main window as the parent of
// its dialogs and message boxes; the main window's slots call them:
//
//   void MainWindow::onDownloadFromYoutube()
//   { DownloadCommands::downloadFromYoutube(this, database, [this] { refreshLibrary(); }); }
//   void MainWindow::onCheckYtdlpUpdate() { DownloadCommands::checkYtdlpUpdate(this); }
//   void MainWindow::openDownloadFolderDialog() { DownloadCommands::chooseDownloadFolder(this); }
namespace DownloadCommands {

// "From &YouTube...": refuses with a warning while the database is closed; otherwise runs the
// download dialog modally, calling refreshLibrary for every song it adds.
void downloadFromYoutube(QWidget *mainWindow, Database *database, const std::function<void()> &refreshLibrary);

// "Check for yt-dlp &Update...": installs yt-dlp when missing, then checks yt-dlp and Deno for
// updates whatever the date of the last daily check, and reports both in one message box.
void checkYtdlpUpdate(QWidget *mainWindow);

// "Set Download &Folder...": lets the host pick the download folder, on top of whatever modal
// dialog asked for it. Answers whether a folder was chosen and stored.
bool chooseDownloadFolder(QWidget *mainWindow);

} // namespace DownloadCommands
