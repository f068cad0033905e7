/*
 * Shows one page at a time above a ticker strip, with a QR card floating over the page area. Page
 * switches and changes of the enabled flag end in applyQrCardRule, which reads both and shows or
 * hides the card. F11, Escape and the context menu all go through toggleFullscreen, which keeps
 * the flag and the geometry to return to in step.
 */
#include "singer/SingerWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "singer/BackgroundImageWidget.h"
#include "singer/CdgRenderWidget.h"
#include "singer/QrOverlayWidget.h"
#include "singer/TickerWidget.h"

SingerWindow::SingerWindow(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(tr("Tunemill - Now Playing"));
    setStyleSheet(QStringLiteral("background-color: black;"));
    resize(960, 540);
    // Room for the smallest QR card with its caption above the ticker.
    setMinimumSize(320, 180);

    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() > 1) {
        const QScreen *primary = QGuiApplication::primaryScreen();
        // The first screen that is not the primary one gets the window at its full geometry, still
        // as a normal window and not in full screen mode.
        for (QScreen *screen : screens) {
            if (screen != primary) {
                setGeometry(screen->geometry());
                break;
            }
        }
    }

    // The card is a child of this container, outside the stack, so it floats over the pages and
    // its fractions leave out the ticker.
    auto *container = new QWidget(this);
    pages = SingerPages::build(container);

    qrCard = new QrOverlayWidget(container);
    tickerStrip = new TickerWidget(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(container, 1);
    layout->addWidget(tickerStrip, 0);
}

void SingerWindow::showVideo()
{
    pages.stack->setCurrentWidget(pages.video);
    applyQrCardRule();
}

void SingerWindow::showCdg()
{
    pages.stack->setCurrentWidget(pages.cdg);
    applyQrCardRule();
}

void SingerWindow::showBackground()
{
    pages.stack->setCurrentWidget(pages.background);
    applyQrCardRule();
}

void SingerWindow::setBackgroundPixmap(const QPixmap &pixmap)
{
    pages.background->setPixmap(pixmap);
}

void SingerWindow::setQrOverlayEnabled(bool enabled)
{
    qrEnabled = enabled;
    applyQrCardRule();
}

void SingerWindow::setQrUrl(const QString &url)
{
    qrCard->setUrl(url);
}

QWidget *SingerWindow::currentPage() const
{
    return pages.stack->currentWidget();
}

void SingerWindow::applyQrCardRule()
{
    if (qrEnabled && pages.stack->currentWidget() == pages.background) {
        qrCard->show();
        // Showing a card that is already visible sends no show event, so it is raised here as
        // well.
        qrCard->raise();
    } else {
        qrCard->hide();
    }
}

void SingerWindow::toggleFullscreen()
{
    if (!fullscreen) {
        // Taken before the switch, since geometry() would give the full screen's afterwards.
        normalGeometry = geometry();
        showFullScreen();
        fullscreen = true;
    } else {
        showNormal();
        setGeometry(normalGeometry);
        fullscreen = false;
    }
}

void SingerWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11) {
        toggleFullscreen();
        return;
    }
    if (event->key() == Qt::Key_Escape && fullscreen) {
        toggleFullscreen();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SingerWindow::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window and its pages alive, so it can be shown again.
    event->ignore();
    hide();
}

void SingerWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // No parent: the window's black style sheet would cascade into the menu and hide its text.
    QMenu menu;
    QAction *action = menu.addAction(fullscreen ? tr("Exit Fullscreen") : tr("Fullscreen"));
    // exec returns null when the menu is dismissed, so nothing toggles then.
    if (menu.exec(event->globalPos()) == action)
        toggleFullscreen();
}
