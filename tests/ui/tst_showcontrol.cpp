#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>
#include <QTableView>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>
#include <QTimer>

#include <gst/gst.h>

#include "HttpClient.h"
#include "MainWindowFixture.h"
#include "PlaybackFixtures.h"
#include "core/SettingsKeys.h"
#include "db/Database.h"
#include "library/CdgImporter.h"
#include "library/SongTableModel.h"
#include "music/BackgroundMusicController.h"
#include "playback/PlaybackController.h"
#include "requests/IncomingRequestsWindow.h"
#include "requests/KjRemoteAuth.h"
#include "requests/RequestServer.h"
#include "singer/CdgRenderWidget.h"
#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/RotationPanel.h"

using MainWindowFixture::freshStart;
using PlaybackFixtures::centreColour;
using MainWindowFixture::inFolder;
using TestSupport::ModalScript;
using TestSupport::pressButton;
using MainWindowFixture::tickerText;
using TestSupport::httpRequest;
using TestSupport::HttpReply;

namespace {

// A body that isn't a JSON object gives an empty object, so lookups on it yield false or an empty
// string and the caller's check fails instead of crashing.
QJsonObject json(const HttpReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// Each person has two ids: the singer id, which keys the song queue, and the id of their rotation
// entry, which the play-next calls take. -1 marks one that wasn't found.
struct Singers {
    int ann = -1, annRotation = -1, bob = -1, bobRotation = -1;
};

// Adding returns the rotation entry's id, so the singer ids have to be looked up afterwards by
// matching entries of the active rotation. Ann goes in first and is therefore at the front.
Singers addTwoSingers(Database *db)
{
    Singers s;
    s.annRotation = db->addSingerToRotation(QStringLiteral("Ann"), false, QString()).value_or(-1);
    s.bobRotation = db->addSingerToRotation(QStringLiteral("Bob"), false, QString()).value_or(-1);
    for (const RotationEntry &entry : db->activeRotation()) {
        if (entry.id == s.annRotation)
            s.ann = entry.singerId;
        if (entry.id == s.bobRotation)
            s.bob = entry.singerId;
    }
    return s;
}

// Singer ids in rotation order, so a move to the back shows up as a changed list: Ann's turn makes
// [Ann, Bob] into [Bob, Ann].
QList<int> rotationSingers(Database *db)
{
    QList<int> ids;
    for (const RotationEntry &entry : db->activeRotation())
        ids << entry.singerId;
    return ids;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    QString mediaFolder;
    // Holds 3-second songs, short enough for a test to let one play to its natural end. The songs
    // in mediaFolder last 30 seconds, so they are still running while a test acts on them.
    QString shortFolder;
    // A 30-second tone that stands in the library as break music.
    QString breakTrack;

    // A CD+G pair whose screen changes colour every second.
    void makeCdgPair(const QString &folder, const QString &name, int seconds)
    {
        // The two files share a base name, which makes them a pair. A failing QVERIFY here leaves
        // this helper but not the slot that called it.
        QVERIFY(PlaybackFixtures::writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".cdg"),
                                            PlaybackFixtures::secondsCdg(seconds)));
        // The tone's length is in milliseconds, so 3 seconds of graphics get a 3000 ms tone.
        QVERIFY(PlaybackFixtures::makeTone(folder + QLatin1Char('/') + name + QStringLiteral(".mp3"), seconds * 1000));
    }

    // Imports the folder's songs into the window's library and shows them.
    void importFolder(MainWindow &window, const QString &folder)
    {
        // Works on the window's own database but bypasses its user interface, which is why the
        // library has to be refreshed at the end. Only the .cdg files are listed; finding each
        // one's audio is left to the importer.
        CdgImporter importer(window.songDatabase());
        QStringList cdgFiles;
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.cdg")}, QDir::Files, QDir::Name))
            cdgFiles << folder + QLatin1Char('/') + name;
        const ImportResult result = importer.importFiles(cdgFiles);
        // Every listed file must have been imported, so a partial import fails here. The cast is
        // needed because QCOMPARE wants the same type on both sides.
        QCOMPARE(result.imported, int(cdgFiles.size()));
        window.refreshLibrary();
    }

    // The rotation panel's singer list (the one outside its queue and history tabs).
    static QListWidget *rotationListOf(MainWindow &window)
    {
        // Tells the lists apart by their place in the widget tree: the queue and history lists sit
        // inside the tab widget, the rotation list doesn't. Gives null when every list is inside
        // the tabs.
        auto *tabs = window.rotationPanel->findChild<QTabWidget *>();
        for (QListWidget *list : window.rotationPanel->findChildren<QListWidget *>()) {
            if (!tabs->isAncestorOf(list))
                return list;
        }
        return nullptr;
    }

    // The long song, imported into the window's library.
    void longSong(MainWindow &window, std::optional<Song> *song)
    {
        // Hands the song back through a pointer as an optional, which callers check before using
        // it.
        importFolder(window, mediaFolder);
        *song = window.songDatabase()->findSongById(songId(window, QStringLiteral("Long Song")));
    }

