/*
 * Answers word searches over songs' folded texts from two places: a sorted part, one buffer of
 * NUL-terminated texts with matching offsets and ids, and a loose hash of later changes. A rebuild
 * runs clear(), add() per song, then finishRebuild(); until that last call added songs are only
 * staged and search() does not see them. Afterwards upsert() and remove() leave the buffer as it
 * is, marking its entry dead and keeping new text in the loose part. search() scans the buffer
 * with memmem, maps hits to songs through the offsets, then goes through the loose texts.
 */
#include "db/SongSearchIndex.h"

#include <algorithm>
#include <cstring>

namespace {

// With no needle left from index `from` on this is true, so one-word and empty searches need no
// special case.
bool containsAll(const char *text, qsizetype size, const QList<QByteArray> &needles, qsizetype from)
{
    for (qsizetype k = from; k < needles.size(); ++k) {
        const QByteArray &n = needles.at(k);
        if (!memmem(text, size_t(size), n.constData(), size_t(n.size())))
            return false;
    }
    return true;
}

} // namespace

namespace {

void foldInPlace(char *p, qsizetype size)
{
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so they fall outside A to Z and stay
    // unchanged.
    for (qsizetype i = 0; i < size; ++i) {
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = char(p[i] - 'A' + 'a');
    }
}

// Appends `text` folded, up to a NUL; false when a NUL was met.
bool appendFolded(QByteArray &out, QByteArrayView text)
{
    const qsizetype nul = text.indexOf('\0');
    const qsizetype used = nul < 0 ? text.size() : nul;
    const qsizetype at = out.size();
    out.append(text.data(), used);
    // Folds just the appended part; the pointer is taken after append(), which may have moved the
    // buffer.
    foldInPlace(out.data() + at, used);
    return nul < 0;
}

// The folded "artist title" appended to `out`.
void appendSong(QByteArray &out, QByteArrayView artist, QByteArrayView title)
{
    // A NUL in the artist ends the whole text: neither the space nor the title follows.
    if (appendFolded(out, artist)) {
        out.append(' ');
        appendFolded(out, title);
    }
}

} // namespace

QByteArray SongSearchIndex::fold(QByteArrayView artist, QByteArrayView title)
{
    QByteArray folded;
    appendSong(folded, artist, title);
    return folded;
}

void SongSearchIndex::clear()
{
    text.clear();
    offsets.clear();
    ids.clear();
    byId.clear();
    dead.clear();
    deadCount = 0;
    loose.clear();
    staged.clear();
    stagedText.clear();
    stagedKeysUnsafe = false;
}

void SongSearchIndex::add(int id, QByteArrayView artist, QByteArrayView title)
{
    unsigned char key[16] = {};
    const qsizetype fromArtist = std::min<qsizetype>(artist.size(), 16);
    std::memcpy(key, artist.data(), size_t(fromArtist));
    // The zeroed key already holds the separator: artist "ABBA" fills bytes 0 to 3, byte 4 stays
    // NUL and up to 11 title bytes follow. From 15 artist bytes on, no title byte fits.
    if (fromArtist < 15)
        std::memcpy(key + fromArtist + 1, title.data(), size_t(std::min<qsizetype>(title.size(), 15 - fromArtist)));
    quint64 key0 = 0;
    quint64 key1 = 0;
    // Packing the high byte first makes integer comparison agree with memcmp over the 16 bytes.
    for (int i = 0; i < 8; ++i) {
        key0 = (key0 << 8) | key[i];
        key1 = (key1 << 8) | key[i + 8];
    }
    // Artist "a" with title "z" has the key a, NUL, z; an artist of a, NUL, b has a key that sorts
    // before it, though the shorter artist "a" belongs first.
    if (artist.contains('\0'))
        stagedKeysUnsafe = true;
    const quint32 artistAt = quint32(stagedText.size());
    stagedText.append(artist.data(), artist.size());
    const quint32 titleAt = quint32(stagedText.size());
    stagedText.append(title.data(), title.size());
    staged.push_back({key0, key1, id, artistAt, quint32(artist.size()), titleAt, quint32(title.size())});
}

