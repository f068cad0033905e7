#include "library/BackgroundMusicImporter.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "core/FileHash.h"
#include "core/LibraryRecords.h"
#include "core/VisibleText.h"
#include "db/Database.h"
#include "library/CdgImporter.h"
#include "platform/UnreachableFiles.h"

BackgroundMusicImporter::BackgroundMusicImporter(Database *database)
    : database(database)
{
}

const QStringList &BackgroundMusicImporter::audioNameFilters()
{
    static const QStringList filters{QStringLiteral("*.mp3"), QStringLiteral("*.wav"), QStringLiteral("*.flac"),
                                     QStringLiteral("*.m4a"), QStringLiteral("*.ogg"), QStringLiteral("*.aac"),
                                     QStringLiteral("*.wma")};
    return filters;
}

QStringList BackgroundMusicImporter::listAudioFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, audioNameFilters(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

QStringList BackgroundMusicImporter::unreachableProblems(const QString &folder)
{
    QStringList suffixes;
    for (const QString &filter : audioNameFilters())
        suffixes.append(filter.mid(2));
    QStringList problems;
    for (const UnreachableFiles::File &file : UnreachableFiles::find(folder, suffixes))
        problems.append(CdgImporter::unreachableProblem(file.path, file.reason, file.error));
    return problems;
}

ImportResult BackgroundMusicImporter::importFiles(const QStringList &paths, const FileCallback &onFile)
{
    ImportResult result;
    const bool inTransaction = database->beginBulkOperation();
    settleCommits(result);
    for (const QString &path : paths) {
        if (onFile && !onFile(QFileInfo(path).fileName()))
            break;
        // The callback may have processed events, which commits the bulk transaction.
        if (inTransaction)
            database->continueBulkOperation();
        settleCommits(result);
        importFile(path, result);
    }
    if (inTransaction)
        database->commitBulkOperation();
    settleCommits(result);
    return result;
}

void BackgroundMusicImporter::settleCommits(ImportResult &result)
{
    // The lines naming each lost file stand for songs the ledger's summary line already counted.
    for (const QString &path : commits.settle(*database, result)) {
        result.problems.append(
            QStringLiteral("%1: could not be saved to the library.").arg(QFileInfo(path).fileName()));
        ++result.unsavedLines;
    }
}

void BackgroundMusicImporter::importFile(const QString &path, ImportResult &result)
{
    if (UnreachableFiles::pathTooLong(path)) {
        result.problems.append(CdgImporter::unreachableProblem(path, UnreachableFiles::Reason::PathTooLong));
        return;
    }
    const QFileInfo info(path);
    const QString hash = FileHash::sha256Hex(path);
    // An empty hash is never looked up; such a file goes on to be added.
    if (!hash.isEmpty() && database->findSongByHash(hash)) {
        ++result.skipped;
        return;
    }

    Song song;
    const TagLib::FileRef ref(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull()) {
        if (const TagLib::Tag *tag = ref.tag()) {
            song.title = QString::fromUtf8(tag->title().toCString(true));
            song.artist = QString::fromUtf8(tag->artist().toCString(true));
        }
        if (const TagLib::AudioProperties *audio = ref.audioProperties())
            song.durationMs = audio->lengthInMilliseconds();
    }
    if (song.title.trimmed().isEmpty()) {
        song.title = info.completeBaseName();
        const qsizetype separator = song.title.indexOf(QLatin1String(" - "));
        // With "Band - Song - Live" the split falls at index 4: artist "Band", title "Song -
        // Live". A name that starts with the separator stays whole, and a split replaces an artist
        // read from the tags.
        if (separator > 0) {
            song.artist = song.title.left(separator).trimmed();
            song.title = song.title.mid(separator + 3).trimmed();
        }
    }
    // A file named "Band - .mp3" leaves nothing after the split, so its full name becomes the
    // title.
    if (song.title.isEmpty())
        song.title = info.fileName();
    // Line breaks and other control characters in tags and file names never reach the fields.
    song.title = VisibleText::controlsToSpaces(song.title);
    song.artist = VisibleText::controlsToSpaces(song.artist);

    song.mediaType = MediaType::Video;
    song.category = SongCategory::BreakMusic;
    song.filePath = path;
    song.source = SongSource::LocalImport;
    song.fileHash = hash;
    if (database->addSong(song)) {
        ++result.imported;
        commits.added(*database, path);
    } else {
        result.problems.append(QStringLiteral("%1: failed to add to the database.").arg(info.fileName()));
    }
}
