/*
 * Checks the singer's window and the monitor widget that offers the same pages: video, CD+G and
 * background. The tests switch pages through the public calls and look at the current page, the QR
 * card floating above the pages, the ticker, fullscreen mode and the context menu. Menus are
 * answered by a ModalScript, which must have its step queued before the event that opens the menu.
 * The two-screen case runs in a child process, because the screen layout is fixed when the
 * platform plugin starts.
 */
#include <QtTest>

#include <QContextMenuEvent>
#include <QMenu>
#include <QProcess>
#include <QScreen>

#include "singer/CdgRenderWidget.h"
#include "singer/QrOverlayWidget.h"
#include "singer/SingerMonitorWidget.h"
#include "singer/SingerWindow.h"
#include "singer/TickerWidget.h"
#include "support/TestEnvironment.h"
#include "support/ModalScript.h"
#include "support/TestMain.h"

using TestSupport::chooseMenuAction;
using TestSupport::ModalScript;

namespace {

// Each value stands for one call on the window, so a data row can describe a sequence of calls.
enum class Step { Video, Cdg, Background, QrOn, QrOff };

void apply(SingerWindow &window, Step step)
{
    // There is no default branch, so a compiler can warn when a new Step is left unhandled.
    switch (step) {
    case Step::Video:
        window.showVideo();
        break;
    case Step::Cdg:
        window.showCdg();
        break;
    case Step::Background:
        window.showBackground();
        break;
    case Step::QrOn:
        window.setQrOverlayEnabled(true);
        break;
    case Step::QrOff:
        window.setQrOverlayEnabled(false);
        break;
    }
}

// Together these attributes give the surface a native window of its own and keep Qt from buffering
// it or filling its background, as an output that draws straight into that window needs.
bool isVideoSurface(const QWidget *surface)
{
    return surface->testAttribute(Qt::WA_NativeWindow) && surface->testAttribute(Qt::WA_PaintOnScreen)
           && surface->testAttribute(Qt::WA_NoSystemBackground);
}

} // namespace

// Lets a list of steps be a test data column. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(QList<Step>)

class TestSingerWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void constructedShowingTheBackground()
    {
        SingerWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Tunemill - Now Playing"));
        // With more than one screen the window takes the size of another screen, so the default
        // size is checked on a single one.
        if (QGuiApplication::screens().size() == 1)
            QCOMPARE(window.size(), QSize(960, 540));
        QVERIFY(isVideoSurface(window.videoSurface()));
        // The background page has no accessor in use here; it is recognised by being neither of
        // the other two pages.
        QVERIFY(window.currentPage() != window.videoSurface());
        QVERIFY(window.currentPage() != window.cdgWidget());
        QVERIFY(window.ticker());
        QVERIFY(window.qrOverlay()->isHidden());
        // The card floats over the pages: same parent, not one of the stacked pages.
        QCOMPARE(window.qrOverlay()->parentWidget(), window.cdgWidget()->parentWidget());

        window.showCdg();
        QCOMPARE(window.currentPage(), window.cdgWidget());
        window.showVideo();
        QCOMPARE(window.currentPage(), window.videoSurface());
    }

    // With two screens, primary listed first, the window covers the other one. The offscreen
    // platform makes the second screen when the test runs itself again with a screen layout.
    void coversTheSecondScreen()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        // The child process takes this branch and returns, which also keeps it from starting a
        // child of its own.
        if (qEnvironmentVariableIsSet("TUNEMILL_TWO_SCREEN_RUN")) {
            QCOMPARE(screens.size(), 2);
            SingerWindow window;
            // The second screen of the layout below starts at x = 1280, right of the first, and
            // the window must match it exactly.
            QCOMPARE(window.geometry(), QRect(1280, 0, 1920, 1080));
            return;
        }
        const QString config = TestSupport::freshFolder(QStringLiteral("screens")) + QStringLiteral("/screens.json");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens": [
            {"name": "first", "x": 0, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96, "dpr": 1},
            {"name": "second", "x": 1280, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1}]})");
        // Closing writes the layout out; the child reads it as it starts.
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The platform plugin reads this variable at startup, so it is set in the child's
        // environment and not in the running process.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        env.insert(QStringLiteral("TUNEMILL_TWO_SCREEN_RUN"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // The argument limits the child to this one test function.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("coversTheSecondScreen")});
        QVERIFY(child.waitForFinished(30000));
        const QByteArray output = child.readAllStandardOutput();
        // The exit code alone isn't enough, as a skipped test also ends with 0; the PASS line
        // proves that the checks ran. On failure the child's output becomes the message.
        QVERIFY2(child.exitCode() == 0 && output.contains("PASS   : TestSingerWindow::coversTheSecondScreen()"),
                 output.constData());
    }

    void qrCardRule_data()
    {
        // The card is visible when it is enabled and the background is the current page, whichever
        // came first. Enabling it during CD+G is remembered: Cdg, QrOn, Background ends with the
        // card visible.
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<bool>("visible");
        QTest::newRow("enabled on the background") << QList<Step> {Step::QrOn} << true;
        QTest::newRow("enabled during CD+G stays hidden") << QList<Step> {Step::Cdg, Step::QrOn} << false;
        QTest::newRow("returns with the background") << QList<Step> {Step::Cdg, Step::QrOn, Step::Background} << true;
        QTest::newRow("hidden by a video") << QList<Step> {Step::QrOn, Step::Video} << false;
        QTest::newRow("disabled on the background") << QList<Step> {Step::QrOn, Step::QrOff} << false;
        QTest::newRow("never enabled") << QList<Step> {Step::Cdg, Step::Background} << false;
    }

    void qrCardRule()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(bool, visible);
        SingerWindow window;
        // isVisible() is false for a child of a hidden window, so the window is shown before the
        // steps are applied.
        window.show();
        for (Step step : steps)
            apply(window, step);
        QCOMPARE(window.qrOverlay()->isVisible(), visible);
        if (visible) {
            // The last child is the topmost one, so a page shown later must not cover the card.
            const QObjectList siblings = window.qrOverlay()->parentWidget()->children();
            QCOMPARE(siblings.last(), window.qrOverlay());
        }
    }

    void closingHidesAndKeepsThePages()
    {
        SingerWindow window;
        window.show();
        window.showCdg();
        CdgRenderWidget *cdg = window.cdgWidget();
        // close() returns false when the window refuses the close event. It hides itself instead,
        // so the pages live on.
        QVERIFY(!window.close());
        QVERIFY(window.isHidden());
        window.show();
        QVERIFY(window.isVisible());
        // The same pointer and the same current page show that nothing was built again.
        QCOMPARE(window.cdgWidget(), cdg);
        QCOMPARE(window.currentPage(), cdg);
    }

    void fullscreenFromTheKeyboard()
    {
        SingerWindow window;
        window.show();
        // A geometry other than the default shows that leaving fullscreen restores the user's own
        // place and size.
        window.setGeometry(100, 80, 640, 360);
        const QRect before = window.geometry();
        // Escape outside fullscreen must change nothing; a plain toggle would enter fullscreen
        // here.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isFullscreenMode());
        QCOMPARE(window.geometry(), before);

        QTest::keyClick(&window, Qt::Key_F11);
        QVERIFY(window.isFullscreenMode());
        QVERIFY(window.windowState() & Qt::WindowFullScreen);
        QTest::keyClick(&window, Qt::Key_F11);
        QVERIFY(!window.isFullscreenMode());
        QVERIFY(!(window.windowState() & Qt::WindowFullScreen));
        QCOMPARE(window.geometry(), before);

        // Escape has to leave fullscreen just as F11 does, with the geometry restored.
        QTest::keyClick(&window, Qt::Key_F11);
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isFullscreenMode());
        QCOMPARE(window.geometry(), before);
    }

    void fullscreenFromTheContextMenu()
    {
        SingerWindow window;
        window.show();
        ModalScript script;
        // Queued before the event is sent, because the menu is open and answered while sendEvent()
        // is still running.
        script.then(chooseMenuAction(QStringLiteral("Fullscreen")));
        QContextMenuEvent enter(QContextMenuEvent::Mouse, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&window, &enter);
        QVERIFY(script.done());
        QCOMPARE(script.last().text, QStringLiteral("Fullscreen"));
        QVERIFY(window.isFullscreenMode());

        // The entry's text depends on the mode, so the same menu now has to offer the way back.
        script.then(chooseMenuAction(QStringLiteral("Exit Fullscreen")));
        QContextMenuEvent leave(QContextMenuEvent::Mouse, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&window, &leave);
        QVERIFY(script.done());
        QCOMPARE(script.last().text, QStringLiteral("Exit Fullscreen"));
        QVERIFY(!window.isFullscreenMode());
    }

    // The menu keeps the application's look, whatever the window's own black style sheet says.
    void contextMenuIsReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light theme") << false;
        QTest::newRow("dark theme") << true;
    }

    void contextMenuIsReadable()
    {
        QFETCH(bool, dark);
        // The palette belongs to the whole application, so it is kept here to be put back
        // afterwards.
        const QPalette original = QApplication::palette();
        QPalette palette = original;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(45, 45, 45));
            palette.setColor(QPalette::Base, QColor(30, 30, 30));
            palette.setColor(QPalette::Button, QColor(45, 45, 45));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                palette.setColor(role, QColor(235, 235, 235));
        }
        QApplication::setPalette(palette);

        SingerWindow window;
        window.show();
        // Stays at -1 if no menu was seen, which the check after the script catches.
        int background = -1;
        int contrasted = 0;
        ModalScript script;
        script.then([&](QWidget *w) {
            auto *menu = TestSupport::windowAs<QMenu>(w);
            if (!menu)
                return;
            const QImage shot = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Counts the pixels for each gray level from 0 to 255.
            QMap<int, int> grays;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = 0; x < shot.width(); ++x)
                    ++grays[qGray(shot.pixel(x, y))];
            }
            // The most frequent gray is taken as the menu's face, since the text covers far fewer
            // pixels than the area around it.
            int most = 0;
            for (auto it = grays.cbegin(); it != grays.cend(); ++it) {
                if (it.value() > most) {
                    most = it.value();
                    background = it.key();
                }
            }
            for (auto it = grays.cbegin(); it != grays.cend(); ++it) {
                // More than 100 levels away from the face counts as text. In the dark palette,
                // text at 235 on a face at 45 differs by 190.
                if (std::abs(it.key() - background) > 100)
                    contrasted += it.value();
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&window, &event);
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the dark palette to the tests that follow.
        QApplication::setPalette(original);
        QVERIFY(script.done());

        QVERIFY(background >= 0);
        // The menu's face follows the theme, and its text stands out from it.
        QVERIFY2(dark ? background < 100 : background > 150, qPrintable(QString::number(background)));
        QVERIFY2(contrasted > 20, qPrintable(QString::number(contrasted)));
    }

    // The ticker has to stop with the window, so a hidden window does no work for it.
    void tickerTicksOnlyWhileShown()
    {
        SingerWindow window;
        QVERIFY(!window.ticker()->isTicking());
        window.show();
        QVERIFY(window.ticker()->isTicking());
        QCOMPARE(window.ticker()->height(), 44);
        window.hide();
        QVERIFY(!window.ticker()->isTicking());
    }

    void monitorHasTheSamePages()
    {
        QWidget mainWindow;
        auto *monitor = new SingerMonitorWidget(&mainWindow);
        // The monitor is never shown in this test; switching pages doesn't depend on it being
        // visible.
        QCOMPARE(monitor->minimumHeight(), 120);
        QVERIFY(isVideoSurface(monitor->videoSurface()));
        QVERIFY(monitor->currentPage() != monitor->videoSurface());
        QVERIFY(monitor->currentPage() != monitor->cdgWidget());
        monitor->showCdg();
        QCOMPARE(monitor->currentPage(), monitor->cdgWidget());
        monitor->showVideo();
        QCOMPARE(monitor->currentPage(), monitor->videoSurface());
        monitor->showBackground();
        QVERIFY(monitor->currentPage() != monitor->videoSurface());
        QVERIFY(monitor->currentPage() != monitor->cdgWidget());
    }

    // The background page paints the picture scaled to fit and centred on black.
    void backgroundPictureFitsCentred()
    {
        QWidget mainWindow;
        auto *monitor = new SingerMonitorWidget(&mainWindow);
        monitor->resize(400, 300);
        // 200x50 in 400x300 is scaled by the smaller of 2 and 6, giving 400x100. The bars are (300
        // - 100) / 2 = 100 high, so the picture covers rows 100 to 199.
        QImage picture(200, 50, QImage::Format_RGB32);
        picture.fill(qRgb(200, 30, 30));
        monitor->setBackgroundPixmap(QPixmap::fromImage(picture));
        const QImage shot = monitor->currentPage()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shot.size(), QSize(400, 300));
        QCOMPARE(shot.pixel(200, 150), qRgb(200, 30, 30));
        // The picture's top left pixel; with the rows 99 and 200 checked below, this fixes where
        // it begins and ends.
        QCOMPARE(shot.pixel(0, 100), qRgb(200, 30, 30));
        QCOMPARE(shot.pixel(200, 99), qRgb(0, 0, 0));
        QCOMPARE(shot.pixel(200, 200), qRgb(0, 0, 0));
        // A null pixmap takes the picture away, and the page must go back to black.
        monitor->setBackgroundPixmap(QPixmap());
        const QImage cleared = monitor->currentPage()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(cleared.pixel(200, 150), qRgb(0, 0, 0));
    }

    void qrCaptionFitsTheCard_data()
    {
        QTest::addColumn<QSize>("size");
        // The window doesn't go below its minimum size, so 1x1 gives the smallest it allows; the
        // failure message prints the size it really got.
        QTest::newRow("smallest the window allows") << QSize(1, 1);
        QTest::newRow("small") << QSize(400, 260);
        QTest::newRow("default") << QSize(960, 540);
        QTest::newRow("full HD") << QSize(1920, 1080);
        QTest::newRow("tall and narrow") << QSize(330, 900);
    }

    // The whole card is on the window, and the caption's letters stay clear of the card's edges.
    void qrCaptionFitsTheCard()
    {
        QFETCH(QSize, size);
        SingerWindow window;
        window.setQrUrl(QStringLiteral("http://192.168.1.20:8080"));
        window.setQrOverlayEnabled(true);
        window.showBackground();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(size);
        // The resize may take effect a little later, so the check is retried until the card is
        // visible, and pending events are then handled before measuring.
        QTRY_VERIFY(window.qrOverlay()->isVisible());
        QCoreApplication::processEvents();
        QrOverlayWidget *card = window.qrOverlay();
        QVERIFY2(card->parentWidget()->rect().contains(card->geometry()),
                 qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
        const int side = card->width();
        // The caption starts right below the code square, at y = side, and runs across the whole
        // card.
        const QImage strip = card->grab(QRect(0, side, side, QrOverlayWidget::captionHeight)).toImage();
        // Starting values that any letter pixel improves on. With no letter found, right stays
        // below left and the check after the loop fails.
        int left = strip.width();
        int right = -1;
        for (int y = 0; y < strip.height(); ++y) {
            for (int x = 0; x < strip.width(); ++x) {
                // The letters are light on a dark band, so a gray above 128 belongs to a letter.
                if (qGray(strip.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        QVERIFY(right > left);
        // Two columns must stay free on each side: on a card 80 wide the letters lie within
        // columns 2 to 77.
        QVERIFY2(left >= 2 && right <= strip.width() - 3,
                 qPrintable(QStringLiteral("letters from %1 to %2 on a card %3 wide").arg(left).arg(right).arg(side)));
    }
};

TUNEMILL_TEST_MAIN(TestSingerWindow)
#include "tst_singerwindow.moc"