    // Matches on the title alone, without the artist: "Long Artist - Long Song.cdg" is found as
    // "Long Song". Gives -1 when nothing matches.
    int songId(MainWindow &window, const QString &title)
    {
        for (const SongListItem &item : window.songDatabase()->karaokeSongList()) {
            if (item.title == title)
                return item.id;
        }
        return -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Done before any window exists, so every player created by the tests gets the fake sinks.
        PlaybackFixtures::useFakeVideoSinks();
        // The KJ remote on the plain listener, reached by the plain test client.
        QVERIFY(QSslSocket::setActiveBackend(QStringLiteral("cert-only")));
        // QSslSocket's "cert-only" backend handles certificates but offers no TLS. It has to be
        // chosen before anything uses SSL, since Qt refuses to switch backends once one is in use.
        shortFolder = TestSupport::freshFolder(QStringLiteral("short"));
        makeCdgPair(shortFolder, QStringLiteral("Ann Artist - First Song"), 3);
        makeCdgPair(shortFolder, QStringLiteral("Bob Band - Second Song"), 3);
        breakTrack = TestSupport::freshFolder(QStringLiteral("music")) + QStringLiteral("/loop.mp3");
        QVERIFY(PlaybackFixtures::makeTone(breakTrack, 30000));
        mediaFolder = TestSupport::freshFolder(QStringLiteral("long"));
        makeCdgPair(mediaFolder, QStringLiteral("Long Artist - Long Song"), 30);
        makeCdgPair(mediaFolder, QStringLiteral("Other Artist - Other Song"), 30);
    }

