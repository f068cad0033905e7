#pragma once

#include <QList>

#include "core/LibraryRecords.h"

// The order of the library table's rows under a sort on one column. Texts compare as the cell
// shows them, folded to one case, code unit by code unit; durations compare as numbers, every
// unknown duration as 0. Rows whose cells tie keep their order in the list.
namespace SongTableSort {

// Below 0 when `a` sorts before `b` on `column` in ascending order, 0 when they tie.
int compare(const SongListItem &a, const SongListItem &b, int column);

// The positions in `rows` of the sorted rows, first to last. A large list is sorted in slices
// on the worker threads, then merged.
QList<int> order(const QList<SongListItem> &rows, int column, Qt::SortOrder sortOrder);

// `rows` in `order` (positions in `rows`); the items are moved out of a list nothing else holds.
QList<SongListItem> inOrder(QList<SongListItem> rows, const QList<int> &order);

} // namespace SongTableSort
