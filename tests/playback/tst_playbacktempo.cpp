#include <QtTest>

#include <cmath>
#include <mutex>

#include <gst/gst.h>

#include "PlaybackFixtures.h"
#include "playback/PlaybackController.h"
#include "support/TestMain.h"

using namespace PlaybackFixtures;

namespace {

constexpr int sampleRate = 44100;

qint64 nowUs()
{
    return g_get_monotonic_time();
}

// The audio as it is rendered: a synchronised fakesink that hands each buffer over when its time
// has come. Each change of the tone's second is kept with the moment it was heard.
class HeardAudio {
public:
    struct Change {
        qint64 wallUs;
        int second;
    };

    HeardAudio()
    {
        bin = gst_bin_new("test-audio-sink");
        GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
        GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
        sink = gst_element_factory_make("fakesink", "test-heard-sink");
        GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,channels=1,rate=44100,layout=interleaved");
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(sink, "sync", TRUE, "signal-handoffs", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(bin), convert, filter, sink, nullptr);
        gst_element_link_many(convert, filter, sink, nullptr);
        GstPad *pad = gst_element_get_static_pad(convert, "sink");
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
        gst_object_unref(pad);
        g_signal_connect(sink, "handoff", G_CALLBACK(&HeardAudio::onHandoff), this);
    }

    // Hands the sink to the pipeline, which owns it from then on.
    void install(GstElement *playbin) { g_object_set(playbin, "audio-sink", bin, nullptr); }

    QList<Change> changes() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }

    // The latency the sink states for itself, in ms.
    qint64 statedLatencyMs() const
    {
        GstQuery *query = gst_query_new_latency();
        GstClockTime min = 0;
        if (gst_element_query(sink, query))
            gst_query_parse_latency(query, nullptr, &min, nullptr);
        gst_query_unref(query);
        return qint64(GST_TIME_AS_MSECONDS(min));
    }

private:
    static void onHandoff(GstElement *sink, GstBuffer *buffer, GstPad *pad, gpointer data)
    {
        static_cast<HeardAudio *>(data)->take(sink, buffer, pad);
    }

    // When the buffer is due on the pipeline's clock (the monotonic system clock), in us: the
    // moment it is heard, free of the rendering thread's own wake-up delay.
    static qint64 dueUs(GstElement *sink, GstBuffer *buffer, GstPad *pad)
    {
        qint64 due = nowUs();
        GstEvent *event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
        if (!event)
            return due;
        const GstSegment *segment = nullptr;
        gst_event_parse_segment(event, &segment);
        const guint64 running = segment && GST_BUFFER_PTS_IS_VALID(buffer)
            ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
            : GST_CLOCK_TIME_NONE;
        if (running != GST_CLOCK_TIME_NONE)
            due = qint64((running + gst_element_get_base_time(sink)) / 1000);
        gst_event_unref(event);
        return due;
    }

    // Follows the zero crossings, found to a fraction of a sample: each half period names the
    // second whose tone it fits, and a new second counts once four half periods in a row agree;
    // it was heard from the first of them.
    void take(GstElement *sink, GstBuffer *buffer, GstPad *pad)
    {
        const qint64 arrived = dueUs(sink, buffer, pad);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto *samples = reinterpret_cast<const qint16 *>(map.data);
        const int count = int(map.size / 2);
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < count; ++i) {
            const double value = samples[i];
            if (havePrevious && (previous < 0) != (value < 0)) {
                const double fraction = previous / (previous - value);
                const double crossingUs = double(arrived) + (i - 1 + fraction) * 1e6 / sampleRate;
                if (lastCrossingUs > 0)
                    halfPeriod(crossingUs - lastCrossingUs, lastCrossingUs);
                lastCrossingUs = crossingUs;
            }
            previous = value;
            havePrevious = true;
        }
        gst_buffer_unmap(buffer, &map);
    }

    void halfPeriod(double lengthUs, double startUs)
    {
        const double frequency = 1e6 / (2 * lengthUs);
        const int second = int(std::lround((frequency - secondTone(0)) / (secondTone(1) - secondTone(0))));
        if (second < 0 || std::abs(frequency - secondTone(second)) > 50) {
            runLength = 0;
            return;
        }
        if (second != runSecond) {
            runSecond = second;
            runStartUs = startUs;
            runLength = 0;
        }
        if (++runLength == 4 && second != lastSecond) {
            heard.append({qint64(runStartUs), second});
            lastSecond = second;
        }
    }

    GstElement *bin = nullptr;
    GstElement *sink = nullptr;
    mutable std::mutex mutex;
    double previous = 0;
    bool havePrevious = false;
    double lastCrossingUs = 0;
    int runSecond = -1;
    double runStartUs = 0;
    int runLength = 0;
    int lastSecond = -1;
    QList<Change> heard;
};

