#include <QtTest>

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
};

TUNEMILL_TEST_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"
