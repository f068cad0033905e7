/*
 * Drives the real main window's song library. The tests open a window on a fresh folder, put songs
 * in straight through its database, call a slot or emit a view signal, and then compare the table
 * model, the database and the files on disk. Commands that open modal windows don't return until
 * these are answered, so a ModalScript with the answers in order has to exist before the command
 * runs; it also records the windows' titles and texts for the checks. Several tests hold the rule
 * that a song's row leaves the database before its files are deleted, using a trigger that makes
 * the deletion fail.
 */
#include <QtTest>

#include <atomic>
#include <memory>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QListWidget>
#include <QTabWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSemaphore>
#include <QStatusBar>
#include <QTableView>

#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/DataFolder.h"
#include "db/Database.h"
#include "library/FolderProbe.h"
#include "library/MissingFileCheck.h"
#include "library/SongTableModel.h"
#include "platform/FileReveal.h"
#include "ui/MainWindow.h"
#include "ui/MainWindowForm.h"
#include "ui/RotationPanel.h"
#include "support/ModalScript.h"
#include "support/SqlFixture.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using MainWindowFixture::freshStart;
using MainWindowFixture::inFolder;

using TestSupport::closeBox;
using TestSupport::ModalScript;

namespace {

// Returns the path it was given, so a call can stand right inside the arguments of song(). By
// default the file holds 64 bytes of 0x01: enough to exist, but not playable.
QString touch(const QString &path, const QByteArray &bytes = QByteArray(64, '\x01'))
{
    // QFile doesn't create folders, so the parents are made first; a path such as
    // library/unpacked/good.mp3 needs two levels.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // WriteOnly truncates, so a file already there ends up with exactly these bytes.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Builds a song that isn't in the database yet. Its id is left unset, and the caller gets the real
// one from add().
Song song(const QString &artist, const QString &title, const QString &filePath, const QString &cdgPath = {},
          const QString &archivePath = {}, bool onDemand = false)
{
    Song s;
    s.artist = artist;
    s.title = title;
    s.filePath = filePath;
    s.cdgPath = cdgPath;
    s.archivePath = archivePath;
    s.needsZipExtraction = onDemand;
    // Only a song with neither graphics nor on-demand unpacking counts as video. An on-demand zip
    // song has an empty cdgPath too, so without the second test it would be taken for a video.
    s.mediaType = cdgPath.isEmpty() && !onDemand ? MediaType::Video : MediaType::Cdg;
    return s;
}

// Goes past the window's own import commands, so the table has to be reloaded here before the new
// row can be seen. Answers the new id, or -1 when the database gives none.
int add(MainWindow &window, const Song &s)
{
    const int id = window.songDatabase()->addSong(s).value_or(-1);
    window.refreshLibrary();
    return id;
}

// Opens the library's context menu on the row and picks the entry (none: the menu is closed);
// answers the entries offered.
QStringList chooseFromContextMenu(QTableView *view, int row, const QString &entry)
{
    // The script has to be in place before the signal is emitted: the menu opens inside the emit,
    // and control comes back only once it is closed.
    ModalScript script;
    if (entry.isEmpty())
        script.then([](QWidget *menu) { menu->close(); });
    else
        script.then(TestSupport::chooseMenuAction(entry));
    // visualRect() answers viewport coordinates, which is also what a table view passes along with
    // this signal, so the slot finds the row under the point.
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    emit view->customContextMenuRequested(cell.center());
    // The recorded text of a menu is its entries joined by bars. Empty pieces between two bars are
    // dropped, so that callers can compare the list with the named entries alone.
    QStringList offered = script.last().text.split(QLatin1Char('|'));
    offered.removeAll(QString());
    return offered;
}

} // namespace

// The library view's filter and song actions, and the library maintenance commands, on the real window.
class TestMainWindowLibrary : public QObject {
    Q_OBJECT

