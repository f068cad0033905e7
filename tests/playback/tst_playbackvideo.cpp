#include <QtTest>

#include <QImage>
#include <QScreen>

#include "PlaybackFixtures.h"
#include "playback/PlaybackController.h"
#include "platform/VideoSinkChooser.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"

using namespace PlaybackFixtures;
using TestSupport::LogCapture;

namespace {

// Share of the native window's pixels, as the X server holds them, that are not near black.
double litShare(QWidget *surface)
{
    const QImage image = surface->screen()->grabWindow(surface->winId()).toImage();
    if (image.isNull())
        return 0;
    qint64 lit = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (qGray(image.pixel(x, y)) > 40)
                ++lit;
        }
    }
    return double(lit) / double(((image.height() + 1) / 2) * ((image.width() + 1) / 2));
}

} // namespace

// Runs under Xvfb with the real window sinks.
class TestPlaybackVideo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { VideoSinkChooser::setCandidateFactories({}, true); }

    void videoDrawsIntoBothWindowsSongAfterSong_data()
    {
        // Both window sinks that work on Xvfb; ximagesink asks for its window again on every
        // song, through playsink, so it shows whether each sink keeps its own window.
        QTest::addColumn<QList<QByteArray>>("candidates");
        QTest::addColumn<QByteArray>("sink");
        // The platform's own order passes over xvimagesink, which Xvfb refuses at READY.
        QTest::newRow("platform choice") << QList<QByteArray>{} << QByteArray("glimagesink");
        QTest::newRow("ximagesink") << QList<QByteArray>{"ximagesink"} << QByteArray("ximagesink");
    }

    void videoDrawsIntoBothWindowsSongAfterSong()
    {
        QFETCH(QList<QByteArray>, candidates);
        QFETCH(QByteArray, sink);
        const QString folder = TestSupport::freshFolder(QStringLiteral("video"));
        const QStringList clips{folder + "/first.mp4", folder + "/second.mp4"};
        for (const QString &clip : clips)
            QVERIFY(makeVideo(clip, 3000));

        SingerWindow window;
        window.move(0, 0);
        window.show();
        SingerMonitorWidget monitor(nullptr);
        monitor.resize(480, 270);
        monitor.move(1000, 0);
        monitor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowExposed(&monitor));

        VideoSinkChooser::setCandidateFactories(candidates, true);
        LogCapture log;
        PlaybackController controller(&window, &monitor);
        QVERIFY(!log.contains("Couldn't build the dual video output"));
        QVERIFY(log.contains("[PlaybackController] Using video sink '" + sink + "' for tunemill-video-sink-monitor"));

        QSignalSpy positions(&controller, &PlaybackController::positionChanged);
        for (const QString &clip : clips) {
            QString error;
            QVERIFY2(controller.play(videoSong(clip), &error), qPrintable(error));
            positions.clear();
            QTRY_VERIFY_WITH_TIMEOUT(!positions.isEmpty() && positions.last().first().toLongLong() >= 800, 10000);
            const double singer = litShare(window.videoSurface());
            const double preview = litShare(monitor.videoSurface());
            QVERIFY2(singer > 0.1 && preview > 0.1,
                     qPrintable(QStringLiteral("%1: singer %2, monitor %3").arg(clip).arg(singer).arg(preview)));
        }
        controller.stop();
    }
};

TUNEMILL_TEST_MAIN(TestPlaybackVideo)
#include "tst_playbackvideo.moc"
