#include <QtTest>

#include <cmath>
#include <memory>

#include <QElapsedTimer>
#include <QImage>

#include <gst/gst.h>

#include "PlaybackFixtures.h"
#include "playback/PlaybackController.h"
#include "singer/CdgRenderWidget.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using namespace PlaybackFixtures;
using TestSupport::LogCapture;

namespace {

// The property must be a gfloat: g_object_get writes through the bare pointer with the property's
// own type, so a gdouble property would write eight bytes into this four-byte variable.
float floatProperty(GstElement *element, const char *name)
{
    gfloat value = 0;
    g_object_get(element, name, &value, nullptr);
    return value;
}

// Each equaliser band is a child object of the element, reached by index. The lookup hands over a
// reference, which is dropped once the gain has been read. The band has to be one that exists.
double bandGain(PlaybackController &controller, int band)
{
    GstElement *eq = filterElement(controller, "tunemill-eq");
    GObject *child = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(eq), guint(band));
    double gain = 0;
    g_object_get(child, "gain", &gain, nullptr);
    g_object_unref(child);
    return gain;
}

// The last position each tick reported, in song time, with the wall time it arrived.
struct PositionLog {
    // Entry i here and entry i of wallMs belong to the same tick; the rate checks depend on the
    // two lists staying in step.
    QList<qint64> positions;
    QList<qint64> wallMs;
    QElapsedTimer wall;
    // The wall clock starts here, not at play(), so only differences between two wallMs entries
    // mean anything. The connection keeps the address of this object, so a log must not be copied
    // or moved.
    explicit PositionLog(PlaybackController &controller)
    {
        wall.start();
        QObject::connect(&controller, &PlaybackController::positionChanged, &controller, [this](qlonglong ms) {
            positions.append(ms);
            wallMs.append(wall.elapsed());
        });
    }
    // Before the first tick this gives -1, which keeps waits such as last() >= 0 from passing too
    // early.
    qint64 last() const { return positions.isEmpty() ? -1 : positions.last(); }
};

// Counts GStreamer's own warnings and failed assertions while it lives.
struct GStreamerWarnings {
    int count = 0;
    guint handler = 0;
    GStreamerWarnings()
    {
        // A failed g_return_if_fail inside GStreamer is logged as a critical message, which is why
        // that level is included. The callback captures nothing, since GLib takes a plain function
        // pointer; the counter reaches it through the user data.
        handler = g_log_set_handler(
            "GStreamer", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            [](const gchar *, GLogLevelFlags, const gchar *, gpointer self) {
                ++static_cast<GStreamerWarnings *>(self)->count;
            },
            this);
    }
    ~GStreamerWarnings() { g_log_remove_handler("GStreamer", handler); }
    // GLib holds this object's address and one handler id, so a copy would remove the same handler
    // a second time.
    GStreamerWarnings(const GStreamerWarnings &) = delete;
    GStreamerWarnings &operator=(const GStreamerWarnings &) = delete;
};

} // namespace

class TestPlaybackController : public QObject {
    Q_OBJECT

    QString folder;
    // The digit before the s is the length in seconds. A tone is played with graphics of the same
    // length, so the pictures last as long as the sound.
    QString wav3s;
    QString mp36s;
    QString cdg3s;
    QString cdg6s;
    QString wav1s;
    QString cdg1s;

private Q_SLOTS:
    void initTestCase()
    {
        // Comes before the first Stage, so the sinks are in place when a pipeline is built. A
        // QVERIFY that fails in this function makes QtTest skip the tests, so none runs on
        // half-written media.
        useFakeVideoSinks();
        folder = TestSupport::freshFolder(QStringLiteral("media"));
        wav3s = folder + "/three.wav";
        mp36s = folder + "/six.mp3";
        cdg3s = folder + "/three.cdg";
        cdg6s = folder + "/six.cdg";
        QVERIFY(makeTone(wav3s, 3000));
        QVERIFY(makeTone(mp36s, 6000));
        QVERIFY(writeFile(cdg3s, secondsCdg(3)));
        QVERIFY(writeFile(cdg6s, secondsCdg(6)));
        wav1s = folder + "/one.wav";
        cdg1s = folder + "/one.cdg";
        QVERIFY(makeTone(wav1s, 1000));
        QVERIFY(writeFile(cdg1s, secondsCdg(1)));
    }

