#pragma once

#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "core/LibraryRecords.h"
#include "db/PasswordHash.h"

class QSqlQuery;
class QVariant;

// The program's one gateway to the song library file (SQLite through Qt SQL).
// All work is synchronous on the thread that opened it. Query methods never throw: finders
// answer an optional record, inserts an optional id, updates and deletes false, lists an empty
// list and counts 0 on failure, and failures are logged as "[Database] <method> failed: {}".
class Database : public QObject {
    Q_OBJECT

public:
    explicit Database(QObject *parent = nullptr);
    ~Database() override;

    // Connects, tunes and migrates; true when the library is ready. After a failed migration the
    // connection is closed and unregistered.
    bool open(const QString &path);
    // Safe to call at any time, also when nothing is open.
    void close();
    bool isOpen() const;

    // One transaction around a long run of writes. A failed commit is rolled back and logged, so
    // later writes never join a transaction that can no longer be committed.
    bool beginBulkOperation();
    bool commitBulkOperation();

    // Salted PBKDF2 hashing of singer PINs and the KJ remote password (see db/PasswordHash.h).
    static QString generateSalt() { return PasswordHash::generateSalt(); }
    static QString hashPassword(const QString &secret, const QString &saltHex)
    {
        return PasswordHash::hashPassword(secret, saltHex);
    }
    static bool hashesMatch(const QString &a, const QString &b) { return PasswordHash::hashesMatch(a, b); }

    // Songs. Karaoke lists sort by artist, then title, byte-wise (upper case before lower case).
    // New break music goes to the end of the playlist; karaoke songs have no playlist position.
    std::optional<int> addSong(const Song &song);
    // Leaves the date added and the playlist position alone.
    bool updateSong(const Song &song);
    // The song's queue entries, favourites and requests go with it.
    bool deleteSong(int songId);
    // Every karaoke song; break music stays.
    bool deleteAllSongs();
    QList<Song> allSongs();
    // Every karaoke song, bad ones included, for the library table.
    QList<SongListItem> karaokeSongList();
    // Good karaoke songs whose "artist title" contains every word literally (ASCII case ignored),
    // at most `limit` of them. Only the first maxSearchWords words count.
    QList<SongListItem> searchKaraokeSongs(const QStringList &words, int limit);
    static constexpr int maxSearchWords = 8;
    // The break-music playlist in order.
    QList<Song> breakMusicSongs();
    // Numbers the given songs 0 to n-1 in one transaction; on failure nothing changes.
    bool reorderBreakMusic(const QList<int> &songIds);
    // Every non-empty file path and archive path, both categories.
    QSet<QString> allKnownSongPaths();
    // Exact, case-sensitive matches; an empty argument finds nothing.
    std::optional<Song> findSongById(int songId);
    std::optional<Song> findSongByPath(const QString &filePath);
    std::optional<Song> findSongByArchivePath(const QString &zipPath);
    std::optional<Song> findSongByHash(const QString &fileHash);

    // Song folders. Adding a registered path answers its id and keeps its pattern.
    std::optional<int> addSongFolder(const QString &path, int patternId);
    QList<SongFolder> allSongFolders();
    // The folder's songs stay in the library.
    bool removeSongFolder(int folderId);
    bool updateSongFolderPattern(int folderId, int patternId);
    bool updateSongFolderContinuousMonitoring(int folderId, bool enabled);

    // Naming patterns, saved by name: saving under an existing name overwrites its delimiter and
    // keys and keeps its id.
    QList<ImportPattern> allImportPatterns();
    std::optional<ImportPattern> findImportPatternById(int patternId);
    std::optional<int> saveImportPattern(const ImportPattern &pattern);

    // Background-music folders. Adding a registered path answers its id.
    std::optional<int> addBackgroundMusicFolder(const QString &path);
    QList<BackgroundMusicFolder> allBackgroundMusicFolders();
    // The tracks imported from the folder stay in the playlist.
    bool removeBackgroundMusicFolder(int folderId);

private:
    // Runs the prepared `insert` (which may ignore a duplicate), then `lookup` for the row's id.
    // A failed insert logs "[Database] <insertLine>: {}"; a lookup that fails or finds nothing
    // logs `lookupLine` when one is given.
    std::optional<int> insertOrFind(QSqlQuery &insert, QSqlQuery &lookup, const char *insertLine,
                                    const char *lookupLine = nullptr);
    // Sets `update`'s :position to 0..n-1 for the ids in order, in one transaction that is rolled
    // back at the first failure. `method` names the lines logged.
    bool reorderPositions(const char *method, const QString &update, const QList<int> &ids);
    // The first row of a SELECT * FROM songs with one bound value; nothing is logged.
    std::optional<Song> findSong(const QString &statement, const char *placeholder, const QVariant &value);

    bool runMigrations();
    bool applySchema();

    QSqlDatabase db;
    QString connectionName;
};
