#pragma once

#include <functional>

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/LibraryRecords.h"
#include "library/BulkCommitLedger.h"
#include "library/ImportResult.h"
#include "platform/UnreachableFiles.h"

class Database;
class QFileInfo;

// Artist, title and song id read from a file name.
struct ParsedFileName {
    QString artist;
    QString title;
    QString songId;
    // The name split into exactly as many parts as the pattern has fields.
    bool matched = false;
};

// Turns karaoke files on disk (.cdg + audio pairs, zip packs, .mp4 videos) into library songs.
// Made on the stack for one import or one folder scan. Each run is one bulk operation, saved as
// it goes (see Database::beginBulkOperation): whenever the callback processes events, what was
// added is committed first, so the request server's handlers write outside the import. Files
// already in the library are skipped, and what was added before a stop stays added. Songs that a
// failed commit lost are not counted as imported, and one problem line says why.
class CdgImporter {
public:
    // Called with each file's name just before that file is handled; answering false stops the
    // run at once, leaving that file and every later one alone.
    using FileCallback = std::function<bool(const QString &fileName)>;

    explicit CdgImporter(Database *database);

    // Keeps the library's known paths in memory across every run made while it lives, so a scan
    // of many directories reads them once instead of once per directory. Files imported during
    // the scan are remembered at once. The runs share one bulk operation, committed on a time
    // budget and whenever events are processed rather than once per directory; the runs made
    // during a session add to one result, which finish settles.
    class ScanSession {
    public:
        explicit ScanSession(CdgImporter &importer);
        // Calls finish with a result nobody reads when finish was not called.
        ~ScanSession();
        ScanSession(const ScanSession &) = delete;
        ScanSession &operator=(const ScanSession &) = delete;

        // Lists a folder as CdgImporter::scanFolder does, and adds, under the deepest directory
        // on its way that the program can reach, every karaoke file it cannot reach and every
        // folder it could not read (see UnreachableFiles); the session's runs give each of those
        // a problem line. Each is listed as its shown path followed by U+0000 and the hex of its
        // real bytes, which no real path spells, so a file whose name shows alike (a name that
        // holds U+FFFD) is never taken for it. Keeps until
        // the outermost session ends the names of the audio files the walk met in each
        // directory. A .cdg of such a directory whose partner the walk met and the library
        // already holds then needs no question to the filesystem; any other partner is still
        // looked up on disk, so the partner found is the one findAudioFor finds.
        QMap<QString, QStringList> scanFolder(const QString &folder);

        // Commits the last of the session's songs; songs a failed commit lost are taken off
        // `result`'s imported count with a problem line. Only the outermost session commits.
        void finish(ImportResult &result);

    private:
        CdgImporter &importer;
        bool outermost = false;
        bool inTransaction = false;
    };

    // The files a host picked, named by "artist - title"; anything that is no karaoke file, or
    // whose path is longer than the system allows, gets a problem line. Control characters in
    // names become spaces.
    ImportResult importFiles(const QStringList &paths, const FileCallback &onFile = {});
    // One directory of a song-folder scan, named by the folder's pattern, added to `result`;
    // files that are no karaoke files are passed over in silence.
    void importFolderFiles(const QStringList &paths, const ImportPattern &pattern, ImportResult &result,
                           const FileCallback &onFile = {});

    // The songs this importer added that the library did not keep, over every run made while it
    // lives: refused one by one, or taken along by a failed commit.
    int songsNotSaved() const { return notSaved; }

    // The karaoke files under a folder, keyed by the absolute path of their directory. The folder
    // is walked under its clean absolute path (cleanFolderPath), so every spelling of one folder
    // yields the same file paths.
    static QMap<QString, QStringList> scanFolder(const QString &folder);
    static ParsedFileName parseFileName(const QString &baseName, const ImportPattern &pattern);
    // The audio file beside a .cdg with the same name, or an empty string; only a regular file
    // (or a link to one) counts. Suffixes are tried
    // as "mp3", "wav", "ogg", "m4a", "flac"; when none is spelled exactly so, the same name is
    // looked for ignoring case.
    static QString findAudioFor(const QString &cdgPath);
    // The problem line of a file an import passes over because the program cannot reach it, or
    // of a folder the walk could not read (`error` says why).
    static QString unreachableProblem(const QString &path, UnreachableFiles::Reason reason,
                                      const QString &error = {});
    // The length of a media file from its tags, or 0 when it cannot be read.
    static qint64 readDurationMs(const QString &path);

private:
    void run(const QStringList &paths, const ImportPattern *pattern, ImportResult &result,
             const FileCallback &onFile);
    void importZip(const QString &zipPath, const ImportPattern *pattern, ImportResult &result);
    void importSingleCdg(const QString &cdgPath, const ImportPattern *pattern, ImportResult &result);
    void addCdgSong(const QString &audioPath, const QString &cdgPath, const ImportPattern *pattern,
                    ImportResult &result);
    void addVideoSong(const QString &videoPath, const ImportPattern *pattern, ImportResult &result);
    void addZipSong(const QString &zipPath, qint64 durationMs, const ImportPattern *pattern, ImportResult &result);
    // Names the song after `namedPath`'s base name and stores it; `song` carries the kind's fields.
    void addSong(Song song, const QString &namedPath, const ImportPattern *pattern, ImportResult &result);

    // Takes the songs that a failed bulk commit lost off `result` and out of the known paths.
    void settleCommits(ImportResult &result);

    bool isKnownPath(const QString &path) const;
    void rememberPath(const QString &path);
    void beginKnownPathCache();
    void endKnownPathCache();

    // findAudioFor, with one listing per directory for the case-blind fallback during a run.
    QString audioPartner(const QString &cdgPath);

    // Whether a session's folder walk met the file `name` (at `path`) beside the .cdg.
    bool walkedAudioFile(const QFileInfo &cdgInfo, const QString &name, const QString &path);

    Database *database = nullptr;
    QSet<QString> knownPaths;
    bool cacheOn = false;
    bool cacheHeld = false;
    QString listedDir;
    QHash<QString, QString> listedNames;
    // The karaoke files the session's folder walks met but cannot reach, and the folders they
    // could not read, by the spelling listed.
    QHash<QString, UnreachableFiles::File> unreachable;
    // The absolute paths of the audio files met by the session's folder walks.
    QSet<QString> walkedAudio;
    // The last .cdg directory looked up, as spelled in the paths handed in, and its absolute path.
    QString walkedDir;
    QString walkedAbsoluteDir;
    // The paths added since the last bulk commit the importer saw succeed.
    BulkCommitLedger commits;
    int notSaved = 0;
};
