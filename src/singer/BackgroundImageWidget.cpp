/*
 * Keeps the picture at its own size and scales a copy on each paint, so repeated resizing never
 * degrades it.
 */
#include "singer/BackgroundImageWidget.h"

#include <QPainter>

BackgroundImageWidget::BackgroundImageWidget(QWidget *parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color: black;"));
}

void BackgroundImageWidget::setPixmap(const QPixmap &pixmap)
{
    picture = pixmap;
    update();
}

void BackgroundImageWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture.isNull())
        return;
    const QPixmap scaled = picture.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A 400 x 300 result in an 800 x 300 widget is drawn from x = 200.
    painter.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}
