/*
 * Serves a list of songs to a table view and keeps that list physically sorted by the chosen
 * column. displayText supplies both the cells and the sort keys, so the order follows what is
 * shown, except for durations, which sort by number. sortRows does the reordering but tells no
 * one; sort and setSongs wrap it in the signals a view needs, and updateSong sorts again after a
 * change. The chosen column and direction outlive setSongs, so a new list arrives in the same
 * order.
 */
#include "library/SongTableModel.h"

#include <algorithm>
#include <vector>

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include "core/PlaybackTime.h"
#include "widgets/ReadableColour.h"

namespace {

// Looked up by column number, so the order must match the column constants. A new column needs a
// name here and a case in displayText; without the name its header is blank.
const char *const headers[SongTableModel::ColumnCount] = {"Artist", "Title", "Best Version", "Song ID", "Type",
                                                         "Category", "Duration", "Source", "Status"};

// Changing a text here also changes how its column sorts. Best Version cells are empty for other
// songs, so an ascending sort puts those first and the starred ones last.
QString displayText(const SongListItem &s, int column)
{
    switch (column) {
    case SongTableModel::ArtistColumn:
        return s.artist;
    case SongTableModel::TitleColumn:
        return s.title;
    case SongTableModel::BestVersionColumn:
        return s.isBestVersion ? QStringLiteral("\u2605 Best") : QString();
    case SongTableModel::SongIdColumn:
        return s.songId;
    case SongTableModel::TypeColumn:
        return s.mediaType == MediaType::Cdg ? QStringLiteral("CDG") : QStringLiteral("Video");
    case SongTableModel::CategoryColumn:
        return s.category == SongCategory::BreakMusic ? QStringLiteral("Break Music") : QStringLiteral("Karaoke");
    case SongTableModel::DurationColumn:
        return SongTableModel::durationText(s.durationMs);
    case SongTableModel::SourceColumn:
        return s.source == SongSource::LocalImport ? QStringLiteral("Local File") : QStringLiteral("Downloaded");
    case SongTableModel::StatusColumn:
        return s.isBad ? QStringLiteral("Bad") : QStringLiteral("OK");
    default:
        return QString();
    }
}

// Red, as near as it can be while readable on the table's rows in the look now shown.
QColor badSongColour()
{
    const QPalette palette = QGuiApplication::palette();
    return ReadableColour::firstReadable(QColor(Qt::red), palette.color(QPalette::Text),
                                         {palette.color(QPalette::Base), palette.color(QPalette::AlternateBase)},
                                         ReadableColour::text);
}

} // namespace

SongTableModel::SongTableModel(QObject *parent) : QAbstractTableModel(parent) {}

int SongTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(songs.size());
}

int SongTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant SongTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= songs.size())
        return QVariant();
    const SongListItem &s = songs.at(index.row());
    // Answered before the column is looked at, so a bad song is coloured across its whole row. An
    // empty value leaves the view's own colour.
    if (role == Qt::ForegroundRole)
        return s.isBad ? QVariant(badSongColour()) : QVariant();
    if (role != Qt::DisplayRole || index.column() < 0 || index.column() >= ColumnCount)
        return QVariant();
    return displayText(s, index.column());
}

QVariant SongTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section >= 0 && section < ColumnCount ? QVariant(QString::fromLatin1(headers[section])) : QVariant();
    return QAbstractTableModel::headerData(section, orientation, role);
}

// A column out of range is ignored and the present order stays. Otherwise the persistent indexes,
// which views use for selection and the current cell, are moved along with their songs.
void SongTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    sortColumn = column;
    sortOrder = order;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The old row numbers are noted before sortRows moves anything. With titles b, a, c sorted
    // ascending, newRowOf is 1, 0, 2, so an index on row 0 is sent to row 1 and stays on b.
    QList<int> oldRowOfPersistent;
    for (const QModelIndex &index : before)
        oldRowOfPersistent.append(index.row());
    const QList<int> newRowOf = sortRows();
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after.append(index(newRowOf.at(oldRowOfPersistent.at(i)), before.at(i).column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Reorders songs and returns, for each old row, its new row. It emits nothing, so a caller must
// already have announced a layout change or a reset.
QList<int> SongTableModel::sortRows()
{
    QList<int> newRowOf(songs.size());
    // No sort has been asked for yet: the songs keep the order they came in and each row maps to
    // itself.
    if (sortColumn < 0) {
        for (int r = 0; r < songs.size(); ++r)
            newRowOf[r] = r;
        return newRowOf;
    }
    const int column = sortColumn;
    // Cells are folded to one case once, so each comparison is a plain one; ties keep their row
    // order, so a sort on one column keeps the order of the sort before it.
    struct Key {
        QString text;
        qint64 number = 0;
        int row = 0;
    };
    std::vector<Key> keys(size_t(songs.size()));
    for (int r = 0; r < songs.size(); ++r) {
        Key &key = keys[size_t(r)];
        key.row = r;
        // Durations compare as numbers, because as text "10:00" would come before "9:00". A
        // negative duration counts as 0.
        if (column == DurationColumn)
            key.number = std::max<qint64>(songs.at(r).durationMs, 0);
        else
            key.text = displayText(songs.at(r), column).toCaseFolded();
    }
    const bool descending = sortOrder == Qt::DescendingOrder;
    std::sort(keys.begin(), keys.end(), [column, descending](const Key &a, const Key &b) {
        const int c = column == DurationColumn ? (a.number < b.number ? -1 : a.number > b.number ? 1 : 0)
                                               : QStringView(a.text).compare(QStringView(b.text));
        if (c != 0)
            return descending ? c > 0 : c < 0;
        // Also makes the result definite, as std::sort promises nothing about equal elements. The
        // row test is not reversed for a descending sort, so ties keep their order in both
        // directions.
        return a.row < b.row;
    });

    QList<SongListItem> sorted;
    sorted.reserve(songs.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // Each song can be moved out because every row occurs in exactly one key and the keys hold
        // their own texts. The emptied list is replaced right after the loop.
        sorted.append(std::move(songs[keys[i].row]));
        newRowOf[keys[i].row] = int(i);
    }
    songs = std::move(sorted);
    return newRowOf;
}

void SongTableModel::setSongs(const QList<SongListItem> &newSongs)
{
    beginResetModel();
    songs = newSongs;
    // Sorted inside the reset, so views first see the list in its final order. The row map is not
    // needed, since a reset drops the persistent indexes.
    sortRows();
    endResetModel();
}

// For a row outside the list this returns a shared empty song instead of failing. The reference
// into the list holds only until the songs change or are sorted.
const SongListItem &SongTableModel::songAt(int row) const
{
    static const SongListItem none;
    return row >= 0 && row < songs.size() ? songs.at(row) : none;
}

// Replaces the song with the same id and stops at the first match; false means none is listed.
bool SongTableModel::updateSong(const SongListItem &item)
{
    for (int row = 0; row < songs.size(); ++row) {
        if (songs.at(row).id != item.id)
            continue;
        songs[row] = item;
        // Announced before sorting, while the row number is still right; the sort may then move
        // the song elsewhere.
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
        if (sortColumn >= 0)
            sort(sortColumn, sortOrder);
        return true;
    }
    return false;
}

// The Duration cells come through here too, so a length shown elsewhere by this function reads the
// same as in the table.
QString SongTableModel::durationText(qint64 d)
{
    return formatSongDuration(d);
}
