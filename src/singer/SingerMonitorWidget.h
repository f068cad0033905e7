#pragma once

#include <QPixmap>
#include <QWidget>

#include "singer/SingerPages.h"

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

    QWidget *videoSurface() const { return pages.video; }
    CdgRenderWidget *cdgWidget() const { return pages.cdg; }
    QWidget *currentPage() const;

private:
    SingerPages pages;
};
