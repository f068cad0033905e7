/*
 * Shows one of three stacked pages as a small preview: the constructor has SingerPages::build
 * create them on this widget, the show methods switch the stack's current page, and currentPage
 * reads it back.
 */
#include "singer/SingerMonitorWidget.h"

#include <QStackedLayout>

#include "singer/BackgroundImageWidget.h"
#include "singer/CdgRenderWidget.h"

SingerMonitorWidget::SingerMonitorWidget(QWidget *parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color: black;"));
    setMinimumHeight(120);
    pages = SingerPages::build(this);
}

void SingerMonitorWidget::showVideo()
{
    pages.stack->setCurrentWidget(pages.video);
}

void SingerMonitorWidget::showCdg()
{
    pages.stack->setCurrentWidget(pages.cdg);
}

void SingerMonitorWidget::showBackground()
{
    pages.stack->setCurrentWidget(pages.background);
}

void SingerMonitorWidget::setBackgroundPixmap(const QPixmap &pixmap)
{
    pages.background->setPixmap(pixmap);
}

QWidget *SingerMonitorWidget::currentPage() const
{
    return pages.stack->currentWidget();
}
