#pragma once

#include <QPixmap>
#include <QWidget>

class QStackedLayout;
class BackgroundImageWidget;
class CdgRenderWidget;

// The main window's small preview of the singer window's picture: the same three pages,
// without QR card or ticker.
class SingerMonitorWidget : public QWidget {
    Q_OBJECT

public:
    explicit SingerMonitorWidget(QWidget *parent = nullptr);

    void showVideo();
    void showCdg();
    void showBackground();
    void setBackgroundPixmap(const QPixmap &pixmap);

    QWidget *videoSurface() const { return videoPage; }
    CdgRenderWidget *cdgWidget() const { return cdgPage; }
    QWidget *currentPage() const;

private:
    QWidget *videoPage = nullptr;
    CdgRenderWidget *cdgPage = nullptr;
    BackgroundImageWidget *backgroundPage = nullptr;
    QStackedLayout *pages = nullptr;
};
