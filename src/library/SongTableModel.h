#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "core/LibraryRecords.h"

// The library table: nine read-only columns over a list of songs, rows in list order.
class SongTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        ArtistColumn = 0,
        TitleColumn,
        BestVersionColumn,
        SongIdColumn,
        TypeColumn,
        CategoryColumn,
        DurationColumn,
        SourceColumn,
        StatusColumn,
        ColumnCount
    };

    explicit SongTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Reorders the rows themselves (stable, so equal cells keep their order; see SongTableSort),
    // so that songAt of a view's row stays the song shown there.
    // The sort is kept: every later setSongs and updateSong leaves the rows in this order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces every row inside one model reset, in the kept sort's order (given order until
    // the first sort).
    void setSongs(const QList<SongListItem> &songs);
    // A row outside the table answers one shared default item (id -1).
    const SongListItem &songAt(int row) const;
    // Replaces the row with the item's id and signals the change of its cells; under a kept sort
    // that row alone then moves to its place (the rows-moved signals), where a sort of the whole
    // table would put it. False when no row has it.
    bool updateSong(const SongListItem &item);

    // The text of the song's cell in `column`, as the table shows it.
    static QString cellText(const SongListItem &song, int column);
    // The Duration cell: minutes (not folded into hours) and two-digit seconds, "--:--" for 0.
    static QString durationText(qint64 durationMs);

private:
    // Puts the rows in the kept sort's order; answers each old row's new row.
    QList<int> sortRows();
    // Where `row` belongs when every other row is in the kept sort's order.
    int sortedPlace(int row) const;
    const SongListItem &shown(int row) const;

    // The songs in the order they were given; under a sort, `rowOrder` holds the position in
    // `songs` of each row, so that a row moves without moving a song.
    QList<SongListItem> songs;
    QList<int> rowOrder;
    // The last sort asked for; -1 while the rows keep the order they were given in.
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
};
