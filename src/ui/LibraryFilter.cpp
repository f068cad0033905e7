/*
 * Finds songs whose folded text contains every search word. matching compares its words with the
 * previous call's: equal words return the stored positions, narrower ones test just those
 * positions, and others scan the whole list. The stored positions refer to the last list given, so
 * setSongs discards them.
 */
#include "ui/LibraryFilter.h"

namespace {

// Every song that holds the later words also holds the earlier ones: each earlier word lies
// inside the later word in its place.
bool narrows(const QStringList &later, const QStringList &earlier)
{
    // After forget the stored matches are empty too, so narrowing from no words would find
    // nothing; false forces a full scan.
    if (earlier.isEmpty() || later.size() < earlier.size())
        return false;
    for (qsizetype i = 0; i < earlier.size(); ++i) {
        // Compared place by place: going from "the be" to "the beat" narrows, going back does not.
        if (!later.at(i).contains(earlier.at(i)))
            return false;
    }
    return true;
}

} // namespace

void LibraryFilter::setSongs(const QList<SongListItem> &songs)
{
    folded.clear();
    folded.reserve(songs.size());
    for (const SongListItem &item : songs)
        folded.append((item.artist + QLatin1Char(' ') + item.title).toCaseFolded());
    forget();
}

void LibraryFilter::forget()
{
    lastWords.clear();
    lastMatches.clear();
}

QList<int> LibraryFilter::matching(const QStringList &words, bool *unchanged)
{
    QStringList foldedWords;
    for (const QString &word : words)
        foldedWords.append(word.toCaseFolded());
    const bool same = !lastWords.isEmpty() && foldedWords == lastWords;
    if (unchanged)
        *unchanged = same;
    if (same)
        return lastMatches;
    const auto holdsAll = [&](int index) {
        const QString &text = folded.at(index);
        for (const QString &word : std::as_const(foldedWords)) {
            if (!text.contains(word))
                return false;
        }
        return true;
    };
    QList<int> kept;
    if (narrows(foldedWords, lastWords)) {
        for (int index : std::as_const(lastMatches)) {
            if (holdsAll(index))
                kept.append(index);
        }
    } else {
        for (int index = 0; index < int(folded.size()); ++index) {
            if (holdsAll(index))
                kept.append(index);
        }
    }
    lastWords = foldedWords;
    lastMatches = kept;
    return kept;
}
