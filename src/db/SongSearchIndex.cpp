#include "db/SongSearchIndex.h"

#include <algorithm>
#include <cstring>

namespace {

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

QByteArray SongSearchIndex::fold(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    char *p = bytes.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = char(p[i] - 'A' + 'a');
    }
    return bytes;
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
}

void SongSearchIndex::rebuild(const QList<Entry> &rows)
{
    clear();
    ids.reserve(size_t(rows.size()));
    offsets.reserve(size_t(rows.size()) + 1);
    for (const Entry &row : rows) {
        offsets.push_back(quint32(text.size()));
        ids.push_back(row.id);
        text.append(fold(row.artist + QLatin1Char(' ') + row.title));
        text.append('\0');
    }
    offsets.push_back(quint32(text.size()));
    text.squeeze();
    dead.assign(ids.size(), false);
    byId.resize(ids.size());
    for (size_t i = 0; i < byId.size(); ++i)
        byId[i] = quint32(i);
    std::sort(byId.begin(), byId.end(), [this](quint32 a, quint32 b) { return ids[a] < ids[b]; });
}

qsizetype SongSearchIndex::sortedIndexOf(int id) const
{
    const auto it =
        std::lower_bound(byId.begin(), byId.end(), id, [this](quint32 pos, int wanted) { return ids[pos] < wanted; });
    if (it == byId.end() || ids[*it] != id)
        return -1;
    return qsizetype(*it);
}

void SongSearchIndex::remove(int id)
{
    loose.remove(id);
    const qsizetype at = sortedIndexOf(id);
    if (at >= 0 && !dead[size_t(at)]) {
        dead[size_t(at)] = true;
        ++deadCount;
    }
}

void SongSearchIndex::upsert(const Entry &entry)
{
    remove(entry.id);
    loose.insert(entry.id, fold(entry.artist + QLatin1Char(' ') + entry.title));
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
        QByteArray folded = fold(word);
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
            const qsizetype length = qsizetype(offsets[size_t(e) + 1]) - 1 - begin;
            if (!dead[size_t(e)] && containsAll(base + begin, length, needles, 1))
                found.append(ids[size_t(e)]);
            pos = offsets[size_t(e) + 1];
        }
    }
    for (auto it = loose.cbegin(); it != loose.cend(); ++it) {
        if (containsAll(it.value().constData(), it.value().size(), needles, 0))
            found.append(it.key());
    }
    return found;
}
