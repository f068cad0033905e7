/*
 * Drives the download, update-check and folder-choice commands through their real windows, with a
 * shell script standing in for yt-dlp and a local server for the publishers. The commands block in
 * modal windows, so each test queues its window handlers in a ModalScript before the call and
 * checks the recorded titles, texts and parents afterwards. Settings, routes and the tools folder
 * are shared by the tests and reset before each one. Results are read from the settings, the tool
 * files, the song database and the last arguments the script received.
 */
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include "FakeYtdlp.h"
#include "ReleaseServer.h"
#include "ToolFixtures.h"
#include "core/SettingsKeys.h"
#include "db/LibraryFixture.h"
#include "download/DownloadCommands.h"
#include "download/DownloadDialog.h"
#include "download/YtdlpPanel.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"
#include "support/ZipFixture.h"

using namespace ToolFixtures;

using TestSupport::closeBox;
using TestSupport::ModalScript;

namespace {

const QString denoAsset = QStringLiteral("deno-x86_64-unknown-linux-gnu.zip");
// Holds the beginning of the message for a failed Deno check, despite the name. The network error
// that follows it isn't fixed here.
const QString denoCurrent = QStringLiteral("Couldn't check for a YouTube support (Deno) update:\n");

// Makes the shell lines for a fake yt-dlp that answers --version and -U. An empty version makes
// --version succeed without printing anything, because the shell's true is run in place of echo.
QString updateBody(const QString &updateOutput, int exitCode, const QString &version)
{
    // The three values go in with a single arg call, which doesn't scan inserted text again. A
    // version of "%2 <b>v</b>" therefore reaches the script unchanged; chained arg calls would put
    // the update output in place of its %2.
    return QStringLiteral("if [ \"$1\" = --version ]; then %1; exit 0; fi\n"
                          "if [ \"$1\" = -U ]; then echo '%2'; exit %3; fi\n")
        .arg(version.isEmpty() ? QStringLiteral("true") : QStringLiteral("echo '%1'").arg(version), updateOutput,
             QString::number(exitCode));
}

} // namespace

// Owns the server and the parent window that the tests share. The window is shown once and passed
// to the commands, so a recorded parent can be compared with it.
class TestDownloadCommands : public QObject {
    Q_OBJECT

    ReleaseServer server;
    QWidget mainWindow;

    // Publishes a Deno archive; answers its hash.
    QString publishDeno(const QByteArray &content)
    {
        const QString path = TestSupport::freshFolder(QStringLiteral("deno")) + QStringLiteral("/d.zip");
        // An empty answer means the archive couldn't be written, and nothing is published then.
        if (!TestSupport::writeZip(path, {{QStringLiteral("deno"), content}}))
            return {};
        const QByteArray zip = readFile(path);
        server.serveFile(QStringLiteral("/deno/") + denoAsset, zip);
        // This checksum file is the bare hash without a file name, so the reader has to accept it
        // in that form.
        server.serveFile(QStringLiteral("/deno/") + denoAsset + QStringLiteral(".sha256sum"), sha256Hex(zip).toUtf8());
        return sha256Hex(zip);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        mainWindow.show();
    }

    // Gives each test, and each data row, empty settings, no routes and no installed tools. Hit
    // counts survive, because clearing the server touches its routes alone.
    void init()
    {
        QSettings().clear();
        server.clear();
        // Has to follow the clearing of the settings, which would otherwise wipe these addresses
        // again.
        pointPublishersAt(server);
        QDir(YtdlpManager::toolsFolder()).removeRecursively();
        YtdlpManager::setLimits({});
    }

    // The database object is never opened. The command must stop at the warning: no dialog is left
    // under the main window and the refresh callback doesn't run.
    void closedDatabaseShowsOnlyAWarning()
    {
        Database closed;
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        int refreshes = 0;
        DownloadCommands::downloadFromYoutube(&mainWindow, &closed, [&] { ++refreshes; });
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Database Not Available")});
        QCOMPARE(boxes.windows.first().text,
                 QStringLiteral("The song database isn't open, so nothing can be downloaded right now. Check the log "
                                "for why it failed to open."));
        QCOMPARE(boxes.windows.first().parent, &mainWindow);
        QVERIFY(mainWindow.findChildren<DownloadDialog *>().isEmpty());
        QCOMPARE(refreshes, 0);
    }

