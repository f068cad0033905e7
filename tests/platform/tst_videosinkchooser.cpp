/*
 * Gives the chooser lists of sink factories and checks which one it picks when there is no
 * display. Each row sets the candidates, asks for a sink and compares the factory name, with an
 * empty name for no sink at all. The candidates are state shared by the rows, so they are put back
 * after each one.
 */
#include <QtTest>

#include <gst/gst.h>

#include "platform/VideoSinkChooser.h"
#include "support/TestMain.h"

class TestVideoSinkChooser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // No display at all: the platform's own sinks must all be refused at READY.
        qunsetenv("DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        gst_init(nullptr, nullptr);
    }

    void cleanup() { VideoSinkChooser::setCandidateFactories({}, true); }

    void choosesFirstUsableSink_data()
    {
        QTest::addColumn<QList<QByteArray>>("candidates");
        QTest::addColumn<bool>("requireOverlay");
        QTest::addColumn<QByteArray>("expected");

        // Empty candidates mean the platform's own list; none of them opens without a display.
        QTest::newRow("platform sinks without display") << QList<QByteArray>{} << true << QByteArray();
        QTest::newRow("fake sink, overlay waived") << QList<QByteArray>{"fakevideosink"} << false
                                                   << QByteArray("fakevideosink");
        QTest::newRow("fake sink cannot draw into a window") << QList<QByteArray>{"fakevideosink"} << true
                                                             << QByteArray();
        // The first name makes no element and the second is a real X11 sink that cannot open here,
        // so the choice falls to the third.
        QTest::newRow("unknown factory is passed over")
            << QList<QByteArray>{"tunemill-no-such-sink", "ximagesink", "fakevideosink"} << false
            << QByteArray("fakevideosink");
    }

    void choosesFirstUsableSink()
    {
        QFETCH(QList<QByteArray>, candidates);
        QFETCH(bool, requireOverlay);
        QFETCH(QByteArray, expected);

        VideoSinkChooser::setCandidateFactories(candidates, requireOverlay);
        QByteArray factory;
        GstElement *sink = VideoSinkChooser::makeSink("tunemill-test-sink", &factory);
        if (expected.isEmpty()) {
            QVERIFY(!sink);
            return;
        }
        QVERIFY(sink);
        QCOMPARE(factory, expected);
        // The returned name is a copy that the caller has to free.
        gchar *name = gst_element_get_name(sink);
        QCOMPARE(QByteArray(name), QByteArray("tunemill-test-sink"));
        g_free(name);
        GstState state = GST_STATE_VOID_PENDING;
        // A timeout of 0 reads the state without waiting. The sink must be back at NULL after its
        // trial, ready to be put into a pipeline.
        gst_element_get_state(sink, &state, nullptr, 0);
        QCOMPARE(state, GST_STATE_NULL);
        // A floating reference would be taken over by the first bin; here the caller holds a full
        // one, which the unref below gives back.
        QVERIFY(!g_object_is_floating(sink));
        gst_object_unref(sink);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestVideoSinkChooser)
#include "tst_videosinkchooser.moc"