    static QStringList shownTitles(MainWindow &window)
{
    // Reads the model and not the painted cells, so it works on a window that was never shown. The
    // order is the row order, which the sort tests rely on.
    QStringList titles;
    for (int row = 0; row < window.songTableModel->rowCount(); ++row)
        titles << window.songTableModel->songAt(row).title;
    return titles;
}

    // Makes the library's connection refuse deletions of songs.
    static void refuseDeletes(MainWindow &window)
{
    // A trigger that isn't temporary is stored in the database file, so one created here binds the
    // window's deletions too. It fires before the first row goes, so the statement fails with
    // nothing deleted. It stays until it is dropped by name.
    TestSupport::SqlFixture(window.databasePath)
        .exec(QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON songs BEGIN SELECT RAISE(FAIL, 'refused'); END"));
}

private Q_SLOTS:
    // Runs once before the first test, so the sinks are switched before any test builds a window.
    void initTestCase() { PlaybackFixtures::useFakeVideoSinks(); }
    // Runs after each test. The handler set by the file location test writes to a local list of
    // that test, so it must not outlive it.
    void cleanup() { FileReveal::setHandlerForTesting({}); }

    // Each row pairs a search text with the titles that should remain. The songs themselves are
    // added in the test below, and their artists matter as much as their titles.
    void searchFilter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"Venus", "Lovely Day", "Bohemian Rhapsody"};
        // "Queen Bohemian Rhapsody" has no "l", so this row would lose a song if a single
        // character already filtered.
        QTest::newRow("one character shows all") << "l" << all;
        // Both words have to occur, anywhere in artist or title: "Love Inc" has "lo" and "ve", and
        // so has "Lovely Day". The extra blanks must not count as words that match nothing.
        QTest::newRow("two words, blanks around and between") << "  lo   ve " << QStringList{"Venus", "Lovely Day"};
        // "queen" is found only in the artist and "bo" only in the title, so the search has to
        // look at both fields together.
        QTest::newRow("artist and title together") << "queen bo" << QStringList{"Bohemian Rhapsody"};
        QTest::newRow("case ignored") << "BOHEMIAN" << QStringList{"Bohemian Rhapsody"};
        QTest::newRow("no hit") << "zz" << QStringList{};
    }