    // A download in the dialog refreshes the library before the dialog is closed; with no singer
    // choices the label points to the Incoming Requests window.
    void dialogAddsSongsWhileOpen()
    {
        LibraryFixture lib;
        QVERIFY(lib.open());
        QSettings settings;
        // Both update checks are dated today and both helper tools exist as files, so the run is
        // expected to show no setup or update window. The title list further down would reveal
        // one.
        settings.setValue(QLatin1String(SettingsKeys::downloadFolder), TestSupport::freshFolder(QStringLiteral("dl")));
        settings.setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), QDate::currentDate());
        settings.setValue(QLatin1String(SettingsKeys::denoLastUpdateCheck), QDate::currentDate());
        QVERIFY(writeFile(YtdlpManager::ffmpegPath(), "ffmpeg"));
        QVERIFY(writeFile(YtdlpManager::denoPath(), "deno"));
        const QString json = YtdlpManager::toolsFolder() + QStringLiteral("/info.json");
        QVERIFY(writeFile(json, R"({"id":"vid1","title":"A Song","duration":61})"));
        // The script prints the song's details from a file, which keeps the JSON quotes out of the
        // shell text. Other calls fall through to the download part.
        QVERIFY(FakeYtdlp::install(QStringLiteral("if [ \"$1\" = --dump-json ]; then cat '%1'; exit 0; fi\n").arg(json)
                                   + FakeYtdlp::downloadBody(FakeYtdlp::sampleMp4())));

        ModalScript boxes(ModalScript::LeaveProgress);
        int refreshes = 0;
        // Starts at -1, as assignEnabled starts at true, so the checks fail if the handler never
        // gets to read the dialog.
        int refreshesWhileOpen = -1;
        QString title;
        int minimumWidth = 0;
        QString assignText;
        bool assignEnabled = true;
        // Runs while downloadFromYoutube is still blocked in the dialog. Whatever is checked later
        // is copied to locals here, because the dialog no longer exists once the command has
        // returned.
        boxes.then([&](QWidget *modal) {
            auto *dialog = TestSupport::windowAs<DownloadDialog>(modal);
            if (!dialog)
                return;
            title = dialog->windowTitle();
            minimumWidth = dialog->minimumWidth();
            YtdlpPanel *panel = dialog->panel();
            panel->findChild<QLineEdit *>(QStringLiteral("linkEdit"))->setText(QStringLiteral("https://youtu.be/vid1"));
            QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("fetchButton")), Qt::LeftButton);
            // The completion box opens during this click, so the second queued step runs nested
            // inside this handler. When the click returns the download is finished, and the
            // refresh count can be read before Close is pressed.
            QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("downloadButton")), Qt::LeftButton);
            refreshesWhileOpen = refreshes;
            assignText = panel->findChild<QLabel *>(QStringLiteral("assignLabel"))->text();
            assignEnabled = panel->findChild<QPushButton *>(QStringLiteral("assignButton"))->isEnabled();
            QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close), Qt::LeftButton);
        });
        // Answers the completion box. It must be queued before the command starts, since nothing
        // after that call runs until the dialog is closed.
        boxes.then(closeBox());
        DownloadCommands::downloadFromYoutube(&mainWindow, &lib.db, [&] { ++refreshes; });
        QCOMPARE(title, QStringLiteral("Download From YouTube"));
        QCOMPARE(minimumWidth, 420);
        QCOMPARE(boxes.titles, (QStringList{QStringLiteral("Download From YouTube"), QStringLiteral("Download Complete")}));
        QCOMPARE(refreshesWhileOpen, 1);
        // Still 1 after closing: the refresh belongs to the finished download and isn't repeated
        // by the dialog's end.
        QCOMPARE(refreshes, 1);
        QVERIFY(assignText.endsWith(QStringLiteral("open the Incoming Requests window and select a chat conversation to "
                                                   "assign it to a singer.")));
        QVERIFY(!assignEnabled);
        QCOMPARE(lib.sql->scalar(QStringLiteral("SELECT title FROM songs")).toString(), QStringLiteral("A Song"));
        QVERIFY(mainWindow.findChildren<DownloadDialog *>().isEmpty());
    }

    // The box title follows the yt-dlp result alone, while the text joins one paragraph for yt-dlp
    // and one for Deno. A text ending in "*" is compared only up to the star.
    void updateCheckReportsBoth_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("deno"); // "current", "newer", "unreachable"
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("denoDateToday");
        const QString upToDate = QStringLiteral("yt-dlp is up to date (stable@2025.01.01 from yt-dlp/yt-dlp)");
        QTest::newRow("both current")
            << updateBody(upToDate, 0, "2025.01.01") << "current" << "Already Up To Date"
            << "yt-dlp is already on the latest version (2025.01.01).\n\nYouTube support (Deno) is already on the latest version."
            << true;
        // The version in the text comes from asking --version, not from the update output. Deno
        // counts as newer because the stored archive hash differs from the published one.
        QTest::newRow("both updated")
            << updateBody("Updated yt-dlp to stable@2025.02.02", 0, "2025.02.02") << "newer" << "yt-dlp Updated"
            << "yt-dlp was updated to version 2025.02.02.\n\nYouTube support (Deno) was updated to the latest version."
            << true;
        // --version prints nothing here, so the message falls back to "unknown".
        QTest::newRow("no version reported")
            << updateBody("Updated yt-dlp to stable@2025.02.02", 0, "") << "current" << "yt-dlp Updated"
            << "yt-dlp was updated to version unknown.\n\nYouTube support (Deno) is already on the latest version." << true;
        // Exit code 1 makes the check fail and the tool's own output becomes the explanation. Deno
        // is still checked and reported.
        QTest::newRow("yt-dlp check fails")
            << updateBody("ERROR: Unable to reach GitHub", 1, "2025.01.01") << "current" << "Update Check Failed"
            << "Couldn't check for a yt-dlp update:\n\nERROR: Unable to reach GitHub\n\nYouTube support (Deno) is already "
               "on the latest version."
            << true;
        // A failed Deno check doesn't change the title. The star stands for the network error
        // text, and the Deno date must stay at yesterday so that the check remains due.
        QTest::newRow("deno check fails")
            << updateBody(upToDate, 0, "2025.01.01") << "unreachable" << "Already Up To Date"
            << "yt-dlp is already on the latest version (2025.01.01).\n\n" + denoCurrent + "*" << false;
        // Text from the tool may hold a Qt placeholder or markup. Both must appear literally,
        // neither filled in with another value nor rendered.
        QTest::newRow("placeholders in tool text")
            << updateBody(upToDate, 0, "%2 <b>v</b>") << "current" << "Already Up To Date"
            << "yt-dlp is already on the latest version (%2 <b>v</b>).\n\nYouTube support (Deno) is already on the latest version."
            << true;
    }

    void updateCheckReportsBoth()
    {
        QFETCH(QString, body);
        QFETCH(QString, deno);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, denoDateToday);
        QVERIFY(FakeYtdlp::install(body));
        // Publishes the same bytes that were just installed, so the script must be in place before
        // this line.
        publishYtdlp(server, readFile(YtdlpManager::executablePath()));
        QVERIFY(writeFile(YtdlpManager::denoPath(), "DENO"));
        const QString hash = publishDeno("DENO");
        QSettings settings;
        // The stored archive hash decides the Deno result: equal to the published one means
        // current, any other means an update.
        settings.setValue(QLatin1String(SettingsKeys::denoInstalledZipSha256),
                          deno == QLatin1String("newer") ? sha256Hex("older") : hash);
        // Taking away the checksum file alone is enough, since its 404 ends the check before the
        // archive matters.
        if (deno == QLatin1String("unreachable"))
            server.remove(QStringLiteral("/deno/") + denoAsset + QStringLiteral(".sha256sum"));
        // Starting from yesterday makes it visible whether a check wrote today's date.
        const QDate yesterday = QDate::currentDate().addDays(-1);
        settings.setValue(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck), yesterday);
        settings.setValue(QLatin1String(SettingsKeys::denoLastUpdateCheck), yesterday);

        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        DownloadCommands::checkYtdlpUpdate(&mainWindow);
        QCOMPARE(boxes.titles, QStringList{title});
        if (text.endsWith(QLatin1Char('*')))
            QVERIFY2(boxes.windows.first().text.startsWith(text.chopped(1)), qPrintable(boxes.windows.first().text));
        else
            QCOMPARE(boxes.windows.first().text, text);
        QCOMPARE(boxes.windows.first().format, Qt::PlainText);
        QCOMPARE(boxes.windows.first().parent, &mainWindow);
        // Holds for the row with the failing yt-dlp check as well: its date advances on failure,
        // unlike Deno's.
        QCOMPARE(settings.value(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck)).toDate(), QDate::currentDate());
        QCOMPARE(settings.value(QLatin1String(SettingsKeys::denoLastUpdateCheck)).toDate(),
                 denoDateToday ? QDate::currentDate() : yesterday);
        // Shows the order of calls: the version is asked after -U, and not at all once -U has
        // failed.
        QCOMPARE(FakeYtdlp::lastArgs().first(), title == QLatin1String("Update Check Failed") ? QStringLiteral("-U")
                                                                                            : QStringLiteral("--version"));
    }

    // First nothing is published, so the setup fails on the checksum list and no check date is
    // stored. Then the tool is published and the same command installs it, runs it and reports its
    // version.
    void missingYtdlpIsInstalledFirst()
    {
        ModalScript boxes(ModalScript::LeaveProgress);
        boxes.then(closeBox());
        DownloadCommands::checkYtdlpUpdate(&mainWindow);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Setup Failed")});
        QVERIFY(boxes.windows.first().text.startsWith(
            QStringLiteral("Tunemill couldn't download the tool it needs to talk to YouTube:\n\nCouldn't get the checksum list")));
        QVERIFY(!QSettings().contains(QLatin1String(SettingsKeys::ytdlpLastUpdateCheck)));

        // Published: installed, then checked; Deno is installed when missing.
        const QByteArray script =
            FakeYtdlp::scriptText(updateBody(QStringLiteral("yt-dlp is up to date"), 0, QStringLiteral("2025.01.01"))).toUtf8();
        // The published file is the fake script itself, so the installed copy can answer -U and
        // --version.
        publishYtdlp(server, script);
        publishDeno("DENO");
        // Drops the windows recorded in the first half, so that the next title list holds just the
        // second run.
        boxes.clearSeen();
        boxes.then(closeBox());
        DownloadCommands::checkYtdlpUpdate(&mainWindow);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Already Up To Date")});
        QCOMPARE(boxes.windows.first().text, QStringLiteral("yt-dlp is already on the latest version (2025.01.01).\n\n"
                                                          "YouTube support (Deno) was updated to the latest version."));
        QCOMPARE(readFile(YtdlpManager::denoPath()), QByteArray("DENO"));
        // The update check installs yt-dlp and Deno, but leaves a missing ffmpeg alone.
        QVERIFY(!QFile::exists(YtdlpManager::ffmpegPath()));
    }

    void folderChoiceIsStored()
    {
        const QString chosen = TestSupport::freshFolder(QStringLiteral("chosen"));
        ModalScript script;
        script.then([&chosen](QWidget *w) {
            auto *dialog = TestSupport::windowAs<QFileDialog>(w);
            if (!dialog)
                return;
            dialog->setDirectory(chosen);
            // accept is protected in QFileDialog but public in QDialog. The cast makes the call
            // possible, and as accept is virtual, the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
        QVERIFY(DownloadCommands::chooseDownloadFolder(&mainWindow));
        QVERIFY(script.done());
        QCOMPARE(script.last().title, QStringLiteral("Select Download Folder"));
        QCOMPARE(script.last().parent, &mainWindow);
        // Compared as QDir, so a difference in how the path is written, such as a trailing slash,
        // doesn't matter.
        QCOMPARE(QDir(QSettings().value(QLatin1String(SettingsKeys::downloadFolder)).toString()), QDir(chosen));
        QCOMPARE(YtdlpPanel::downloadFolder(), QSettings().value(QLatin1String(SettingsKeys::downloadFolder)).toString());
    }

    void cancelledChoiceChangesNothingAndSitsOnTheModalDialog()
    {
        QDialog checklist(&mainWindow);
        checklist.setWindowModality(Qt::ApplicationModal);
        checklist.show();
        // The picker takes its parent from the active modal window, so the checklist must have
        // become that window first.
        QTRY_COMPARE(QApplication::activeModalWidget(), &checklist);
        QSettings().setValue(QLatin1String(SettingsKeys::downloadFolder), QStringLiteral("/kept"));
        // With the platform's download folder deleted, it can't serve as the starting folder
        // either.
        QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).removeRecursively();
        QString opened;
        ModalScript script;
        script.then([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            // A failure here leaves the handler, not the test, though it is still recorded as a
            // failure.
            QVERIFY(dialog);
            opened = dialog->directory().absolutePath();
            dialog->reject();
        });
        QVERIFY(!DownloadCommands::chooseDownloadFolder(&mainWindow));
        QVERIFY(script.done());
        // The main window was passed in, yet the picker belongs to the modal checklist on top of
        // it.
        QCOMPARE(script.windows.first().parent, &checklist);
        // A download folder that is gone (an unplugged drive) opens the picker at home instead.
        QCOMPARE(opened, QDir::homePath());
        QCOMPARE(QSettings().value(QLatin1String(SettingsKeys::downloadFolder)).toString(), QStringLiteral("/kept"));
    }
};

TUNEMILL_TEST_MAIN(TestDownloadCommands)
#include "tst_downloadcommands.moc"
