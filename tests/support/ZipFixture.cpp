#include "support/ZipFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zip.h>

namespace TestSupport {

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
        zip_source_t *source = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name.constData(), source, encoding) : -1;
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), entry.method, 0) != 0) {
            if (source && index < 0)
                zip_source_free(source);
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

namespace {

// Finds the entry's local and central header offsets by walking the central directory.
bool findHeaders(const QByteArray &zip, const QByteArray &name, qsizetype *local, qsizetype *central)
{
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
        at += 46 + nameLength + extraLength + commentLength;
    }
    return false;
}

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
    return file.seek(0) && file.write(zip) == zip.size();
}

} // namespace

bool patchZipMethod(const QString &path, const QString &entryName, quint16 method)
{
    return patchBoth<quint16>(path, entryName, 8, 10, method);
}

bool patchZipUncompressedSize(const QString &path, const QString &entryName, quint32 size)
{
    return patchBoth<quint32>(path, entryName, 22, 24, size);
}

} // namespace TestSupport
