#pragma once

#include <QListWidget>
#include <QtTest>

namespace TestSupport {

// Gives a shown list the keyboard focus as the Tab key would. The list then makes its first row
// current without selecting it; answers whether it did, so a test knows it set the trap.
inline bool tabInto(QListWidget *list)
{
    list->setFocus(Qt::TabFocusReason);
    return list->currentRow() == 0 && list->selectedItems().isEmpty();
}

// Clicks a row of a shown list as the host would, which selects it.
inline void clickRow(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

} // namespace TestSupport
