/*
 * Draws a square QR card with a caption that can be dragged and resized inside its parent, and
 * keeps its place as fractions of the parent's size. A show event or a resize of the parent runs
 * restorePlacement, which turns the stored fractions into pixels; releasing the left button runs
 * savePlacement, which does the reverse. Between press and release the mouse handlers share
 * dragMode and the position and geometry at the press. setUrl renders the picture once, and
 * paintEvent scales it to the current side.
 */
#include "singer/QrOverlayWidget.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>

#include "core/SettingsKeys.h"
#include "singer/QrCode.h"

namespace {

// In a parent of 1280 x 720 these put the card at x 921, y 432 with a side of 158.
constexpr double defaultXFraction = 0.72;
constexpr double defaultYFraction = 0.6;
constexpr double defaultSizeFraction = 0.22;

// A stored fraction held between 0 and 1; the default when it is missing, not a number or not finite
// (the file may have been edited by hand).
double storedFraction(const QSettings &settings, const char *key, double fallback)
{
    bool ok = false;
    const double value = settings.value(key, fallback).toDouble(&ok);
    // The finite test must come before the clamp: std::clamp hands a NaN back unchanged, and
    // converting that to int later is undefined.
    if (!ok || !std::isfinite(value))
        return fallback;
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

QrOverlayWidget::QrOverlayWidget(QWidget *parent)
    : QWidget(parent)
{
    setCursor(Qt::OpenHandCursor);
    // A child gets no event of its own when its parent changes size, so the parent's events are
    // watched through eventFilter.
    if (parent)
        parent->installEventFilter(this);
    setFixedSize(minimumSide, minimumSide + captionHeight);
    // An explicit hide keeps the card hidden when its parent is shown; it appears after a show
    // call of its own.
    hide();
}

void QrOverlayWidget::setUrl(const QString &url)
{
    address = url;
    // An empty address leaves a null image, which paintEvent takes as the sign to draw the hint
    // text instead.
    qrImage = address.isEmpty() ? QImage() : QrCode::render(address, 8, 4);
    update();
}

void QrOverlayWidget::setSide(int side)
{
    // The width is the side of the QR square and the caption comes below it, so other methods read
    // the side back with width().
    setFixedSize(side, side + captionHeight);
}

void QrOverlayWidget::restorePlacement()
{
    const QWidget *parent = parentWidget();
    // Without a sized parent there is nothing to take fractions of; the parent's next resize comes
    // back here.
    if (!parent || parent->width() <= 0 || parent->height() <= 0)
        return;
    QSettings settings;
    const double xFraction = storedFraction(settings, SettingsKeys::qrOverlayXFraction, defaultXFraction);
    const double yFraction = storedFraction(settings, SettingsKeys::qrOverlayYFraction, defaultYFraction);
    const double sizeFraction = storedFraction(settings, SettingsKeys::qrOverlaySizeFraction, defaultSizeFraction);

    const int m = std::min(parent->width(), parent->height());
    // The upper bound is raised to minimumSide because std::clamp needs its low end not above its
    // high end, which a parent shorter than 80 would break.
    setSide(std::clamp(int(m * sizeFraction), minimumSide, std::max(minimumSide, m)));
    const int x = int(parent->width() * xFraction);
    const int y = int(parent->height() * yFraction);
    // The size is set first, since these bounds use it. In a parent 600 high, a side of 300 makes
    // the card 324 high, so a stored y fraction of 0.6 (360) is held to 276.
    move(std::clamp(x, 0, std::max(0, parent->width() - width())),
         std::clamp(y, 0, std::max(0, parent->height() - height())));
}

void QrOverlayWidget::savePlacement()
{
    const QWidget *parent = parentWidget();
    if (!parent || parent->width() <= 0 || parent->height() <= 0)
        return;
    QSettings settings;
    // The divisors must match the factors in restorePlacement. A card at x 240 in a parent 960
    // wide stores 0.25 and comes back at 480 when the parent is 1920 wide.
    settings.setValue(SettingsKeys::qrOverlayXFraction, double(x()) / parent->width());
    settings.setValue(SettingsKeys::qrOverlayYFraction, double(y()) / parent->height());
    settings.setValue(SettingsKeys::qrOverlaySizeFraction,
                      double(width()) / std::min(parent->width(), parent->height()));
}

bool QrOverlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        restorePlacement();
    return QWidget::eventFilter(watched, event);
}

void QrOverlayWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Global coordinates, because the card moves under the pointer during a drag and local ones
    // would shift with it.
    pressGlobalPos = event->globalPosition().toPoint();
    pressGeometry = geometry();
    const int s = width();
    // The grip is the lower right corner of the QR square, not of the whole widget; a press on the
    // caption moves the card.
    const QRect grip(s - gripSize, s - gripSize, gripSize, gripSize);
    if (grip.contains(event->position().toPoint())) {
        dragMode = DragMode::Resize;
        setCursor(Qt::SizeFDiagCursor);
    } else {
        dragMode = DragMode::Move;
        setCursor(Qt::ClosedHandCursor);
    }
}

void QrOverlayWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QWidget *parent = parentWidget();
    if (!parent || !(event->buttons() & Qt::LeftButton) || dragMode == DragMode::None)
        return;
    const QPoint delta = event->globalPosition().toPoint() - pressGlobalPos;
    if (dragMode == DragMode::Move) {
        // Each step starts from the geometry at the press, so clamping at an edge does not add up
        // over a drag.
        const QPoint target = pressGeometry.topLeft() + delta;
        move(std::clamp(target.x(), 0, std::max(0, parent->width() - width())),
             std::clamp(target.y(), 0, std::max(0, parent->height() - height())));
    } else {
        // The side grows by the mean of both movements: 30 right and 10 down adds 20.
        const int d = pressGeometry.width() + (delta.x() + delta.y()) / 2;
        const int largest = std::max(minimumSide, std::min(parent->width(), parent->height()));
        setSide(std::clamp(d, minimumSide, largest));
    }
}

void QrOverlayWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    dragMode = DragMode::None;
    setCursor(Qt::OpenHandCursor);
    savePlacement();
}

QFont QrOverlayWidget::captionFont(QFont font, const QString &text, int room)
{
    font.setWeight(QFont::Bold);
    const auto width = [&font, &text] { return QFontMetrics(font).horizontalAdvance(text); };
    if (width() <= room)
        return font;
    // A font sized in pixels reports a point size of -1, so the unit in use decides which setter
    // applies.
    const bool points = font.pointSizeF() > 0;
    qreal size = points ? font.pointSizeF() : font.pixelSize();
    // First guess by proportion: 120 pixels wide at size 12 with room for 90 gives 9. Text does
    // not scale exactly, so the loop below takes off half steps until it fits or the size reaches
    // 1.
    size = size * room / width();
    const auto setSize = [&font, points](qreal value) {
        if (points)
            font.setPointSizeF(value);
        else
            font.setPixelSize(std::max(1, int(value)));
    };
    setSize(size);
    while (width() > room && size > 1) {
        size -= 0.5;
        setSize(size);
    }
    return font;
}

void QrOverlayWidget::paintEvent(QPaintEvent *)
{
    const int s = width();
    QPainter painter(this);
    const QRect square(0, 0, s, s);
    painter.fillRect(square, Qt::white);
    if (qrImage.isNull()) {
        // Grey that still reads 7:1 on the white card.
        painter.setPen(QColor(0x59, 0x59, 0x59));
        painter.drawText(QRect(6, 6, s - 12, s - 12), Qt::AlignCenter | Qt::TextWordWrap,
                         tr("Start the request server to show a QR code here."));
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(square, qrImage);
    }

    const QRect caption(0, s, s, captionHeight);
    painter.fillRect(caption, QColor(0, 0, 0, 200));
    const QString captionText = tr("SELECT A SONG");
    painter.setFont(captionFont(painter.font(), captionText, s - 2 * captionMargin));
    painter.setPen(Qt::white);
    painter.drawText(caption, Qt::AlignCenter, captionText);

    // Must stay the same square as in mousePressEvent, or the marks would not lie where a press
    // resizes.
    const QRect grip(s - gripSize, s - gripSize, gripSize, gripSize);
    const int right = grip.right();
    const int bottom = grip.bottom();
    painter.setPen(QPen(QColor(0, 0, 0, 150), 2));
    painter.drawLine(right - 2, bottom - 10, right - 10, bottom - 2);
    painter.drawLine(right - 2, bottom - 6, right - 6, bottom - 2);
}

void QrOverlayWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    restorePlacement();
    raise();
}
