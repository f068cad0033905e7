#include "library/SongTableModel.h"

#include <QColor>

namespace {

constexpr int columns = 9;

QString durationText(qint64 d)
{
    if (d <= 0)
        return QStringLiteral("--:--");
    return QStringLiteral("%1:%2").arg(d / 60000).arg(d / 1000 - (d / 60000) * 60, 2, 10, QLatin1Char('0'));
}

} // namespace

SongTableModel::SongTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int SongTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int SongTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant SongTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const SongListItem &s = rows.at(index.row());
    if (role == Qt::ForegroundRole)
        return s.isBad ? QVariant(QColor(Qt::red)) : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0: return s.artist;
    case 1: return s.title;
    case 2: return s.isBestVersion ? QStringLiteral("\u2605 Best") : QString();
    case 3: return s.songId;
    case 4: return s.mediaType == MediaType::Cdg ? QStringLiteral("CDG") : QStringLiteral("Video");
    case 5: return s.category == SongCategory::BreakMusic ? QStringLiteral("Break Music") : QStringLiteral("Karaoke");
    case 6: return durationText(s.durationMs);
    case 7: return s.source == SongSource::LocalImport ? QStringLiteral("Local File") : QStringLiteral("Downloaded");
    case 8: return s.isBad ? QStringLiteral("Bad") : QStringLiteral("OK");
    default: return {};
    }
}

QVariant SongTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const headers[columns] = {"Artist", "Title", "Best Version", "Song ID", "Type",
                                                 "Category", "Duration", "Source", "Status"};
    if (section < 0 || section >= columns)
        return {};
    return QString::fromLatin1(headers[section]);
}

void SongTableModel::setSongs(const QList<SongListItem> &songs)
{
    beginResetModel();
    rows = songs;
    endResetModel();
}

const SongListItem &SongTableModel::songAt(int row) const
{
    static const SongListItem none;
    if (row < 0 || row >= rows.size())
        return none;
    return rows.at(row);
}

bool SongTableModel::updateSong(const SongListItem &item)
{
    for (int row = 0; row < rows.size(); ++row) {
        if (rows.at(row).id != item.id)
            continue;
        rows[row] = item;
        emit dataChanged(index(row, 0), index(row, columns - 1));
        return true;
    }
    return false;
}
