#include "playback/KaraokeZipPack.h"

#include <atomic>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStorageInfo>
#include <QThread>
#include <QUuid>

#include <zip.h>

#include "core/Logging.h"

namespace KaraokeZipPack {

namespace {

// zip_discard() frees the archive without writing anything back, which suits one opened read-only.
struct ArchiveCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryStream = std::unique_ptr<zip_file_t, EntryCloser>;

// Names are listed and looked up with the same flags, so a name that inspect() reported is
// always found again by the extract functions.
constexpr zip_flags_t nameFlags = 0;

// Both values are replaced by setAudioLimitsForTesting(); -1 means that the real disk is asked.
quint64 audioLimit = maxAudioBytes;
qint64 assumedFreeBytes = -1;

QString couldNotOpenText()
{
    return QObject::tr("Could not open as a zip file.");
}

Archive openArchive(const QString &zipPath)
{
    // libzip treats an empty file as an empty archive; for a pack that is simply not a zip.
    if (QFileInfo(zipPath).size() == 0)
        return {};
    int error = 0;
    return Archive(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &error));
}

// libzip marks in `valid` which fields it filled, so the method is looked at only when its bit is
// set.
bool readableMethod(const zip_stat_t &st)
{
    return (st.valid & ZIP_STAT_COMP_METHOD)
        && (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
}

// The entry's details by name, or nothing when it is not there or cannot be read.
bool locate(zip_t *archive, const QString &entryName, zip_uint64_t *index, zip_stat_t *st)
{
    const zip_int64_t found = zip_name_locate(archive, entryName.toUtf8().constData(), nameFlags);
    if (found < 0)
        return false;
    zip_stat_init(st);
    // The size is required because the extract functions measure the stream against it.
    if (zip_stat_index(archive, zip_uint64_t(found), nameFlags, st) != 0 || !(st->valid & ZIP_STAT_SIZE))
        return false;
    *index = zip_uint64_t(found);
    return true;
}

// Reads the whole entry through `sink`, which answers false to give up. True when the stream
// ended without a fault the zip reader saw; a deflated stream that ends short of its header's
// size is not one of those, so callers compare what they got with the size.
template <typename Sink>
bool readEntry(zip_t *archive, zip_uint64_t index, Sink &&sink)
{
    EntryStream stream(zip_fopen_index(archive, index, 0));
    if (!stream)
        return false;
    char chunk[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_fread(stream.get(), chunk, sizeof chunk);
        // Damage or a wrong checksum shows up here as a negative count, possibly after much data
        // has gone to the sink. What the sink gathered therefore counts only once this function
        // answers true.
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!sink(chunk, n))
            return false;
    }
}

// Runs `work` on a thread of its own while this thread's event loop keeps running. When the
// application quits meanwhile, `stop` is raised and the work is waited for; the answer is then
// false.
bool runBesideEventLoop(const std::function<bool(const std::atomic<bool> &stop)> &work)
{
    std::atomic<bool> stop{false};
    // Without an application there is no event loop to keep alive, so the work runs on the calling
    // thread and `stop` is never raised.
    if (!QCoreApplication::instance())
        return work(stop);
    std::atomic<bool> done{false};
    bool ok = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        ok = work(stop);
        done = true;
    }));
    QEventLoop loop;
    // The signal comes from the worker while the loop lives in this thread, so quit() is queued.
    // Work that ends before exec() starts is therefore not missed.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // The loop can also end because the application quits; `done` tells the two cases apart, and
    // the work has to poll `stop` to end early.
    if (!done)
        stop = true;
    // The worker uses this function's locals by reference, so it must have ended before they go
    // away.
    thread->wait();
    return done && ok;
}

// Answers -1 when the free space is unknown, and extractAudio() then skips its room check.
qint64 freeTempBytes()
{
    if (assumedFreeBytes >= 0)
        return assumedFreeBytes;
    const QStorageInfo storage(QDir::tempPath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

} // namespace

// Zero for `maxBytes` brings back the built-in limit, and a negative `freeBytes` brings back the
// real disk query.
void setAudioLimitsForTesting(quint64 maxBytes, qint64 freeBytes)
{
    audioLimit = maxBytes > 0 ? maxBytes : maxAudioBytes;
    assumedFreeBytes = freeBytes;
}

const QStringList &audioSuffixes()
{
    static const QStringList suffixes = {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                         QStringLiteral("m4a"), QStringLiteral("flac")};
    return suffixes;
}

bool inspect(const QString &zipPath, QString *cdgEntryOut, QString *audioEntryOut, QString *errorOut,
             quint64 *cdgSizeOut)
{
    cdgEntryOut->clear();
    audioEntryOut->clear();
    if (cdgSizeOut)
        *cdgSizeOut = 0;

    Archive archive = openArchive(zipPath);
    if (!archive) {
        *errorOut = couldNotOpenText();
        return false;
    }

    bool haveCdg = false;
    bool haveAudio = false;
    bool sawUnreadableMethod = false;
    quint64 cdgSize = 0;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Entries are taken in archive order; the first readable one of each kind wins, and the loop
    // stops once both are found.
    for (zip_int64_t i = 0; i < count && !(haveCdg && haveAudio); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), nameFlags, &st) != 0 || !(st.valid & ZIP_STAT_NAME)
            || !(st.valid & ZIP_STAT_SIZE))
            continue;
        const QString name = QString::fromUtf8(st.name);
        if (name.endsWith(QLatin1Char('/')))
            continue;
        const QString suffix = QFileInfo(name).suffix().toLower();
        const bool cdgCandidate = !haveCdg && suffix == QLatin1String("cdg");
        const bool audioCandidate = !haveAudio && audioSuffixes().contains(suffix);
        if (!cdgCandidate && !audioCandidate)
            continue;
        // An unreadable candidate is passed over, so a later readable entry of the same kind can
        // still be chosen. The flag only decides which error text is given if the pair stays
        // incomplete.
        if (!readableMethod(st)) {
            sawUnreadableMethod = true;
            continue;
        }
        if (cdgCandidate) {
            *cdgEntryOut = name;
            cdgSize = st.size;
            haveCdg = true;
        } else {
            *audioEntryOut = name;
            haveAudio = true;
        }
    }
    archive.reset();

    if (haveCdg && haveAudio) {
        if (cdgSizeOut)
            *cdgSizeOut = cdgSize;
        return true;
    }
    *errorOut = sawUnreadableMethod
        ? QObject::tr("Uses a zip compression format Tunemill can't read (usually Deflate64). Re-saving the zip "
                      "with normal compression would fix it.")
        : QObject::tr("Doesn't contain a matching .cdg + audio pair.");
    return false;
}

