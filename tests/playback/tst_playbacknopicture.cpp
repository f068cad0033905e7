/*
 * Plays two kinds of MP4 through a PlaybackController, one made without a picture and one whose
 * picture has no decoder, and judges playback by the signals and the log. The decoders are set
 * aside once, before the rows run, and stay so for the whole process. One test body serves both
 * rows, and its steps build on each other: the seek and the tempo change act on the song already
 * playing.
 */
#include <QtTest>

#include <gst/gst.h>

#include "PlaybackFixtures.h"
#include "playback/PlaybackController.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using namespace PlaybackFixtures;
using TestSupport::LogCapture;

namespace {

// Every H.264 decoder is set aside, so an ordinary MP4 keeps only its sound.
void hideH264Decoders()
{
    for (const char *name : {"avdec_h264", "openh264dec"}) {
        // The lookup gives null for a plugin that isn't installed, and otherwise a reference that
        // must be given back. Rank none keeps the decoder out of automatic choice.
        if (GstPluginFeature *feature = gst_registry_lookup_feature(gst_registry_get(), name)) {
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
            gst_object_unref(feature);
        }
    }
}

} // namespace

// Videos whose picture never reaches the video sink: the song still has a position, a duration,
// seeks, a tempo and an end.
class TestPlaybackNoPicture : public QObject {
    Q_OBJECT

    QString folder;

private Q_SLOTS:
    void initTestCase()
    {
        useFakeVideoSinks();
        hideH264Decoders();
        folder = TestSupport::freshFolder(QStringLiteral("media"));
        QVERIFY(makeSoundOnlyVideo(folder + "/sound-only.mp4", 4000));
        QVERIFY(makeVideo(folder + "/h264.mp4", 4000));
    }

    void playsOnTheSoundsClock_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("MP4 with sound only") << "sound-only.mp4";
        QTest::newRow("no decoder for the picture") << "h264.mp4";
    }

    void playsOnTheSoundsClock()
    {
        QFETCH(QString, file);
        Stage stage;
        PlaybackController &c = *stage.controller;
        LogCapture logs;
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy durations(&c, &PlaybackController::durationChanged);
        QSignalSpy errors(&c, &PlaybackController::playbackError);
        QList<qint64> positions;
        QList<qint64> wallMs;
        QElapsedTimer wall;
        wall.start();
        // Both lists grow together, so one index gives a reported position and the moment it came.
        connect(&c, &PlaybackController::positionChanged, this, [&](qlonglong ms) {
            positions.append(ms);
            wallMs.append(wall.elapsed());
        });
        const auto last = [&positions] { return positions.isEmpty() ? qint64(-1) : positions.last(); };

        QString error;
        QVERIFY2(c.play(videoSong(folder + "/" + file), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(!durations.isEmpty(), 5000);
        QVERIFY2(std::abs(durations.last().first().toLongLong() - 4000) <= 100,
                 qPrintable(durations.last().first().toString()));
        QTRY_VERIFY_WITH_TIMEOUT(last() >= 300, 5000);

        c.seek(2000);
        // The upper limit also catches a seek that lands too far on.
        QTRY_VERIFY_WITH_TIMEOUT(last() >= 2000 && last() < 2400, 3000);

        // A tempo change speeds the whole song up through the pipeline.
        c.setTempo(1.25);
        QTRY_VERIFY_WITH_TIMEOUT(last() >= 2600, 3000);
        const int first = int(positions.size()) - 1;
        QTRY_VERIFY_WITH_TIMEOUT(last() >= 3500, 3000);
        const int second = int(positions.size()) - 1;
        // Song time over wall time: 900 ms of song in 720 ms gives 1.25. The lower limit rules out
        // a song still at normal speed.
        const double rate = double(positions[second] - positions[first]) / double(wallMs[second] - wallMs[first]);
        QVERIFY2(rate > 1.1 && rate < 1.45, qPrintable(QString::number(rate)));

        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(logs.count("could not be shown"), 1);
        QVERIFY(logs.contains(spdlog::level::warn, "[PlaybackController] The picture of"));
        c.setTempo(1.0);
    }
};

TUNEMILL_TEST_MAIN(TestPlaybackNoPicture)
#include "tst_playbacknopicture.moc"
