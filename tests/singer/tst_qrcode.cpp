/*
 * Checks QrCode::render from both sides: valid input must give an image of an exact size that a
 * barcode reader decodes to the same text, and refused input must give a null image. Each test
 * takes its cases from the table in its _data() function. A LogCapture made before the call
 * watches the log, since the tests also fix which refusals are silent and which write an error.
 */
#include <QtTest>

#include "singer/QrCode.h"
#include "support/LogCapture.h"
#include "support/TestMain.h"
#include "support/ZbarReader.h"

using TestSupport::LogCapture;

class TestQrCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rendersReadableCode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("border");
        QTest::addColumn<int>("modules");
        // A QR code of version v has 17 + 4v modules to a side: 21 is version 1, 25 version 2, 29
        // version 3 and 41 version 6. The counts depend on the error correction level too, so
        // changing that level can change them.
        QTest::newRow("version 1 at the card's scale") << QStringLiteral("HELLO") << 8 << 4 << 21;
        QTest::newRow("request page address") << QStringLiteral("http://192.168.1.20:8080/") << 8 << 4 << 25;
        QTest::newRow("small scale") << QStringLiteral("http://192.168.1.20:8080/") << 3 << 4 << 25;
        QTest::newRow("narrow quiet zone") << QStringLiteral("HELLO") << 6 << 2 << 21;
        QTest::newRow("non-ASCII text")
            << QStringLiteral("http://karaoke.test/?venue=Caf\u00e9 M\u00fcnchen") << 4 << 4 << 29;
        QTest::newRow("a long address") << QStringLiteral("http://karaoke.test/") + QString(80, QLatin1Char('a')) << 4
                                        << 4 << 41;
    }

    // side = scale x (modules + 2 x border); the quiet zone is white, each module one solid square,
    // and the saved image reads back as the text.
    void rendersReadableCode()
    {
        QFETCH(QString, text);
        QFETCH(int, scale);
        QFETCH(int, border);
        QFETCH(int, modules);
        LogCapture log;
        const QImage image = QrCode::render(text, scale, border);
        QVERIFY(!image.isNull());
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // For HELLO at scale 8 and border 4 this is 8 x (21 + 8) = 232.
        const int side = scale * (modules + 2 * border);
        QCOMPARE(image.size(), QSize(side, side));
        const QRect symbol(scale * border, scale * border, scale * modules, scale * modules);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                if (!symbol.contains(x, y) && image.pixel(x, y) != qRgb(255, 255, 255))
                    QFAIL(qPrintable(QStringLiteral("quiet zone pixel (%1, %2) is not white").arg(x).arg(y)));
            }
        }
        // The finder pattern's corner module is dark and every module is one colour.
        QCOMPARE(image.pixel(scale * border, scale * border), 0xFF000000u);
        for (int my = 0; my < modules; ++my) {
            for (int mx = 0; mx < modules; ++mx) {
                const int left = scale * (border + mx), top = scale * (border + my);
                // Two opposite corner pixels stand for the whole module. At scale 8 and border 4,
                // module 0 runs from pixel 32 to pixel 39.
                const QRgb colour = image.pixel(left, top);
                QVERIFY(colour == 0xFF000000u || colour == 0xFFFFFFFFu);
                QCOMPARE(image.pixel(left + scale - 1, top + scale - 1), colour);
            }
        }
        // Decoding catches what the pixel checks can't, such as a well-formed symbol that carries
        // another text.
        QCOMPARE(TestSupport::readQrWithZbar(image), text);
        QVERIFY(log.texts().isEmpty());
    }

    void refusesWithANullImage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("border");
        QTest::addColumn<QString>("logLine");
        // An empty logLine marks the refusals that must leave the log untouched.
        QTest::newRow("empty text") << QString() << 8 << 4 << QString();
        QTest::newRow("scale 0") << QStringLiteral("HELLO") << 0 << 4 << QString();
        QTest::newRow("negative scale") << QStringLiteral("HELLO") << -3 << 4 << QString();
        QTest::newRow("border -1") << QStringLiteral("HELLO") << 8 << -1 << QString();
        // Lower-case letters are encoded as bytes, and the largest QR code holds 2953 of those, so
        // 3000 can't fit.
        QTest::newRow("too long")
            << QString(3000, QLatin1Char('x')) << 8 << 4
            << QStringLiteral("[QrCode] Text too long to encode as a QR code: ");
        // The side would be 1000000 x (21 + 8) = 29 million pixels, which still fits an int but is
        // far more than an image can be allocated for.
        QTest::newRow("an image too big to make")
            << QStringLiteral("HELLO") << 1000000 << 4 << QStringLiteral("[QrCode] Failed to render QR code: ");
    }

    void refusesWithANullImage()
    {
        QFETCH(QString, text);
        QFETCH(int, scale);
        QFETCH(int, border);
        QFETCH(QString, logLine);
        LogCapture log;
        QVERIFY(QrCode::render(text, scale, border).isNull());
        if (logLine.isEmpty()) {
            QVERIFY(log.texts().isEmpty());
        } else {
            // One refusal must give one entry, so a message logged twice fails as well.
            QCOMPARE(log.texts().size(), 1);
            QVERIFY2(log.contains(spdlog::level::err, logLine), qPrintable(log.texts().join('\n')));
        }
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestQrCode)
#include "tst_qrcode.moc"