bool extractAudio(const QString &zipPath, const QString &entryName, QString *tempPathOut, QString *errorOut)
{
    Archive archive = openArchive(zipPath);
    if (!archive) {
        *errorOut = couldNotOpenText();
        return false;
    }

    const QString suffix = QFileInfo(entryName).suffix();
    QString tempPath = QDir::tempPath() + QStringLiteral("/tunemill-zipplay-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!suffix.isEmpty())
        tempPath += QLatin1Char('.') + suffix;

    bool ok = false;
    zip_uint64_t index = 0;
    zip_stat_t st;
    if (locate(archive.get(), entryName, &index, &st) && readableMethod(st)) {
        if (st.size > audioLimit) {
            *errorOut = QObject::tr("The audio file in this zip is far larger than any real karaoke track, so it "
                                    "wasn't taken out. The zip may be damaged.");
            return false;
        }
        const qint64 freeBytes = freeTempBytes();
        if (freeBytes >= 0 && st.size > quint64(freeBytes)) {
            constexpr quint64 megabyte = 1024 * 1024;
            *errorOut = QObject::tr("There isn't room to take the audio file out of this zip: it needs %1 MB and "
                                    "the temporary folder %2 has %3 MB free.")
                            .arg((st.size + megabyte - 1) / megabyte)
                            .arg(QDir::toNativeSeparators(QDir::tempPath()))
                            .arg(quint64(freeBytes) / megabyte);
            return false;
        }
        zip_t *reader = archive.get();
        const quint64 size = st.size;
        ok = runBesideEventLoop([reader, index, size, &tempPath](const std::atomic<bool> &stop) {
            QFile out(tempPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return false;
            quint64 written = 0;
            // The entry holds exactly what its header said, whatever its stream claims.
            bool copied = readEntry(reader, index, [&](const char *data, zip_int64_t n) {
                written += quint64(n);
                return !stop && written <= size && out.write(data, n) == n;
            }) && written == size;
            copied = out.flush() && copied;
            out.close();
            // A half-written file is of no use to anyone; don't leave it for the next sweep.
            if (!copied)
                out.remove();
            return copied;
        });
    }
    archive.reset();

    if (!ok) {
        *errorOut = QObject::tr("Failed to extract the audio file from the zip.");
        return false;
    }
    *tempPathOut = tempPath;
    return true;
}

bool extractCdg(const QString &zipPath, const QString &entryName, QByteArray *out, QString *errorOut)
{
    Archive archive = openArchive(zipPath);
    if (!archive) {
        *errorOut = couldNotOpenText();
        return false;
    }

    zip_uint64_t index = 0;
    zip_stat_t st;
    if (!locate(archive.get(), entryName, &index, &st)) {
        *errorOut = QObject::tr("Couldn't find the .cdg file inside the zip.");
        return false;
    }
    if (st.size > maxCdgBytes) {
        *errorOut = QObject::tr("The .cdg file in this zip is far larger than any real karaoke track, so it "
                                "wasn't loaded. The zip may be damaged.");
        return false;
    }

    // The bytes are gathered here and moved to `out` only on full success, so a failure leaves the
    // caller's array as it was.
    QByteArray data;
    data.reserve(qsizetype(st.size));
    // The lambda refuses bytes beyond the stated size, and the comparison after it refuses an
    // entry that ended short.
    const bool ok = readableMethod(st) && readEntry(archive.get(), index, [&data, &st](const char *chunk, zip_int64_t n) {
        if (quint64(data.size()) + quint64(n) > st.size)
            return false;
        data.append(chunk, qsizetype(n));
        return true;
    }) && quint64(data.size()) == st.size;
    archive.reset();

    if (!ok) {
        *errorOut = QObject::tr("Failed to extract the .cdg file from the zip.");
        return false;
    }
    *out = std::move(data);
    return true;
}

qint64 cdgDurationMs(qint64 cdgBytes)
{
    if (cdgBytes <= 0)
        return 0;
    // Counts 7,200 bytes as one second, and adding 0.5 before the cut rounds to the nearest
    // millisecond: 1,000,000 bytes give 138,888.9 and so 138,889 ms.
    return qint64(double(cdgBytes) * 1000.0 / 7200.0 + 0.5);
}

// Files are matched by name alone, whatever their age, so a file from extractAudio() that is still
// wanted would go too. Call this before the first extraction.
void sweepLeftoverTempFiles()
{
    const QDir temp(QDir::tempPath());
    int removed = 0;
    const QStringList names = temp.entryList({QStringLiteral("tunemill-zipplay-*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        // A file that cannot be removed is left out of the count and does not stop the sweep.
        if (QFile::remove(temp.filePath(name)))
            ++removed;
    }
    if (removed > 0)
        spdlog::info("[KaraokeZipPack] Swept {} leftover temp playback file(s) from a previous run", removed);
}

} // namespace KaraokeZipPack
