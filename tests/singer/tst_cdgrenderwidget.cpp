/*
 * Feeds synthetic CD+G streams to CdgRenderWidget and checks, pixel by pixel, what it paints. Two
 * stream builders supply the input: one covers the screen with random tiles, the other makes small
 * changes a poll apart. The tests load a stream, move the position and compare the resulting image
 * with the decoder's own screen, with a second widget painted afresh, or with plain black. Images
 * of a shown window matter for partial repaints, because a fresh paint would hide any pixels they
 * left behind.
 */
#include <QtTest>

#include <QFile>
#include <QRandomGenerator>
#include <QScreen>

#include "singer/CdgRenderWidget.h"
#include "support/CdgStreamBuilder.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using TestSupport::CdgStreamBuilder;
using TestSupport::randomTileRows;

namespace {

// Colourful graphics covering the whole screen: a palette of distinct colours and random tiles.
QByteArray colourfulStream()
{
    // The fixed seed gives the same tiles on each run, so a failing pixel can be found again.
    QRandomGenerator random(7);
    CdgStreamBuilder b;
    b.colourTable(false, {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0xFFF})
        .colourTable(true, {0x800, 0x080, 0x008, 0x880, 0x088, 0x808, 0x888, 0x456});
    // 18 rows of 50 tiles, each 6 pixels wide and 12 high, make up the 300x216 picture. That is
    // some 900 packets, about three seconds at 300 packets a second, so the 60000 ms used by the
    // tests lies well past the end.
    for (int row = 0; row < 18; ++row) {
        for (int column = 0; column < 50; ++column) {
            std::array<quint8, 12> rows;
            // Six bits per row, one for each pixel across the tile, hence values from 0 to 63.
            for (quint8 &r : rows)
                r = quint8(random.bounded(64));
            b.tile(random.bounded(16), random.bounded(16), row, column, rows);
        }
    }
    return b.bytes();
}

QImage grabbed(QWidget &widget)
{
    // RGB32 makes pixel() return opaque colours and lets images be compared whatever format grab()
    // produced.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool allBlack(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != qRgb(0, 0, 0))
                return false;
        }
    }
    return true;
}

