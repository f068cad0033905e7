#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "core/LibraryRecords.h"

// The library table: nine read-only columns over a list of songs, in list order.
class SongTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit SongTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces every row inside one model reset.
    void setSongs(const QList<SongListItem> &songs);
    // A default item (id -1) for a row outside the list.
    const SongListItem &songAt(int row) const;
    // Replaces the row with the item's id in place; false when no row has it.
    bool updateSong(const SongListItem &item);

private:
    QList<SongListItem> rows;
};