    // One evening from start to finish: break music, a phone request, Ann's song started from the
    // panel, its natural end, then Bob's song started from the remote. Every stage builds on the
    // queue and rotation left by the one before, so the order of the blocks matters.
    void mainRoadEndToEnd()
    {
        const QString folder = freshStart();
        const quint16 port = TestSupport::freePort();
        QSettings settings;
        // The settings must be stored before the window is built, because the server is expected
        // to be running as soon as the constructor returns.
        settings.setValue(SettingsKeys::requestServerEnabled, true);
        settings.setValue(SettingsKeys::requestServerPort, port);
        settings.setValue(SettingsKeys::backgroundMusicEnabled, true);
        settings.sync();
        {
            // Break music from an earlier night, switched on when the program closed.
            Database earlier;
            // This database object lives in its own block, so it is destroyed before the window
            // opens the same folder.
            QVERIFY(earlier.open(folder + QStringLiteral("/tunemill.db")));
            Song track;
            track.title = QStringLiteral("Lounge Loop");
            track.artist = QStringLiteral("House Band");
            track.category = SongCategory::BreakMusic;
            track.filePath = breakTrack;
            QVERIFY(earlier.addSong(track));
        }
        MainWindow window(inFolder(folder));
        QVERIFY(window.server()->isRunning());
        Database *db = window.songDatabase();
        QVERIFY(window.backgroundMusicOn);
        QVERIFY(window.backgroundMusicToggle->isChecked());
        QCOMPARE(window.backgroundMusicToggle->text(), QStringLiteral("Stop Background Music"));
        // Playback starts asynchronously, so the music gets up to 10 seconds to be heard, while
        // the button's state above is checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundMusicController->isPlaying(), 10000);

        importFolder(window, shortFolder);
        QCOMPARE(window.songTableModel->rowCount(), 2);
        const int first = songId(window, QStringLiteral("First Song"));
        const int second = songId(window, QStringLiteral("Second Song"));
        QVERIFY(first > 0 && second > 0);

        const Singers s = addTwoSingers(db);
        // Only Ann's song is queued directly; Bob's has to arrive through the request server. The
        // panel is refreshed by hand because these rows were written straight to the database.
        QVERIFY(db->addToSingerQueue(s.ann, first));
        window.refreshRotationPanel();

        // Bob asks for his song from his phone; the booth's button counts and flashes.
        const HttpReply request = httpRequest(port, "POST", "/api/requests",
                                              QStringLiteral(R"({"singerName":"Bob","songId":%1,"keyChange":2})")
                                                  .arg(second).toUtf8());
        QCOMPARE(json(request).value(QStringLiteral("success")).toBool(), true);
        QTRY_COMPARE(window.incomingRequestsButton->text(), QStringLiteral("Incoming Requests (1)"));
        // The timer drives the flashing, so the next check polls for the highlighted style instead
        // of expecting it at this very moment.
        QVERIFY(window.incomingRequestsFlashTimer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(window.incomingRequestsButton->styleSheet(),
                                  QStringLiteral("background-color: #f5c518; color: black; font-weight: bold;"), 3000);
        // The host opens Incoming Requests (the flashing stops) and adds it to Bob's queue.
        QTest::mouseClick(window.incomingRequestsButton, Qt::LeftButton);
        QWidget *incoming = window.incomingRequestsWindow;
        QVERIFY(incoming && incoming->isVisible());
        QVERIFY(!window.incomingRequestsFlashTimer->isActive());
        QCOMPARE(window.incomingRequestsButton->styleSheet(), QString());
        auto *requests = incoming->findChild<QListWidget *>(QStringLiteral("requestList"));
        QVERIFY(requests);
        requests->setCurrentRow(0);
        // The singer choice is the combo that lists the rotation's singers.
        QComboBox *singerChoice = nullptr;
        for (QComboBox *combo : incoming->findChildren<QComboBox *>()) {
            if (combo->findText(QStringLiteral("Bob")) >= 0)
                singerChoice = combo;
        }
        QVERIFY(singerChoice);
        // Nobody touched the combo: selecting the request was enough to preset it to the singer
        // whose name came with the request.
        QCOMPARE(singerChoice->currentData().toInt(), s.bob);
        QPushButton *add = nullptr;
        for (QPushButton *button : incoming->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Add to Queue"))
                add = button;
        }
        QVERIFY(add);
        add->click();
        // Adding moves the request: it leaves the pending list, becomes Bob's next queue entry,
        // and the button loses its count.
        QVERIFY(db->pendingRequests().isEmpty());
        QCOMPARE(db->nextQueueEntry(s.bob)->songId, second);
        QCOMPARE(window.incomingRequestsButton->text(), QStringLiteral("Incoming Requests"));
        incoming->close();

        // Play next for Ann from the rotation panel: the CD+G song plays on the singer window.
        QListWidget *rotationList = rotationListOf(window);
        QVERIFY(rotationList);
        QCOMPARE(rotationList->count(), 2);
        // Row 0 is Ann, who was added first.
        rotationList->setCurrentRow(0);
        QPushButton *playNext = nullptr;
        for (QPushButton *button : window.rotationPanel->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Play Next Song for This Singer"))
                playNext = button;
        }
        QVERIFY(playNext);
        playNext->click();
        // No waiting here: by the time the click returns, the song counts as playing and the
        // singer window, labels and buttons have switched.
        QVERIFY(window.isKaraokePlaying());
        QCOMPARE(window.playingSingerId(), s.ann);
        SingerWindow *screen = window.singerScreen();
        QVERIFY(screen->isVisible());
        QCOMPARE(screen->currentPage(), screen->cdgWidget());
        QCOMPARE(window.nowPlayingLabel->text(), QStringLiteral("Now Playing: Ann Artist - First Song"));
        QCOMPARE(window.playPauseButton->text(), QStringLiteral("Pause"));
        QVERIFY(window.playPauseButton->isEnabled() && window.stopButton->isEnabled());
        // Break music has to give way as soon as a karaoke song starts.
        QVERIFY(!window.backgroundMusicController->isPlaying());
        // The picture changes every second and 1500 ms lies in the middle of the second one, so
        // this colour appears only if the graphics advance with playback.
        QTRY_COMPARE_WITH_TIMEOUT(centreColour(screen->cdgWidget()), PlaybackFixtures::secondsCdgColourAt(1500), 10000);
        const QString ticker = tickerText(screen);
        QVERIFY2(ticker.contains(QStringLiteral("Now Singing: Ann - Ann Artist - First Song")), qPrintable(ticker));
        QVERIFY2(ticker.contains(QStringLiteral("Bob - Bob Band - Second Song")), qPrintable(ticker));
        // Ann's single entry is used up by now, but the singer on stage must not be announced as
        // having nothing queued.
        QVERIFY(!ticker.contains(QStringLiteral("Ann (no song queued)")));
        // Played, and Ann went to the back of the rotation when the song started.
        QCOMPARE(db->singerQueue(s.ann).first().played, true);
        // Ann was first, so the order [Ann, Bob] has become [Bob, Ann]. That puts Bob in front for
        // the remote's turn later on.
        QCOMPARE(rotationSingers(db), (QList<int>{s.bob, s.ann}));

        // The song ends by itself; the show waits for the host.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isKaraokePlaying(), 20000);
        // The singer is cleared and the graphics page left, but the label keeps naming the song
        // that just ended.
        QCOMPARE(window.playingSingerId(), -1);
        QVERIFY(screen->currentPage() != screen->cdgWidget());
        QVERIFY(!tickerText(screen).contains(QStringLiteral("Now Singing")));
        QCOMPARE(window.playPauseButton->text(), QStringLiteral("Play"));
        QCOMPARE(window.nowPlayingLabel->text(), QStringLiteral("Now Playing: Ann Artist - First Song"));
        // Bob's entry is still waiting, which shows that the end of one song doesn't start the
        // next. Break music comes back instead.
        QVERIFY(db->nextQueueEntry(s.bob).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(window.backgroundMusicController->isPlaying(), 10000);

        // The same road from the KJ remote, for the first singer in the rotation.
        QVERIFY(KjRemoteAuth::setPassword(QStringLiteral("sesame1")));
        // The login below gives a token, and each further remote call in this test sends it in the
        // X-KJ-Token header.
        QVERIFY(KjRemoteAuth::setEnabled(true));
        const QByteArray token = json(httpRequest(port, "POST", "/kj/api/login", R"({"password":"sesame1"})"))
                                     .value(QStringLiteral("token"))
                                     .toString()
                                     .toUtf8();
        QVERIFY(!token.isEmpty());
        // A rotation id of -1 means whoever is at the front, which is Bob after Ann's move to the
        // back.
        const HttpReply next =
            httpRequest(port, "POST", "/kj/api/playback/next", R"({"rotationId":-1})", {{"X-KJ-Token", token}});
        QVERIFY2(json(next).value(QStringLiteral("ok")).toBool(), next.body.constData());
        QVERIFY(window.isKaraokePlaying());
        QCOMPARE(window.playingSingerId(), s.bob);
        QVERIFY(!window.backgroundMusicController->isPlaying());
        // Bob's only entry is used up, and his turn takes the order from [Bob, Ann] back to [Ann,
        // Bob].
        QVERIFY(!db->nextQueueEntry(s.bob).has_value());
        QCOMPARE(rotationSingers(db), (QList<int>{s.ann, s.bob}));
        QVERIFY(tickerText(screen).contains(QStringLiteral("Now Singing: Bob - Bob Band - Second Song")));
        const HttpReply status = httpRequest(port, "GET", "/kj/api/playback", {}, {{"X-KJ-Token", token}});
        QVERIFY2(status.body.contains("Bob"), status.body.constData());

        // Nobody queued now: the remote is told so, and nothing changes.
        const HttpReply nothing =
            httpRequest(port, "POST", "/kj/api/playback/next", R"({"rotationId":-1})", {{"X-KJ-Token", token}});
        // The front singer is Ann again, and her one song was already played. The refusal must
        // leave Bob's running song alone.
        QCOMPARE(json(nothing).value(QStringLiteral("error")).toString(), QStringLiteral("Ann doesn't have a song queued."));
        QCOMPARE(window.playingSingerId(), s.bob);

        httpRequest(port, "POST", "/kj/api/playback/stop", {}, {{"X-KJ-Token", token}});
        QVERIFY(!window.isKaraokePlaying());
    }

    // Walks through the reasons for not starting a song, first at the booth, where they appear as
    // dialogs, and then from the remote, where they come back as text. The steps share one window,
    // so entries queued for a refused start are used again further down.
    void refusalsOfThePlayNextRoad()
    {
        MainWindow window(inFolder(freshStart()));
        Database *db = window.songDatabase();
        importFolder(window, mediaFolder);
        const int longSong = songId(window, QStringLiteral("Long Song"));
        const int otherSong = songId(window, QStringLiteral("Other Song"));
        const Singers s = addTwoSingers(db);

        ModalScript seen;
        // Scripts the answer to the next dialog. It has to come before the call, which blocks
        // until the dialog is closed.
        seen.then(pressButton(QMessageBox::Ok));
        window.onPlayNextForSinger(s.ann, s.annRotation);
        QCOMPARE(seen.last().title, QStringLiteral("Nothing Queued"));
        QCOMPARE(seen.last().text, QStringLiteral("This singer doesn't have any songs queued."));
        QVERIFY(!window.isKaraokePlaying());

        seen.then(pressButton(QMessageBox::Ok));
        // 4242 is a queue entry id that doesn't exist. Ann's queue is still empty here.
        window.onPlayQueueEntryForSinger(s.ann, s.annRotation, 4242);
        QCOMPARE(seen.last().title, QStringLiteral("Song Missing"));
        QCOMPARE(seen.last().text, QStringLiteral("That queued song couldn't be found - it may have already been removed."));

        // A bad song is refused before the singer window shows, and stays queued.
        std::optional<Song> bad = db->findSongById(otherSong);
        QVERIFY(bad);
        // The flag is saved to the database because playing looks the song up by its queue entry
        // and never sees this copy.
        bad->isBad = true;
        QVERIFY(db->updateSong(*bad));
        QVERIFY(db->addToSingerQueue(s.bob, otherSong));
        seen.then(pressButton(QMessageBox::Ok));
        window.onPlayNextForSinger(s.bob, s.bobRotation);
        QCOMPARE(seen.last().title, QStringLiteral("Song Marked as Bad"));
        QCOMPARE(seen.last().text, QStringLiteral("\"Other Artist - Other Song\" is marked as bad and won't play. Fix or unmark it "
                                           "in the library first."));
        QVERIFY(!window.singerScreen()->isVisible());
        QVERIFY(db->nextQueueEntry(s.bob).has_value());
        // The remote gets its refusal as a returned string, so no dialog answer is scripted. Its
        // wording gives the title without the artist.
        QCOMPARE(window.playNextForSingerFromRemote(s.bobRotation),
                 QStringLiteral("\"Other Song\" is marked as bad and won't play."));
        // Unmarked again, because Bob's entry is still queued and has to play later in this test.
        bad->isBad = false;
        QVERIFY(db->updateSong(*bad));

        // Auto-rotate off: played, but Ann keeps her place.
        window.autoRotateAction->setChecked(false);
        // Toggling the action must also store the choice at once.
        QCOMPARE(QSettings().value(SettingsKeys::rotationAutoRotate).toBool(), false);
        QVERIFY(db->addToSingerQueue(s.ann, longSong));
        window.onPlayNextForSinger(s.ann, s.annRotation);
        QVERIFY(window.isKaraokePlaying());
        // With auto-rotate off the order stays [Ann, Bob], although Ann's entry has been used up.
        QCOMPARE(rotationSingers(db), (QList<int>{s.ann, s.bob}));
        QVERIFY(!db->nextQueueEntry(s.ann).has_value());
        window.autoRotateAction->setChecked(true);

        // A song in progress: No keeps it and the queue; Yes switches at once.
        seen.then(pressButton(QMessageBox::No));
        // Ann's song is still running, so Bob's start asks first. After No, both her song and his
        // queue entry must be untouched.
        window.onPlayNextForSinger(s.bob, s.bobRotation);
        QCOMPARE(seen.last().title, QStringLiteral("Song In Progress"));
        QCOMPARE(window.playingSingerId(), s.ann);
        QVERIFY(db->nextQueueEntry(s.bob).has_value());
        int stops = 0;
        // Counts stop signals from here on. Switching songs must not emit one, so the count is
        // still 0 after Yes and reaches 1 only with the real stop below.
        connect(window.player(), &PlaybackController::playbackStopped, this, [&stops] { ++stops; });
        seen.then(pressButton(QMessageBox::Yes));
        window.onPlayNextForSinger(s.bob, s.bobRotation);
        QCOMPARE(window.playingSingerId(), s.bob);
        QCOMPARE(stops, 0);
        QVERIFY(!db->nextQueueEntry(s.bob).has_value());
        // Auto-rotate is on again, but Bob was already last, so moving him to the back leaves
        // [Ann, Bob] as it was.
        QCOMPARE(rotationSingers(db), (QList<int>{s.ann, s.bob}));

        // The remote's refusals.
        QCOMPARE(window.playNextForSingerFromRemote(s.annRotation), QStringLiteral("Ann doesn't have a song queued."));
        // 9999 is a rotation id that was never given out, which is a different refusal from a
        // singer with an empty queue.
        QCOMPARE(window.playNextForSingerFromRemote(9999), QStringLiteral("That singer isn't in the rotation anymore."));
        window.onStopClicked();
        QCOMPARE(stops, 1);
        QVERIFY(!window.isKaraokePlaying());
        seen.then(pressButton(QMessageBox::Yes));
        window.onRemoveAllSingersClicked();
        QCOMPARE(seen.last().title, QStringLiteral("Remove All Singers"));
        QVERIFY(db->activeRotation().isEmpty());
        // Asking for the front singer with -1 needs its own answer when there is no front singer.
        QCOMPARE(window.playNextForSingerFromRemote(-1), QStringLiteral("Nobody is in the rotation."));
    }

    // Calls startSong directly, below the queue and its dialogs, to pin down how it treats the
    // busy flag, odd singer ids and unplayable files.
    void startSongEdges()
    {
        MainWindow window(inFolder(freshStart()));
        std::optional<Song> song;
        longSong(window, &song);
        QVERIFY(song);

        // A start while another one is still inside is refused with the busy text.
        window.songStartBusy = true;
        // Setting the flag by hand imitates a start that hasn't returned yet. The refusal is
        // reported through the return value and the error text.
        QString error;
        QVERIFY(!window.startSong(*song, -1, false, &error));
        QCOMPARE(error, QStringLiteral("A song is already being started - give it a moment."));
        // The test set the flag, so the test must clear it, or the starts below would be refused
        // too.
        window.songStartBusy = false;

        // A singer that no longer exists, then a song without a singer.
        QVERIFY(window.startSong(*song, 9999, false, &error));
        // An unknown singer id doesn't stop the song; the ticker falls back to a placeholder name.
        QVERIFY(tickerText(window.singerScreen()).contains(
            QStringLiteral("Now Singing: Unknown Singer - Long Artist - Long Song")));
        // -1 means no singer, so the ticker leaves out the name. This start replaces the running
        // song without asking, because the question belongs to the play-next road.
        QVERIFY(window.startSong(*song, -1, false, &error));
        QVERIFY(tickerText(window.singerScreen()).contains(QStringLiteral("Now Singing: Long Artist - Long Song")));
        // A finished start has to release the busy flag, otherwise no further song could be
        // started.
        QVERIFY(!window.songStartBusy);

        // A song that can't be played: the reason goes to the caller, nothing else changes.
        Song missing = *song;
        missing.filePath = QStringLiteral("/nowhere/gone.mp3");
        missing.cdgPath = QStringLiteral("/nowhere/gone.cdg");
        // Singer 5 is passed along with the broken song, but the start fails, so the current
        // singer stays -1 and the earlier song plays on.
        QVERIFY(!window.startSong(missing, 5, false, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(window.playingSingerId(), -1);
        QVERIFY(window.isKaraokePlaying());
    }

    // The host's road to a song that can't start: "Song In Progress" answered Yes, then "Can't
    // Play This Song" closed. A song that plays goes on with its graphics on the singer window and
    // the monitor, its name and its time; with nothing playing the display says nothing plays.
    void failedStartShowsWhatPlays_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<bool>("audioMissing");
        QTest::newRow("graphics missing while a song plays") << false << false;
        QTest::newRow("audio missing while a song plays") << false << true;
        QTest::newRow("graphics missing after a stop") << true << false;
    }

    void failedStartShowsWhatPlays()
    {
        QFETCH(bool, stopFirst);
        QFETCH(bool, audioMissing);
        MainWindow window(inFolder(freshStart()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        std::optional<Song> song;
        longSong(window, &song);
        QVERIFY(song);
        QString error;
        QVERIFY2(window.startSong(*song, -1, false, &error), qPrintable(error));
        SingerWindow *screen = window.singerScreen();
        QVERIFY(QTest::qWaitForWindowExposed(screen));
        QTRY_VERIFY_WITH_TIMEOUT(window.positionSlider->value() >= 1000 && window.positionSlider->maximum() > 0, 10000);
        QVERIFY(window.timeLabel->text() != QStringLiteral("0:00 / 0:00"));
        if (stopFirst)
            QTest::mouseClick(window.stopButton, Qt::LeftButton);

        Song broken = *song;
        if (audioMissing)
            broken.filePath = QStringLiteral("/nowhere/gone.mp3");
        else
            broken.cdgPath = QStringLiteral("/nowhere/gone.cdg");
        ModalScript seen;
        if (!stopFirst)
            seen.then(pressButton(QMessageBox::Yes));
        seen.then(pressButton(QMessageBox::Ok));
        QVERIFY(!window.startSong(broken, -1, true, nullptr));
        QVERIFY(seen.done());
        QCOMPARE(seen.last().title, QStringLiteral("Can't Play This Song"));

        if (stopFirst) {
            QVERIFY(!window.isKaraokePlaying());
            QCOMPARE(window.nowPlayingLabel->text(), QStringLiteral("Nothing playing"));
            QCOMPARE(window.timeLabel->text(), QStringLiteral("0:00 / 0:00"));
            QCOMPARE(window.positionSlider->value(), 0);
            QTest::qWait(120); // three polls: no time of the old song comes back
            QCOMPARE(window.timeLabel->text(), QStringLiteral("0:00 / 0:00"));
            return;
        }
        QVERIFY(window.isKaraokePlaying());
        QCOMPARE(window.nowPlayingLabel->text(), QStringLiteral("Now Playing: Long Artist - Long Song"));
        const int before = window.positionSlider->value();
        QTRY_VERIFY_WITH_TIMEOUT(window.positionSlider->value() >= before + 200, 5000);
        QVERIFY2(window.timeLabel->text().endsWith(QStringLiteral(" / 0:30")), qPrintable(window.timeLabel->text()));
        // The graphics of the song at the position it reports, on both screens.
        const QRgb shown = PlaybackFixtures::secondsCdgColourAt(window.positionSlider->value());
        QCOMPARE(screen->currentPage(), screen->cdgWidget());
        QCOMPARE(centreColour(screen), shown);
        QCOMPARE(centreColour(window.singerMonitor), shown);
    }

    // A damaged song takes the song that plays down and then fails: the display says nothing
    // plays, and a later start that fails leaves it so, until a song plays again; a song that
    // breaks off halfway leaves it so as well.
    void damagedSongLeavesNothingPlaying()
    {
        MainWindow window(inFolder(freshStart()));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto display = [&window] {
            return QStringList{window.nowPlayingLabel->text(), window.timeLabel->text(),
                               QString::number(window.positionSlider->value()),
                               QString::number(window.positionSlider->sliderPosition())};
        };
        const QStringList nothingPlays = display();
        QCOMPARE(nothingPlays.first(), QStringLiteral("Nothing playing"));

        std::optional<Song> song;
        longSong(window, &song);
        QVERIFY(song);
        const QString troubleFolder = TestSupport::freshFolder(QStringLiteral("trouble"));
        QVERIFY(PlaybackFixtures::writeFile(troubleFolder + QStringLiteral("/Broken Artist - Damaged Song.mp3"),
                                            QByteArray(1024 * 1024, '\0')));
        QVERIFY(PlaybackFixtures::writeFile(troubleFolder + QStringLiteral("/Broken Artist - Damaged Song.cdg"),
                                            PlaybackFixtures::secondsCdg(3)));
        makeCdgPair(troubleFolder, QStringLiteral("Gone Artist - Gone Song"), 3);
        importFolder(window, troubleFolder);
        QVERIFY(QFile::remove(troubleFolder + QStringLiteral("/Gone Artist - Gone Song.cdg")));
        const std::optional<Song> damaged = window.songDatabase()->findSongById(songId(window, QStringLiteral("Damaged Song")));
        const std::optional<Song> gone = window.songDatabase()->findSongById(songId(window, QStringLiteral("Gone Song")));
        QVERIFY(damaged && gone);

        QString error;
        QVERIFY2(window.startSong(*song, -1, true, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(window.positionSlider->value() >= 1000, 10000);

        ModalScript seen;
        seen.then(pressButton(QMessageBox::Yes));
        QVERIFY(window.startSong(*damaged, -1, true, nullptr));
        // Started: named, and no time of the song before it.
        QCOMPARE(display(), (QStringList{QStringLiteral("Now Playing: Broken Artist - Damaged Song"),
                                         QStringLiteral("0:00 / 0:00"), QStringLiteral("0"), QStringLiteral("0")}));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isKaraokePlaying(), 10000);
        QVERIFY(seen.done());
        QCOMPARE(display(), nothingPlays);

        seen.then(pressButton(QMessageBox::Ok));
        QVERIFY(!window.startSong(*gone, -1, true, nullptr));
        QCOMPARE(seen.last().title, QStringLiteral("Can't Play This Song"));
        QCOMPARE(display(), nothingPlays);

        // A song that plays again is named, with its own time.
        QVERIFY2(window.startSong(*song, -1, true, &error), qPrintable(error));
        QCOMPARE(window.nowPlayingLabel->text(), QStringLiteral("Now Playing: Long Artist - Long Song"));
        QTRY_VERIFY_WITH_TIMEOUT(window.positionSlider->value() >= 500, 10000);
        QVERIFY2(window.timeLabel->text().endsWith(QStringLiteral(" / 0:30")), qPrintable(window.timeLabel->text()));

        // A song that breaks off on an error halfway leaves nothing playing too.
        GstElement *pipeline = window.player()->pipeline();
        GError *fault = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "broke off");
        QVERIFY(gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), fault, nullptr)));
        g_error_free(fault);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isKaraokePlaying(), 10000);
        QCOMPARE(display(), nothingPlays);
    }

    // The same button pauses and resumes a running song, but after Stop it must not bring the song
    // back, even though it stays enabled.
    void playAfterStopStartsNothing()
    {
        MainWindow window(inFolder(freshStart()));
        std::optional<Song> song;
        longSong(window, &song);
        QVERIFY(song);
        QString error;
        QVERIFY(window.startSong(*song, -1, false, &error));
        QTest::mouseClick(window.playPauseButton, Qt::LeftButton);
        // Paused is not stopped: the player is no longer playing, and the next click resumes the
        // same song.
        QVERIFY(!window.player()->isPlaying());
        QCOMPARE(window.playPauseButton->text(), QStringLiteral("Play"));
        QTest::mouseClick(window.playPauseButton, Qt::LeftButton);
        QVERIFY(window.player()->isPlaying());
        QCOMPARE(window.playPauseButton->text(), QStringLiteral("Pause"));

        QTest::mouseClick(window.stopButton, Qt::LeftButton);
        QVERIFY(!window.isKaraokePlaying());
        QVERIFY(window.playPauseButton->isEnabled());
        QTest::mouseClick(window.playPauseButton, Qt::LeftButton);
        QVERIFY(!window.player()->isPlaying());
        QVERIFY(!window.isKaraokePlaying());
        GstState state = GST_STATE_VOID_PENDING;
        // Asks GStreamer itself, not just the controller. State changes can be asynchronous, so
        // the call waits up to one second for one to settle before the state is read.
        gst_element_get_state(window.player()->pipeline(), &state, nullptr, GST_SECOND);
        QVERIFY(state != GST_STATE_PLAYING);
        QCOMPARE(window.playPauseButton->text(), QStringLiteral("Play"));
    }

    // Adding needs both a selected singer and a selected song. The test supplies them one at a
    // time and checks which one is reported missing.
    void addSongToSelectedSinger()
    {
        MainWindow window(inFolder(freshStart()));
        Database *db = window.songDatabase();
        importFolder(window, mediaFolder);
        const Singers s = addTwoSingers(db);
        // Fills the rotation list from the database; without it there would be no row to select
        // below.
        window.refreshRotationPanel();

        ModalScript seen;
        seen.then(pressButton(QMessageBox::Ok));
        window.onAddSongToSelectedSinger();
        QCOMPARE(seen.last().title, QStringLiteral("No Singer Selected"));

        QListWidget *rotationList = rotationListOf(window);
        // Row 1 is Bob, the second singer added.
        rotationList->setCurrentRow(1);
        QCOMPARE(window.rotationPanel->selectedSingerId(), s.bob);
        seen.then(pressButton(QMessageBox::Ok));
        window.onAddSongToSelectedSinger();
        QCOMPARE(seen.last().title, QStringLiteral("No Song Selected"));

        // Tabbing into the library makes its first song current without selecting it: no choice.
        auto *table = window.findChild<QTableView *>(QStringLiteral("tableViewLibrary"));
        // The window must be on screen before the table can take keyboard focus.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        table->setFocus(Qt::TabFocusReason);
        // A current row and a selected row are different things in Qt's views. These two checks
        // confirm the state the test is after: current, but not selected.
        QVERIFY(table->currentIndex().isValid());
        QVERIFY(!table->selectionModel()->hasSelection());
        seen.then(pressButton(QMessageBox::Ok));
        window.onAddSongToSelectedSinger();
        QCOMPARE(seen.last().title, QStringLiteral("No Song Selected"));
        // All scripted answers have been used up, so each refusal really opened its dialog.
        QVERIFY(seen.done());
        QVERIFY(!db->nextQueueEntry(s.bob));

        // Setting the current index through the view also selects the row, unlike the focus change
        // above, so now the song counts as chosen.
        table->setCurrentIndex(window.songTableModel->index(0, 0));
        window.onAddSongToSelectedSinger();
        const std::optional<QueueEntry> queued = db->nextQueueEntry(s.bob);
        QVERIFY(queued);
        QCOMPARE(queued->songId, window.songTableModel->songAt(0).id);
    }

    void tickerPrompts()
    {
        MainWindow window(inFolder(freshStart()));
        ModalScript seen;
        // Runs while the prompt is open and fills it in as a user would.
        seen.then([](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            dialog->setTextValue(QStringLiteral("  Happy hour till 9  "));
            dialog->accept();
        });
        window.promptTickerMessage();
        QCOMPARE(seen.last().title, QStringLiteral("Ticker Message"));
        // The text is stored exactly as typed, outer spaces included. The ticker is checked only
        // for the words themselves.
        QCOMPARE(QSettings().value(SettingsKeys::tickerCustomMessage).toString(), QStringLiteral("  Happy hour till 9  "));
        QVERIFY(tickerText(window.singerScreen()).contains(QStringLiteral("Happy hour till 9")));

        seen.then([](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            // The dialog itself limits the speed to 1 to 20.
            QCOMPARE(dialog->intMinimum(), 1);
            QCOMPARE(dialog->intMaximum(), 20);
            dialog->setIntValue(7);
            dialog->accept();
        });
        window.promptTickerSpeed();
        QCOMPARE(QSettings().value(SettingsKeys::tickerScrollSpeed).toInt(), 7);
        // The new speed reaches the running ticker directly, not just the settings.
        QCOMPARE(window.singerScreen()->ticker()->speed(), 7);

        // A value typed and then cancelled must be dropped: 3 is entered, but the stored speed
        // stays 7.
        seen.then([](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            dialog->setIntValue(3);
            dialog->reject();
        });
        window.promptTickerSpeed();
        QCOMPARE(QSettings().value(SettingsKeys::tickerScrollSpeed).toInt(), 7);
    }

    void backgroundTakenAwayShowsBlackAtOnce_data()
    {
        QTest::addColumn<bool>("folderOfPictures");
        QTest::addColumn<QString>("takenAway");
        QTest::addColumn<QString>("told");
        QTest::newRow("one picture, choice cleared") << false << "choice" << "the singer screen shows plain black.";
        QTest::newRow("a folder, choice cleared") << true << "choice" << "the singer screen shows plain black.";
        QTest::newRow("one picture, deleted") << false << "pictures" << "the singer screen will just show plain black.";
        QTest::newRow("a folder, emptied") << true << "pictures" << "No pictures found in this folder.";
        QTest::newRow("a folder, deleted") << true << "folder" << "the singer screen will just show plain black.";
    }

    // After the checklist's "Confirm" the singer window and the monitor show what the checklist
    // told the host, never the picture that was taken away.
    void backgroundTakenAwayShowsBlackAtOnce()
    {
        QFETCH(bool, folderOfPictures);
        QFETCH(QString, takenAway);
        QFETCH(QString, told);
        const QString folder = freshStart();
        const QString pictures = folder + QStringLiteral("/pictures");
        QVERIFY(QDir().mkpath(pictures));
        QImage red(64, 36, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(pictures + QStringLiteral("/red.png")));
        QSettings().setValue(SettingsKeys::singerWindowBackgroundImagePath,
                             folderOfPictures ? pictures : pictures + QStringLiteral("/red.png"));
        MainWindow window(inFolder(folder));
        window.resize(1400, 800);
        window.show();
        window.showSingerWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.singerScreen()));
        QCOMPARE(centreColour(window.singerScreen()), qRgb(255, 0, 0));
        QCOMPARE(centreColour(window.singerMonitor), qRgb(255, 0, 0));

        if (takenAway == QLatin1String("choice"))
            QSettings().setValue(SettingsKeys::singerWindowBackgroundImagePath, QString());
        else if (takenAway == QLatin1String("pictures"))
            QVERIFY(QFile::remove(pictures + QStringLiteral("/red.png")));
        else
            QVERIFY(QDir(pictures).removeRecursively());
        bool toldSo = false;
        ModalScript seen;
        seen.then([&](QWidget *modal) {
            const QList<QLabel *> labels = modal->findChildren<QLabel *>();
            toldSo = std::any_of(labels.begin(), labels.end(),
                                 [&told](QLabel *label) { return label->text().endsWith(told); });
            QVERIFY(TestSupport::clickButton(modal, QStringLiteral("Confirm")));
        });
        window.runStartupChecklist();
        QCOMPARE(seen.last().title, QStringLiteral("Startup Checklist"));
        QVERIFY(toldSo);
        QCOMPARE(centreColour(window.singerScreen()), qRgb(0, 0, 0));
        QCOMPARE(centreColour(window.singerMonitor), qRgb(0, 0, 0));
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file, so its
// generated code has to be compiled in here.
TUNEMILL_TEST_MAIN(TestMainWindow)
#include "tst_showcontrol.moc"
