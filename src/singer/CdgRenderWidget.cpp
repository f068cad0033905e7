#include "singer/CdgRenderWidget.h"

#include <QFile>
#include <QPainter>

CdgRenderWidget::CdgRenderWidget(QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CdgRenderWidget::loadFile(const QString &path, QString *errorOut)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorOut)
            *errorOut = tr("Could not open %1").arg(path);
        loaded = false;
        return false;
    }
    cdg.setData(file.readAll());
    loaded = true;
    update();
    return true;
}

bool CdgRenderWidget::loadFromData(const QByteArray &cdgBytes)
{
    cdg.setData(cdgBytes);
    loaded = true;
    update();
    return true;
}

void CdgRenderWidget::setPositionMs(qint64 ms)
{
    if (!loaded)
        return;
    cdg.seekToMs(ms);
    update();
}

void CdgRenderWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!loaded)
        return;
    // Opaque 32-bit pixels let the painter copy scaled pixels instead of blending them.
    const QImage image = cdg.toImage().convertToFormat(QImage::Format_RGB32);
    const QSize target = image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect area((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(),
                     target.height());
    painter.drawImage(area, image);
}
