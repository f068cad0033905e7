#include <gst/gst.h>

#include <QtTest>

#include <QDirIterator>
#include <QLabel>
#include <QScreen>

#include "support/TestMain.h"

// Run with scale and font DPI settings in its environment (see CMakeLists.txt): the test
// environment takes them out, so grabs hold one pixel a logical pixel.
class TestTestEnvironment : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void grabsAreAtOnePixelALogicalPixel()
    {
        QCOMPARE(qApp->devicePixelRatio(), 1.0);
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
        QLabel label(QStringLiteral("Next up: Ann"));
        label.resize(120, 30);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        const QImage shot = label.grab().toImage();
        QCOMPARE(shot.size(), QSize(120, 30));
        QCOMPARE(shot.devicePixelRatio(), 1.0);
    }

    // GStreamer reads the plug-in registry made once for the run and writes none into the test's
    // home, which lies in the machine's temporary folder.
    void gstreamerWritesNothingIntoTheTestHome()
    {
        gst_init(nullptr, nullptr);
        QVERIFY(gst_registry_check_feature_version(gst_registry_get(), "fakesink", 1, 0, 0));
        QStringList written;
        for (QDirIterator it(TestSupport::testHome(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            written.append(it.next());
        QVERIFY2(written.filter(QStringLiteral("gstreamer")).isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
    }
};

TUNEMILL_TEST_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"
