/*
 * Unpacks one named program from a downloaded package and swaps it into place while keeping the
 * old copy until the new one is there. The package name's suffix selects the libarchive or the
 * libzip reader, and both stream the first matching entry through writePart into a .part file
 * beside the target. The Found value they return decides the error text, and only Extracted goes
 * on to the swap. There the current program is renamed to .old, the .part file takes its name, and
 * a failed second rename moves the old program back.
 */
#include "download/YtdlpManager.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

namespace {

struct ZipCloser {
    // Discards instead of closing: the zip is opened read-only, so there are no changes to write
    // back.
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
struct ArchiveCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};

// Packages may keep the program in a subfolder, so the last path part counts. For "ffmpeg.exe",
// "build/bin/FFMPEG.EXE" matches but "myffmpeg.exe" doesn't, because the slash is part of the
// compared suffix.
bool entryMatches(const QString &entryName, const QString &exeName)
{
    return entryName.compare(exeName, Qt::CaseInsensitive) == 0
           || entryName.endsWith(QLatin1Char('/') + exeName, Qt::CaseInsensitive);
}

// CannotOpen and Missing are returned before partPath has been touched, which is why the caller
// deletes that file only after ExtractFailed.
enum class Found { CannotOpen, Missing, Extracted, ExtractFailed };

// Writes an entry's bytes, as `read` hands them over (0 at the end, below 0 on failure), to a
// fresh partPath.
template <typename Read> Found writePart(const QString &partPath, Read read)
{
    QDir().mkpath(QFileInfo(partPath).absolutePath());
    QFile::remove(partPath);
    QFile out(partPath);
    if (!out.open(QIODevice::WriteOnly))
        return Found::ExtractFailed;
    char buffer[64 * 1024];
    qint64 n = 0;
    while ((n = qint64(read(buffer, qint64(sizeof buffer)))) > 0) {
        if (out.write(buffer, n) != n)
            return Found::ExtractFailed;
    }
    // QFile buffers its writes, so a full disk may show up only at the flush. A read that ended
    // below 0 fails here too, even when earlier blocks were written.
    if (n < 0 || !out.flush())
        return Found::ExtractFailed;
    return Found::Extracted;
}

// Writes the first matching entry of a zip to partPath.
Found extractZipEntry(const QString &zipPath, const QString &exeName, const QString &partPath)
{
    int errorCode = 0;
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, &errorCode));
    if (!zip)
        return Found::CannotOpen;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without a readable name can't be matched, so it is passed over and the search
        // goes on.
        if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            continue;
        const QString name = QString::fromUtf8(st.name);
        // A name ending in a slash is a folder entry and has no bytes to extract.
        if (name.endsWith(QLatin1Char('/')) || !entryMatches(name, exeName))
            continue;
        // Declared after zip and so destroyed before it: the entry is closed while its archive
        // still exists.
        std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
        if (!in)
            return Found::ExtractFailed;
        return writePart(partPath, [&in](char *buffer, qint64 size) { return zip_fread(in.get(), buffer, zip_uint64_t(size)); });
    }
    return Found::Missing;
}

// Writes the first matching regular file of a tar.xz (or any archive libarchive reads) to partPath.
Found extractArchiveEntry(const QString &archivePath, const QString &exeName, const QString &partPath)
{
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return Found::CannotOpen;
    archive_entry *entry = nullptr;
    bool first = true;
    for (;;) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            return Found::Missing;
        // A header that comes with ARCHIVE_WARN is still usable. Anything worse on the first
        // header means the file can't be read as an archive; later on it ends the search as
        // Missing.
        if (r < ARCHIVE_WARN)
            return first ? Found::CannotOpen : Found::Missing;
        first = false;
        // Folders and links can bear the program's name without holding its bytes.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char *utf8 = archive_entry_pathname_utf8(entry);
        // The UTF-8 name is null when libarchive can't convert it, and then the raw name is
        // decoded with the local file encoding.
        const QString name = utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(archive_entry_pathname(entry));
        if (!entryMatches(name, exeName))
            continue;
        return writePart(partPath, [&a](char *buffer, qint64 size) { return archive_read_data(a.get(), buffer, size_t(size)); });
    }
}

} // namespace

bool YtdlpManager::makeExecutable(const QString &path)
{
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                           | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

bool YtdlpManager::extractFromZip(const QString &zipPath, const QString &exeName, const QString &targetPath,
                                  QString &error)
{
    const QString partPath = targetPath + QStringLiteral(".part");
    const QString oldPath = targetPath + QStringLiteral(".old");
    const Found found = zipPath.endsWith(QStringLiteral(".tar.xz"), Qt::CaseInsensitive)
                            ? extractArchiveEntry(zipPath, exeName, partPath)
                            : extractZipEntry(zipPath, exeName, partPath);
    switch (found) {
    case Found::CannotOpen:
        error = QStringLiteral("Could not open the downloaded %1 package.").arg(exeName);
        return false;
    case Found::Missing:
        error = QStringLiteral("The downloaded package didn't contain %1.").arg(exeName);
        return false;
    case Found::ExtractFailed:
        QFile::remove(partPath);
        error = QStringLiteral("Could not extract %1 from the downloaded package.").arg(exeName);
        return false;
    case Found::Extracted:
        break;
    }

    // QFile::rename won't overwrite an existing file, so an .old file left by an earlier run would
    // block the next step.
    QFile::remove(oldPath);
    const bool hadOld = QFileInfo::exists(targetPath);
    if (hadOld && !QFile::rename(targetPath, oldPath)) {
        QFile::remove(partPath);
        error = QStringLiteral("Could not replace %1 - it may be in use right now.").arg(exeName);
        return false;
    }
    if (!QFile::rename(partPath, targetPath)) {
        QFile::remove(partPath);
        // Without this step a failed swap would leave no program at the target path at all.
        if (hadOld)
            QFile::rename(oldPath, targetPath);
        error = QStringLiteral("Could not put %1 in place after extracting it.").arg(exeName);
        return false;
    }
    QFile::remove(oldPath);
    makeExecutable(targetPath);
    return true;
}
