#pragma once

#include <QModelIndex>

class QAbstractItemView;
class QListWidget;
class QListWidgetItem;

// The row a host acts on is the row the host selected. A view that gets the keyboard focus makes
// its first row current without selecting it; such a merely current row is no choice.
namespace ListSelection {

// The current index when its row is selected, else the first selected index; invalid when
// nothing is selected.
QModelIndex selectedIndex(const QAbstractItemView *view);
// The selected row of a list, or null.
QListWidgetItem *selectedItem(const QListWidget *list);
// The selected row's data under Qt::UserRole as an int, or -1 when no row is selected.
int selectedId(const QListWidget *list);

} // namespace ListSelection
