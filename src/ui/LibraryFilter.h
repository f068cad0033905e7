#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/LibraryRecords.h"

// The library view's word filter: a song matches when every word occurs, ignoring case, in
// "artist title". The searchable text is folded once per library read, and a search that only
// narrows the one before looks only at the songs the one before kept.
class LibraryFilter {
public:
    void setSongs(const QList<SongListItem> &songs);
    // Positions in the list given to setSongs, in its order. `unchanged` tells whether the words
    // are those of the call before (so its answer still stands).
    QList<int> matching(const QStringList &words, bool *unchanged = nullptr);
    // The next search looks at every song again.
    void forget();

private:
    QStringList folded;
    QStringList lastWords;
    QList<int> lastMatches;
};
