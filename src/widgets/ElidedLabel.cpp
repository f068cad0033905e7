#include "widgets/ElidedLabel.h"

#include <algorithm>

#include <QResizeEvent>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void ElidedLabel::setFullText(const QString &text)
{
    whole = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const int text = whole.isEmpty() ? 0 : fontMetrics().horizontalAdvance(whole);
    return QSize(text + padding(), minimumSizeHint().height());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const int text = whole.isEmpty() ? 0 : fontMetrics().horizontalAdvance(QStringLiteral("\u2026"));
    const QMargins margins = contentsMargins();
    return QSize(text + padding(), fontMetrics().height() + 2 * margin() + margins.top() + margins.bottom());
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
        updateGeometry();
    }
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

int ElidedLabel::padding() const
{
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right() + 2 * margin() + std::max(0, indent());
}

void ElidedLabel::elide()
{
    const int room = std::max(0, width() - padding());
    // elidedText cuts a text that fits the room exactly, so a text that fits is kept as it is.
    const QString shown = fontMetrics().horizontalAdvance(whole) <= room
                              ? whole
                              : fontMetrics().elidedText(whole, Qt::ElideRight, room);
    if (shown != text())
        setText(shown);
    setToolTip(shown == whole ? QString() : whole);
}