// Every position the controller reported, with the moment it did.
struct SongClock {
    QList<qint64> wallUs;
    QList<qint64> songMs;
    explicit SongClock(PlaybackController &controller)
    {
        QObject::connect(&controller, &PlaybackController::positionChanged, &controller, [this](qlonglong ms) {
            wallUs.append(nowUs());
            songMs.append(ms);
        });
    }
    qint64 last() const { return songMs.isEmpty() ? -1 : songMs.last(); }
    // The song clock at a moment, between the two reports round it; false outside them.
    bool at(qint64 wall, double *ms) const
    {
        for (int i = 1; i < wallUs.size(); ++i) {
            if (wallUs[i] >= wall && wallUs[i - 1] <= wall) {
                const double share = double(wall - wallUs[i - 1]) / double(std::max<qint64>(1, wallUs[i] - wallUs[i - 1]));
                *ms = double(songMs[i - 1]) + share * double(songMs[i] - songMs[i - 1]);
                return true;
            }
        }
        return false;
    }
};

} // namespace

// The CD+G song clock against the audio the singer hears, around tempo changes and seeks.
class TestPlaybackTempo : public QObject {
    Q_OBJECT

    QString audio;
    QString cdg;

private Q_SLOTS:
    void initTestCase()
    {
        useFakeVideoSinks();
        const QString folder = TestSupport::freshFolder(QStringLiteral("media"));
        audio = folder + "/seconds.wav";
        cdg = folder + "/seconds.cdg";
        QVERIFY(makeSecondsTone(audio, 12));
        QVERIFY(writeFile(cdg, secondsCdg(12)));
    }

    void songClockFollowsTheHeardAudio_data()
    {
        QTest::addColumn<double>("startTempo");
        QTest::addColumn<QList<double>>("steps");
        QTest::addColumn<qint64>("seekMs");
        QTest::newRow("100 to 125") << 1.0 << QList<double> {1.25} << qint64(-1);
        QList<double> drag;
        for (int percent = 101; percent <= 150; ++percent)
            drag.append(percent / 100.0);
        QTest::newRow("slider drag 100 to 150") << 1.0 << drag << qint64(-1);
        QTest::newRow("100 to 80") << 1.0 << QList<double> {0.8} << qint64(-1);
        QTest::newRow("seek and 100 to 125 in one turn") << 1.0 << QList<double> {1.25} << qint64(4000);
        QTest::newRow("seek and 125 to 80 in one turn") << 1.25 << QList<double> {0.8} << qint64(3000);
    }

    void songClockFollowsTheHeardAudio()
    {
        QFETCH(double, startTempo);
        QFETCH(QList<double>, steps);
        QFETCH(qint64, seekMs);

        PlaybackFixtures::Stage stage;
        PlaybackController &c = *stage.controller;
        HeardAudio heard;
        heard.install(c.pipeline());
        SongClock clock(c);
        c.setTempo(startTempo);
        QString error;
        QVERIFY2(c.play(cdgSong(audio, cdg), &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(clock.last() >= 1100, 5000);

        // The changes come from the event loop, as from the host's controls: a drag a step every
        // 10 ms, a seek in the same turn as the first step.
        for (int i = 0; i < steps.size(); ++i) {
            if (i == 0 && seekMs >= 0)
                c.seek(seekMs);
            c.setTempo(steps[i]);
            if (i + 1 < steps.size())
                QTest::qWait(10);
        }
        // A second after the last change, two and a half seconds of song are heard.
        const qint64 settledUs = nowUs() + 1000000;
        QTRY_VERIFY_WITH_TIMEOUT(nowUs() >= settledUs, 3000);
        const qint64 endMs = clock.last() + 2500;
        QTRY_VERIFY_WITH_TIMEOUT(clock.last() >= endMs, 10000);
        const qint64 latencyMs = heard.statedLatencyMs();
        c.stop();
        c.setTempo(1.0);

        // Each change of second heard a second or more after the last change sits within one poll
        // (plus the sink's own latency) of the song clock at that moment.
        const double bound = 40.0 + double(latencyMs);
        int checked = 0;
        QStringList misses;
        double worst = 0;
        for (const HeardAudio::Change &change : heard.changes()) {
            double songMs = 0;
            if (change.wallUs < settledUs || change.second == 0 || !clock.at(change.wallUs, &songMs))
                continue;
            const double offset = songMs - change.second * 1000.0;
            worst = std::max(worst, std::abs(offset));
            if (std::abs(offset) > bound)
                misses << QStringLiteral("second %1 heard with the song clock at %2 ms").arg(change.second).arg(songMs, 0, 'f', 0);
            ++checked;
        }
        qInfo("checked %d changes, worst offset %.0f ms (bound %.0f ms)", checked, worst, bound);
        QVERIFY2(checked >= 2, qPrintable(QString::number(checked)));
        QVERIFY2(misses.isEmpty(), qPrintable(misses.join('\n')));
    }
};

TUNEMILL_TEST_MAIN(TestPlaybackTempo)
#include "tst_playbacktempo.moc"
