/*
 * Builds zip archives through libzip and can then alter single header fields by hand. writeZip
 * hands libzip one source per file entry and leaves the compressing and writing to zip_close. The
 * patch functions work on a finished archive: they find the entry through the central directory
 * and overwrite one field in both of its headers, leaving the data alone.
 */
#include "support/ZipFixture.h"

#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zip.h>

namespace TestSupport {

namespace {

// A libzip source of `size` zero bytes.
struct ZeroSource {
    zip_uint64_t size = 0;
    zip_uint64_t at = 0;
};

// libzip calls this with a command for each step of reading a source; `state` is the ZeroSource
// given to zip_source_function. A negative result means failure.
zip_int64_t readZeros(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *zeros = static_cast<ZeroSource *>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        zeros->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // A result of 0 tells libzip that the data has ended. With size 10 and a buffer of 8,
        // successive reads return 8, 2 and 0.
        const zip_uint64_t n = std::min(length, zeros->size - zeros->at);
        std::memset(data, 0, n);
        zeros->at += n;
        return zip_int64_t(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zeros->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        // The two ints are the libzip and the system error code; zeros mean no error, as making
        // zeros can't fail.
        std::memset(data, 0, 2 * sizeof(int));
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        // libzip sends this once it is done with the source, which ends the life of the object
        // made with new in writeZip.
        delete zeros;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not in the list, so libzip reads the source from front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace

bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry &entry : entries) {
        const QByteArray name = entry.cp437Name.isEmpty() ? entry.name.toUtf8() : entry.cp437Name;
        const zip_flags_t encoding = entry.cp437Name.isEmpty() ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        if (entry.name.endsWith(QLatin1Char('/'))) {
            if (zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(archive);
                return false;
            }
            continue;
        }
        // The buffers belong to the caller's list, which outlives zip_close below.
        zip_source_t *source = entry.zeroBytes > 0
            ? zip_source_function(archive, readZeros, new ZeroSource{zip_uint64_t(entry.zeroBytes)})
            : zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        // A source that could not be made counts as a failed add, so both cases share the clean-up
        // below.
        const zip_int64_t index = source ? zip_file_add(archive, name.constData(), source, encoding) : -1;
        const zip_uint32_t level = entry.zeroBytes > 0 ? 1 : 0;
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), entry.method, level) != 0) {
            // A successful add passes the source to the archive, and zip_discard then frees it. It
            // is freed here just when the add failed, as freeing it in both places would release
            // it twice.
            if (source && index < 0)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    // The sources are read and the file is written during this call, so errors in compressing or
    // writing show up in its result.
    return zip_close(archive) == 0;
}

namespace {

// Finds the entry's local and central header offsets by walking the central directory.
bool findHeaders(const QByteArray &zip, const QByteArray &name, qsizetype *local, qsizetype *central)
{
    // The search runs from the back because the end record is the last one in the file, and the
    // same four bytes could also occur in an entry's data. The record takes at least 22 bytes.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return false;
    const auto *bytes = reinterpret_cast<const uchar *>(zip.constData());
    const int count = qFromLittleEndian<quint16>(bytes + end + 10);
    qsizetype at = qFromLittleEndian<quint32>(bytes + end + 16);
    for (int i = 0; i < count && at + 46 <= zip.size(); ++i) {
        const int nameLength = qFromLittleEndian<quint16>(bytes + at + 28);
        const int extraLength = qFromLittleEndian<quint16>(bytes + at + 30);
        const int commentLength = qFromLittleEndian<quint16>(bytes + at + 32);
        if (zip.mid(at + 46, nameLength) == name) {
            *central = at;
            *local = qFromLittleEndian<quint32>(bytes + at + 42);
            return true;
        }
        // The fixed part of a central header is 46 bytes, followed by name, extra field and
        // comment. For "a.txt" with neither of the last two, the next header starts 51 bytes on.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return false;
}

// The offsets count from the start of each header. T sets how many bytes are overwritten, so it
// must match the field's width.
template <typename T>
bool patchBoth(const QString &path, const QString &entryName, int localOffset, int centralOffset, T value)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray zip = file.readAll();
    qsizetype local = 0;
    qsizetype central = 0;
    if (!findHeaders(zip, entryName.toUtf8(), &local, &central))
        return false;
    qToLittleEndian<T>(value, zip.data() + local + localOffset);
    qToLittleEndian<T>(value, zip.data() + central + centralOffset);
    // The length is unchanged, so writing from the start replaces the old content without
    // truncating.
    return file.seek(0) && file.write(zip) == zip.size();
}

} // namespace

bool patchZipMethod(const QString &path, const QString &entryName, quint16 method)
{
    // The central header has an additional two-byte version field near its start, so its fields
    // sit two bytes later than the local ones: 8 and 10 here, 22 and 24 for the size.
    return patchBoth<quint16>(path, entryName, 8, 10, method);
}

bool patchZipUncompressedSize(const QString &path, const QString &entryName, quint32 size)
{
    return patchBoth<quint32>(path, entryName, 22, 24, size);
}

} // namespace TestSupport
