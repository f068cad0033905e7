#pragma once

#include <QList>

#include "core/LibraryRecords.h"

// The order of the library table's rows under a sort on one column. Texts compare as the cell
// shows them, folded to one case, code unit by code unit; durations compare as numbers, every
// unknown duration as 0. Rows whose cells tie keep their order in the list.
namespace SongTableSort {

// Below 0 when `a` sorts before `b` on `column` in ascending order, 0 when they tie.
int compare(const SongListItem &a, const SongListItem &b, int column);

// The rows as sorted, first to last, each as its position in `shown`: the positions in `rows`
// of the rows in their present order, or none for `rows` in their own order. Ties keep their
// present order. A large list is sorted in slices on the worker threads, then merged.
QList<int> order(const QList<SongListItem> &rows, const QList<int> &shown, int column, Qt::SortOrder sortOrder);

} // namespace SongTableSort