    // Plays three seconds at normal speed and checks signals, positions and pictures together.
    // With a tick taken as 40 ms, 3000 / 40 gives 75 positions; half of that, 37, is enough to
    // pass, which leaves room for a slow machine.
    void cdgSongPlaysToItsEnd()
    {
        Stage stage;
        PlaybackController &c = *stage.controller;
        QSignalSpy started(&c, &PlaybackController::playbackStarted);
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy durations(&c, &PlaybackController::durationChanged);
        QSignalSpy errors(&c, &PlaybackController::playbackError);

        // Each tick, check the pictures drawn for the position of the tick before.
        qint64 previous = -1;
        int checked = 0;
        // Mismatches are gathered and judged after the song, because a failing QVERIFY inside the
        // lambda would only leave the lambda and the test would run on.
        QStringList mismatches;
        PositionLog log(c);
        // This relies on the position being announced before the graphics are drawn for it. With
        // ticks at 980 and 1020 ms, the slot called for 1020 still expects the colour of 980 in
        // both widgets.
        connect(&c, &PlaybackController::positionChanged, this, [&](qlonglong ms) {
            if (previous >= 0) {
                const QRgb expected = secondsCdgColourAt(previous);
                for (QWidget *w : {static_cast<QWidget *>(stage.window.cdgWidget()),
                                   static_cast<QWidget *>(stage.monitor.cdgWidget())}) {
                    const QRgb got = centreColour(w);
                    if (got != expected)
                        mismatches << QStringLiteral("%1 ms: %2 instead of %3").arg(previous).arg(got, 0, 16).arg(expected, 0, 16);
                }
                ++checked;
            }
            previous = ms;
        });

        QString error;
        QVERIFY2(c.play(cdgSong(wav3s, cdg3s), &error), qPrintable(error));
        // No event loop has run since play(), so playbackStarted has to be emitted inside that
        // call.
        QCOMPARE(started.count(), 1);
        QVERIFY(c.isPlaying());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 15000);
        // One more round of events gives a second, queued stop the chance to show up in the count
        // below.
        QCoreApplication::processEvents();

