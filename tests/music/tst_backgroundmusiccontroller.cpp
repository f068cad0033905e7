#include <QtTest>

#include <QSignalSpy>

#include <gst/gst.h>

#include "music/BackgroundMusicController.h"
#include "support/AudioFixture.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;

namespace {

// The tests tell tracks apart by id, so each playlist gives its tracks distinct ids.
Song track(int id, const QString &path)
{
    Song song;
    song.id = id;
    song.title = QStringLiteral("Track %1").arg(id);
    song.filePath = path;
    song.category = SongCategory::BreakMusic;
    return song;
}

// A 16-bit stereo WAV of `frames` silent frames: with a handful it ends as soon as it starts.
bool writeSilentWav(const QString &path, quint32 frames)
{
    QByteArray wav;
    QDataStream out(&wav, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = frames * 4;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(44100) << quint32(44100 * 4) << quint16(4)
        << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    wav.append(QByteArray(int(dataBytes), '\0'));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

double volumeOf(BackgroundMusicController &controller)
{
    // No test expects -1, so a read that sets nothing fails the comparison.
    double volume = -1;
    g_object_get(controller.pipeline(), "volume", &volume, nullptr);
    return volume;
}

} // namespace

class TestBackgroundMusicController : public QObject {
    Q_OBJECT

private:
    QString folder;
    QString shortTrack(int i) const { return folder + QStringLiteral("/short%1.wav").arg(i); }
    QString longTrack() const { return folder + QStringLiteral("/long.wav"); }
    QString missing(int i) const { return folder + QStringLiteral("/gone%1.mp3").arg(i); }
    QString blip(int i) const { return folder + QStringLiteral("/blip%1.wav").arg(i); }
    QString oneSecond() const { return folder + QStringLiteral("/second.wav"); }
    QList<Song> shortPlaylist() const
    {
        return {track(11, shortTrack(0)), track(12, shortTrack(1)), track(13, shortTrack(2))};
    }

private Q_SLOTS:
    void initTestCase()
    {
        registerLibraryMetaTypes();
        folder = TestSupport::freshFolder(QStringLiteral("music"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(TestSupport::makeAudio(shortTrack(i), 700, {}, {}, 300 + 100 * i));
        QVERIFY(TestSupport::makeAudio(longTrack(), 6000));
        QVERIFY(TestSupport::makeAudio(oneSecond(), 1000));
        for (int i = 0; i < 3; ++i)
            QVERIFY(writeSilentWav(blip(i), 8));
    }

    void playsToTheEndAndWrapsAround()
    {
        BackgroundMusicController controller;
        QVERIFY(controller.pipeline());
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        QSignalSpy durations(&controller, &BackgroundMusicController::durationChanged);
        controller.setPlaylist(shortPlaylist());
        // Starting in the middle makes the run pass the end of the list: ids 12, 13, then 11.
        controller.playIndex(1);
        QCOMPARE(controller.currentIndex(), 1);
        QVERIFY(controller.isPlaying());
        // 1 -> 2 -> 0 by themselves at the end of each track.
        QTRY_VERIFY_WITH_TIMEOUT(tracks.size() >= 3, 20000);
        QCOMPARE(tracks.at(0).at(0).value<Song>().id, 12);
        QCOMPARE(tracks.at(1).at(0).value<Song>().id, 13);
        QCOMPARE(tracks.at(2).at(0).value<Song>().id, 11);
        QVERIFY(controller.isPlaying());
        // One fitting report is enough, as the signal may carry other values as well: 601 to 799
        // pass, 600 and 800 don't.
        bool sawDuration = false;
        for (const auto &args : durations)
            sawDuration = sawDuration || qAbs(args.at(0).toLongLong() - 700) < 100;
        QVERIFY(sawDuration);
    }

    void nextAndPreviousWrap_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<int>("expected");
        QTest::newRow("next from last") << 2 << true << 0;
        QTest::newRow("previous from last") << 2 << false << 1;
        QTest::newRow("previous from first") << 0 << false << 2;
        QTest::newRow("next with none current") << -1 << true << 0;
        // The 1 is what plain wrapping gives for three tracks: (-1 - 1 + 3) % 3.
        QTest::newRow("previous with none current") << -1 << false << 1;
    }

    void nextAndPreviousWrap()
    {
        QFETCH(int, start);
        QFETCH(bool, forward);
        QFETCH(int, expected);
        BackgroundMusicController controller;
        controller.setPlaylist(shortPlaylist());
        // A start of -1 leaves the controller as setPlaylist left it, with no current track.
        if (start >= 0)
            controller.playIndex(start);
        forward ? controller.next() : controller.previous();
        QCOMPARE(controller.currentIndex(), expected);
        // Index and track must agree: index 2 goes with id 13.
        QCOMPARE(controller.currentTrack().id, 11 + expected);
    }

    void playPauseAndIdleCommands()
    {
        BackgroundMusicController controller;
        QSignalSpy playingSpy(&controller, &BackgroundMusicController::playingChanged);
        QSignalSpy trackSpy(&controller, &BackgroundMusicController::trackChanged);
        // With an empty playlist each command must change nothing: no playing signal, and the
        // current track keeps the id -1 that stands for none.
        controller.play();
        controller.next();
        controller.previous();
        controller.playIndex(0);
        QCOMPARE(playingSpy.size(), 0);
        QCOMPARE(controller.currentTrack().id, -1);

        controller.setPlaylist({track(5, longTrack())});
        // With no current track, play starts at the first one.
        controller.play();
        QCOMPARE(controller.currentIndex(), 0);
        QCOMPARE(playingSpy.size(), 1);
        // Already playing, so no second signal may come.
        controller.play();
        QCOMPARE(playingSpy.size(), 1);
        // No track has this id. The one trackChanged counted below is from the first play.
        controller.playTrack(99);
        QCOMPARE(trackSpy.size(), 1);
        QCOMPARE(controller.currentIndex(), 0);

        QSignalSpy positions(&controller, &BackgroundMusicController::positionChanged);
        // Positions are in milliseconds. Getting past 300 first is what lets the check after
        // resuming tell a resume from a restart.
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(0).toLongLong() > 300, 10000);
        controller.pause();
        QVERIFY(!controller.isPlaying());
        QCOMPARE(playingSpy.last().at(0).toBool(), false);
        gint64 pausedAt = 0;
        QVERIFY(gst_element_query_position(controller.pipeline(), GST_FORMAT_TIME, &pausedAt));
        controller.pause();
        QCOMPARE(playingSpy.size(), 2);
        controller.play();
        QCOMPARE(playingSpy.size(), 3);
        QCOMPARE(controller.currentIndex(), 0);
        // Drops the reports from before the pause, so the first one left belongs to the resumed
        // playback.
        positions.clear();
        // Resumed where it was, not from the start.
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty(), 10000);
        // The pipeline answers in nanoseconds, hence the division; 50 ms are allowed as slack.
        // Paused at 320000000 ns, the first report must be at least 270.
        QVERIFY(positions.first().at(0).toLongLong() >= pausedAt / 1000000 - 50);
    }

    void stopEmitsInOrder()
    {
        BackgroundMusicController controller;
        controller.setPlaylist(shortPlaylist());
        controller.playIndex(0);
        // The lambdas are connected only after playIndex, so the list holds what stop emits and
        // nothing from the start.
        QStringList order;
        connect(&controller, &BackgroundMusicController::playingChanged, this,
                [&](bool p) { order << QStringLiteral("playing:%1").arg(p); });
        connect(&controller, &BackgroundMusicController::trackChanged, this,
                [&](const Song &s) { order << QStringLiteral("track:%1").arg(s.id); });
        connect(&controller, &BackgroundMusicController::positionChanged, this,
                [&](qlonglong v) { order << QStringLiteral("position:%1").arg(v); });
        connect(&controller, &BackgroundMusicController::durationChanged, this,
                [&](qlonglong v) { order << QStringLiteral("duration:%1").arg(v); });
        controller.stop();
        // The order is part of the contract: listeners learn that playing ended before the track
        // goes, and progress is cleared last. A bool prints as 0 or 1.
        QCOMPARE(order, QStringList({"playing:0", "track:-1", "position:0", "duration:0"}));
        QCOMPARE(controller.currentIndex(), -1);
        QCOMPARE(controller.durationMs(), 0);
        // Nothing of the stopped track moves the player on afterwards.
        QTest::qWait(1200);
        // The wait was longer than the 700 ms track, so a late end of it would have shown by now.
        QCOMPARE(controller.currentIndex(), -1);
        QVERIFY(!controller.isPlaying());
    }

    // A track that ends while the event loop is busy leaves its end on the bus; a pause taken
    // then keeps the player paused, and resuming moves on from that track.
    void pausedAtATracksEndStaysPaused()
    {
        BackgroundMusicController controller;
        controller.setPlaylist(shortPlaylist());
        QSignalSpy positions(&controller, &BackgroundMusicController::positionChanged);
        controller.playIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(0).toLongLong() > 0, 10000);
        // Blocks the thread without running the event loop, so the track ends while its message
        // stays unhandled; qWait would let the controller act on it. 1500 ms is more than twice
        // the track's length.
        QThread::msleep(1500);
        gint64 at = 0;
        QVERIFY(gst_element_query_position(controller.pipeline(), GST_FORMAT_TIME, &at));
        // Shows that the 700 ms track really ran to about its end before the pause; otherwise the
        // test would cover an ordinary pause.
        QVERIFY2(at / 1000000 >= 650, qPrintable(QString::number(at / 1000000)));

        // Made this late so that they count only what happens from the pause on.
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        QSignalSpy playingSpy(&controller, &BackgroundMusicController::playingChanged);
        controller.pause();
        // Here the event loop gets a full second to deliver the pending end, which must not move
        // the player on.
        QTest::qWait(1000);
        QVERIFY(!controller.isPlaying());
        QCOMPARE(controller.currentIndex(), 0);
        QCOMPARE(tracks.size(), 0);
        QCOMPARE(playingSpy.size(), 1);

        controller.play();
        QTRY_VERIFY_WITH_TIMEOUT(controller.currentIndex() == 1, 10000);
        QVERIFY(controller.isPlaying());
    }

