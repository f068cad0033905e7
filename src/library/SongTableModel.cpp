#include "library/SongTableModel.h"

#include <algorithm>

#include <QColor>

namespace {

const char *const headers[SongTableModel::ColumnCount] = {"Artist", "Title", "Best Version", "Song ID", "Type",
                                                         "Category", "Duration", "Source", "Status"};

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
    if (role == Qt::ForegroundRole)
        return s.isBad ? QVariant(QColor(Qt::red)) : QVariant();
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

void SongTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= ColumnCount)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<int> oldRowOfPersistent;
    for (const QModelIndex &index : before)
        oldRowOfPersistent.append(index.row());

    // Sort row numbers so persistent indexes can follow their rows.
    QList<int> rows(songs.size());
    for (int i = 0; i < rows.size(); ++i)
        rows[i] = i;
    const bool descending = order == Qt::DescendingOrder;
    auto lessThan = [&](int a, int b) {
        const SongListItem &x = songs.at(descending ? b : a);
        const SongListItem &y = songs.at(descending ? a : b);
        switch (column) {
        case ArtistColumn:
            return x.artist.compare(y.artist, Qt::CaseInsensitive) < 0;
        case TitleColumn:
            return x.title.compare(y.title, Qt::CaseInsensitive) < 0;
        case SongIdColumn:
            return x.songId.compare(y.songId, Qt::CaseInsensitive) < 0;
        case DurationColumn:
            return std::max<qint64>(x.durationMs, 0) < std::max<qint64>(y.durationMs, 0);
        default:
            return displayText(x, column).compare(displayText(y, column), Qt::CaseInsensitive) < 0;
        }
    };
    std::stable_sort(rows.begin(), rows.end(), lessThan);

    QList<SongListItem> sorted;
    sorted.reserve(songs.size());
    QList<int> newRowOf(songs.size());
    for (int i = 0; i < rows.size(); ++i) {
        sorted.append(songs.at(rows.at(i)));
        newRowOf[rows.at(i)] = i;
    }
    songs = std::move(sorted);

    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after.append(index(newRowOf.at(oldRowOfPersistent.at(i)), before.at(i).column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void SongTableModel::setSongs(const QList<SongListItem> &newSongs)
{
    beginResetModel();
    songs = newSongs;
    endResetModel();
}

const SongListItem &SongTableModel::songAt(int row) const
{
    static const SongListItem none;
    return row >= 0 && row < songs.size() ? songs.at(row) : none;
}

bool SongTableModel::updateSong(const SongListItem &item)
{
    for (int row = 0; row < songs.size(); ++row) {
        if (songs.at(row).id != item.id)
            continue;
        songs[row] = item;
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
        return true;
    }
    return false;
}

QString SongTableModel::durationText(qint64 d)
{
    if (d <= 0)
        return QStringLiteral("--:--");
    const qint64 minutes = d / 60000;
    return QStringLiteral("%1:%2").arg(minutes).arg(d / 1000 - minutes * 60, 2, 10, QLatin1Char('0'));
}