// Appends to text, offsets and ids, so clear() must have emptied them before the songs were added.
// Positions are 32-bit, so the texts must stay under 4 GiB.
void SongSearchIndex::finishRebuild()
{
    const char *base = stagedText.constData();
    // SQLite's BINARY collation: memcmp over the shorter length, then the shorter one first.
    const auto compareBytes = [base](quint32 aAt, quint32 aSize, quint32 bAt, quint32 bSize) {
        const int c = std::memcmp(base + aAt, base + bAt, std::min(aSize, bSize));
        return c != 0 ? c : (aSize < bSize ? -1 : (aSize > bSize ? 1 : 0));
    };
    const bool keysSafe = !stagedKeysUnsafe;
    std::sort(staged.begin(), staged.end(), [&](const Staged &a, const Staged &b) {
        // Differing keys settle the order without touching the texts; equal ones, such as two
        // artists sharing their first 16 bytes, need the full comparison.
        if (keysSafe && (a.key0 != b.key0 || a.key1 != b.key1))
            return a.key0 != b.key0 ? a.key0 < b.key0 : a.key1 < b.key1;
        if (const int c = compareBytes(a.artistAt, a.artistSize, b.artistAt, b.artistSize))
            return c < 0;
        if (const int c = compareBytes(a.titleAt, a.titleSize, b.titleAt, b.titleSize))
            return c < 0;
        return a.id < b.id;
    });
    // Two extra bytes per song: the space and the closing NUL.
    text.reserve(stagedText.size() + 2 * qsizetype(staged.size()));
    ids.reserve(staged.size());
    offsets.reserve(staged.size() + 1);
    for (const Staged &s : staged) {
        offsets.push_back(quint32(text.size()));
        ids.push_back(s.id);
        appendSong(text, QByteArrayView(base + s.artistAt, s.artistSize), QByteArrayView(base + s.titleAt, s.titleSize));
        text.append('\0');
    }
    // This closing offset lets search() read offsets[e + 1] for the last entry too.
    offsets.push_back(quint32(text.size()));
    std::vector<Staged>().swap(staged);
    stagedText = QByteArray();
    stagedKeysUnsafe = false;
    text.squeeze();
    dead.assign(ids.size(), false);
    byId.resize(ids.size());
    for (size_t i = 0; i < byId.size(); ++i)
        byId[i] = quint32(i);
    // With ids 30, 10, 20 in library order, byId becomes 1, 2, 0, which sortedIndexOf() can search
    // by halving.
    std::sort(byId.begin(), byId.end(), [this](quint32 a, quint32 b) { return ids[a] < ids[b]; });
}

qsizetype SongSearchIndex::sortedIndexOf(int id) const
{
    const auto it =
        std::lower_bound(byId.begin(), byId.end(), id, [this](quint32 pos, int wanted) { return ids[pos] < wanted; });
    // lower_bound stops at the first id not below the wanted one, which may be another song's.
    if (it == byId.end() || ids[*it] != id)
        return -1;
    return qsizetype(*it);
}

void SongSearchIndex::remove(int id)
{
    loose.remove(id);
    const qsizetype at = sortedIndexOf(id);
    // The dead test keeps a repeated removal from being counted twice, which would make size() too
    // small.
    if (at >= 0 && !dead[size_t(at)]) {
        dead[size_t(at)] = true;
        ++deadCount;
    }
}

void SongSearchIndex::upsert(int id, QByteArrayView artist, QByteArrayView title)
{
    // Retires the older text first. A song changed since the rebuild is then dead in the sorted
    // part and present in the loose one: two in staleCount(), one in size().
    remove(id);
    loose.insert(id, fold(artist, title));
}

qsizetype SongSearchIndex::memoryBytes() const
{
    qsizetype bytes = text.capacity() + qsizetype(offsets.capacity() * sizeof(quint32)) +
                      qsizetype(ids.capacity() * sizeof(int)) + qsizetype(byId.capacity() * sizeof(quint32)) +
                      qsizetype(dead.capacity() / 8);
    for (auto it = loose.cbegin(); it != loose.cend(); ++it)
        bytes += qsizetype(sizeof(int) + sizeof(QByteArray)) + it.value().capacity();
    return bytes;
}

qsizetype SongSearchIndex::entryAt(qsizetype offset) const
{
    // With offsets 0, 10, 25 and byte 12, the first larger offset is 25 at index 2, so the entry
    // is 1.
    const auto it = std::upper_bound(offsets.begin(), offsets.end(), quint32(offset));
    return qsizetype(it - offsets.begin()) - 1;
}

QList<int> SongSearchIndex::search(const QStringList &words, int limit) const
{
    QList<int> found;
    if (limit <= 0)
        return found;
    QList<QByteArray> needles;
    for (const QString &word : words) {
        QByteArray folded = word.toUtf8();
        foldInPlace(folded.data(), folded.size());
        if (!folded.isEmpty())
            needles.append(std::move(folded));
    }
    // The longest word is usually the rarest: it drives the scan, the others are checked per song.
    std::stable_sort(needles.begin(), needles.end(),
                     [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });

    const qsizetype sortedCount = qsizetype(ids.size());
    if (needles.isEmpty()) {
        for (qsizetype i = 0; i < sortedCount && found.size() < limit; ++i) {
            if (!dead[size_t(i)])
                found.append(ids[size_t(i)]);
        }
    } else if (sortedCount > 0) {
        const QByteArray &driver = needles.first();
        const char *base = text.constData();
        const qsizetype end = text.size();
        qsizetype pos = 0;
        while (found.size() < limit && pos < end) {
            const void *hit = memmem(base + pos, size_t(end - pos), driver.constData(), size_t(driver.size()));
            if (!hit)
                break;
            const qsizetype e = entryAt(static_cast<const char *>(hit) - base);
            const qsizetype begin = offsets[size_t(e)];
            // Leaves out the entry's closing NUL.
            const qsizetype length = qsizetype(offsets[size_t(e) + 1]) - 1 - begin;
            if (!dead[size_t(e)] && containsAll(base + begin, length, needles, 1))
                found.append(ids[size_t(e)]);
            // Going on at the next song reports an id once however often the word occurs in its
            // text.
            pos = offsets[size_t(e) + 1];
        }
    }
    // `limit` is not applied here: a loose song may sort before those already found, which shows
    // only once the caller orders the union.
    for (auto it = loose.cbegin(); it != loose.cend(); ++it) {
        if (containsAll(it.value().constData(), it.value().size(), needles, 0))
            found.append(it.key());
    }
    return found;
}