// What a shown widget has on screen: its window's backing store, which holds every partial
// repaint as it was painted (grab() would paint the widget afresh).
QImage onScreen(QWidget &widget)
{
    // Pending paint events run first; without this the backing store could still hold the picture
    // from before the last change.
    QCoreApplication::processEvents();
    return widget.screen()->grabWindow(widget.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Small changes one 40 ms poll apart: tiles on every edge and corner of the picture, XOR tiles,
// a tile beyond the screen, idle stretches, colour tables, a scroll and presets.
QByteArray changesStream()
{
    QRandomGenerator random(11);
    CdgStreamBuilder b;
    // Fills up to the next multiple of 12 packets, which is 40 ms at 300 packets a second. With 13
    // packets written it adds 11; with 24 it adds a full 12, so a step always leaves some idle
    // packets.
    const auto step = [&b] { b.idle(12 - b.packetCount() % 12); };
    b.colourTable(false, {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0xFFF})
        .colourTable(true, {0x800, 0x080, 0x008, 0x880, 0x088, 0x808, 0x888, 0x456})
        .memoryPreset(3);
    step();
    // The four corners, the top and bottom edges, the left and right edges, and the centre. Row 17
    // and column 49 are the last ones.
    const std::array<std::pair<int, int>, 9> spots {{{0, 0}, {0, 49}, {17, 0}, {17, 49}, {0, 24}, {17, 25},
                                                     {8, 0}, {9, 49}, {8, 24}}};
    for (const auto &[row, column] : spots) {
        b.tile(random.bounded(16), random.bounded(16), row, column, randomTileRows(random));
        step();
    }
    // XOR over the tile drawn at this corner before, so the result depends on what the screen
    // already held.
    b.tile(5, 9, 17, 49, randomTileRows(random), true);
    step();
    // Opposite corners change within one poll, so the repaint has to cover both.
    b.tile(5, 9, 0, 0, randomTileRows(random), true).tile(2, 7, 17, 49, randomTileRows(random));
    step();
    // One past the last row and the last column, so no pixel of this tile lies on the picture.
    b.tile(1, 2, 18, 50, randomTileRows(random));
    step();
    // A new colour table recolours pixels drawn long before without a tile touching them; a
    // repaint limited to changed tiles would miss them.
    b.colourTable(false, {0x123, 0x0F0, 0xF00, 0xFF0, 0x00F, 0xF0F, 0x0FF, 0x000});
    step();
    b.tile(4, 12, 10, 30, randomTileRows(random));
    step();
    b.colourTable(true, {0xABC, 0x808, 0x088, 0x880, 0x008, 0x080, 0x800, 0xFFF});
    step();
    b.scroll(true, 0, CdgStreamBuilder::Forward, CdgStreamBuilder::Backward);
    step();
    // Tiles after the scroll and the presets mix small repaints with changes that reach across the
    // picture.
    b.tile(6, 1, 17, 0, randomTileRows(random));
    step();
    b.borderPreset(9);
    step();
    b.tile(11, 0, 0, 49, randomTileRows(random));
    step();
    b.memoryPreset(14);
    step();
    b.tile(0, 15, 9, 25, randomTileRows(random));
    step();
    return b.bytes();
}

QString writeFile(const QByteArray &bytes)
{
    const QString path = TestSupport::freshFolder(QStringLiteral("cdg")) + QStringLiteral("/song.cdg");
    // The QFile closes when the function returns, so the bytes are written out before a caller
    // loads the path. If opening fails, the path is returned all the same.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

} // namespace

class TestCdgRenderWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scalesCentredWithSharpPixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("picture");
        // The scale is the smaller of width / 300 and height / 216, which is 2 in all three rows.
        // At 900 wide each bar is (900 - 600) / 2 = 150 pixels, at 600 high (600 - 432) / 2 = 84.
        QTest::newRow("600x432, twice the size") << QSize(600, 432) << QRect(0, 0, 600, 432);
        QTest::newRow("wide, bars left and right") << QSize(900, 432) << QRect(150, 0, 600, 432);
        QTest::newRow("tall, bars above and below") << QSize(600, 600) << QRect(0, 84, 600, 432);
    }

    // Every picture pixel becomes an exact 2x2 block of its palette colour; the rest is black.
    void scalesCentredWithSharpPixels()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, picture);
        CdgRenderWidget widget;
        widget.resize(size);
        QVERIFY(widget.loadFromData(colourfulStream()));
        widget.setPositionMs(60000);
        const CdgDecoder &decoder = widget.decoder();
        const QImage shot = grabbed(widget);
        QCOMPARE(shot.size(), size);
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                QRgb expected = qRgb(0, 0, 0);
                if (picture.contains(x, y)) {
                    // Halving undoes the scale: in the wide case, columns 150 and 151 both map to
                    // picture column 0.
                    const int px = (x - picture.x()) / 2, py = (y - picture.y()) / 2;
                    // The screen holds one palette index per pixel, 300 to a row, and the cast
                    // makes it unsigned. The alpha bits are set because pixel() on an RGB32 image
                    // returns them set.
                    expected = decoder.colours()[quint8(decoder.screen()[py * 300 + px])] | 0xFF000000u;
                }
                if (shot.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(shot.pixel(x, y), 8, 16)
                                         .arg(expected, 8, 16)));
            }
        }
    }

    void partialRepaintsLeaveNoStalePixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1920x1080, five times the size") << QSize(1920, 1080);
        QTest::newRow("960x540, two and a half times") << QSize(960, 540);
        QTest::newRow("odd scale, bars above and below") << QSize(701, 977);
        QTest::newRow("smaller than the screen") << QSize(211, 150);
        QTest::newRow("960x496, the default window's page") << QSize(960, 496);
        QTest::newRow("1917x1033") << QSize(1917, 1033);
        QTest::newRow("odd, 1279x719") << QSize(1279, 719);
        QTest::newRow("odd, 1001x667") << QSize(1001, 667);
        QTest::newRow("odd, 333x999") << QSize(333, 999);
        // The scale is 431 / 216, about 1.995, so a tile is a little under 12 pixels wide and its
        // edges fall between screen pixels. A repaint area rounded the wrong way would leave a
        // stale line there.
        QTest::newRow("odd, 599x431, just under twice") << QSize(599, 431);
        QTest::newRow("odd, 1501x1081") << QSize(1501, 1081);
    }

    // After every poll the picture on screen equals a fresh paint of a widget seeked straight to
    // the same position.
    void partialRepaintsLeaveNoStalePixels()
    {
        QFETCH(QSize, size);
        const QByteArray stream = changesStream();
        CdgRenderWidget widget;
        widget.resize(size);
        // Another song fills the screen first, so the comparison at 0 ms also shows whether
        // loading the new stream replaced its pixels.
        QVERIFY(widget.loadFromData(colourfulStream()));
        widget.setPositionMs(60000);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QVERIFY(widget.loadFromData(stream));
        // A packet is 24 bytes, so this is the time at which the last one has been played.
        const qint64 endMs = TestSupport::cdgMsForPacket(int(stream.size() / 24));
        for (qint64 ms = 0; ms <= endMs; ms += 40) {
            widget.setPositionMs(ms);
            CdgRenderWidget fresh;
            fresh.resize(size);
            fresh.loadFromData(stream);
            fresh.setPositionMs(ms);
            // The second widget is never shown, so grabbed() paints it whole, while the first has
            // been through each repaint since 0 ms.
            if (onScreen(widget) != grabbed(fresh))
                QFAIL(qPrintable(QStringLiteral("stale pixels on screen at %1 ms").arg(ms)));
        }
    }

    // A resize and a failed load repaint the whole widget on screen.
    void resizeAndFailedLoadRepaintEverything()
    {
        CdgRenderWidget widget;
        widget.resize(600, 432);
        QVERIFY(widget.loadFromData(colourfulStream()));
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        widget.setPositionMs(60000);
        // The scale becomes 360 / 216, about 1.67, and the picture about 500 wide, so bars appear
        // where the old size had picture.
        widget.resize(640, 360);
        CdgRenderWidget fresh;
        fresh.resize(640, 360);
        fresh.loadFromData(colourfulStream());
        fresh.setPositionMs(60000);
        QCOMPARE(onScreen(widget), grabbed(fresh));

        QString error;
        QVERIFY(!widget.loadFile(TestSupport::freshFolder() + QStringLiteral("/missing.cdg"), &error));
        QVERIFY(allBlack(onScreen(widget)));
    }

    void failedLoadPaintsBlack()
    {
        CdgRenderWidget widget;
        widget.resize(600, 432);
        QString error;
        QVERIFY(widget.loadFile(writeFile(colourfulStream()), &error));
        widget.setPositionMs(60000);
        QVERIFY(!allBlack(grabbed(widget)));

        const QString missing = TestSupport::freshFolder() + QStringLiteral("/missing.cdg");
        QVERIFY(!widget.loadFile(missing, &error));
        QCOMPARE(error, QStringLiteral("Could not open %1").arg(missing));
        QVERIFY(!widget.isLoaded());
        // Polling goes on after the failure, 1500 calls here, and the old song must not come back.
        for (qint64 ms = 0; ms < 60000; ms += 40)
            widget.setPositionMs(ms);
        QVERIFY(allBlack(grabbed(widget)));

        // A failed load leaves the widget usable: the next song paints again.
        QVERIFY(widget.loadFromData(colourfulStream()));
        widget.setPositionMs(60000);
        QVERIFY(!allBlack(grabbed(widget)));
    }

    void blackBeforeLoadAndForAnEmptyFile()
    {
        CdgRenderWidget widget;
        widget.resize(320, 240);
        widget.setPositionMs(1000);
        QVERIFY(allBlack(grabbed(widget)));
        QString error;
        // An empty file loads successfully, unlike a missing one, yet gives nothing to paint.
        QVERIFY(widget.loadFile(writeFile(QByteArray()), &error));
        widget.setPositionMs(1000);
        QVERIFY(allBlack(grabbed(widget)));
    }
};

TUNEMILL_TEST_MAIN(TestCdgRenderWidget)
#include "tst_cdgrenderwidget.moc"
