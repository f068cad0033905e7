#include "library/SongTableModel.h"

#include <algorithm>

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include "core/PlaybackTime.h"
#include "library/SongTableSort.h"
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
    const SongListItem &s = shown(index.row());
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

QString SongTableModel::cellText(const SongListItem &song, int column)
{
    return displayText(song, column);
}

QList<int> SongTableModel::sortRows()
{
    songs.detach();
    // The rows shown now are sorted, so that ties keep the order of the sort before.
    const QList<int> sorted = SongTableSort::order(songs, rowOrder, sortColumn, sortOrder);
    QList<int> newRowOf(songs.size());
    QList<int> newOrder(songs.size());
    for (qsizetype row = 0; row < sorted.size(); ++row) {
        newRowOf[sorted.at(row)] = int(row);
        newOrder[row] = rowOrder.isEmpty() ? sorted.at(row) : rowOrder.at(sorted.at(row));
    }
    rowOrder = std::move(newOrder);
    return newRowOf;
}

void SongTableModel::setSongs(const QList<SongListItem> &newSongs)
{
    beginResetModel();
    songs = newSongs;
    if (sortColumn < 0) {
        rowOrder.clear();
    } else {
        // A copy of its own (so that a changed row never copies the caller's list, nor makes the
        // caller copy it), in the order given; the rows are an order over it.
        songs.detach();
        rowOrder = SongTableSort::order(songs, {}, sortColumn, sortOrder);
    }
    endResetModel();
}

const SongListItem &SongTableModel::songAt(int row) const
{
    static const SongListItem none;
    return row >= 0 && row < songs.size() ? shown(row) : none;
}

const SongListItem &SongTableModel::shown(int row) const
{
    return rowOrder.isEmpty() ? songs.at(row) : songs.at(rowOrder.at(row));
}

int SongTableModel::sortedPlace(int row) const
{
    // The other rows are in the sort's order. The changed row goes after every row that sorts
    // before it, and among rows that tie with it after those that were above it, as a stable
    // sort of the whole table would place it.
    const SongListItem &changed = shown(row);
    const int others = int(songs.size()) - 1;
    const auto other = [&](int i) -> const SongListItem & { return shown(i < row ? i : i + 1); };
    const auto order = [&](int i) {
        const int c = SongTableSort::compare(other(i), changed, sortColumn);
        return sortOrder == Qt::DescendingOrder ? -c : c;
    };
    int lo = 0;
    int hi = others;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (order(mid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int firstTie = lo;
    hi = others;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (order(mid) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::clamp(row, firstTie, lo);
}

bool SongTableModel::updateSong(const SongListItem &item)
{
    const auto found = std::find_if(std::as_const(songs).begin(), std::as_const(songs).end(),
                                    [&item](const SongListItem &s) { return s.id == item.id; });
    if (found == std::as_const(songs).end())
        return false;
    const int stored = int(found - std::as_const(songs).begin());
    const int row = rowOrder.isEmpty() ? stored : int(rowOrder.indexOf(stored));
    songs[stored] = item;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    if (sortColumn < 0)
        return true;
    const int place = sortedPlace(row);
    if (place != row) {
        beginMoveRows({}, row, row, {}, place > row ? place + 1 : place);
        rowOrder.move(row, place);
        endMoveRows();
    }
    return true;
}

// The Duration cells come through here too, so a length shown elsewhere by this function reads the
// same as in the table.
QString SongTableModel::durationText(qint64 d)
{
    return formatSongDuration(d);
}