    void setPlaylistKeepsTheCurrentTrack()
    {
        BackgroundMusicController controller;
        QList<Song> list;
        // Ids run from 20 to 24. Only the last track is long, so it is still playing while the
        // list changes around it.
        for (int i = 0; i < 5; ++i)
            list << track(20 + i, i == 4 ? longTrack() : shortTrack(i % 3));
        controller.setPlaylist(list);
        controller.playIndex(4);
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        // The order becomes 24, 20, 21, 22, 23: the playing track moves from index 4 to 0 and must
        // be found there without a new trackChanged.
        list.move(4, 0);
        controller.setPlaylist(list);
        QCOMPARE(controller.currentIndex(), 0);
        QCOMPARE(controller.currentTrack().id, 24);
        QVERIFY(controller.isPlaying());
        QCOMPARE(tracks.size(), 0);

        // The playing track leaves the list: no index, and next starts at the first track.
        list.removeFirst();
        controller.setPlaylist(list);
        QCOMPARE(controller.currentIndex(), -1);
        QVERIFY(controller.isPlaying());
        controller.next();
        QCOMPARE(controller.currentTrack().id, 20);
    }

    void volumeIsHeld_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("expected");
        // Percentages outside 0 to 100 are held at the nearer end: 250 gives 1.0 and -5 gives 0.0.
        QTest::newRow("over") << 250 << 1.0;
        QTest::newRow("zero") << 0 << 0.0;
        QTest::newRow("under") << -5 << 0.0;
        QTest::newRow("middle") << 35 << 0.35;
    }

    void volumeIsHeld()
    {
        QFETCH(int, percent);
        QFETCH(double, expected);
        BackgroundMusicController controller;
        controller.setVolume(percent);
        // Compared with a tolerance because 0.35 has no exact binary form.
        QVERIFY(qAbs(volumeOf(controller) - expected) < 1e-9);
    }

    void seekMovesThePosition()
    {
        BackgroundMusicController controller;
        controller.setPlaylist({track(1, longTrack())});
        QSignalSpy durations(&controller, &BackgroundMusicController::durationChanged);
        controller.play();
        // A known duration shows that the track is loaded, so the seek has something to act on.
        QTRY_VERIFY_WITH_TIMEOUT(controller.durationMs() > 5000, 10000);
        QSignalSpy positions(&controller, &BackgroundMusicController::positionChanged);
        controller.seek(4000);
        QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().at(0).toLongLong() >= 3900, 10000);
        QVERIFY(controller.isPlaying());
        QCOMPARE(controller.currentIndex(), 0);
    }

    void unplayableTrackIsSkippedWithinATick()
    {
        // Set up ahead of the controller so that its error message is caught.
        LogCapture log;
        BackgroundMusicController controller;
        controller.setPlaylist({track(1, shortTrack(0)), track(2, missing(0)), track(3, longTrack())});
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        // Starts right on the missing file, so the skip comes from a failed start and not from the
        // end of a track.
        controller.playIndex(1);
        QTRY_VERIFY_WITH_TIMEOUT(controller.currentTrack().id == 3, 10000);
        QVERIFY(controller.isPlaying());
        QVERIFY(log.contains(spdlog::level::err, QStringLiteral("[BackgroundMusicController]")));
        // The long track's duration proves that it was loaded, not merely chosen.
        QTRY_VERIFY_WITH_TIMEOUT(controller.durationMs() > 5000, 10000);
    }

    void endOfTrackSkipsAMissingNext()
    {
        BackgroundMusicController controller;
        controller.setPlaylist({track(1, shortTrack(0)), track(2, missing(0)), track(3, longTrack())});
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        // Starts on a playable track, so the missing one is reached by the natural move at its
        // end.
        controller.playIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(controller.currentTrack().id == 3, 10000);
        // From the end of the first track, past the missing one, to the third: one or two ticks.
        QVERIFY(tracks.size() <= 3);
    }

    void wholePlaylistUnplayableStopsOnce()
    {
        LogCapture log;
        BackgroundMusicController controller;
        controller.setPlaylist({track(1, missing(1)), track(2, missing(2)), track(3, missing(3))});
        QSignalSpy playingSpy(&controller, &BackgroundMusicController::playingChanged);
        QStringList heard;
        connect(&controller, &BackgroundMusicController::trackChanged, this,
                [&heard](const Song &t) { heard << QStringLiteral("track %1").arg(t.id); });
        connect(&controller, &BackgroundMusicController::gaveUp, this,
                [&heard](int count) { heard << QStringLiteral("gave up on %1").arg(count); });
        controller.play();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("could be played")), 10000);
        QTest::qWait(1000);
        QCOMPARE(log.count(QStringLiteral("could be played")), 1);
        QCOMPARE(heard, (QStringList{QStringLiteral("track -1"), QStringLiteral("gave up on 3")}));
        QVERIFY(!controller.isPlaying());
        QCOMPARE(controller.currentIndex(), -1);
        QVERIFY(!playingSpy.isEmpty());
        QCOMPARE(playingSpy.last().at(0).toBool(), false);
        const int errorsAfterStop = log.count(QStringLiteral("GStreamer error"));
        QTest::qWait(600);
        QCOMPARE(log.count(QStringLiteral("GStreamer error")), errorsAfterStop);

        // A later play starts afresh; with one file back it plays that one.
        QVERIFY(QFile::copy(shortTrack(0), missing(2)));
        log.clear();
        controller.play();
        QTRY_VERIFY_WITH_TIMEOUT(controller.isPlaying() && controller.currentTrack().id == 2
                                     && controller.durationMs() > 0,
                                 10000);
        QVERIFY(QFile::remove(missing(2)));
    }

    // The host starts a song while the player is still passing over missing files: the pause
    // holds, nothing starts under the song, and resuming goes on from the track it had reached.
    void pauseWhilePassingOverMissingTracksHolds()
    {
        LogCapture log;
        BackgroundMusicController controller;
        QList<Song> list;
        for (int i = 0; i < 8; ++i)
            list << track(40 + i, missing(10 + i));
        list << track(48, longTrack());
        controller.setPlaylist(list);
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        controller.play();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(missing(12)), 10000);
        controller.pause();
        QVERIFY(!controller.isPlaying());
        QTest::qWait(2500);
        QVERIFY(tracks.isEmpty());
        QVERIFY(!controller.isPlaying());
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(controller.pipeline(), &state, nullptr, 0);
        QVERIFY(state != GST_STATE_PLAYING);
        QVERIFY(!log.contains(missing(17)));

        log.clear();
        controller.play();
        QTRY_VERIFY_WITH_TIMEOUT(controller.currentTrack().id == 48 && controller.isPlaying(), 10000);
        QVERIFY(!log.contains(missing(10)));
        QVERIFY(!log.contains(QStringLiteral("could be played")));
    }

    void trackThatEndsBeforeItPlaysCountsAsAFailure_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("givesUp");
        QTest::newRow("three that end at once") << QStringList{blip(0), blip(1), blip(2)} << true;
        QTest::newRow("one that ends at once") << QStringList{blip(0)} << true;
        QTest::newRow("one second long") << QStringList{oneSecond()} << false;
        QTest::newRow("one at once, one a second") << QStringList{blip(0), oneSecond()} << false;
    }

    void trackThatEndsBeforeItPlaysCountsAsAFailure()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, givesUp);
        LogCapture log;
        BackgroundMusicController controller;
        QList<Song> list;
        for (int i = 0; i < files.size(); ++i)
            list << track(60 + i, files.at(i));
        controller.setPlaylist(list);
        QSignalSpy tracks(&controller, &BackgroundMusicController::trackChanged);
        controller.play();
        if (givesUp) {
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("could be played")), 10000);
            QVERIFY(!controller.isPlaying());
            QCOMPARE(controller.currentIndex(), -1);
        } else {
            // Three passes over the list without giving up.
            QTRY_VERIFY_WITH_TIMEOUT(tracks.size() >= 3 * files.size(), 20000);
            QVERIFY(controller.isPlaying());
            QVERIFY(!log.contains(QStringLiteral("could be played")));
        }
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestBackgroundMusicController)
#include "tst_backgroundmusiccontroller.moc"
