#include "singer/CdgRenderWidget.h"

#include <QFile>
#include <QPainter>

namespace {

// Widget pixels added round a changed area. Nearest-pixel scaling picks each widget pixel's
// source in fixed point, so a pixel on the edge of an area may take its colour from just outside
// it; two pixels is more than that rounding can ever reach.
constexpr int scalingMargin = 2;

// The widget coordinate of screen coordinate `at` on an axis of `screen` pixels shown as `shown`
// widget pixels: rounded down for the start of an area, up for its end.
int scaledEdge(int at, int screen, int shown, bool roundUp)
{
    const qint64 product = qint64(at) * shown;
    return int(roundUp ? (product + screen - 1) / screen : product / screen);
}

} // namespace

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
        update();
        return false;
    }
    return loadFromData(file.readAll());
}

bool CdgRenderWidget::loadFromData(const QByteArray &cdgBytes)
{
    cdg.setData(cdgBytes);
    // The whole widget is repainted; what the reset marked needs no second repaint.
    cdg.takeChangedArea();
    loaded = true;
    update();
    return true;
}

void CdgRenderWidget::setPositionMs(qint64 ms)
{
    if (!loaded)
        return;
    cdg.seekToMs(ms);
    const QRect changed = cdg.takeChangedArea();
    if (!changed.isEmpty())
        update(widgetAreaFor(changed));
}

QRect CdgRenderWidget::pictureArea() const
{
    const QSize target = QSize(CdgDecoder::screenWidth, CdgDecoder::screenHeight).scaled(size(), Qt::KeepAspectRatio);
    return QRect((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height());
}

QRect CdgRenderWidget::widgetAreaFor(const QRect &screenArea) const
{
    const QRect picture = pictureArea();
    const int w = CdgDecoder::screenWidth, h = CdgDecoder::screenHeight;
    const int left = picture.x() + scaledEdge(screenArea.left(), w, picture.width(), false);
    const int top = picture.y() + scaledEdge(screenArea.top(), h, picture.height(), false);
    const int right = picture.x() + scaledEdge(screenArea.right() + 1, w, picture.width(), true);
    const int bottom = picture.y() + scaledEdge(screenArea.bottom() + 1, h, picture.height(), true);
    return QRect(left, top, right - left, bottom - top)
        .adjusted(-scalingMargin, -scalingMargin, scalingMargin, scalingMargin)
        .intersected(rect());
}

void CdgRenderWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!loaded)
        return;
    // Opaque 32-bit pixels let the painter copy scaled pixels instead of blending them.
    const QImage image = cdg.toImage().convertToFormat(QImage::Format_RGB32);
    painter.drawImage(pictureArea(), image);
}
