#pragma once

#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The singers' song search held in memory: the good karaoke songs' "artist title" texts with
// ASCII letters folded to lower case, in the library's order (artist, then title, byte-wise,
// then id). A word matches a song when its folded UTF-8 bytes occur in the song's folded text,
// which is what LIKE '%word%' answers for valid UTF-8.
//
// The sorted part is rebuilt from all songs at once; songs added or changed since then wait in a
// small unsorted part and are merged into the answer by the caller, who reads the matching rows
// anyway (see search()).
class SongSearchIndex {
public:
    // Empties the index; then add() every searchable song, in any order, and finishRebuild().
    void clear();
    // Artist and title as SQLite stores them (UTF-8).
    void add(int id, QByteArrayView artist, QByteArrayView title);
    // Puts the added songs in library order (SQLite's byte-wise order of artist, then title,
    // then id) and makes them searchable.
    void finishRebuild();
    // The song is (again) searchable with this text; an older text of it is forgotten.
    void upsert(int id, QByteArrayView artist, QByteArrayView title);
    // The song is no longer searchable (deleted, marked bad or moved to break music).
    void remove(int id);

    // Songs removed or changed since the last rebuild: the work a rebuild would save the scan.
    qsizetype staleCount() const { return deadCount + loose.size(); }
    // Searchable songs.
    qsizetype size() const { return qsizetype(ids.size()) - deadCount + loose.size(); }
    // Bytes held for the texts, offsets and ids (not counting the containers' own headers).
    qsizetype memoryBytes() const;

    // The ids of songs whose text holds every word (ASCII case ignored; an empty word matches
    // everything): the first `limit` matches of the sorted part in library order, followed by
    // every match of the unsorted part, unordered. Ordering the union by artist, title and id
    // and keeping the first `limit` gives the exact answer.
    QList<int> search(const QStringList &words, int limit) const;

    // "artist title" with ASCII letters in lower case, cut at a NUL as SQLite's LIKE reads it.
    static QByteArray fold(QByteArrayView artist, QByteArrayView title);

private:
    struct Staged {
        // The first 16 bytes of artist, NUL, title, big-endian: ordered as the whole key is,
        // unless equal.
        quint64 key0;
        quint64 key1;
        int id;
        quint32 artistAt;
        quint32 artistSize;
        quint32 titleAt;
        quint32 titleSize;
    };

    // Index of the sorted entry holding the text byte at `offset`.
    qsizetype entryAt(qsizetype offset) const;
    qsizetype sortedIndexOf(int id) const;

    // Folded texts of the sorted part, each followed by a NUL.
    QByteArray text;
    // Start of each sorted entry's text, plus the end of the last one.
    std::vector<quint32> offsets;
    std::vector<int> ids;
    // Positions of `ids` ordered by id, for removal.
    std::vector<quint32> byId;
    std::vector<bool> dead;
    // Songs added since clear(), waiting for finishRebuild(), and their texts.
    std::vector<Staged> staged;
    QByteArray stagedText;
    // Set when an artist holds a NUL: then the 16-byte keys do not order as the texts do.
    bool stagedKeysUnsafe = false;
    qsizetype deadCount = 0;
    // Folded texts of the songs added or changed since the last rebuild, by id.
    QHash<int, QByteArray> loose;
};
