#include "singer/SingerMonitorWidget.h"

#include <QStackedLayout>

#include "singer/BackgroundImageWidget.h"
#include "singer/CdgRenderWidget.h"
#include "singer/VideoSurface.h"

SingerMonitorWidget::SingerMonitorWidget(QWidget *parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color: black;"));
    setMinimumHeight(120);
    videoPage = VideoSurface::create(this);
    cdgPage = new CdgRenderWidget(this);
    backgroundPage = new BackgroundImageWidget(this);
    pages = new QStackedLayout(this);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->addWidget(videoPage);
    pages->addWidget(cdgPage);
    pages->addWidget(backgroundPage);
    pages->setCurrentWidget(backgroundPage);
}

void SingerMonitorWidget::showVideo()
{
    pages->setCurrentWidget(videoPage);
}

void SingerMonitorWidget::showCdg()
{
    pages->setCurrentWidget(cdgPage);
}

void SingerMonitorWidget::showBackground()
{
    pages->setCurrentWidget(backgroundPage);
}

void SingerMonitorWidget::setBackgroundPixmap(const QPixmap &pixmap)
{
    backgroundPage->setPixmap(pixmap);
}

QWidget *SingerMonitorWidget::currentPage() const
{
    return pages->currentWidget();
}
