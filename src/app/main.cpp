/*
 * Starts the program in a fixed order and runs its main window. Process-wide limits and GStreamer
 * come first, then settings and the song library are carried over from the program's former name,
 * then the data folder, the log and the single-instance lock are set up. Problems met before
 * logging works are kept in variables and reported afterwards. The window lives in an inner scope,
 * so it is gone before the lock is released. A failed library move does not stop the start, but
 * the window then opens without a database.
 */
#include <memory>

#include <QApplication>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include <gst/gst.h>

#include "program/ProgramStartup.h"
#include "program/Theme.h"
#include "core/DataFolder.h"
#include "core/Logging.h"
#include "platform/AllocatorArenas.h"
#include "platform/ExecutableFolder.h"
#include "platform/OpenFileLimit.h"
#include "playback/KaraokeZipPack.h"
#include "ui/MainWindow.h"
#include "widgets/PlainMessageBox.h"

int main(int argc, char **argv)
{
    // Before any thread exists: every song's streaming threads share these heaps.
    AllocatorArenas::limit(2);
    OpenFileLimit::raiseToHardLimit();
    // Has to precede gst_init(), which is when GStreamer looks for its plugins.
    ProgramStartup::pointGStreamerAtBundledPlugins(ExecutableFolder::path());
    // Takes GStreamer's own options out of argc and argv, so QApplication sees only the rest.
    gst_init(&argc, &argv);
    QApplication app(argc, argv);

    // QStandardPaths and a default-made QSettings both build their locations from these two names.
    // The former ones are set just long enough to find the old data folder and open the old
    // settings.
    QApplication::setOrganizationName(QString::fromLatin1(ProgramStartup::formerName));
    QApplication::setApplicationName(QString::fromLatin1(ProgramStartup::formerName));
    const QString formerDataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // A QSettings keeps the location it was made with, so this one still reads the former settings
    // after the names change below.
    auto formerSettings = std::make_unique<QSettings>();

    QApplication::setApplicationName(QString::fromLatin1(ProgramStartup::programName));
    QApplication::setOrganizationName(QString::fromLatin1(ProgramStartup::programName));
    QApplication::setApplicationVersion(QString::fromLatin1(ProgramStartup::applicationVersion));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/tunemill.png")));

    {
        // The scope ends this object at once, which writes the copied values out before later code
        // opens the settings.
        QSettings settings;
        ProgramStartup::copyFormerSettings(*formerSettings, settings);
    }
    const QString dataFolder = DataFolder::path();
    QString moveProblem;
    // The outcome is only kept here, as logging is not set up yet; it is dealt with once the lock
    // is held. The move comes before DataFolder::ensure(), which makes the target folder if it is
    // still missing and closes it to other users.
    const auto move = ProgramStartup::moveFormerDatabase(formerDataFolder, dataFolder, &moveProblem);

    QString folderError;
    const bool folderReady = DataFolder::ensure(dataFolder, &folderError);
    ProgramStartup::setUpLogging(dataFolder);
    if (!folderReady)
        spdlog::error("[Main] {}", folderError);
    spdlog::info("[Main] Tunemill {} starting", ProgramStartup::programVersion);

    ProgramStartup::InstanceLock instance = ProgramStartup::takeInstanceLock(dataFolder);
    // Being the second copy is no error, so the exit code is 0; an unwritable folder below gives
    // 1.
    if (instance.outcome == ProgramStartup::InstanceLock::Outcome::HeldByAnotherCopy) {
        spdlog::warn("[Main] Another copy of Tunemill is already running - exiting");
        QMessageBox::information(nullptr, QStringLiteral("Tunemill"),
                                 QCoreApplication::translate("Main",
                                                             "Tunemill is already running.\n\nLook for it on the taskbar. "
                                                             "Only one copy can run at a time, because they would share "
                                                             "the same song library."),
                                 QMessageBox::Ok, QMessageBox::NoButton);
        return 0;
    }
    if (instance.outcome == ProgramStartup::InstanceLock::Outcome::CannotWrite) {
        spdlog::error("[Main] Couldn't make or write the data folder {} - exiting: {}", instance.folder, instance.reason);
        PlainMessageBox::warning(nullptr, QStringLiteral("Tunemill"), ProgramStartup::cannotWriteLockMessage(instance));
        return 1;
    }
    // Held by main() itself, so the lock lasts as long as the window does.
    std::unique_ptr<QLockFile> lock = std::move(instance.lock);

    ProgramStartup::chooseTlsBackend();
    // A second copy has already left by now, so its start cannot sweep away files that the running
    // copy is using.
    KaraokeZipPack::sweepLeftoverTempFiles();
    // Taken before any window exists.
    Theme::captureDefaults();

    MainWindowOptions options;
    // Unattended runs (soak and crash tests) have nobody to press "Confirm" on the checklist.
    options.confirmStartupChecklist =
        QCoreApplication::arguments().contains(QStringLiteral("--confirm-startup-checklist"));
    if (move == ProgramStartup::DatabaseMove::Failed) {
        const QString former = formerDataFolder + QLatin1String(ProgramStartup::formerDatabaseName);
        const QString target = dataFolder + QLatin1String(ProgramStartup::databaseName);
        spdlog::warn("[Main] Couldn't copy the song library from {} to {}: {}", former, target, moveProblem);
        // A new empty library would hide the host's songs for good: it stays closed for this run.
        options.openDatabase = false;
        options.databaseClosedReason =
            QCoreApplication::translate("Main", "Your song library couldn't be moved over - it is still at %1.").arg(former);
        PlainMessageBox::warning(nullptr, QCoreApplication::translate("Main", "Couldn't Move Song Library"),
                                 QCoreApplication::translate("Main",
                                                             "Your song library couldn't be copied from:\n\n%1\n\nto:"
                                                             "\n\n%2\n\n(%3)\n\nIt has been left as it was. Tunemill "
                                                             "starts without the library this time and tries again at "
                                                             "the next start - make sure there is room on the disk and "
                                                             "the folder can be written.")
                                     .arg(former, target, moveProblem));
    }

    int result = 0;
    {
        // The inner scope destroys the window, and what it owns, before the lock goes.
        MainWindow window(options);
        window.runStartupChecklist();
        window.showMaximized();
        result = QApplication::exec();
    }
    // Released only now, so a newly started copy cannot get the lock while this one is still
    // closing down.
    lock.reset();
    formerSettings.reset();
    return result;
}
