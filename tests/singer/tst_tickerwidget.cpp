/*
 * Drives TickerWidget through its setters and tick(), then compares its composed text, measured
 * width, font, speed and scroll offset with expected values. The widget is never shown: tests that
 * need pixels grab it into an image. Calling tick() directly makes the offsets exact, so they
 * follow from the number of ticks and the speed. The setters feed one composed string, and the
 * scrolling tests rely on that string's width and the default speed of 2.
 */
#include <QtTest>

#include <QTextLayout>

#include "singer/TickerWidget.h"
#include "support/TestMain.h"

namespace {

// Six spaces on each side of the bullet. The same separator stands between names and between
// parts, and it stays outside the isolates.
const QString separator = QStringLiteral("      \u2022      ");

// Each part from outside sits in a first-strong isolate.
QString iso(const QString &text)
{
    // U+2068 opens the isolate and U+2069 closes it, so a part's own direction cannot reorder its
    // neighbours.
    return QChar(0x2068) + text + QChar(0x2069);
}

// The leftmost column holding a lit pixel, or -1 when the strip is black.
int firstLitColumn(TickerWidget &ticker)
{
    // The fixed pixel format keeps qGray independent of what grab() returns. Scanning column by
    // column makes the first hit the leftmost, and the threshold of 128 skips faint antialiased
    // edges.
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

// Qt Test runs the private slots; a slot ending in _data fills the table for the slot it is named
// after. Column names and types must match the QFETCH calls.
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
            << "Up Next: " + iso("Ann") + separator + iso("Bob") + separator + iso("Welcome");
        QTest::newRow("all three") << QStringLiteral("Cat") << QStringList {"Dan"} << QStringLiteral("Tip your KJ")
                                   << "Now Singing: " + iso("Cat") + separator + "Up Next: " + iso("Dan") + separator
                                          + iso("Tip your KJ");
        QTest::newRow("now singing only") << QStringLiteral("Cat") << QStringList() << QString()
                                          << "Now Singing: " + iso("Cat");
        // Markup and %1 must survive unchanged, so the message can be neither read as rich text
        // nor used as a format string.
        QTest::newRow("message kept as typed") << QString() << QStringList() << QStringLiteral("<b>50% off</b> %1")
                                               << iso("<b>50% off</b> %1");
        // Covers overrides, embeddings and isolates, also in mid-word. A stray U+2069 would
        // otherwise close the part's isolate early. Only the controls go: the space in "Hi there"
        // stays.
        QTest::newRow("bidi controls taken out of each part")
            << QStringLiteral("\u202EAnn") << QStringList {"B\u2067ob", "\u2069Cy\u202A"}
            << QStringLiteral("Hi\u202D \u2066there")
            << "Now Singing: " + iso("Ann") + separator + "Up Next: " + iso("Bob") + separator + iso("Cy") + separator
                + iso("Hi there");
        // Empty parts leave no label, separator or empty isolate behind.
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
        // The width covers the whole string, separators included, in the widget's own font.
        QCOMPARE(ticker.textWidth(), QFontMetrics(ticker.textFont()).horizontalAdvance(expected));
        QCOMPARE(ticker.textFont().pointSize(), 16);
        QCOMPARE(ticker.textFont().weight(), QFont::Bold);
    }

    // A name carrying a right-to-left override must not mirror the host's message after it.
    void overrideInANameLeavesTheRestInOrder()
    {
        TickerWidget ticker;
        ticker.setNowSinging(QStringLiteral("\u202EAnn"));
        ticker.setUpNext({QStringLiteral("\u2067Bob")});
        ticker.setMessage(QStringLiteral("Tip your KJ"));
        // cursorToX turns a logical index into a visual position, so the layout shows the order on
        // screen, which comparing strings cannot.
        QTextLayout layout(ticker.text(), ticker.textFont());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        QVERIFY(line.isValid());
        const int start = int(ticker.text().indexOf(QStringLiteral("Tip your KJ")));
        QVERIFY(start > 0);
        // "Tip your KJ" has 11 characters, so ten comparisons cover each neighbouring pair without
        // leaving the message. A failure reports the index within it.
        for (int i = start; i < start + 10; ++i)
            QVERIFY2(line.cursorToX(i) < line.cursorToX(i + 1), qPrintable(QString::number(i - start)));
        const int next = int(ticker.text().indexOf(QStringLiteral("Up Next")));
        QVERIFY(line.cursorToX(next) < line.cursorToX(start));
    }

    void speedIsHeld_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("speed");
        // Speeds are held to 1 to 20: -4 becomes 1 and 25 becomes 20.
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
        // At offset 0 the text begins just past the right edge, so nothing is lit.
        QCOMPARE(firstLitColumn(ticker), -1);

        int ticks = 0;
        // The 2 is the default speed. With a width of 301 the limit is 901: the loop ends at
        // offset 900, and the next tick restarts at 0 instead of reaching 902.
        while (ticker.offset() + 2 <= width + 600) {
            const int before = ticker.offset();
            ticker.tick();
            ++ticks;
            QCOMPARE(ticker.offset(), before + 2);
            // Fifty ticks of 2 put the text's start at 600 - 100 = 500. The ten columns allowed
            // leave room for the first glyph's side bearing and soft edge.
            if (ticks == 50) {
                const int lit = firstLitColumn(ticker);
                QVERIFY(lit >= 600 - 100 && lit < 600 - 90);
            }
        }
        ticker.tick();
        QCOMPARE(ticker.offset(), 0);

        // A new speed keeps the position, so the offset goes from 2 to 2 + 9 = 11, while a new
        // text starts over at 0.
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
