/*
 * Checks where the QR card sits on its parent, how the mouse moves and resizes it, and what it
 * paints. The placement is kept in QSettings as three fractions, which the tests share: init()
 * removes them, a test may write its own, and then a Stage builds the parent and shows the card,
 * whose geometry is compared. Drags are synthetic mouse events, checked on the card as well as in
 * the stored fractions. The paint test looks at the card's pixels and decodes the code from them.
 */
#include <QtTest>

#include <QMouseEvent>
#include <QSettings>

#include "core/SettingsKeys.h"
#include "singer/QrOverlayWidget.h"
#include "support/TestMain.h"
#include "support/ZbarReader.h"

namespace {

// Call it before building a Stage, since the tests compare the geometry straight after the card is
// shown.
void storeFractions(double x, double y, double size)
{
    QSettings settings;
    settings.setValue(SettingsKeys::qrOverlayXFraction, x);
    settings.setValue(SettingsKeys::qrOverlayYFraction, y);
    settings.setValue(SettingsKeys::qrOverlaySizeFraction, size);
}

// Removing the keys lets the card fall back on its defaults. Writing zeros would not do: they
// stand for the top left corner and the smallest side.
void clearFractions()
{
    QSettings settings;
    settings.remove(SettingsKeys::qrOverlayXFraction);
    settings.remove(SettingsKeys::qrOverlayYFraction);
    settings.remove(SettingsKeys::qrOverlaySizeFraction);
}

// Sends a mouse event at a global position, as the window system would.
void sendMouse(QWidget *widget, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The local position is worked out when the event is sent. During a drag the card may have
    // moved since the last event, so a local position kept from the press would no longer match
    // the global one.
    QMouseEvent event(type, widget->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A parent window of the given size with the card shown on it.
struct Stage {
    QWidget parent;
    // Owned by the parent through Qt's parent-child link, so a test must not delete it.
    QrOverlayWidget *card = nullptr;

    explicit Stage(QSize size)
    {
        // The size comes before the card, because the placement is computed from it.
        parent.resize(size);
        card = new QrOverlayWidget(&parent);
        parent.show();
        card->show();
    }
};

} // namespace

class TestQrOverlayWidget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so a placement saved by one
    // drag doesn't reach the next case.
    void init() { clearFractions(); }

    void placementFromFractions_data()
    {
        QTest::addColumn<QSize>("parentSize");
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<QRect>("expected");
        // The default rows fit fractions of 0.72, 0.6 and 0.22, cut to whole pixels: 0.72 x 1920 =
        // 1382.4, 0.6 x 1080 = 648, and a side of 0.22 x 1080 = 237.6. The height is the side plus
        // 24 for the caption.
        QTest::newRow("1080p, defaults") << QSize(1920, 1080) << QList<double>() << QRect(1382, 648, 237, 261);
        // 0.22 x 200 = 44 is raised to 80. The top, 0.6 x 200 = 120, is then pulled up to 200 -
        // 104 = 96 to keep the card inside.
        QTest::newRow("small parent raises the side to 80") << QSize(300, 200) << QList<double>()
                                                            << QRect(216, 96, 80, 104);
        // The side is 0.5 x 600 = 300, so left is at most 800 - 300 = 500 and top at most 600 -
        // 324 = 276.
        QTest::newRow("fractions past the edges are held inside")
            << QSize(800, 600) << QList<double> {0.95, 0.95, 0.5} << QRect(500, 276, 300, 324);
        // 2.0 counts as 1 and gives the side 600. The card is then 624 high in a parent of 600,
        // and top is held at 0 instead of going to -24.
        QTest::newRow("side held to the smaller parent edge")
            << QSize(800, 600) << QList<double> {0.1, 0.1, 2.0} << QRect(80, 0, 600, 624);
        // 60 - 80 is negative, so left becomes 0 and the card sticks out on the right.
        QTest::newRow("parent narrower than the card") << QSize(60, 300) << QList<double>() << QRect(0, 180, 80, 104);
    }

    void placementFromFractions()
    {
        QFETCH(QSize, parentSize);
        QFETCH(QList<double>, fractions);
        QFETCH(QRect, expected);
        if (!fractions.isEmpty())
            storeFractions(fractions[0], fractions[1], fractions[2]);
        Stage stage(parentSize);
        QCOMPARE(stage.card->geometry(), expected);
    }

    // A hand-edited file may hold anything: a value out of 0..1 is held to it, anything that is not
    // a finite number counts as missing.
    void handEditedFractionsAreHeld_data()
    {
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QRect>("expected");
        // The values are stored as text, as a settings file holds them. Each counts as 1: the side
        // is 600, left is held to 800 - 600 = 200, and top is 0 because 624 exceeds 600.
        QTest::newRow("huge") << "1e300" << "1e300" << "1e300" << QRect(200, 0, 600, 624);
        QTest::newRow("hugely negative") << "-1e300" << "-1e300" << "-1e300" << QRect(0, 0, 80, 104);
        // The defaults for 800x600: 0.72 x 800 = 576, 0.6 x 600 = 360 and 0.22 x 600 = 132.
        QTest::newRow("not numbers") << "left" << "abc" << "big" << QRect(576, 360, 132, 156);
        // Qt parses these as doubles without an error, so testing for a failed conversion alone
        // would let them through.
        QTest::newRow("not finite") << "nan" << "inf" << "-inf" << QRect(576, 360, 132, 156);
        QTest::newRow("just past the range") << "1.5" << "-0.25" << "3" << QRect(200, 0, 600, 624);
    }

    void handEditedFractionsAreHeld()
    {
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(QString, size);
        QFETCH(QRect, expected);
        {
            QSettings settings;
            settings.setValue(SettingsKeys::qrOverlayXFraction, x);
            settings.setValue(SettingsKeys::qrOverlayYFraction, y);
            settings.setValue(SettingsKeys::qrOverlaySizeFraction, size);
        }
        Stage stage(QSize(800, 600));
        QCOMPARE(stage.card->geometry(), expected);
    }

    void followsParentResizeAndStaysOnTop()
    {
        Stage stage(QSize(1920, 1080));
        // A sibling made after the card lies above it. Showing the card again has to raise it, and
        // Qt moves a raised child to the end of children().
        auto *sibling = new QWidget(&stage.parent);
        sibling->show();
        stage.card->hide();
        stage.card->show();
        QCOMPARE(stage.parent.children().last(), stage.card);
        // The card is placed anew from the fractions: 0.72 x 960 = 691.2, 0.6 x 540 = 324 and 0.22
        // x 540 = 118.8.
        stage.parent.resize(960, 540);
        QCOMPARE(stage.card->geometry(), QRect(691, 324, 118, 142));
    }

    void drag_data()
    {
        QTest::addColumn<QSize>("parentSize");
        QTest::addColumn<bool>("onGrip");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("move") << QSize(1920, 1080) << false << QPoint(-300, -100) << QRect(1082, 548, 237, 261);
        // The last left position that fits is 1920 - 237 = 1683.
        QTest::newRow("move stops at the right edge")
            << QSize(1920, 1080) << false << QPoint(1000, 0) << QRect(1683, 648, 237, 261);
        QTest::newRow("move stops at the top left") << QSize(1920, 1080) << false << QPoint(-5000, -5000)
                                                    << QRect(0, 0, 237, 261);
        QTest::newRow("parent narrower than the card pins it to x = 0")
            << QSize(60, 300) << false << QPoint(50, 0) << QRect(0, 180, 80, 104);
        // The side changes by the mean of both distances, (30 + 10) / 2, and the top left corner
        // stays where it is.
        QTest::newRow("resize by +30, +10 grows the side by 20")
            << QSize(1920, 1080) << true << QPoint(30, 10) << QRect(1382, 648, 257, 281);
        QTest::newRow("resize up and left stops at 80")
            << QSize(1920, 1080) << true << QPoint(-1000, -1000) << QRect(1382, 648, 80, 104);
        // The side stops at 1080 even though the card then reaches past the right and bottom edges
        // of the parent.
        QTest::newRow("resize stops at the smaller parent edge")
            << QSize(1920, 1080) << true << QPoint(3000, 3000) << QRect(1382, 648, 1080, 1104);
        // -3 / 2 is -1 in C++, so 237 becomes 236; rounding down would give 235.
        QTest::newRow("odd difference truncates toward zero")
            << QSize(1920, 1080) << true << QPoint(-3, 0) << QRect(1382, 648, 236, 260);
    }

    // A finished drag keeps its place, written as fractions of the parent.
    void drag()
    {
        QFETCH(QSize, parentSize);
        QFETCH(bool, onGrip);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        Stage stage(parentSize);
        QrOverlayWidget *card = stage.card;
        const int s = card->width();
        // Five pixels in from the lower right corner of the code square starts a resize, the
        // middle of the square a move.
        const QPoint press = card->mapToGlobal(onGrip ? QPoint(s - 5, s - 5) : QPoint(s / 2, s / 2));
        sendMouse(card, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(card->cursor().shape(), onGrip ? Qt::SizeFDiagCursor : Qt::ClosedHandCursor);
        // Halfway first, then the full distance. A card that added the distance from the press to
        // its current place each time would end 1.5 times delta away.
        sendMouse(card, QEvent::MouseMove, press + delta / 2, Qt::NoButton, Qt::LeftButton);
        sendMouse(card, QEvent::MouseMove, press + delta, Qt::NoButton, Qt::LeftButton);
        sendMouse(card, QEvent::MouseButtonRelease, press + delta, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(card->geometry(), expected);
        QCOMPARE(card->cursor().shape(), Qt::OpenHandCursor);

        QSettings settings;
        QCOMPARE(settings.value(SettingsKeys::qrOverlayXFraction).toDouble(), double(expected.x()) / parentSize.width());
        QCOMPARE(settings.value(SettingsKeys::qrOverlayYFraction).toDouble(), double(expected.y()) / parentSize.height());
        // The side is stored against the smaller parent edge, as the placement reads it: 257 /
        // 1080 for the row that grows by 20.
        QCOMPARE(settings.value(SettingsKeys::qrOverlaySizeFraction).toDouble(),
                 double(expected.width()) / std::min(parentSize.width(), parentSize.height()));
        // The stored fractions bring the card back to the same place (held inside the parent).
        if (!QRect(QPoint(0, 0), parentSize).contains(expected))
            return;
        card->hide();
        card->show();
        QCOMPARE(card->geometry(), expected);
    }

    void otherButtonsAndButtonlessMovesDoNothing()
    {
        Stage stage(QSize(1920, 1080));
        QrOverlayWidget *card = stage.card;
        const QRect before = card->geometry();
        const QPoint press = card->mapToGlobal(QPoint(50, 50));
        sendMouse(card, QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton);
        sendMouse(card, QEvent::MouseMove, press + QPoint(100, 100), Qt::NoButton, Qt::RightButton);
        sendMouse(card, QEvent::MouseButtonRelease, press + QPoint(100, 100), Qt::RightButton, Qt::NoButton);
        sendMouse(card, QEvent::MouseMove, press + QPoint(200, 200), Qt::NoButton, Qt::NoButton);
        QCOMPARE(card->geometry(), before);
        // init() removed the key, so finding it here would mean that one of these events saved a
        // placement.
        QVERIFY(!QSettings().contains(SettingsKeys::qrOverlayXFraction));
    }

    void paintsTheCodeOrTheHint()
    {
        QWidget parent;
        parent.resize(1920, 1080);
        QrOverlayWidget card(&parent);
        // The card isn't shown in this test, so its placement is requested directly; with the
        // defaults the side is 237.
        card.restorePlacement();
        const int s = card.width();

        const QImage hint = card.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(hint.size(), QSize(s, s + 24));
        QCOMPARE(hint.pixel(2, 2), qRgb(255, 255, 255));
        QVERIFY(qGray(hint.pixel(2, s + 2)) < 64);
        int hintInk = 0;
        // The margin of six pixels keeps marks at the card's edge from passing for the hint.
        for (int y = 6; y < s - 6; ++y) {
            for (int x = 6; x < s - 6; ++x)
                hintInk += hint.pixel(x, y) != qRgb(255, 255, 255);
        }
        QVERIFY(hintInk > 0);
        QVERIFY(card.image().isNull());

        const QString url = QStringLiteral("http://192.168.1.20:8080/");
        card.setUrl(url);
        // 25 modules and a border of 4 on both sides at scale 8 make 264 pixels. The card is 237
        // wide, so the code is drawn smaller than its image.
        QCOMPARE(card.image().size(), QSize(8 * (25 + 8), 8 * (25 + 8)));
        const QImage shot = card.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(TestSupport::readQrWithZbar(shot.copy(0, 0, s, s)), url);
        for (int y = 0; y < s; ++y) {
            for (int x = 0; x < s; ++x) {
                const QRgb c = shot.pixel(x, y);
                // The lower right 18x18 pixels, the corner used for resizing, may hold other
                // colours.
                if (x < s - 18 || y < s - 18)
                    QVERIFY2(c == qRgb(0, 0, 0) || c == qRgb(255, 255, 255), "the code is drawn without smoothing");
            }
        }
        card.setUrl(QString());
        QVERIFY(card.image().isNull());
    }
};

TUNEMILL_TEST_MAIN(TestQrOverlayWidget)
#include "tst_qroverlaywidget.moc"
