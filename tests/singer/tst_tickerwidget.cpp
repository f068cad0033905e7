#include <QtTest>

#include "singer/TickerWidget.h"
#include "support/TestMain.h"

namespace {

const QString separator = QStringLiteral("      \u2022      ");

// The leftmost column holding a lit pixel, or -1 when the strip is black.
int firstLitColumn(TickerWidget &ticker)
{
    const QImage shot = ticker.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int x = 0; x < shot.width(); ++x) {
        for (int y = 0; y < shot.height(); ++y) {
            if (qGray(shot.pixel(x, y)) > 128)
                return x;
        }
    }
    return -1;
}

} // namespace

class TestTickerWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void composesText_data()
    {
        QTest::addColumn<QString>("nowSinging");
        QTest::addColumn<QStringList>("upNext");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up next and message")
            << QString() << QStringList {"Ann", "Bob"} << QStringLiteral("Welcome")
            << QStringLiteral("Up Next: Ann") + separator + "Bob" + separator + "Welcome";
        QTest::newRow("all three") << QStringLiteral("Cat") << QStringList {"Dan"} << QStringLiteral("Tip your KJ")
                                   << QStringLiteral("Now Singing: Cat") + separator + "Up Next: Dan" + separator
                                          + "Tip your KJ";
        QTest::newRow("now singing only") << QStringLiteral("Cat") << QStringList() << QString()
                                          << QStringLiteral("Now Singing: Cat");
        QTest::newRow("message kept as typed") << QString() << QStringList() << QStringLiteral("<b>50% off</b> %1")
                                               << QStringLiteral("<b>50% off</b> %1");
        QTest::newRow("nothing") << QString() << QStringList() << QString() << QString();
    }

    void composesText()
    {
        QFETCH(QString, nowSinging);
        QFETCH(QStringList, upNext);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        TickerWidget ticker;
        ticker.setNowSinging(nowSinging);
        ticker.setUpNext(upNext);
        ticker.setMessage(message);
        QCOMPARE(ticker.text(), expected);
        QCOMPARE(ticker.textWidth(), QFontMetrics(ticker.textFont()).horizontalAdvance(expected));
        QCOMPARE(ticker.textFont().pointSize(), 16);
        QCOMPARE(ticker.textFont().weight(), QFont::Bold);
    }

    void speedIsHeld_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("speed");
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("-4") << -4 << 1;
        QTest::newRow("7") << 7 << 7;
        QTest::newRow("20") << 20 << 20;
        QTest::newRow("25") << 25 << 20;
    }

    void speedIsHeld()
    {
        QFETCH(int, given);
        QFETCH(int, speed);
        TickerWidget ticker;
        QCOMPARE(ticker.speed(), 2);
        ticker.setSpeed(given);
        QCOMPARE(ticker.speed(), speed);
    }

    // The text enters at the right edge, moves left by the speed each tick, and starts again
    // after the tick that takes it fully past the left edge.
    void scrollsAndRestarts()
    {
        TickerWidget ticker;
        ticker.resize(600, 44);
        ticker.setMessage(QStringLiteral("Welcome to karaoke night"));
        const int width = ticker.textWidth();
        QVERIFY(width > 0);
        QCOMPARE(firstLitColumn(ticker), -1);

        int ticks = 0;
        while (ticker.offset() + 2 <= width + 600) {
            const int before = ticker.offset();
            ticker.tick();
            ++ticks;
            QCOMPARE(ticker.offset(), before + 2);
            if (ticks == 50) {
                const int lit = firstLitColumn(ticker);
                QVERIFY(lit >= 600 - 100 && lit < 600 - 90);
            }
        }
        ticker.tick();
        QCOMPARE(ticker.offset(), 0);

        ticker.tick();
        ticker.setSpeed(9);
        QCOMPARE(ticker.offset(), 2);
        ticker.tick();
        QCOMPARE(ticker.offset(), 11);
        ticker.setNowSinging(QStringLiteral("Ann"));
        QCOMPARE(ticker.offset(), 0);
    }

    void emptyTextStaysPut()
    {
        TickerWidget ticker;
        ticker.resize(600, 44);
        for (int i = 0; i < 10; ++i)
            ticker.tick();
        QCOMPARE(ticker.offset(), 0);
        QCOMPARE(firstLitColumn(ticker), -1);
    }
};

TUNEMILL_TEST_MAIN(TestTickerWidget)
#include "tst_tickerwidget.moc"
