#pragma once

#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "core/LibraryRecords.h"
#include "db/DatabaseQuery.h"
#include "db/PasswordHash.h"
#include "db/SongChangeTracker.h"
#include "db/SongSearchIndex.h"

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

    // The library file's version (PRAGMA user_version) that this program writes and knows.
    static constexpr int libraryVersion = 0;

    // How the last open ended.
    enum class OpenResult {
        Opened,
        // The driver could not open the file, or a migration or the schema failed.
        Failed,
        // Nothing can be written to the file, or to its -wal or -shm file (read-only file or folder).
        ReadOnly,
        // No room is left on the disk (or in the user's quota) that holds the file.
        DiskFull,
        // The library path is a folder.
        NotAFile,
        // The file is no SQLite library, or its pages fail SQLite's check.
        Damaged,
        // Made by a newer version of the program (its version is above libraryVersion).
        TooNew,
    };

    // Connects, checks, tunes and migrates; true when the library is ready. After a failed
    // migration the connection is closed and unregistered. A file that cannot be written, that is
    // damaged, or that a newer version of the program made is not opened either: open answers
    // false and openResult tells why. A damaged or newer file and its -wal stay byte for byte as
    // they were, with the -wal and -shm in place; a file this user may not write is refused
    // before SQLite opens it, so no -wal or -shm is left behind that would block the next open.
    bool open(const QString &path);
    // Safe to call at any time, also when nothing is open.
    void close();
    bool isOpen() const;
    OpenResult openResult() const { return lastOpen; }
    // Whether the last open refused the file because nothing can be written to it.
    bool isReadOnly() const { return lastOpen == OpenResult::ReadOnly; }
    // What the host is told, in plain words with the file's path, when the last open refused the
    // file itself (damaged, made by a newer version, or a folder) or found its disk full; empty
    // otherwise. The advice to keep a copy names the -wal and -shm files that belong with the file.
    QString openProblemText() const;

    // One write transaction (BEGIN IMMEDIATE, so a lock held by another program is waited for up
    // to the busy timeout) around a long run of writes. Nested calls join the outermost one; only
    // its commit ends the operation. A failed commit is rolled back and logged, so later writes
    // never join a transaction that can no longer be committed.
    //
    // Event handlers never write inside it: whenever events are processed during the operation
    // (QCoreApplication::processEvents, a modal dialog), what it has written is committed first,
    // and the handlers' writes are committed on their own. The owner calls
    // continueBulkOperation between two units of work to carry on in a fresh transaction.
    bool beginBulkOperation();
    // Answers false when this commit, or any commit made during the operation, failed.
    bool commitBulkOperation();
    // Begins again after events were processed, and commits and begins again once the open
    // transaction is older than bulkCommitIntervalMs, so a long run is saved as it goes.
    void continueBulkOperation();
    bool inBulkOperation() const { return bulkDepth > 0; }
    // Whether the bulk operation's writes go into a transaction right now (they are committed one
    // by one while none could be begun).
    bool bulkTransactionOpen() const { return bulkOpen; }
    // Bulk commits made and failed since open, and the last failure's text: an owner compares
    // them across a unit of work to learn whether that unit's writes were kept.
    int bulkCommitsDone() const { return bulkCommits; }
    int bulkCommitsFailed() const { return bulkFailures; }
    QString lastBulkCommitError() const { return bulkError; }
    void setBulkCommitIntervalMs(int ms) { bulkCommitIntervalMs = ms; }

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
    // at most `limit` of them. Only the first maxSearchWords words count. Answered from an index
    // in memory that follows every write made through this object's connection, and is read
    // afresh when another connection has changed the file.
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

    // Song folders, stored under their clean absolute path (cleanFolderPath), so one folder added
    // under another spelling is the same folder. Adding a registered path answers its id and
    // keeps its pattern.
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

    // Background-music folders, stored like song folders. Adding a registered path answers its id.
    std::optional<int> addBackgroundMusicFolder(const QString &path);
    QList<BackgroundMusicFolder> allBackgroundMusicFolders();
    // The tracks imported from the folder stay in the playlist.
    bool removeBackgroundMusicFolder(int folderId);

    // Singers. Singer rows are never deleted; names are stored as passed, empty notes as NULL.
    std::optional<int> addRegular(const QString &name, const QString &notes);
    // Regulars by name, ASCII case ignored.
    QList<Singer> allRegulars();
    std::optional<Singer> findSingerById(int singerId);
    bool updateSinger(const Singer &singer);

    // Rotation: the active rows in ascending position. Rotation ids are not singer ids. Leaving
    // the rotation keeps the row (inactive); joining or going to the back takes the largest
    // active position plus 1.
    QList<RotationEntry> activeRotation();
    // A new singer at the back; answers the rotation id.
    std::optional<int> addSingerToRotation(const QString &name, bool regular, const QString &notes);
    std::optional<int> addExistingSingerToRotation(int singerId);
    bool removeFromRotation(int rotationId);
    bool removeAllFromRotation();
    bool sendRotationEntryToBack(int rotationId);
    // Swaps the entry with its neighbour; false when there is no such entry or neighbour.
    bool moveRotationEntry(int rotationId, bool up);
    // Numbers the given rotation rows 0 to n-1 in one transaction; on failure nothing changes.
    bool reorderRotation(const QList<int> &rotationIds);

    // Queues: a singer's rows in position order, unplayed ones the queue and played ones the
    // history. Entries belong to the singer and survive leaving the rotation.
    QList<QueueEntry> singerQueue(int singerId);
    // At the end of the singer's rows, played ones included.
    std::optional<int> addToSingerQueue(int singerId, int songId);
    bool removeFromSingerQueue(int queueId);
    bool markQueueEntryPlayed(int queueId);
    // The first unplayed entry.
    std::optional<QueueEntry> nextQueueEntry(int singerId);
    // One step within the queue, or within the history; never across the two.
    bool moveQueueEntry(int queueId, bool up);
    bool moveHistoryEntry(int queueId, bool up);
    // Numbers the given queue rows 0 to n-1 in one transaction; on failure nothing changes.
    bool reorderSingerQueue(const QList<int> &queueIds);
    // Unplayed entries, in order, of every singer with an active rotation row.
    QHash<int, QList<QueueEntry>> unplayedQueuesForActiveRotation();

    // Requests wait here for the host; accepting or declining one deletes it.
    std::optional<int> addRequest(const QString &singerName, int songId, int keyChange);
    // Oldest first.
    QList<SongRequest> pendingRequests();
    bool resolveRequest(int requestId);
    // Queues the request's song for `existingSingerId`, or (when it is negative) for a new singer
    // added to the rotation under the requested name, and deletes the request: all or nothing, in
    // a transaction of its own. An existing singer must still be in the rotation, else nothing
    // changes and the answer is SingerNotInRotation. Must not be called inside a bulk operation.
    AcceptRequestResult acceptRequest(int requestId, int existingSingerId);

    // Singer accounts. E-mail addresses are trimmed and compared ignoring ASCII case; display
    // names are trimmed; PINs are hashed exactly as given and never stored.
    bool accountEmailExists(const QString &email);
    bool accountDisplayNameExists(const QString &name);
    // No value when the address or the display name is taken.
    std::optional<int> createAccount(const QString &email, const QString &displayName, const QString &pin);
    // The account with its sign-in time set to now, or no value.
    std::optional<SingerAccount> verifyAccountLogin(const QString &email, const QString &pin);
    std::optional<SingerAccount> findAccountById(int accountId);
    // By display name, ASCII case ignored.
    QList<SingerAccount> allAccounts();
    bool resetAccountPassword(int accountId, const QString &pin);
    bool setAccountMuted(int accountId, bool muted);
    // The account's favourites and chat go with it.
    bool deleteAccount(int accountId);

    // Favourites. Saving a saved song again answers the existing id.
    std::optional<int> addFavorite(int accountId, int songId);
    // Removes only the account's own favourite; true whenever the statement ran.
    bool removeFavorite(int favoriteId, int accountId);
    // By artist, then title, ASCII case ignored.
    QList<Favorite> favoritesForAccount(int accountId);
    QList<int> favoriteSongIdsForAccount(int accountId);

    // Chat: one thread per account in the order written. Texts are trimmed and cut between
    // characters to maxChatMessageLength; texts that show nothing once cut and messages from
    // muted accounts are refused, the host's messages are not.
    std::optional<int> sendChatMessage(int accountId, const QString &text, bool fromKj);
    static constexpr int maxChatMessageLength = 1000;
    // The singer's view: hidden messages left out.
    QList<ChatMessage> chatThreadForAccount(int accountId);
    // The host's view: every message of every account, hidden ones included, oldest first.
    QList<ChatMessage> chatMessagesWithNames();
    bool deleteChatThread(int accountId);
    // Accounts whose newest visible message is the singer's.
    int unansweredChatThreadCount();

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
    // The largest active rotation position plus 1, or no value (logged under `method`).
    std::optional<int> nextRotationPosition(const char *method);
    std::optional<int> insertRotationRow(int singerId, int position, const char *method);
    bool moveQueueRow(int queueId, bool up, bool history);

    bool runMigrations();
    // Gives the existing break music playlist positions in the order it was added.
    bool numberBreakMusic();
    bool applySchema();
    // Reads the file's version, then its pages, before anything is written to it; false, with
    // lastOpen set, when it is newer than this program or damaged.
    bool checkLibraryFile(const QString &path);
    // Whether closing the connection moves the write-ahead log into the file (SQLite's default).
    void setCheckpointOnClose(bool on);
    // Opened when a write transaction can be started (it is rolled back at once); else ReadOnly or
    // DiskFull, with the reason.
    OpenResult probeWritable(QString *error);
    // Whether SQLite holds a transaction open on the connection.
    bool transactionActive() const;
    // Commits the open bulk transaction (rolling back what a failed commit left open).
    bool commitBulkTransaction();
    bool beginBulkTransaction();
    void onEventsAboutToBeProcessed();

    // The singers' search as one LIKE statement over the table, for words the index cannot take.
    QList<SongListItem> searchKaraokeSongsByStatement(const QStringList &words, int limit);
    // Brings the search index up to date with the table; false when it could not be read.
    bool refreshSearchIndex();
    bool rebuildSearchIndex();
    // PRAGMA data_version: changes when another connection commits; -1 when it cannot be read.
    qint64 dataVersion();
    void startSearchIndex();
    void stopSearchIndex();

    QSqlDatabase db;
    QString connectionName;
    OpenResult lastOpen = OpenResult::Failed;
    QString openedPath;
    // The -wal and -shm files that were beside the file when it was opened.
    QStringList companionFiles;
    // Depth of nested bulk operations; 0 outside one.
    int bulkDepth = 0;
    // Whether the bulk operation has a transaction open right now (it has none after events
    // were processed until continueBulkOperation).
    bool bulkOpen = false;
    int bulkCommits = 0;
    int bulkFailures = 0;
    int bulkFailuresAtBegin = 0;
    QString bulkError;
    int bulkCommitIntervalMs = 250;
    QElapsedTimer bulkClock;
    QMetaObject::Connection bulkAwakeHook;
    QMetaObject::Connection bulkBlockHook;
    // The song insert, prepared once per connection: importers add songs by the hundred thousand.
    std::unique_ptr<QSqlQuery> songInsert;
    // The reads every phone request makes, prepared once per connection.
    DatabaseQuery::StatementCache statements;
    SongSearchIndex searchIndex;
    SongChangeTracker songChanges;
    bool searchIndexReady = false;
    // PRAGMA data_version when the index was last brought up to date.
    qint64 searchIndexDataVersion = -1;

    // The last answer of a read that phones repeat, kept while nothing was written since.
    template <typename Value> struct KeptRead {
        quint64 writeCount = 0;
        qint64 dataVersion = -1;
        bool valid = false;
        Value value;
    };
    // True (with `kept.value` current) when nothing was written since `kept` was taken.
    template <typename Value> bool keptReadCurrent(const KeptRead<Value> &kept);
    template <typename Value> void keepRead(KeptRead<Value> &kept, const Value &value);
    KeptRead<QList<RotationEntry>> keptRotation;
    KeptRead<QHash<int, QList<QueueEntry>>> keptQueues;
};
