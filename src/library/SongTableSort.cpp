#include "library/SongTableSort.h"

#include <algorithm>
#include <array>
#include <vector>

#include <QThread>
#include <QtConcurrent>

#include "library/SongTableModel.h"

namespace {

// Below this many rows, the sort runs on the calling thread alone.
constexpr qsizetype parallelFrom = 20000;

// How many leading code units of a folded text a sort key holds.
constexpr qsizetype packedUnits = 16;

// One row's place in a sort, kept small because the sort moves it about. Its text's first code
// units are packed into `prefix`, so most comparisons read no text; a duration is its first word
// alone. Packing pads with 0, below every code unit, so prefixes that differ order as their texts
// do, and equal prefixes of texts no longer than the prefix differ only in length.
struct SortKey {
    std::array<quint64, packedUnits / 4> prefix{};
    // The text's length, or packedUnits + 1 for any longer text.
    quint32 length = 0;
    int row = 0;
};

// A stretch of the rows, whose folded texts it holds.
struct Slice {
    int first = 0;
    int end = 0;
    std::vector<char16_t> units;
};

qint64 durationKey(const SongListItem &s)
{
    return std::max<qint64>(s.durationMs, 0);
}

// Folds as QString::toCaseFolded does; ASCII text is folded here without a string made.
void appendFolded(QStringView text, std::vector<char16_t> &folded)
{
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    if (std::all_of(units, units + size, [](char16_t u) { return u < 0x80; })) {
        const size_t at = folded.size();
        folded.resize(at + size_t(size));
        std::transform(units, units + size, folded.begin() + qsizetype(at),
                       [](char16_t u) { return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u; });
        return;
    }
    const QString f = text.toString().toCaseFolded();
    const auto *fu = reinterpret_cast<const char16_t *>(f.constData());
    folded.insert(folded.end(), fu, fu + f.size());
}

void appendCell(const SongListItem &s, int column, std::vector<char16_t> &folded)
{
    switch (column) {
    case SongTableModel::ArtistColumn:
        appendFolded(s.artist, folded);
        break;
    case SongTableModel::TitleColumn:
        appendFolded(s.title, folded);
        break;
    case SongTableModel::SongIdColumn:
        appendFolded(s.songId, folded);
        break;
    default:
        appendFolded(SongTableModel::cellText(s, column), folded);
    }
}

void pack(SortKey &key, QStringView text)
{
    for (qsizetype i = 0; i < packedUnits; ++i) {
        quint64 &word = key.prefix[size_t(i / 4)];
        word = (word << 16) | (i < text.size() ? text.utf16()[i] : 0);
    }
    key.length = quint32(std::min(text.size(), packedUnits + 1));
}

// The keys of the slice's rows, and in `texts` a view of each row's folded text.
void makeKeys(const QList<SongListItem> &rows, const QList<int> &shown, int column, Slice &slice,
              std::vector<SortKey> &keys, std::vector<QStringView> &texts)
{
    const auto song = [&](int r) -> const SongListItem & { return rows.at(shown.isEmpty() ? r : shown.at(r)); };
    if (column == SongTableModel::DurationColumn) {
        for (int r = slice.first; r < slice.end; ++r) {
            keys[size_t(r)].row = r;
            keys[size_t(r)].prefix[0] = quint64(durationKey(song(r)));
        }
        return;
    }
    std::vector<qsizetype> starts;
    starts.reserve(size_t(slice.end - slice.first) + 1);
    for (int r = slice.first; r < slice.end; ++r) {
        starts.push_back(qsizetype(slice.units.size()));
        appendCell(song(r), column, slice.units);
    }
    starts.push_back(qsizetype(slice.units.size()));
    for (int r = slice.first; r < slice.end; ++r) {
        const size_t i = size_t(r - slice.first);
        texts[size_t(r)] = QStringView(slice.units.data() + starts[i], starts[i + 1] - starts[i]);
        keys[size_t(r)].row = r;
        pack(keys[size_t(r)], texts[size_t(r)]);
    }
}

int compareKeys(const SortKey &a, const SortKey &b, const std::vector<QStringView> &texts)
{
    for (size_t i = 0; i < a.prefix.size(); ++i) {
        if (a.prefix[i] != b.prefix[i])
            return a.prefix[i] < b.prefix[i] ? -1 : 1;
    }
    if (a.length <= packedUnits && b.length <= packedUnits)
        return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
    return texts[size_t(a.row)].compare(texts[size_t(b.row)]);
}

// Runs `work` for each of `parts`, on the worker threads when there is more than one.
template <typename Part, typename Work>
void forEach(QList<Part> &parts, Work work)
{
    if (parts.size() == 1)
        work(parts.first());
    else
        QtConcurrent::blockingMap(parts, work);
}

} // namespace

namespace SongTableSort {

int compare(const SongListItem &a, const SongListItem &b, int column)
{
    if (column == SongTableModel::DurationColumn) {
        const qint64 x = durationKey(a);
        const qint64 y = durationKey(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return QStringView(SongTableModel::cellText(a, column).toCaseFolded())
        .compare(QStringView(SongTableModel::cellText(b, column).toCaseFolded()));
}

QList<int> order(const QList<SongListItem> &rows, const QList<int> &shown, int column, Qt::SortOrder sortOrder)
{
    const int size = int(rows.size());
    const int slices = size < parallelFrom ? 1 : std::max(1, std::min(QThread::idealThreadCount(), 16));
    QList<Slice> parts(slices);
    for (int i = 0; i < slices; ++i) {
        parts[i].first = int(qint64(size) * i / slices);
        parts[i].end = int(qint64(size) * (i + 1) / slices);
    }
    std::vector<SortKey> keys(static_cast<size_t>(size));
    std::vector<QStringView> texts(column == SongTableModel::DurationColumn ? 0 : size_t(size));
    const bool descending = sortOrder == Qt::DescendingOrder;
    // Ties go by row, so the order is the one a stable sort of the whole list gives, however
    // the list is sliced.
    const auto before = [descending, &texts](const SortKey &a, const SortKey &b) {
        const int c = compareKeys(a, b, texts);
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.row < b.row;
    };
    forEach(parts, [&](Slice &slice) {
        makeKeys(rows, shown, column, slice, keys, texts);
        std::sort(keys.begin() + slice.first, keys.begin() + slice.end, before);
    });
    // Neighbouring sorted stretches are merged in pairs until one is left.
    QList<int> bounds;
    for (const Slice &slice : std::as_const(parts))
        bounds.append(slice.first);
    bounds.append(size);
    while (bounds.size() > 2) {
        QList<int> pairs;
        for (qsizetype i = 0; i + 2 < bounds.size(); i += 2)
            pairs.append(int(i));
        forEach(pairs, [&](int i) {
            std::inplace_merge(keys.begin() + bounds.at(i), keys.begin() + bounds.at(i + 1),
                               keys.begin() + bounds.at(i + 2), before);
        });
        QList<int> merged;
        for (qsizetype i = 0; i < bounds.size(); i += 2)
            merged.append(bounds.at(i));
        if (merged.last() != size)
            merged.append(size);
        bounds = merged;
    }
    QList<int> out(size);
    for (int i = 0; i < size; ++i)
        out[i] = keys[size_t(i)].row;
    return out;
}

} // namespace SongTableSort
