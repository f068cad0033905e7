#include "library/CdgImporter.h"

#include <algorithm>
#include <iterator>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include "core/VisibleText.h"
#include "db/Database.h"
#include "platform/UnreachableFiles.h"
#include "playback/KaraokeZipPack.h"

namespace {

const QString spacedHyphen = QStringLiteral(" - ");

// The partner spelled exactly as "<dir>/<base>.<suffix>", trying the suffixes in order. A
// candidate is taken when `present(name, path)` vouches for it, else when it exists on disk.
template <typename Present>
QString exactPartner(const QString &dir, const QString &base, Present present)
{
    for (const QString &suffix : KaraokeZipPack::audioSuffixes()) {
        const QString name = base + QLatin1Char('.') + suffix;
        const QString candidate = dir + QLatin1Char('/') + name;
        // Only a regular file (or a link to one) is a partner, never a directory of that name.
        if (present(name, candidate) || QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

QString exactPartner(const QString &dir, const QString &base)
{
    return exactPartner(dir, base, [](const QString &, const QString &) { return false; });
}

// The karaoke files under `folder` by the absolute path of their directory; with `walkedAudio`,
// also the absolute path ("<absolute dir>/<name>") of every audio file met.
QMap<QString, QStringList> walkFolder(const QString &folder, QSet<QString> *walkedAudio)
{
    // The suffix test does what the name filters "*.cdg", "*.zip" and "*.mp4" would (ignoring
    // case), without a pattern match for every entry of a large tree; directories are still
    // entered whatever their names.
    static const QLatin1String suffixes[] = {QLatin1String(".cdg"), QLatin1String(".zip"), QLatin1String(".mp4")};
    QMap<QString, QStringList> out;
    // Points at the current directory's list inside `out`, which stays in place when other keys
    // are inserted. It is null until the stretch yields its first karaoke file, so a directory
    // without one gets no key.
    QStringList *files = nullptr;
    // The directory part of the last path, as the iterator spells it, and its absolute path
    // (worked out once for each stretch of one directory's files, when first needed). The
    // iterator enters a subdirectory as soon as it meets it, so a directory's files can come in
    // more than one stretch.
    bool started = false;
    QString lastDir;
    QString absoluteDir;
    bool spelledAbsolute = false;
    auto ensureAbsoluteDir = [&](const QString &path) {
        if (!absoluteDir.isNull())
            return;
        absoluteDir = QFileInfo(path).absolutePath();
        // `lastDir` ends in a slash, so "/music/a/" is compared as "/music/a". When the two agree,
        // the iterator's path is already absolute and can be stored as it is.
        spelledAbsolute = QStringView(lastDir).chopped(1) == absoluteDir;
    };
    QDirIterator it(cleanFolderPath(folder), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const QStringView dir = QStringView(path).left(path.size() - name.size());
        if (!started || dir != lastDir) {
            started = true;
            // A copy is needed, since `dir` is only a view into `path`, which ends with this round
            // of the loop. Clearing `absoluteDir` makes it null, which is the mark
            // ensureAbsoluteDir tests.
            lastDir = dir.toString();
            absoluteDir.clear();
            files = nullptr;
        }
        // Only names that end in an audio suffix spelled exactly so can answer a partner lookup.
        if (walkedAudio
            && KaraokeZipPack::audioSuffixes().contains(name.mid(name.lastIndexOf(QLatin1Char('.')) + 1))) {
            ensureAbsoluteDir(path);
            walkedAudio->insert(spelledAbsolute ? path : absoluteDir + QLatin1Char('/') + name.toString());
        }
        if (std::none_of(std::begin(suffixes), std::end(suffixes),
                         [&name](QLatin1String s) { return name.endsWith(s, Qt::CaseInsensitive); }))
            continue;
        if (!files) {
            ensureAbsoluteDir(path);
            files = &out[absoluteDir];
        }
        files->append(path);
    }
    return out;
}

// Case-folded file names of a directory mapped to their spelling on disk; of names that differ
// only in case, the first in name order stands for them.
QHash<QString, QString> foldedNames(const QString &dir)
{
    QHash<QString, QString> out;
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // insert replaces an earlier value, so going backwards lets the first name in order be written
    // last and win.
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        out.insert(it->toCaseFolded(), *it);
    return out;
}

QString partnerIgnoringCase(const QString &dir, const QString &base, const QHash<QString, QString> &names)
{
    for (const QString &suffix : KaraokeZipPack::audioSuffixes()) {
        const auto found = names.constFind((base + QLatin1Char('.') + suffix).toCaseFolded());
        if (found != names.constEnd())
            return dir + QLatin1Char('/') + *found;
    }
    return {};
}


ParsedFileName nameWithoutPattern(const QString &baseName)
{
    ParsedFileName out;
    const qsizetype at = baseName.indexOf(spacedHyphen);
    // "A - B - C" gives artist "A" and title "B - C"; a name that starts with the separator is
    // kept whole as the title.
    if (at > 0) {
        out.artist = baseName.left(at).trimmed();
        out.title = baseName.mid(at + spacedHyphen.size()).trimmed();
    } else {
        out.title = baseName;
    }
    return out;
}

} // namespace

CdgImporter::CdgImporter(Database *database)
    : database(database)
{
}

// `outermost` is read from `cacheHeld` before the body sets that flag, so a session opened inside
// another is not outermost: it opens no bulk operation, and later neither commits nor clears what
// the two share.
CdgImporter::ScanSession::ScanSession(CdgImporter &importer)
    : importer(importer)
    , outermost(!importer.cacheHeld)
{
    importer.cacheHeld = true;
    if (outermost)
        inTransaction = importer.database->beginBulkOperation();
    importer.beginKnownPathCache();
}

CdgImporter::ScanSession::~ScanSession()
{
    if (!outermost)
        return;
    // finish does nothing if it already ran, as `inTransaction` is then false. Otherwise songs
    // lost here still reach songsNotSaved, though their problem line goes nowhere.
    ImportResult unreported;
    finish(unreported);
    importer.cacheHeld = false;
    importer.endKnownPathCache();
    importer.walkedDir.clear();
    importer.walkedAudio.clear();
    importer.unreachable.clear();
}

void CdgImporter::ScanSession::finish(ImportResult &result)
{
    if (!inTransaction)
        return;
    inTransaction = false;
    importer.database->commitBulkOperation();
    importer.settleCommits(result);
}

QMap<QString, QStringList> CdgImporter::ScanSession::scanFolder(const QString &folder)
{
    QMap<QString, QStringList> out = walkFolder(folder, &importer.walkedAudio);
    static const QStringList karaokeSuffixes = {QStringLiteral("cdg"), QStringLiteral("zip"), QStringLiteral("mp4")};
    for (const UnreachableFiles::File &file : UnreachableFiles::find(cleanFolderPath(folder), karaokeSuffixes)) {
        const QString listed = file.path + QChar(u'\0') + QString::fromLatin1(file.rawPath.toHex());
        out[file.reachableFolder].append(listed);
        importer.unreachable.insert(listed, file);
    }
    return out;
}

ImportResult CdgImporter::importFiles(const QStringList &paths, const FileCallback &onFile)
{
    ImportResult result;
    run(paths, nullptr, result, onFile);
    return result;
}

void CdgImporter::importFolderFiles(const QStringList &paths, const ImportPattern &pattern, ImportResult &result,
                                    const FileCallback &onFile)
{
    run(paths, &pattern, result, onFile);
}

void CdgImporter::run(const QStringList &paths, const ImportPattern *pattern, ImportResult &result,
                      const FileCallback &onFile)
{
    const bool inTransaction = database->beginBulkOperation();
    beginKnownPathCache();
    settleCommits(result);

    for (const QString &path : paths) {
        const auto unreachableFile = unreachable.constFind(path);
        const bool passedOver = unreachableFile != unreachable.constEnd();
        const QFileInfo info(passedOver ? unreachableFile->path : path);
        if (onFile) {
            if (!onFile(info.fileName()))
                break;
            // The callback may have processed events, which commits the bulk transaction.
            if (inTransaction)
                database->continueBulkOperation();
        } else if (inTransaction) {
            database->continueBulkOperation();
        }
        settleCommits(result);
        if (passedOver) {
            result.problems.append(
                unreachableProblem(unreachableFile->path, unreachableFile->reason, unreachableFile->error));
            continue;
        }
        if (UnreachableFiles::pathTooLong(path)) {
            result.problems.append(unreachableProblem(path, UnreachableFiles::Reason::PathTooLong));
            continue;
        }
        const QString suffix = info.suffix().toLower();
        if (suffix == QLatin1String("zip"))
            importZip(path, pattern, result);
        else if (suffix == QLatin1String("cdg"))
            importSingleCdg(path, pattern, result);
        else if (suffix == QLatin1String("mp4"))
            addVideoSong(path, pattern, result);
        else if (!pattern)
            result.problems.append(QStringLiteral("%1: not a .cdg, .zip, or .mp4 file, skipped.").arg(info.fileName()));
    }

    if (!cacheHeld)
        endKnownPathCache();
    listedDir.clear();
    listedNames.clear();
    walkedDir.clear();
    if (inTransaction)
        database->commitBulkOperation();
    settleCommits(result);
}

void CdgImporter::settleCommits(ImportResult &result)
{
    const QStringList lost = commits.settle(*database, result);
    // Lost songs were remembered as known when they were added. Taking their paths out lets the
    // same file be tried again in this session, and `notSaved` counts them beside those addSong
    // saw refused.
    notSaved += int(lost.size());
    for (const QString &path : lost)
        knownPaths.remove(path);
}

void CdgImporter::importZip(const QString &zipPath, const ImportPattern *pattern, ImportResult &result)
{
    if (isKnownPath(zipPath)) {
        ++result.skipped;
        return;
    }
    QString cdgEntry, audioEntry, error;
    quint64 cdgSize = 0;
    if (!KaraokeZipPack::inspect(zipPath, &cdgEntry, &audioEntry, &error, &cdgSize)) {
        result.problems.append(QStringLiteral("%1: %2").arg(QFileInfo(zipPath).fileName(), error));
        return;
    }
    addZipSong(zipPath, KaraokeZipPack::cdgDurationMs(qint64(cdgSize)), pattern, result);
}

void CdgImporter::importSingleCdg(const QString &cdgPath, const ImportPattern *pattern, ImportResult &result)
{
    const QString audioPath = audioPartner(cdgPath);
    if (audioPath.isEmpty()) {
        result.problems.append(
            QStringLiteral("%1: no matching audio file found next to it (expected the same name, e.g. .mp3).")
                .arg(QFileInfo(cdgPath).fileName()));
        return;
    }
    addCdgSong(audioPath, cdgPath, pattern, result);
}

void CdgImporter::addCdgSong(const QString &audioPath, const QString &cdgPath, const ImportPattern *pattern,
                             ImportResult &result)
{
    // A pair is known by its audio file, the path stored as `filePath` and remembered by addSong.
    // If "Song.cdg" and "SONG.cdg" both resolve to one "Song.mp3", the second is counted as
    // skipped.
    if (isKnownPath(audioPath)) {
        ++result.skipped;
        return;
    }
    Song song;
    song.mediaType = MediaType::Cdg;
    song.durationMs = KaraokeZipPack::cdgDurationMs(QFileInfo(cdgPath).size());
    song.filePath = audioPath;
    song.cdgPath = cdgPath;
    addSong(std::move(song), audioPath, pattern, result);
}

void CdgImporter::addVideoSong(const QString &videoPath, const ImportPattern *pattern, ImportResult &result)
{
    if (isKnownPath(videoPath)) {
        ++result.skipped;
        return;
    }
    Song song;
    song.mediaType = MediaType::Video;
    // Reads the file's tags, so it comes after the known-path check; an unreadable length gives 0
    // and the video is still added.
    song.durationMs = readDurationMs(videoPath);
    song.filePath = videoPath;
    addSong(std::move(song), videoPath, pattern, result);
}

void CdgImporter::addZipSong(const QString &zipPath, qint64 durationMs, const ImportPattern *pattern,
                             ImportResult &result)
{
    Song song;
    song.mediaType = MediaType::Cdg;
    song.durationMs = durationMs;
    // The pack goes into `archivePath` and `filePath` stays unset, which is why isKnownPath asks
    // the database about both kinds of path.
    song.archivePath = zipPath;
    song.needsZipExtraction = true;
    addSong(std::move(song), zipPath, pattern, result);
}

void CdgImporter::addSong(Song song, const QString &namedPath, const ImportPattern *pattern, ImportResult &result)
{
    const QFileInfo info(namedPath);
    // Line breaks and other control characters in a file name never reach a song's fields.
    const QString baseName = VisibleText::controlsToSpaces(info.completeBaseName());
    const ParsedFileName name = pattern ? parseFileName(baseName, *pattern) : nameWithoutPattern(baseName);
    if (pattern && !name.matched)
        ++result.mismatched;

    // The title can be empty after a split such as "Artist - ", or when the pattern has no title
    // field; the full file name with its suffix then stands in.
    song.title = name.title.isEmpty() ? VisibleText::controlsToSpaces(info.fileName()) : name.title;
    song.artist = name.artist;
    song.songId = name.songId;
    song.category = SongCategory::Karaoke;
    song.source = SongSource::LocalImport;

    if (database->addSong(song)) {
        // Done just after a successful add, so a path listed twice in a run is skipped the second
        // time, while a refused one can be tried again.
        rememberPath(namedPath);
        commits.added(*database, namedPath);
        ++result.imported;
    } else {
        ++notSaved;
        result.problems.append(QStringLiteral("%1: failed to add to the database.").arg(info.fileName()));
    }
}

QMap<QString, QStringList> CdgImporter::scanFolder(const QString &folder)
{
    return walkFolder(folder, nullptr);
}

ParsedFileName CdgImporter::parseFileName(const QString &baseName, const ImportPattern &pattern)
{
    const QString delimiter = pattern.delimiter.isEmpty() ? QStringLiteral("-") : pattern.delimiter;
    const QStringList parts = baseName.split(delimiter, Qt::SkipEmptyParts, Qt::CaseSensitive);
    ParsedFileName out;

    const qsizetype keys = pattern.fieldOrder.size();
    // With fields artist, title, song_id and delimiter "-", "A - B - 12" fills the three with "A",
    // "B" and "12". A key with another name fills nothing but still takes up its part.
    if (keys > 0 && parts.size() == keys) {
        for (qsizetype i = 0; i < keys; ++i) {
            const QString &key = pattern.fieldOrder.at(i);
            if (key == QLatin1String("artist"))
                out.artist = parts.at(i).trimmed();
            else if (key == QLatin1String("title"))
                out.title = parts.at(i).trimmed();
            else if (key == QLatin1String("song_id"))
                out.songId = parts.at(i).trimmed();
        }
        out.matched = true;
        return out;
    }

    // Reached when the counts differ. With two fields, "A - B - C" becomes artist "A" and title "B
    // - C", as the remaining parts are joined again; a single part keeps the whole name. `matched`
    // stays false, which addSong counts.
    if (parts.size() < 2) {
        out.title = baseName.trimmed();
    } else {
        out.artist = parts.first().trimmed();
        out.title = parts.mid(1).join(delimiter).trimmed();
    }
    return out;
}

QString CdgImporter::findAudioFor(const QString &cdgPath)
{
    const QFileInfo info(cdgPath);
    const QString dir = info.path();
    const QString base = info.completeBaseName();
    const QString exact = exactPartner(dir, base);
    return exact.isEmpty() ? partnerIgnoringCase(dir, base, foldedNames(dir)) : exact;
}

QString CdgImporter::audioPartner(const QString &cdgPath)
{
    const QFileInfo info(cdgPath);
    const QString dir = info.path();
    const QString base = info.completeBaseName();
    // A partner the walk met that the library already holds is skipped without a look at the
    // disk. Whatever the walk did not meet as a file (a directory or a link to one, a file made
    // since) and every partner about to be added is still asked of the filesystem, so the
    // answer is the one findAudioFor gives.
    const QString exact = exactPartner(dir, base, [this, &info](const QString &name, const QString &path) {
        return walkedAudioFile(info, name, path) && isKnownPath(path);
    });
    if (!exact.isEmpty())
        return exact;
    // Remembers one directory at a time, so paths grouped by directory cost one listing, while
    // paths that alternate between two are listed again at each change.
    if (dir != listedDir) {
        listedNames = foldedNames(dir);
        listedDir = dir;
    }
    return partnerIgnoringCase(dir, base, listedNames);
}

bool CdgImporter::walkedAudioFile(const QFileInfo &cdgInfo, const QString &name, const QString &path)
{
    // Outside a session nothing is collected, so the answer is false and the caller asks the disk.
    if (walkedAudio.isEmpty())
        return false;
    const QString dir = cdgInfo.path();
    if (walkedDir.isNull() || dir != walkedDir) {
        walkedDir = dir;
        walkedAbsoluteDir = cdgInfo.absolutePath();
    }
    // walkFolder stores absolute paths, so a relative one has to be rebuilt: for "music/Song.mp3"
    // under "/home" the lookup is "/home/music/Song.mp3".
    return walkedAudio.contains(walkedAbsoluteDir == dir ? path : walkedAbsoluteDir + QLatin1Char('/') + name);
}

qint64 CdgImporter::readDurationMs(const QString &path)
{
    const TagLib::FileRef ref(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.audioProperties())
        return 0;
    return ref.audioProperties()->lengthInMilliseconds();
}

bool CdgImporter::isKnownPath(const QString &path) const
{
    if (path.isEmpty())
        return false;
    // While the cache is on, the set alone decides and the database is not asked. It has to be
    // kept in step through rememberPath and settleCommits, or files would be added twice or
    // wrongly skipped.
    if (cacheOn)
        return knownPaths.contains(path);
    return database->findSongByPath(path).has_value() || database->findSongByArchivePath(path).has_value();
}

void CdgImporter::rememberPath(const QString &path)
{
    if (cacheOn && !path.isEmpty())
        knownPaths.insert(path);
}

void CdgImporter::beginKnownPathCache()
{
    // A run inside a session finds the cache on and keeps it, with the paths remembered so far.
    if (cacheOn)
        return;
    knownPaths = database->allKnownSongPaths();
    cacheOn = true;
}

void CdgImporter::endKnownPathCache()
{
    knownPaths.clear();
    cacheOn = false;
}

QString CdgImporter::unreachableProblem(const QString &path, UnreachableFiles::Reason reason, const QString &error)
{
    switch (reason) {
    case UnreachableFiles::Reason::PathTooLong:
        return QStringLiteral("%1: the path is longer than the system allows, so the file can't be read; move it to "
                              "a shorter path to import it.")
            .arg(path);
    case UnreachableFiles::Reason::FolderNotRead:
        return QStringLiteral("%1: this folder can't be read (%2), so nothing in it can be imported.").arg(path, error);
    case UnreachableFiles::Reason::NameNotText:
        break;
    }
    return QStringLiteral("%1: the name of this file, or of a folder on its way, is not valid text (UTF-8), so "
                          "the file can't be read; rename it to import it.")
        .arg(path);
}
