#include "singer/CdgRenderWidget.h"

#include <array>
#include <vector>

#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

namespace {

// Each widget pixel at `x` of an axis of `shown` pixels takes screen pixel x * screen / shown,
// rounded down; the first widget pixel taking screen pixel `at` or later is the quotient rounded up.
int firstWidgetPixel(int at, int screen, int shown)
{
    // With 300 screen pixels shown across 450, screen pixel 1 starts at (450 + 299) / 300 = 2;
    // widget pixel 1 still samples screen pixel 0. The 64-bit product avoids overflow.
    return int((qint64(at) * shown + screen - 1) / screen);
}

int screenPixel(int x, int screen, int shown)
{
    return int(qint64(x) * screen / shown);
}

} // namespace

CdgRenderWidget::CdgRenderWidget(QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
    // Qt no longer erases the background, so paintEvent has to cover every exposed pixel itself,
    // black bars included.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CdgRenderWidget::readFile(const QString &path, QByteArray *out, QString *errorOut)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorOut)
            *errorOut = tr("Could not open %1").arg(path);
        return false;
    }
    *out = file.readAll();
    return true;
}

bool CdgRenderWidget::loadFile(const QString &path, QString *errorOut)
{
    QByteArray bytes;
    if (!readFile(path, &bytes, errorOut)) {
        loaded = false;
        update();
        return false;
    }
    return loadFromData(bytes);
}

bool CdgRenderWidget::loadFromData(const QByteArray &cdgBytes)
{
    cdg.setData(cdgBytes);
    // The whole widget is repainted; what the reset marked needs no second repaint.
    cdg.takeChangedArea();
    loaded = true;
    scaledStale = true;
    // The stale flag already forces a full resample, so areas left over from the previous song are
    // dropped.
    pendingScreenArea = QRect();
    update();
    return true;
}

void CdgRenderWidget::setPositionMs(qint64 ms)
{
    if (!loaded)
        return;
    cdg.seekToMs(ms);
    const QRect changed = cdg.takeChangedArea();
    if (changed.isEmpty())
        return;
    // Kept in screen pixels, so it stays valid if the widget is resized before the next paint.
    pendingScreenArea |= changed;
    const QRect area = widgetAreaFor(changed);
    // A picture shown smaller than 300 x 216 skips some screen pixels, so a change can touch no
    // widget pixel at all.
    if (!area.isEmpty())
        update(area);
}

QRect CdgRenderWidget::pictureArea() const
{
    // An 800 x 600 widget gets an 800 x 576 picture with bars of 12 pixels above and below.
    const QSize target = QSize(CdgDecoder::screenWidth, CdgDecoder::screenHeight).scaled(size(), Qt::KeepAspectRatio);
    return QRect((width() - target.width()) / 2, (height() - target.height()) / 2, target.width(), target.height());
}

QRect CdgRenderWidget::widgetAreaFor(const QRect &screenArea) const
{
    const QRect picture = pictureArea();
    const int w = CdgDecoder::screenWidth, h = CdgDecoder::screenHeight;
    if (picture.isEmpty())
        return QRect();
    const QRect area = screenArea & QRect(0, 0, w, h);
    if (area.isEmpty())
        return QRect();
    const int left = firstWidgetPixel(area.left(), w, picture.width());
    const int top = firstWidgetPixel(area.top(), h, picture.height());
    // QRect's right and bottom are inclusive, so one is added to find where the next screen pixel
    // starts. Neighbouring areas then meet without gap or overlap.
    const int right = firstWidgetPixel(area.right() + 1, w, picture.width());
    const int bottom = firstWidgetPixel(area.bottom() + 1, h, picture.height());
    return QRect(picture.x() + left, picture.y() + top, right - left, bottom - top);
}

void CdgRenderWidget::refreshScaled()
{
    const QSize shown = pictureArea().size();
    // A resize is noticed here by comparing sizes. The new image starts with undefined contents,
    // so it must be filled completely.
    if (scaled.size() != shown) {
        scaled = QImage(shown, QImage::Format_RGB32);
        scaledStale = true;
    }
    // A widget with no room has no image. Returning early keeps the pending marks for a later
    // paint.
    if (scaled.isNull())
        return;
    if (scaledStale) {
        scaleInto(scaled.rect());
    } else if (!pendingScreenArea.isEmpty()) {
        const QRect area = widgetAreaFor(pendingScreenArea);
        scaleInto(area.translated(-pictureArea().topLeft()));
    }
    scaledStale = false;
    pendingScreenArea = QRect();
}

void CdgRenderWidget::scaleInto(const QRect &pictureRect)
{
    const QRect area = pictureRect & scaled.rect();
    if (area.isEmpty())
        return;
    const int w = CdgDecoder::screenWidth, h = CdgDecoder::screenHeight;
    const QByteArray &screen = cdg.screen();
    const auto &colours = cdg.colours();
    std::array<QRgb, 16> opaque;
    for (size_t i = 0; i < opaque.size(); ++i)
        opaque[i] = colours[i] | 0xFF000000u;
    // The column mapping is the same for every row, so its divisions are done once.
    std::vector<int> columns(size_t(area.width()));
    for (int x = 0; x < area.width(); ++x)
        columns[size_t(x)] = screenPixel(area.left() + x, w, scaled.width());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *source = reinterpret_cast<const quint8 *>(screen.constData()) + screenPixel(y, h, scaled.height()) * w;
        auto *target = reinterpret_cast<QRgb *>(scaled.scanLine(y)) + area.left();
        // The mask keeps the index within the 16 colours.
        for (int x = 0; x < area.width(); ++x)
            target[x] = opaque[source[columns[size_t(x)]] & 0x0F];
    }
}

void CdgRenderWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect dirty = event->rect();
    if (!loaded) {
        painter.fillRect(dirty, Qt::black);
        return;
    }
    const QRect picture = pictureArea();
    const QRegion bars = QRegion(dirty) - QRegion(picture);
    for (const QRect &bar : bars)
        painter.fillRect(bar, Qt::black);
    // Must run before drawing. It resamples all pending changes, even outside the exposed area,
    // because it then forgets them.
    refreshScaled();
    const QRect shown = dirty & picture;
    if (!shown.isEmpty() && !scaled.isNull())
        painter.drawImage(shown.topLeft(), scaled, shown.translated(-picture.topLeft()));
}
