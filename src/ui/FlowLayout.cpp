/*
 * Places items left to right and wraps them onto further lines. setGeometry and heightForWidth
 * share arrangeItems, one to place and one to measure, so the height announced for a width agrees
 * with the lines really made. The layout owns its items from addItem until takeAt hands them back.
 */
#include "ui/FlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget *parent, int margin, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), hSpacing(horizontalSpacing), vSpacing(verticalSpacing)
{
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout()
{
    // takeAt gives null once the list is empty, which ends the loop. The items must go here, as
    // the base destructor can no longer reach this class's takeAt.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // Qt walks a layout by index until it gets null, so an index out of range must not assert.
    return index >= 0 && index < items.size() ? items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

int FlowLayout::count() const
{
    return int(items.size());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // Room for the largest single item: 80 x 20 and 50 x 30 give 80 x 30 before margins. The
    // height for a real width comes from heightForWidth.
    for (const QLayoutItem *item : items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrangeItems(rect, false);
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrangeItems(QRect(0, 0, width, 0), true);
}

int FlowLayout::horizontalSpacing() const
{
    return hSpacing >= 0 ? hSpacing : styleSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const
{
    return vSpacing >= 0 ? vSpacing : styleSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::arrangeItems(const QRect &rect, bool testOnly) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;

    for (QLayoutItem *item : items) {
        QWidget *widget = item->widget();
        // Asks whether the widget would show along with its parent; isVisible would be false for
        // all of them before the window opens.
        if (widget && !widget->isVisibleTo(parentWidget()))
            continue;
        int spaceX = horizontalSpacing();
        if (spaceX == -1 && widget)
            spaceX = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Horizontal);
        int spaceY = verticalSpacing();
        if (spaceY == -1 && widget)
            spaceY = widget->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, Qt::Vertical);
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + spaceX;
        // The space after the last item does not count. In an area 200 wide, items of 90 with
        // spacing 10 fit two to a line (190), and the third wraps. The lineHeight test keeps an
        // item wider than the area on the first line instead of leaving an empty line above it.
        if (nextX - spaceX > area.right() && lineHeight > 0) {
            x = area.x();
            y = y + lineHeight + spaceY;
            nextX = x + hint.width() + spaceX;
            lineHeight = 0;
        }
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = qMax(lineHeight, hint.height());
    }
    // y already includes the top margin, so just the bottom one is added.
    return y + lineHeight - rect.y() + m.bottom();
}

int FlowLayout::styleSpacing(QStyle::PixelMetric pm) const
{
    QObject *owner = parent();
    if (!owner)
        return -1;
    if (owner->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(owner);
        return widget->style()->pixelMetric(pm, nullptr, widget);
    }
    // A layout's parent is either a widget or another layout, which makes this cast valid.
    return static_cast<QLayout *>(owner)->spacing();
}
