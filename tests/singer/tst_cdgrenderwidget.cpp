#include <QtTest>

#include <QFile>
#include <QRandomGenerator>

#include "singer/CdgRenderWidget.h"
#include "support/CdgStreamBuilder.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using TestSupport::CdgStreamBuilder;

namespace {

// Colourful graphics covering the whole screen: a palette of distinct colours and random tiles.
QByteArray colourfulStream()
{
    QRandomGenerator random(7);
    CdgStreamBuilder b;
    b.colourTable(false, {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0xFFF})
        .colourTable(true, {0x800, 0x080, 0x008, 0x880, 0x088, 0x808, 0x888, 0x456});
    for (int row = 0; row < 18; ++row) {
        for (int column = 0; column < 50; ++column) {
            std::array<quint8, 12> rows;
            for (quint8 &r : rows)
                r = quint8(random.bounded(64));
            b.tile(random.bounded(16), random.bounded(16), row, column, rows);
        }
    }
    return b.bytes();
}

QImage grabbed(QWidget &widget)
{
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

QString writeFile(const QByteArray &bytes)
{
    const QString path = TestSupport::freshFolder(QStringLiteral("cdg")) + QStringLiteral("/song.cdg");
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
                    const int px = (x - picture.x()) / 2, py = (y - picture.y()) / 2;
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
        for (qint64 ms = 0; ms < 60000; ms += 40)
            widget.setPositionMs(ms);
        QVERIFY(allBlack(grabbed(widget)));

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
        QVERIFY(widget.loadFile(writeFile(QByteArray()), &error));
        widget.setPositionMs(1000);
        QVERIFY(allBlack(grabbed(widget)));
    }
};

TUNEMILL_TEST_MAIN(TestCdgRenderWidget)
#include "tst_cdgrenderwidget.moc"
