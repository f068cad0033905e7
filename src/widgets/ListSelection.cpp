/*
 * Answers which row the host selected, as an index, an item or an id. Each form is built on the
 * one before, so selectedIndex alone holds the rule.
 */
#include "widgets/ListSelection.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QListWidget>

namespace ListSelection {

QModelIndex selectedIndex(const QAbstractItemView *view)
{
    const QItemSelectionModel *selection = view->selectionModel();
    // A view without a model has no selection model.
    if (!selection)
        return QModelIndex();
    const QModelIndex current = view->currentIndex();
    if (current.isValid() && selection->isSelected(current))
        return current;
    const QModelIndexList selected = selection->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

QListWidgetItem *selectedItem(const QListWidget *list)
{
    return list->itemFromIndex(selectedIndex(list));
}

int selectedId(const QListWidget *list)
{
    const QListWidgetItem *item = selectedItem(list);
    // Ids must not be -1, which callers take as no selection.
    return item ? item->data(Qt::UserRole).toInt() : -1;
}

} // namespace ListSelection