        QCOMPARE(stopped.count(), 1);
        QCOMPARE(started.count(), 1);
        QCOMPARE(errors.count(), 0);
        QVERIFY(!c.isPlaying());
        QVERIFY(!durations.isEmpty());
        QVERIFY(std::abs(durations.last().first().toLongLong() - 3000) <= 30);
        // About one position a tick while the song ran, never going back.
        QVERIFY2(log.positions.size() >= 3000 / 40 / 2, qPrintable(QString::number(log.positions.size())));
        for (int i = 1; i < log.positions.size(); ++i)
            QVERIFY(log.positions[i] >= log.positions[i - 1]);
        QVERIFY(log.last() >= 2800);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join('\n')));
        // Without this the picture check could pass by never having compared anything.
        QVERIFY(checked > 20);
    }

    void tempoKeepsSongTime()
    {
        Stage stage;
        PlaybackController &c = *stage.controller;
        QSignalSpy stopped(&c, &PlaybackController::playbackStopped);
        QSignalSpy durations(&c, &PlaybackController::durationChanged);
        LogCapture logs;
        PositionLog log(c);

        // Both controls are set while nothing plays. The key has to reach the pitch element at
        // once, whereas the tempo is looked at after play(), which must not lose it.
        c.setTempo(1.25);
        c.setKey(7);
        GstElement *pitch = filterElement(c, "tunemill-pitch");
        QVERIFY(pitch);
        // The property is a frequency ratio, and a semitone multiplies it by the twelfth root of
        // two: seven semitones up give about 1.498.
        QCOMPARE(floatProperty(pitch, "pitch"), float(std::pow(2.0, 7 / 12.0)));
        QString error;
        QVERIFY2(c.play(cdgSong(mp36s, cdg6s), &error), qPrintable(error));
        QCOMPARE(floatProperty(pitch, "tempo"), 1.25f);

        // The duration is the file's own length, not the shortened playing time.
        QTRY_VERIFY_WITH_TIMEOUT(!durations.isEmpty(), 5000);
        // A duration measured in playing time would be 6000 / 1.25 = 4800 ms, far outside the 60
        // ms allowed here.
        QVERIFY2(std::abs(durations.last().first().toLongLong() - 6000) <= 60,
                 qPrintable(durations.last().first().toString()));

        // Song time runs 1.25 times as fast as the wall clock.
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 500, 5000);
        // Measuring starts at a tick past 500 ms, so the time the pipeline needs to get going
        // doesn't count. From there to 2500 ms is about 2000 ms of song in 1600 ms of wall time, a
        // rate of 1.25.
        const int first = log.positions.size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 2500, 5000);
        const int second = log.positions.size() - 1;
        const double rate = double(log.positions[second] - log.positions[first])
            / double(log.wallMs[second] - log.wallMs[first]);
        QVERIFY2(rate > 1.1 && rate < 1.4, qPrintable(QString::number(rate)));

        // Back to normal speed: the graphics go on from where they were, at wall-clock pace.
        c.setTempo(1.0);
        QVERIFY(logs.contains(spdlog::level::info, "[PlaybackController] Tempo 1.25 -> 1.00 (song clock: song"));
        QVERIFY(logs.contains("CDG=true)"));
        // No tick can have arrived since setTempo, so this is the last position of the old speed
        // and before + 1 is the first of the new. A clock that forgot the old tempo would turn
        // 2500 ms into 2500 / 1.25 = 2000 ms, a jump well over the 120 ms allowed.
        const int before = log.positions.size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(log.positions.size() > before + 1, 2000);
        QVERIFY2(std::abs(log.positions[before + 1] - log.positions[before]) <= 120,
                 qPrintable(QStringLiteral("%1 -> %2").arg(log.positions[before]).arg(log.positions[before + 1])));

        // A seek at tempo 1.5 lands on the song position asked for, and the song still ends at
        // its own length.
        c.setTempo(1.5);
        c.seek(3500);
        // Mixing up song time and playing time would land near 3500 * 1.5 = 5250 or 3500 / 1.5 =
        // 2333 ms, both outside this window.
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 3500 && log.last() < 3700, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        // At this tempo a 40 ms tick covers 60 ms of song, so the last position can fall a tick or
        // two short of the end.
        QVERIFY2(std::abs(log.last() - 6000) <= 150, qPrintable(QString::number(log.last())));
        // The stream's last packet falls just before 6000 ms.
        QCOMPARE(centreColour(stage.window.cdgWidget()), secondsCdgColourAt(std::min<qint64>(log.last(), 5999)));
        c.setTempo(1.0);
    }

    // Each row gives a control, the value handed to the controller and the value its GStreamer
    // element must then hold. Key steps become ratios, so -12 gives 2^(-12/12) = 0.5. Band gain is
    // cut off at 12 dB either way, volume goes from percent to 0..1, and a tempo of zero or less
    // leaves the old one standing.
    void controlsAreHeldToTheirRanges_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("expected");

        QTest::newRow("key -12 is an octave down") << "key" << -12.0 << 0.5;
        QTest::newRow("key +7") << "key" << 7.0 << std::pow(2.0, 7 / 12.0);
        QTest::newRow("key 0") << "key" << 0.0 << 1.0;
        QTest::newRow("eq +20 dB") << "eq2" << 20.0 << 12.0;
        QTest::newRow("eq -30 dB") << "eq2" << -30.0 << -12.0;
        QTest::newRow("eq -4.5 dB") << "eq2" << -4.5 << -4.5;
        QTest::newRow("volume 150") << "volume" << 150.0 << 1.0;
        QTest::newRow("volume -5") << "volume" << -5.0 << 0.0;
        QTest::newRow("volume 40") << "volume" << 40.0 << 0.4;
        QTest::newRow("tempo 0 ignored") << "tempo" << 0.0 << 1.0;
        QTest::newRow("tempo -1 ignored") << "tempo" << -1.0 << 1.0;
    }

    void controlsAreHeldToTheirRanges()
    {
        QFETCH(QString, control);
        QFETCH(double, input);
        QFETCH(double, expected);

        Stage stage;
        PlaybackController &c = *stage.controller;
        LogCapture logs;
        // A double because playbin's volume is a gdouble and is read straight into it; the pitch
        // element's gfloat values go through floatProperty and widen.
        double got = 0;
        if (control == "key") {
            c.setKey(int(input));
            got = floatProperty(filterElement(c, "tunemill-pitch"), "pitch");
        } else if (control == "eq2") {
            c.setEqualizerBandGain(2, input);
            got = bandGain(c, 2);
        } else if (control == "volume") {
            c.setVolume(int(input));
            g_object_get(c.pipeline(), "volume", &got, nullptr);
        } else if (control == "tempo") {
            c.setTempo(input);
            got = floatProperty(filterElement(c, "tunemill-pitch"), "tempo");
            // An ignored tempo must not log a change either. The capture began after the Stage was
            // built, so start-up messages don't count.
            QVERIFY(logs.texts().isEmpty());
        }
        // An absolute tolerance suits the rows that expect 0, where a relative comparison is of no
        // use, and it absorbs the rounding from float to double.
        QVERIFY2(std::abs(got - expected) < 1e-4, qPrintable(QString::number(got)));
    }

    void equalizerHasFiveBands()
    {
        Stage stage;
        PlaybackController &c = *stage.controller;
        QVERIFY(c.hasEqualizer());
        const QStringList names{"Bass", "Low Mid", "Mid", "High Mid", "Treble"};
        const QList<double> freqs{60, 250, 1000, 4000, 12000};
        const QList<double> widths{100, 300, 1200, 4000, 8000};
        GstElement *eq = filterElement(c, "tunemill-eq");
        QVERIFY(eq);
        for (int band = 0; band < 5; ++band) {
            QCOMPARE(PlaybackController::equalizerBandName(band), names[band]);
            QCOMPARE(PlaybackController::equalizerBandFrequency(band), freqs[band]);
            GObject *child = gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(eq), guint(band));
            // The gain starts at 1 so that the 0.0 expected below must really have been read from
            // the element.
            double freq = 0, bandwidth = 0, gain = 1;
            g_object_get(child, "freq", &freq, "bandwidth", &bandwidth, "gain", &gain, nullptr);
            g_object_unref(child);
            QCOMPARE(freq, freqs[band]);
            QCOMPARE(bandwidth, widths[band]);
            QCOMPARE(gain, 0.0);
        }
        // The nearest indexes outside 0..4. The lookups answer with an empty name and zero, so
        // callers can tell that no such band exists.
        for (int band : {-1, 5}) {
            QVERIFY(PlaybackController::equalizerBandName(band).isEmpty());
            QCOMPARE(PlaybackController::equalizerBandFrequency(band), 0.0);
            c.setEqualizerBandGain(band, 6); // ignored, and no crash
        }
        // The filter runs in -> pitch -> mid -> equaliser -> out.
        for (const char *name : {"tunemill-audio-convert-in", "tunemill-pitch", "tunemill-audio-convert-mid",
                                 "tunemill-eq", "tunemill-audio-convert-out"})
            QVERIFY2(filterElement(c, name), name);
    }

    // A listener can't take playbackStopped as proof that something was playing: with a pipeline
    // present, stop() emits it before it returns even if no song was started.
    void stopWhileIdleStillReportsStopped()
    {
        Stage stage;
        QSignalSpy stopped(stage.controller.get(), &PlaybackController::playbackStopped);
        stage.controller->stop();
        QCOMPARE(stopped.count(), 1);
        QVERIFY(!stage.controller->isPlaying());
    }

    void pauseHoldsThePosition()
    {
        Stage stage;
        PlaybackController &c = *stage.controller;
        PositionLog log(c);
        QString error;
        QVERIFY2(c.play(cdgSong(mp36s, cdg6s), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 300, 5000);
        c.togglePause();
        QVERIFY(!c.isPlaying());
        // Positions keep coming while paused, and stand still.
        const int count = log.positions.size();
        QTRY_VERIFY_WITH_TIMEOUT(log.positions.size() >= count + 8, 3000);
        // The first three ticks after the pause are passed over while the pipeline settles. The
        // wait above guarantees an index of at least count + 7, so the held position is compared
        // with one at least four ticks later.
        const qint64 held = log.positions[count + 3];
        QCOMPARE(log.last(), held);
        c.togglePause();
        QVERIFY(c.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(log.last() > held + 200, 3000);
        c.stop();
    }

    // Once a song has ended or was stopped, Play/Pause must not start the last one again.
    void pauseWithNothingLoadedDoesNothing_data()
    {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("after the song's end") << false;
        QTest::newRow("after stop") << true;
    }

    void pauseWithNothingLoadedDoesNothing()
    {
        QFETCH(bool, stopped);
        Stage stage;
        PlaybackController &c = *stage.controller;
        QSignalSpy stops(&c, &PlaybackController::playbackStopped);
        QString error;
        QVERIFY2(c.play(cdgSong(wav1s, cdg1s), &error), qPrintable(error));
        if (stopped) {
            // Waits until the pipeline has really reached PLAYING, so that stop() ends a running
            // song and not one still starting up.
            QTRY_VERIFY_WITH_TIMEOUT(c.pipeline() && GST_STATE(c.pipeline()) == GST_STATE_PLAYING, 5000);
            c.stop();
        }
        QTRY_COMPARE_WITH_TIMEOUT(stops.count(), 1, 10000);

        // Both recorders are created after the song is over, so whatever they catch was caused by
        // togglePause.
        PositionLog log(c);
        QSignalSpy started(&c, &PlaybackController::playbackStarted);
        c.togglePause();
        QVERIFY(!c.isPlaying());
        QTest::qWait(300);
        GstState state = GST_STATE_VOID_PENDING;
        // A timeout of zero only asks for the state and doesn't wait. After a song the pipeline
        // rests in READY; PAUSED or PLAYING here would mean the old song was loaded again.
        gst_element_get_state(c.pipeline(), &state, nullptr, 0);
        QCOMPARE(state, GST_STATE_READY);
        QVERIFY(log.positions.isEmpty());
        QCOMPARE(started.count(), 0);
        // A second press catches a controller that merely flips a flag and would claim to be
        // playing every other time.
        c.togglePause();
        QVERIFY(!c.isPlaying());
    }

    // A seek before the start lands on it, at any tempo, without upsetting GStreamer.
    void negativeSeekGoesToTheStart_data()
    {
        QTest::addColumn<double>("tempo");
        QTest::newRow("normal tempo") << 1.0;
        QTest::newRow("tempo 1.5") << 1.5;
        QTest::newRow("tempo 0.8") << 0.8;
    }

    void negativeSeekGoesToTheStart()
    {
        QFETCH(double, tempo);
        // Built before the Stage, so warnings raised while the pipeline is put together are
        // counted too.
        GStreamerWarnings warnings;
        Stage stage;
        PlaybackController &c = *stage.controller;
        PositionLog log(c);
        c.setTempo(tempo);
        QString error;
        QVERIFY2(c.play(cdgSong(mp36s, cdg6s), &error), qPrintable(error));
        // The song must be well past 400 ms before the seek, or the check for a position below 400
        // would pass without any seek.
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 1500, 5000);
        c.seek(-2000);
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 0 && log.last() < 400, 3000);
        // From there song time runs on from the start, and the graphics show it.
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 1100, 5000);
        QVERIFY2(log.last() < 1600, qPrintable(QString::number(log.last())));
        // Here the widget is read between ticks, once the drawing is done, so it is compared with
        // the last position itself and not with the one before.
        QCOMPARE(centreColour(stage.window.cdgWidget()), secondsCdgColourAt(log.last()));
        c.stop();
        c.setTempo(1.0);
        QCOMPARE(warnings.count, 0);
    }

    void videoTakesTheTempoThroughItsSpeed()
    {
        const QString video = folder + "/clip.mp4";
        QVERIFY(makeVideo(video, 4000));
        Stage stage;
        PlaybackController &c = *stage.controller;
        PositionLog log(c);
        LogCapture logs;
        c.setTempo(0.8);
        QString error;
        QVERIFY2(c.play(videoSong(video), &error), qPrintable(error));
        // The pitch element stays at normal tempo: the whole video slows down instead.
        QCOMPARE(floatProperty(filterElement(c, "tunemill-pitch"), "tempo"), 1.0f);
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 400, 5000);
        const int first = log.positions.size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(log.last() >= 1800, 5000);
        const int second = log.positions.size() - 1;
        // From 400 to 1800 ms, 1400 ms of song should take 1750 ms at tempo 0.8. The bounds allow
        // for uneven ticks but still shut out normal speed.
        const double rate = double(log.positions[second] - log.positions[first])
            / double(log.wallMs[second] - log.wallMs[first]);
        QVERIFY2(rate > 0.65 && rate < 0.92, qPrintable(QString::number(rate)));
        QVERIFY(!logs.contains("could not be shown"));
        c.stop();
        c.setTempo(1.0);
    }
};

TUNEMILL_TEST_MAIN(TestPlaybackController)
#include "tst_playbackcontroller.moc"