    // The titles are read right after the text is set, with no wait, so the filter has to act at
    // once. Both lists are sorted before comparing, because order is the next test's concern.
    void searchFilter()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, shown);
        MainWindow window(inFolder(freshStart()));
        add(window, song("Love Inc", "Venus", "/k/1.mp4"));
        add(window, song("Adele", "Lovely Day", "/k/2.mp4"));
        add(window, song("Queen", "Bohemian Rhapsody", "/k/3.mp4"));
        window.searchEdit->setText(search);
        QStringList titles = shownTitles(window);
        QStringList expected = shown;
        titles.sort();
        expected.sort();
        QCOMPARE(titles, expected);
        // The status counts the whole library and not the hits: it says 3 even for "zz", which
        // shows no row.
        QCOMPARE(window.libraryStatus(), QStringLiteral("3 song(s) in library."));
    }

    // The header's sort is the rows' order: after typing a search, after a refresh, and after a restart.
    void sortSurvivesSearchRefreshAndRestart()
    {
        // Both windows get this same folder; a second freshStart() would leave the restarted
        // window without the songs and the stored sort.
        const QString folder = freshStart();
        const QStringList byTitle{"Apple Love", "Kiwi", "Mango Love", "Waterloo", "Zulu Love"};
        {
            // The inner block destroys the first window before the second one opens the same
            // folder, as in a real restart.
            MainWindow window(inFolder(folder));
            add(window, song("Adele", "Zulu Love", "/k/1.mp4"));
            add(window, song("Bee", "Apple Love", "/k/2.mp4"));
            add(window, song("Cat", "Mango Love", "/k/3.mp4"));
            add(window, song("Dan", "Kiwi", "/k/4.mp4"));
            // The lower-case artist shows that the order ignores case: by character code "abba"
            // would come after "Dan", but it is expected first.
            add(window, song("abba", "Waterloo", "/k/5.mp4"));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QHeaderView *header = window.ui->tableViewLibrary->horizontalHeader();
            // Before any sort the header shows the library's own order: by artist, ascending.
            QVERIFY(header->isSortIndicatorShown());
            QCOMPARE(header->sortIndicatorSection(), int(SongTableModel::ArtistColumn));
            QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
            QCOMPARE(shownTitles(window), (QStringList{"Waterloo", "Zulu Love", "Apple Love", "Mango Love", "Kiwi"}));
            // A point 5 pixels into the title section, at half the header's height. It is in
            // viewport coordinates, so the click below goes to the header's viewport and not to
            // the header.
            const QPoint title(header->sectionViewportPosition(SongTableModel::TitleColumn) + 5, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
            QCOMPARE(header->sortIndicatorSection(), int(SongTableModel::TitleColumn));
            QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
            QCOMPARE(shownTitles(window), byTitle);

            // Real key events arrive one letter at a time, so the rows are filtered anew while the
            // sort is in force. "Kiwi" and "Waterloo" drop out, and the other three keep their
            // title order.
            QTest::keyClicks(window.searchEdit, QStringLiteral("love"));
            QCOMPARE(shownTitles(window), (QStringList{"Apple Love", "Mango Love", "Zulu Love"}));
            window.searchEdit->clear();
            // Clearing the search and reloading from the database are two ways to refill the rows,
            // and the sort has to hold after both.
            window.refreshLibrary();
            QCOMPARE(shownTitles(window), byTitle);
            // Closing explicitly sends the window its close event, as when the host quits, before
            // the block destroys it.
            window.close();
        }
        MainWindow again(inFolder(folder));
        QHeaderView *header = again.ui->tableViewLibrary->horizontalHeader();
        QCOMPARE(header->sortIndicatorSection(), int(SongTableModel::TitleColumn));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        // The new window is never shown or clicked, so the stored sort must already be applied to
        // the rows when its constructor is done, not just drawn in the header.
        QCOMPARE(shownTitles(again), byTitle);
        again.refreshLibrary();
        QCOMPARE(shownTitles(again), byTitle);
    }

    // The same double click has two outcomes: with no singer selected the song starts at once, and
    // with one selected it joins that singer's queue and nothing plays.
    void doubleClickPlaysOrQueues()
    {
        MainWindow window(inFolder(freshStart()));
        const QString folder = TestSupport::freshFolder(QStringLiteral("media"));
        QVERIFY(PlaybackFixtures::writeFile(folder + "/a.cdg", PlaybackFixtures::secondsCdg(3)));
        QVERIFY(PlaybackFixtures::makeTone(folder + "/a.mp3", 3000));
        const int id = add(window, song("Ann", "First", folder + "/a.mp3", folder + "/a.cdg"));
        QTableView *view = window.findChild<QTableView *>(QStringLiteral("tableViewLibrary"));
        const QModelIndex cell = window.songTableModel->index(0, 0);
        // Emitting the signal sends no mouse press, so the current row that a real click would set
        // is set by hand.
        view->setCurrentIndex(cell);

        ModalScript recorder(ModalScript::LeaveProgress);
        emit view->doubleClicked(cell);
        // Waits for playback or for any window, so an error message ends the wait early and the
        // next line reports its title instead of a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(window.isKaraokePlaying() || !recorder.windows.isEmpty(), 10000);
        QCOMPARE(recorder.titles, QStringList{});
        QVERIFY(window.isKaraokePlaying());
        window.onStopClicked();
        // The song must have ended before the second double click; otherwise the later check that
        // nothing plays would see the first song.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isKaraokePlaying(), 10000);

        Database *db = window.songDatabase();
        QVERIFY(db->addSingerToRotation(QStringLiteral("Bob"), false, QString()));
        // The singer was added through the database, so the panel has to reload before it has a
        // row to select.
        window.rotationPanel->refresh();
        QListWidget *rotation = nullptr;
        auto *tabs = window.rotationPanel->findChild<QTabWidget *>();
        // The panel holds several list widgets. The rotation is told apart as the one that lies
        // outside the tab widget.
        for (QListWidget *list : window.rotationPanel->findChildren<QListWidget *>()) {
            if (!tabs->isAncestorOf(list))
                rotation = list;
        }
        rotation->setCurrentRow(0);
        const int bob = window.rotationPanel->selectedSingerId();
        emit view->doubleClicked(cell);
        QVERIFY(!window.isKaraokePlaying());
        QCOMPARE(db->nextQueueEntry(bob)->songId, id);
    }

    // Runs with a search active, so that a change which reloaded or lost the filtered rows would
    // show up in the titles.
    void contextMenuFlagsUpdateTheRowInPlace()
    {
        MainWindow window(inFolder(freshStart()));
        add(window, song("Love Inc", "Venus", "/k/1.mp4"));
        add(window, song("Queen", "Bohemian Rhapsody", "/k/3.mp4"));
        window.searchEdit->setText(QStringLiteral("venus"));
        QTableView *view = window.findChild<QTableView *>(QStringLiteral("tableViewLibrary"));
        const QStringList offered = chooseFromContextMenu(view, 0, QStringLiteral("Mark as Bad"));
        QCOMPARE(offered, (QStringList{"Edit Song...", "Mark as Bad", "Mark as Best Version", "Open File Location",
                                       "Delete from Library..."}));
        QCOMPARE(shownTitles(window), QStringList{"Venus"});
        // The flag is checked in the table's row and in the database, since the two are separate
        // copies that must agree.
        QVERIFY(window.songTableModel->songAt(0).isBad);
        QVERIFY(window.songDatabase()->findSongById(window.songTableModel->songAt(0).id)->isBad);

        chooseFromContextMenu(view, 0, QStringLiteral("Mark as Best Version"));
        const QStringList now = chooseFromContextMenu(view, 0, QString());
        // Takes the entries at index 1 and 2, the two flags. Once set, each entry offers the
        // opposite, which lets the host undo it from the same place.
        QCOMPARE(now.mid(1, 2), (QStringList{"Mark as Good", "Unmark as Best Version"}));
        QVERIFY(window.songDatabase()->findSongById(window.songTableModel->songAt(0).id)->isBestVersion);
    }

    // Covers a table that lags behind the database, which must end in a message and not in a menu
    // for a song that no longer exists.
    void rowWhoseSongIsGone()
    {
        MainWindow window(inFolder(freshStart()));
        const int id = add(window, song("Love Inc", "<b>Venus</b>", "/k/1.mp4"));
        // No refresh follows on purpose: the model goes on showing the row while the database has
        // lost it.
        QVERIFY(window.songDatabase()->deleteSong(id));
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox());
        QTableView *view = window.findChild<QTableView *>(QStringLiteral("tableViewLibrary"));
        emit view->customContextMenuRequested(view->visualRect(window.songTableModel->index(0, 0)).center());
        QCOMPARE(recorder.titles, QStringList{"Song Not Found"});
        // The tags in the title have to come out as typed. With automatic text format Qt could
        // take the message for rich text and show "Venus" in bold, hence the plain text check as
        // well.
        QVERIFY(recorder.windows.first().text.startsWith(QStringLiteral("\"Love Inc - <b>Venus</b>\" isn't in the library")));
        QCOMPARE(recorder.windows.first().format, Qt::PlainText);
    }

    void openFileLocationShowsTheRightFile()
    {
        MainWindow window(inFolder(freshStart()));
        const QString folder = TestSupport::freshFolder(QStringLiteral("files"));
        QStringList revealed;
        // Records the paths instead of opening the system's file manager.
        FileReveal::setHandlerForTesting([&revealed](const QString &path) { revealed << path; });
        const QString zip = touch(folder + "/pack.zip");
        const QString audio = touch(folder + "/pair.mp3");
        const QString cdg = touch(folder + "/pair.cdg");
        window.openFileLocation(song("A", "Zip", QString(), QString(), zip, true));
        // All three files exist here, so this shows the order of choice: an unpacked song reveals
        // its audio although a zip is on record, while the on-demand song above has only its zip.
        window.openFileLocation(song("A", "Pair", audio, cdg, zip, false));
        QCOMPARE(revealed, (QStringList{zip, audio}));

        ModalScript recorder(ModalScript::LeaveProgress);
        // One answer for each of the two failing songs below: the first has no path at all, the
        // second a path to a file that isn't there.
        recorder.then(closeBox()).then(closeBox());
        window.openFileLocation(song("A", "Nothing", QString()));
        window.openFileLocation(song("A", "Gone", folder + "/gone.mp4"));
        QCOMPARE(recorder.windows.size(), 2);
        QCOMPARE(recorder.windows.at(0).text, QStringLiteral("This song doesn't have a file path on record."));
        QVERIFY(recorder.windows.at(1).text.contains(folder + "/gone.mp4\n\nbut nothing actually exists"));
        // Still the two paths from before, so neither failing song reached the file manager.
        QCOMPARE(revealed.size(), 2);
    }

    // The third row is the reason for the order in the test's name: when the database refuses, the
    // files must still be there, or the library would list a song that can't be played.
    void deleteSongRemovesRowsThenFiles_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("filesStay");
        QTest::addColumn<bool>("rowStays");
        QTest::newRow("library only") << "Remove from Library Only" << false << true << false;
        // A button's text() gives back the raw string, in which a literal ampersand is written
        // twice because a single one marks the shortcut key.
        QTest::newRow("with files") << "Remove && Delete File(s)" << false << false << false;
        QTest::newRow("with files, database refuses") << "Remove && Delete File(s)" << true << true << true;
        QTest::newRow("cancel") << "Cancel" << false << true << true;
    }

    void deleteSongRemovesRowsThenFiles()
    {
        QFETCH(QString, choice);
        QFETCH(bool, refused);
        QFETCH(bool, filesStay);
        QFETCH(bool, rowStays);
        MainWindow window(inFolder(freshStart()));
        const QString folder = TestSupport::freshFolder(QStringLiteral("files"));
        // An unpacked zip song: its audio and graphics go, its zip stays.
        const Song unpacked = song("Ann", "Unpacked", touch(folder + "/u.mp3"), touch(folder + "/u.cdg"),
                                   touch(folder + "/u.zip"));
        // A copy with the id that add() returned, since the deletion and the lookup at the end go
        // by id. The paths are the same in both.
        Song stored = unpacked;
        stored.id = add(window, unpacked);
        if (refused)
            refuseDeletes(window);
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then([choice](QWidget *w) {
            auto *box = TestSupport::windowAs<QMessageBox>(w);
            if (!box)
                return;
            for (QAbstractButton *button : box->buttons()) {
                // Cancel is found by its role, because the caption of a standard button depends on
                // the platform and the translation.
                if (button->text() == choice || (choice == "Cancel" && box->buttonRole(button) == QMessageBox::RejectRole))
                    button->click();
            }
            // A box still open here had no matching button. It is closed so that the test fails in
            // its checks instead of hanging in the modal loop.
            if (box->isVisible())
                box->done(0);
        });
        // Only a refused deletion brings up a second box, so only then is a second answer queued.
        if (refused)
            recorder.then(closeBox());
        window.deleteSong(stored);
        QCOMPARE(recorder.windows.first().title, QStringLiteral("Delete Song"));
        QCOMPARE(recorder.windows.first().text, QStringLiteral("Remove \"Ann - Unpacked\" from your library?"));
        if (refused)
            QCOMPARE(recorder.titles.last(), QStringLiteral("Couldn't Delete Song"));
        QCOMPARE(QFile::exists(unpacked.filePath), filesStay);
        QCOMPARE(QFile::exists(unpacked.cdgPath), filesStay);
        QVERIFY(QFile::exists(unpacked.archivePath));
        QCOMPARE(window.songDatabase()->findSongById(stored.id).has_value(), rowStays);
        QCOMPARE(window.songTableModel->rowCount(), rowStays ? 1 : 0);
    }

    // Three songs make two hits: "Here" has its file, "Gone" lacks its only one, and "Half" has
    // audio but no graphics, which is enough to count as missing.
    void findMissingFilesListsTheSongsWhoseFilesAreGone()
    {
        MainWindow window(inFolder(freshStart()));
        const QString folder = TestSupport::freshFolder(QStringLiteral("library"));
        add(window, song("A", "Here", touch(folder + "/here.mp4")));
        add(window, song("B", "<i>Gone</i>", folder + "/gone.mp4"));
        add(window, song("C", "Half", touch(folder + "/half.mp3"), folder + "/half.cdg"));
        QStringList offered;
        QString scope;
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder
            .then([&offered](QWidget *w) {
                // The first window asks which songs to check. The choices are noted and the first,
                // the whole library, is taken.
                if (auto *input = TestSupport::windowAs<QInputDialog>(w)) {
                    offered = input->comboBoxItems();
                    input->setTextValue(offered.first());
                    input->accept();
                }
            })
            .then(closeBox())
            .then(TestSupport::rejectDialog());
        window.onFindMissingFilesClicked();
        // Three windows are expected: the choice of songs, the summary, and the list of songs,
        // which is dismissed without changing anything.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.windows.size(), 3, 15000);
        QCOMPARE(offered.first(), QStringLiteral("All songs  (3 songs)"));
        QCOMPARE(recorder.windows.at(1).text,
                 QStringLiteral("Checked 3 song(s).\n\n2 song(s) have missing files. They're listed on the next screen - "
                                "nothing has been changed yet."));
        QCOMPARE(recorder.windows.at(2).title, QStringLiteral("Missing Song Files"));
    }

    // While a drive probe of the check waits, the host's clicks on the menu bar open no menu, so no
    // second command can start inside the first one's wait.
    void findMissingFilesBlocksTheMenusWhileADriveIsProbed()
    {
        MainWindow window(inFolder(freshStart()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString songPath = QStringLiteral("/srv/dead-share/a.mp4");
        add(window, song("A", "On the share", songPath));
        // The probe is asked about the root of the volume and not about the song, so the fake has
        // to compare with the same root.
        const QString deadShare = MissingFileCheck::volumeRoot(songPath);
        // The probe's lambda keeps its own shares of the semaphore and the flag, so they stay
        // alive even if a probe is still running when this test's locals are gone.
        auto release = std::make_shared<QSemaphore>();
        auto asked = std::make_shared<std::atomic<bool>>(false);
        MissingFileCheck::folderProbe().setProbeFunction([release, asked, deadShare](const QString &path) {
            if (path != deadShare)
                return QDir(path).exists();
            *asked = true;
            // Holds the probe until the clicks are done. The 20 second limit lets a broken run end
            // instead of blocking for good.
            release->tryAcquire(1, 20000);
            return true;
        });

        QStringList opened;
        for (QAction *title : window.menuBar()->actions())
            connect(title->menu(), &QMenu::aboutToShow, &window, [&opened, title] { opened << title->text(); });
        bool tried = false;
        // The call under test doesn't return while it waits, so the clicks come from a timer that
        // fires within that wait.
        QTimer host;
        host.setInterval(20);
        connect(&host, &QTimer::timeout, &window, [&] {
            // Acts only once, and only after the probe has begun; earlier clicks would come before
            // the wait that is being tested.
            if (tried || !asked->load())
                return;
            tried = true;
            for (QAction *menu : window.menuBar()->actions()) {
                const QPoint at = window.menuBar()->mapTo(&window, window.menuBar()->actionGeometry(menu).center());
                // Sent to the native window at the entry's position, so that Qt decides which
                // widget gets the click, if any, as with a real mouse.
                QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
                if (QWidget *popup = QApplication::activePopupWidget())
                    popup->close();
            }
            release->release();
        });
        host.start();
        // Answers whatever window comes up, as this test isn't about their order. Input and
        // message boxes are dialogs too, so they are tried before the general case. Progress
        // dialogs are left open, because the check itself uses them.
        auto answer = [](QWidget *w) {
            if (auto *input = qobject_cast<QInputDialog *>(w))
                input->accept();
            else if (auto *box = qobject_cast<QMessageBox *>(w))
                box->button(box->button(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::Ok)->click();
            else if (auto *dialog = qobject_cast<QDialog *>(w); dialog && !w->inherits("QProgressDialog"))
                dialog->reject();
            else if (auto *menu = qobject_cast<QMenu *>(w))
                menu->close();
        };
        TestSupport::ModalScript script;
        script.then(answer).then(answer).then(answer).then(answer).then(answer);
        window.onFindMissingFilesClicked();
        // The probe is shared by the whole program, so the fake is taken out before the checks,
        // which may leave the test early.
        MissingFileCheck::folderProbe().setProbeFunction({});
        // Without this the empty list of opened menus would prove nothing, since the clicks might
        // never have been made.
        QVERIFY(tried);
        QCOMPARE(opened, QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(MissingFileCheck::folderProbe().inFlight(), 0, 5000);
    }

    // Sets the playing flag directly instead of playing a song. The second call then gets as far
    // as "Your library is empty.", which shows that only the flag had stopped the first.
    void findMissingFilesWaitsForTheSongToEnd()
    {
        MainWindow window(inFolder(freshStart()));
        window.karaokePlaying = true;
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(closeBox()).then(closeBox());
        window.onFindMissingFilesClicked();
        window.karaokePlaying = false;
        QCOMPARE(recorder.titles, QStringList{"Song In Progress"});
        window.onFindMissingFilesClicked();
        QCOMPARE(recorder.windows.last().text, QStringLiteral("Your library is empty."));
    }

    // Runs the same command twice on three kinds of song: first with deletions refused, when
    // everything has to stay, then with the trigger dropped.
    void removeAllSongsDeletesRowsBeforeFiles()
    {
        MainWindow window(inFolder(freshStart()));
        const QString folder = TestSupport::freshFolder(QStringLiteral("all"));
        const QString onDemandZip = touch(folder + "/od.zip");
        const QString unpackedZip = touch(folder + "/up.zip");
        const QString video = touch(folder + "/v.mp4");
        add(window, song("A", "On demand", QString(), QString(), onDemandZip, true));
        add(window, song("B", "Unpacked", touch(folder + "/up.mp3"), touch(folder + "/up.cdg"), unpackedZip));
        add(window, song("C", "Video", video));
        // Confirms with deletion of the files where a box offers it, and closes any other box,
        // such as the error message.
        const auto pick = [](QWidget *w) {
            auto *box = TestSupport::windowAs<QMessageBox>(w);
            if (!box)
                return;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QStringLiteral("Remove && Delete File(s)"))
                    button->click();
            }
            if (box->isVisible())
                box->done(0);
        };
        refuseDeletes(window);
        {
            // This recorder lives in its own block, so it is gone before the second run sets up
            // another.
            ModalScript recorder(ModalScript::LeaveProgress);
            recorder.then(pick).then(pick);
            window.onRemoveAllSongsClicked();
            QCOMPARE(recorder.titles, (QStringList{"Remove All Songs", "Couldn't Remove Songs"}));
            QCOMPARE(recorder.windows.first().text, QStringLiteral("Remove all 3 song(s) from your library?"));
        }
        QVERIFY(QFile::exists(onDemandZip) && QFile::exists(video));
        QCOMPARE(window.songTableModel->rowCount(), 3);

        TestSupport::SqlFixture(window.databasePath).exec(QStringLiteral("DROP TRIGGER no_delete"));
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(pick).then(pick);
        window.onRemoveAllSongsClicked();
        QCOMPARE(window.songTableModel->rowCount(), 0);
        QVERIFY(!QFile::exists(onDemandZip));
        QVERIFY(!QFile::exists(video));
        QVERIFY(!QFile::exists(folder + "/up.mp3"));
        // The zip of an unpacked song stays, as its own files are the audio and graphics. For the
        // on-demand song the zip is the song's file, so that one goes.
        QVERIFY(QFile::exists(unpackedZip));
        window.onRemoveAllSongsClicked();
        QCOMPARE(recorder.windows.last().text, QStringLiteral("Your library is already empty."));
    }

    // One song's zip is there and the other's isn't. Only the first may lose its unpacked files,
    // since for the second they are the only copy.
    void reclaimSwitchesUnpackedZipSongsToOnDemand()
    {
        MainWindow window(inFolder(freshStart()));
        const QString zips = TestSupport::freshFolder(QStringLiteral("zips"));
        const QString good = zips + "/good.zip";
        // A real archive with graphics and audio in it; the filler bytes of touch() would not be a
        // zip.
        QVERIFY(PlaybackFixtures::makeZip(good, {{"song.cdg", PlaybackFixtures::secondsCdg(1)}, {"song.mp3", QByteArray(2048, 'x')}}));
        const QString unpacked = DataFolder::path() + QStringLiteral("/library/unpacked");
        // The sizes give the figure in the message: 1048576 + 524288 = 1572864 bytes, which is 1.5
        // MB at 1048576 bytes each.
        const QString audio = touch(unpacked + "/good.mp3", QByteArray(1048576, 'a'));
        const QString cdg = touch(unpacked + "/good.cdg", QByteArray(524288, 'c'));
        const int goodId = add(window, song("A", "Good", audio, cdg, good));
        const QString keptAudio = touch(unpacked + "/lost.mp3");
        add(window, song("B", "Lost zip", keptAudio, touch(unpacked + "/lost.cdg"), zips + "/lost.zip"));
        // The question has a Yes button and the report only OK, so one answer serves for both
        // boxes.
        const auto yesOrOk = [](QWidget *w) {
            auto *box = TestSupport::windowAs<QMessageBox>(w);
            if (!box)
                return;
            if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->button(QMessageBox::Ok)->click();
        };
        ModalScript recorder(ModalScript::LeaveProgress);
        recorder.then(yesOrOk).then(yesOrOk);
        window.onReclaimZipSpaceClicked();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.windows.size(), 2, 10000);
        QCOMPARE(recorder.windows.at(0).text, QStringLiteral("Found 2 song(s) still fully unpacked from their original zip files."));
        QCOMPARE(recorder.windows.at(1).text,
                 QStringLiteral("Converted 1 song(s) back to on-demand zip playback, reclaiming about 1.5 MB.\n\n"
                                "1 song(s) were left untouched (still fully working):\n - 1: original zip file couldn't "
                                "be found (check that your cloud drive is connected)"));
        // Read back from the database under the old id: the song is changed in place, not removed
        // and added again.
        const Song converted = *window.songDatabase()->findSongById(goodId);
        QVERIFY(converted.needsZipExtraction);
        QVERIFY(converted.filePath.isEmpty() && converted.cdgPath.isEmpty());
        QVERIFY(!QFile::exists(audio) && !QFile::exists(cdg));
        QVERIFY(QFile::exists(keptAudio));
    }
};

// The class with Q_OBJECT is declared in this .cpp file, so the moc output has to be included
// below it.
TUNEMILL_TEST_MAIN(TestMainWindowLibrary)
#include "tst_mainwindowlibrary.moc"
