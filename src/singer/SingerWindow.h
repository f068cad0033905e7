#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include "singer/SingerPages.h"

class QrOverlayWidget;
class TickerWidget;

// The screen the singers and the audience watch: video, CD+G graphics or a background picture,
// a QR card over the background picture, and a ticker strip at the bottom. Closing only hides it.
class SingerWindow : public QWidget {
    Q_OBJECT

public:
    explicit SingerWindow(QWidget *parent = nullptr);

    void showVideo();
    void showCdg();
    void showBackground();
    void setBackgroundPixmap(const QPixmap &pixmap);
    // The QR card shows only while enabled and the background page is current.
    void setQrOverlayEnabled(bool enabled);
    void setQrUrl(const QString &url);

    // Native window that receives the video; never painted by Qt.
    QWidget *videoSurface() const { return pages.video; }
    CdgRenderWidget *cdgWidget() const { return pages.cdg; }
    TickerWidget *ticker() const { return tickerStrip; }
    QrOverlayWidget *qrOverlay() const { return qrCard; }
    QWidget *currentPage() const;
    bool isFullscreenMode() const { return fullscreen; }

    void toggleFullscreen();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void applyQrCardRule();

    SingerPages pages;
    QrOverlayWidget *qrCard = nullptr;
    TickerWidget *tickerStrip = nullptr;
    bool qrEnabled = false;
    bool fullscreen = false;
    QRect normalGeometry;
};
