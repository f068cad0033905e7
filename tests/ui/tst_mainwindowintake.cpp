/*
 * Runs a real main window against temporary folders of tiny generated songs and checks what
 * reaches its library and which windows it shows. A typical test takes a fresh data folder, writes
 * song files, registers their folder directly in the window's database and then calls the window's
 * own slots. Each ModalScript recorder is given its answers before the action that opens a window,
 * since the answers are used up in order. The assertions then read the recorded titles and texts,
 * which tell a directory that was read again from one that was skipped.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/DataFolder.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "ui/MainWindow.h"
#include "support/FileSizeLimit.h"
#include "support/SqlFixture.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using MainWindowFixture::freshStart;
using MainWindowFixture::inFolder;

using TestSupport::clickButton;
using TestSupport::closeBox;
using TestSupport::ModalScript;

namespace {

// The file is closed when the function returns, so its content is complete for a scan that
// follows. A failed open marks the test as failed but leaves only this helper; the caller runs on.
void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, '\x01'));
}

// CD+G pairs "Artist N - Title N" for N in [first, first + count).
void writeSongs(const QString &folder, int first, int count)
{
    // Creates missing parents and accepts an existing folder, so callers can pass a subfolder such
    // as "/late" that is not there yet.
    QDir().mkpath(folder);
    for (int n = first; n < first + count; ++n) {
        // One arg() call replaces both %1 markers: n = 4 gives "Artist 4 - Title 4". The order of
        // the two parts has to match the fieldOrder set in addSongFolder.
        const QString base = folder + QStringLiteral("/Artist %1 - Title %1").arg(n);
        writeFile(base + QStringLiteral(".cdg"), 7236);
        writeFile(base + QStringLiteral(".mp3"), 100);
    }
}

// Writes to the database alone, without telling the window; a test that depends on the watcher
// calls onSongFoldersChanged afterwards. Each call saves a pattern of its own, and a failed save
// shows up as the id -1 rather than as a test failure.
int addSongFolder(Database *db, const QString &path, bool monitored)
{
    ImportPattern pattern;
    pattern.name = QStringLiteral("Artist - Title");
    pattern.fieldOrder = {QStringLiteral("artist"), QStringLiteral("title")};
    const int patternId = db->saveImportPattern(pattern).value_or(-1);
    const int id = db->addSongFolder(path, patternId).value_or(-1);
    if (monitored)
        db->updateSongFolderContinuousMonitoring(id, true);
    return id;
}

// Titles come in the order of karaokeSongList, so a test that compares several of them sorts
// first.
QStringList songTitles(Database *db)
{
    QStringList titles;
    for (const SongListItem &item : db->karaokeSongList())
        titles << item.title;
    return titles;
}

} // namespace

// Song intake of the real window: imports, scans of the song folders, the folder watcher.
class TestMainWindowIntake : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before the first test, so the fake sinks are in place before any
    // MainWindow is built.
    void initTestCase() { PlaybackFixtures::useFakeVideoSinks(); }

    void watchedFolderGetsTenSongsAndOneSilentScanImportsThem()
    {
        MainWindow window(inFolder(freshStart()));
        const QString songs = TestSupport::freshFolder(QStringLiteral("watched"));
        // The subfolder has to exist before the watcher is set up, because the test expects it in
        // the watched directories right away. QFileSystemWatcher does not descend into subfolders
        // by itself.
        QDir().mkpath(songs + QStringLiteral("/sub"));
        addSongFolder(window.songDatabase(), songs, true);
        window.onSongFoldersChanged();
        QVERIFY(window.folderWatcher);
        QVERIFY(window.folderWatcher->directories().contains(songs + QStringLiteral("/sub")));
        // Set before any file is written, so that the burst of 20 files in two directories is
        // gathered into one scan.
        window.folderScanDebounce->setInterval(400);

        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox());
        writeSongs(songs, 1, 5);
        writeSongs(songs + QStringLiteral("/sub"), 6, 5);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.windows.size(), 1, 15000);
        QCOMPARE(recorder.windows.first().title, QStringLiteral("Scan Complete"));
        QCOMPARE(recorder.windows.first().text, QStringLiteral("Imported 10 song(s)."));
        QCOMPARE(window.songDatabase()->karaokeSongList().size(), 10);
        // The changes came as a burst: no second scan follows.
        QTest::qWait(1500);
        // The wait was more than three times the 400 ms interval, long enough for a second scan to
        // have started. The inactive timer then shows that none is pending either.
        QCOMPARE(recorder.windows.size(), 1);
        QVERIFY(!window.folderScanDebounce->isActive());
    }

    // A silent scan runs during the show: the event loop (the singer window's poll, the phones)
    // is served between every two files, not once per half second.
    void silentScanServesEventsBetweenFiles()
    {
        MainWindow window(inFolder(freshStart()));
        const QString songs = TestSupport::freshFolder(QStringLiteral("busy"));
        writeSongs(songs, 1, 40);
        // Monitoring is off, so the direct call below is the one thing that starts a scan.
        addSongFolder(window.songDatabase(), songs, false);
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox());
        QSet<qsizetype> partCounts;
        QTimer probe;
        // A timer with interval 0 fires whenever the event loop gets a turn, so it samples the
        // library at each event pass of the scan.
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, this, [&] {
            const qsizetype n = window.songDatabase()->karaokeSongList().size();
            // Counts of 0 and 40 also occur before and after the scan and prove nothing. A count
            // in between can only be seen if events ran while songs were still being imported.
            if (n > 0 && n < 40)
                partCounts.insert(n);
        });
        probe.start();
        window.performSongFolderScan(true);
        probe.stop();
        QCOMPARE(window.songDatabase()->karaokeSongList().size(), 40);
        // There are 39 possible counts between the ends, and the set keeps each once. A scan that
        // served events only after songs 10, 20 and 30 would leave 3 entries; asking for 20 still
        // tolerates some missed samples.
        QVERIFY2(partCounts.size() >= 20, qPrintable(QString::number(partCounts.size())));
    }

    // A registered folder is not enough: with monitoring off, folderWatcher has to stay null even
    // after the window has been told of the change.
    void noMonitoredFolderMeansNoWatcher()
    {
        MainWindow window(inFolder(freshStart()));
        addSongFolder(window.songDatabase(), TestSupport::freshFolder(QStringLiteral("plain")), false);
        window.onSongFoldersChanged();
        QVERIFY(!window.folderWatcher);
    }

    void rescansReadOnlyWhatChanged()
    {
        // Kept in a variable because two windows in turn open the same data folder.
        const QString data = freshStart();
        const QString songs = TestSupport::freshFolder(QStringLiteral("songs"));
        writeSongs(songs, 1, 3);
        {
            // The inner block destroys this window before the next one opens the same data, which
            // stands for a restart.
            MainWindow window(inFolder(data));
            addSongFolder(window.songDatabase(), songs, false);
            ModalScript recorder(ModalScript::LeaveProgress);
            recorder.then(closeBox()).then(closeBox()).then(closeBox());
            window.onScanForNewSongs();
            window.onScanForNewSongs();
            QTRY_COMPARE(recorder.windows.size(), 2);
            QCOMPARE(recorder.windows.at(0).title, QStringLiteral("Scan Complete"));
            QCOMPARE(recorder.windows.at(0).text, QStringLiteral("Imported 3 song(s)."));
            // This text shows that the unchanged directory was passed over. Had it been read, its
            // 3 songs would have been reported as skipped, as in the third scan below.
            QCOMPARE(recorder.windows.at(1).text, QStringLiteral("Nothing new since your last scan."));
            // A changed set of folders forgets the cache: every directory is read again.
            window.onSongFoldersChanged();
            window.onScanForNewSongs();
            QTRY_COMPARE(recorder.windows.size(), 3);
            QCOMPARE(recorder.windows.at(2).text, QStringLiteral("Imported 0 song(s). Skipped 3 already in the library."));
        }
        // After a restart the first scan reads every directory again.
        MainWindow window(inFolder(data));
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox());
        window.onScanForNewSongs();
        QTRY_COMPARE(recorder.windows.size(), 1);
        QCOMPARE(recorder.windows.at(0).title, QStringLiteral("Scan Complete"));
        // Still 3 titles: reading the directory again must not add the songs a second time.
        QCOMPARE(songTitles(window.songDatabase()).size(), 3);
    }

    // A directory counts as read only while its songs are in the library: songs a full disk
    // kept from being saved, or that the host removed, come back with the next scan.
    void lostSongsAreReadAgain_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::newRow("failed save") << "save";
        QTest::newRow("remove all songs") << "remove all";
        QTest::newRow("delete one song") << "delete";
    }

    void lostSongsAreReadAgain()
    {
        QFETCH(QString, loss);
        MainWindow window(inFolder(freshStart()));
        const QString songs = TestSupport::freshFolder(QStringLiteral("songs"));
        writeSongs(songs, 1, 3);
        addSongFolder(window.songDatabase(), songs, false);
        // Every box is answered with "Remove from Library Only" where it offers that, else OK; a
        // result list is closed.
        const ModalScript::Step answer = [](QWidget *w) {
            // The removal button is tried first, because such a question may itself be a message
            // box, and the general answer below would then take it without removing the songs.
            if (clickButton(w, QStringLiteral("Remove from Library Only")))
                return;
            if (qobject_cast<QMessageBox *>(w))
                closeBox()(w);
            else
                TestSupport::rejectDialog()(w);
        };
        // Number of windows up to and including the loss. A failed save shows the scan result
        // alone, 1; removing all adds one question, 2; deleting adds one question for each of the
        // 3 songs, 4. The last scan brings one more, hence losing + 1 answers.
        const int losing = loss == "save" ? 1 : loss == "remove all" ? 2 : 4;
        ModalScript recorder(ModalScript::LeaveProgress);
        for (int i = 0; i < losing + 1; ++i)
            recorder.then(answer);
        if (loss == "save") {
            // Moves the folder and pattern written so far into the main database file and cuts the
            // write-ahead log to zero length. The next save then has to grow the log and runs into
            // the limit, instead of reusing space the log already has.
            TestSupport::SqlFixture(window.databasePath).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            // Holds until the end of this block, so the scan at the end of the test can save
            // again.
            TestSupport::FileSizeLimit full(1024);
            // Without a working limit the songs would be saved and this case would test nothing.
            QVERIFY(full.active());
            window.onScanForNewSongs();
            QTRY_COMPARE(recorder.windows.size(), 1);
            QCOMPARE(recorder.windows.at(0).title, QStringLiteral("Scan Complete"));
        } else {
            window.onScanForNewSongs();
            QTRY_COMPARE(recorder.windows.size(), 1);
            if (loss == "remove all") {
                window.onRemoveAllSongsClicked();
            } else {
                // The list is fetched once before the first deletion, so the loop makes 3
                // deleteSong calls, each with its own question.
                for (const Song &song : window.songDatabase()->allSongs())
                    window.deleteSong(song);
            }
            QTRY_COMPARE(recorder.windows.size(), losing);
        }
        QVERIFY(songTitles(window.songDatabase()).isEmpty());

        window.onScanForNewSongs();
        QTRY_COMPARE(recorder.windows.size(), losing + 1);
        // The proof that the directory was forgotten: had it still counted as read, the scan would
        // have found nothing new and the library would have stayed empty.
        QCOMPARE(recorder.last().text, QStringLiteral("Imported 3 song(s)."));
        QVERIFY(recorder.done());
        QCOMPARE(songTitles(window.songDatabase()).size(), 3);
    }

    // "Import Songs..." opens its picker in the Music folder at first, then where the last
    // files were picked.
    void importPickerOpensWhereTheLastFilesWere()
    {
        MainWindow window(inFolder(freshStart()));
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        // The Music folder may not exist on the machine running the test, and the picker can only
        // open in a folder that does.
        QVERIFY(QDir().mkpath(music));
        const QString songs = TestSupport::freshFolder(QStringLiteral("picked"));
        writeSongs(songs, 1, 1);
        QStringList opened;
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then([&opened, songs](QWidget *w) {
            auto *picker = TestSupport::windowAs<QFileDialog>(w);
            // Leaves the list of opened folders short, so a wrong window fails the comparison at
            // the end instead of crashing on a null pointer.
            if (!picker)
                return;
            // Noted before setDirectory below moves the picker elsewhere.
            opened.append(picker->directory().absolutePath());
            picker->setDirectory(songs);
            // "fileNameEdit" is the object name of the name field in Qt's own file dialog; a
            // native dialog has no such child widget.
            picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Artist 1 - Title 1.cdg"));
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // call through the base still runs the file dialog's version.
            static_cast<QDialog *>(picker)->accept();
        });
        recorder.then(closeBox());
        recorder.then([&opened](QWidget *w) {
            auto *picker = TestSupport::windowAs<QFileDialog>(w);
            if (!picker)
                return;
            opened.append(picker->directory().absolutePath());
            picker->reject();
        });
        window.onImportSongs();
        QCOMPARE(songTitles(window.songDatabase()), QStringList{"Title 1"});
        window.onImportSongs();
        QCOMPARE(opened, (QStringList{music, songs}));
        QVERIFY(recorder.done());
    }

    // Four actions give four windows in the same order: a full scan, an import of the filled
    // folder, an update of it and an update of an empty one.
    void singleFolderImportAndUpdate()
    {
        MainWindow window(inFolder(freshStart()));
        const QString songs = TestSupport::freshFolder(QStringLiteral("one"));
        writeSongs(songs, 1, 2);
        const int id = addSongFolder(window.songDatabase(), songs, false);
        const int empty = addSongFolder(window.songDatabase(), TestSupport::freshFolder(QStringLiteral("none")), false);
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox()).then(closeBox()).then(closeBox()).then(closeBox());
        window.onScanForNewSongs();
        window.onImportSingleSongFolder(id);
        window.onUpdateSingleSongFolder(id);
        window.onUpdateSingleSongFolder(empty);
        QTRY_COMPARE(recorder.windows.size(), 4);
        QCOMPARE(recorder.windows.at(1).title, QStringLiteral("Import Folder"));
        // The scan has just read this folder, yet a single import reads it again and counts both
        // songs as skipped. The update that follows reports the same state as nothing new.
        QCOMPARE(recorder.windows.at(1).text, QStringLiteral("Imported 0 song(s). Skipped 2 already in the library."));
        QCOMPARE(recorder.windows.at(2).title, QStringLiteral("Update Folder"));
        QCOMPARE(recorder.windows.at(2).text,
                 QStringLiteral("Nothing new - everything in this folder is already in your library."));
        // A folder without any usable file gets a message of its own, distinct from one whose
        // songs are all known.
        QCOMPARE(recorder.windows.at(3).text, QStringLiteral("No .cdg, .zip, or .mp4 files were found in this folder."));
    }

    void folderWithoutPatternIsReportedEvenSilently()
    {
        MainWindow window(inFolder(freshStart()));
        const QString songs = TestSupport::freshFolder(QStringLiteral("nopattern"));
        writeSongs(songs, 1, 1);
        const int id = addSongFolder(window.songDatabase(), songs, false);
        // A pattern that is gone (the library's own connection would refuse the dangling id).
        TestSupport::SqlFixture(window.databasePath).exec(QStringLiteral("UPDATE song_folders SET pattern_id = 9999 WHERE id = %1").arg(id));
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(TestSupport::rejectDialog());
        // The watcher's way into a scan, which stays silent when there is nothing to tell. A
        // folder whose pattern is missing must show a window all the same, and its song must stay
        // out of the library.
        window.onDebouncedScanTriggered();
        QTRY_COMPARE(recorder.windows.size(), 1);
        QCOMPARE(recorder.windows.first().title, QStringLiteral("Scan Complete"));
        QVERIFY(songTitles(window.songDatabase()).isEmpty());
    }

    void scanAskedForDuringAScanRunsOnceAfterIt()
    {
        MainWindow window(inFolder(freshStart()));
        const QString songs = TestSupport::freshFolder(QStringLiteral("busy"));
        writeSongs(songs, 1, 3);
        addSongFolder(window.songDatabase(), songs, false);
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox()).then(closeBox());
        int asked = 0;
        // Fires inside the host's scan, at its first event pass: a new file and the watcher's scan.
        QTimer::singleShot(0, &window, [&] {
            // Counts the runs of this callback, so the test can tell that the requests really came
            // during the scan.
            ++asked;
            writeSongs(songs + QStringLiteral("/late"), 4, 1);
            // Two requests while a scan is running must be merged into a single scan after it, not
            // queued one by one.
            window.onDebouncedScanTriggered();
            window.onDebouncedScanTriggered();
        });
        window.onScanForNewSongs();
        // Checked before the test runs the event loop itself, so a count of 1 means the timer
        // fired inside onScanForNewSongs.
        QCOMPARE(asked, 1);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.windows.size(), 2, 10000);
        QCOMPARE(recorder.windows.at(0).text, QStringLiteral("Imported 3 song(s)."));
        // The late folder changed its parent too, whose songs then count as skipped.
        QVERIFY2(recorder.windows.at(1).text.startsWith(QStringLiteral("Imported 1 song(s).")),
                 qPrintable(recorder.windows.at(1).text));
        QStringList titles = songTitles(window.songDatabase());
        titles.sort();
        QCOMPARE(titles, (QStringList{"Title 1", "Title 2", "Title 3", "Title 4"}));
        // Gives a wrongly queued third scan time to show its window before the count is checked
        // again.
        QTest::qWait(300);
        QCOMPARE(recorder.windows.size(), 2);
    }

    void defaultDownloadFolderIsMadeOnFirstRun()
    {
        freshStart();
        const QString folder = DataFolder::downloadFolder();
        // Clears what an earlier run may have left, so that finding the folder afterwards proves
        // the window made it.
        QDir(folder).removeRecursively();
        {
            MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
            QVERIFY(QFileInfo(folder).isDir());
        }
        // A folder the host chose and that is gone is not made again: it must be reported.
        const QString chosen = TestSupport::freshFolder(QStringLiteral("chosen")) + QStringLiteral("/gone");
        // Stored before the window is built, since the check right after construction is about
        // what the start does with this setting. The parent folder exists, so creating "gone"
        // would have been possible.
        QSettings().setValue(SettingsKeys::downloadFolder, chosen);
        MainWindow window(inFolder(TestSupport::freshFolder(QStringLiteral("data"))));
        QVERIFY(!QFileInfo::exists(chosen));
    }

    void unreachableFolderWarningNamesThePlace_data()
    {
        // The enum travels as an int, which QtTest can store in a column without registering the
        // type; the test casts it back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("place");
        QTest::newRow("download") << int(FolderReachabilityGuard::FolderKind::Download) << "your download folder";
        QTest::newRow("song") << int(FolderReachabilityGuard::FolderKind::Song) << "one of your Song Folders";
        QTest::newRow("music") << int(FolderReachabilityGuard::FolderKind::BackgroundMusic)
                               << "one of your Background Music folders";
    }

    void unreachableFolderWarningNamesThePlace()
    {
        QFETCH(int, kind);
        QFETCH(QString, place);
        MainWindow window(inFolder(freshStart()));
        ModalScript recorder(ModalScript::LeaveProgress);
        // A QVERIFY inside the lambda ends only the lambda, but still marks the test as failed.
        recorder.then([](QWidget *box) { QVERIFY(clickButton(box, QStringLiteral("Dismiss"))); });
        // The tags are there on purpose: the last check expects the path in the informative text
        // exactly as given, followed by an empty line.
        const QString path = QStringLiteral("//nas/<b>karaoke</b>");
        window.onUnreachableFolderDetected(path, FolderReachabilityGuard::FolderKind(kind));
        QCOMPARE(recorder.windows.size(), 1);
        QCOMPARE(recorder.windows.first().title, QStringLiteral("Folder Not Reachable"));
        QCOMPARE(recorder.windows.first().text, QStringLiteral("Tunemill can't reach %1 right now:").arg(place));
        QVERIFY(recorder.windows.first().informativeText.startsWith(path + QStringLiteral("\n\n")));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the generated .moc has to be included in this same
// file, after the class definition.
TUNEMILL_TEST_MAIN(TestMainWindowIntake)
#include "tst_mainwindowintake.moc"
