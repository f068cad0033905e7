/*
 * Opens library files that are new, old, damaged, too new or read-only, and checks what Database
 * makes of them, how exactly it stores text and what remains when a commit fails. A test usually
 * prepares a file through SqlFixture, opens it with Database, then compares results, captured log
 * lines and rows read over a separate connection. Blocks inside the tests matter: they end a
 * Database or a fixture, and with it its connection, before the next step looks at the file.
 * Statements that must run inside Database's own transaction go through programConnection(), which
 * needs exactly one open Database.
 */
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "db/Database.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using TestSupport::SqlFixture;

namespace {

// Kept in name order, because the comparisons with tableNames() also compare the order.
const QStringList elevenTables = {
    "background_music_folders", "chat_messages", "favorites", "import_patterns", "requests", "rotation",
    "singer_accounts", "singer_queue", "singers", "song_folders", "songs",
};

// Gives only a path. The file appears when something first opens it, so a test can put an old
// table, a directory or random bytes there beforehand.
QString newDbPath()
{
    return TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
}

// Reads Qt's process-wide list of connections. An empty answer after a Database has gone shows
// that its connection was removed from that list and not merely closed.
QStringList programConnections()
{
    QStringList out;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("tunemill_")))
            out.append(name);
    }
    return out;
}

// The Database's own connection, for statements a test must run inside its transaction.
QSqlDatabase programConnection()
{
    const QStringList names = programConnections();
    // With no connection or several, the result is an invalid QSqlDatabase, so queries on it fail
    // instead of running on the wrong library. The false keeps database() from opening a
    // connection that is closed.
    return names.size() == 1 ? QSqlDatabase::database(names.first(), false) : QSqlDatabase();
}

// The old songs table, before the later columns were added.
const char *oldSongsTable =
    "CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, artist TEXT NOT NULL "
    "DEFAULT '', song_id TEXT, media_type TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'karaoke', "
    "duration_ms INTEGER NOT NULL DEFAULT 0, file_path TEXT NOT NULL, cdg_path TEXT, archive_path TEXT, "
    "source TEXT NOT NULL DEFAULT 'local_import', source_url TEXT, file_hash TEXT, date_added INTEGER "
    "NOT NULL DEFAULT 0, play_count INTEGER NOT NULL DEFAULT 0, is_best_version INTEGER NOT NULL "
    "DEFAULT 0, needs_zip_extraction INTEGER NOT NULL DEFAULT 0)";

// Opens `path` in a child process running as nobody (root writes to read-only files regardless)
// and answers its exit code: 0 refused as read-only, 1 opened, 2 refused for another reason.
int openAsNobody(const QString &path)
{
    // The child is a copy of the process, so it can give up root for good while the test itself
    // keeps it.
    const pid_t child = fork();
    if (child == 0) {
        // The group has to change first: once setuid has dropped root, setgid is no longer
        // allowed. Exit code 3 tells the caller that the switch failed and nothing was opened.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        Database db;
        const bool opened = db.open(path);
        // _exit leaves out the exit handlers and buffered output inherited from the parent, which
        // would otherwise run or be written twice.
        _exit(opened ? 1 : db.isReadOnly() ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Exit codes lie between 0 and 255, so -1 for a child killed by a signal can't be mistaken for
    // one of them.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The first open of a missing file has to create all tables and indexes and leave no trace of
    // a migration. The inner block ends the Database, so the later checks see the file as it stays
    // on disk.
    void freshOpenCreatesSchema()
    {
        const QString path = newDbPath();
        LogCapture log;
        {
            Database db;
            QVERIFY(db.open(path));
            QVERIFY(db.isOpen());
            // The query is declared after db and therefore destroyed before it; Qt warns when a
            // connection is removed while a query still uses it.
            QSqlQuery q(programConnection());
            QVERIFY(q.exec("PRAGMA journal_mode") && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
            // SQLite keeps this setting per connection and not in the file, so only the Database's
            // own connection can answer for it.
            QVERIFY(q.exec("PRAGMA foreign_keys") && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QVERIFY(log.contains(spdlog::level::info, "[Database] Journal mode: wal"));
        QVERIFY(log.contains(spdlog::level::info, "[Database] Opened " + path));
        QCOMPARE(log.count("Migrated"), 0);

        SqlFixture sql(path);
        QCOMPARE(sql.tableNames(), elevenTables);
        // Indexes that SQLite makes by itself for UNIQUE columns are named sqlite_autoindex_...,
        // so the pattern leaves them out of the 8.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%'").toInt(), 8);
        QVERIFY(programConnections().isEmpty());
    }

    void reopenRunsNoMigration()
    {
        const QString path = newDbPath();
        {
            Database db;
            QVERIFY(db.open(path));
        }
        // The unnamed fixture lives only to the end of this statement, so its connection is gone
        // before the Database opens the file.
        SqlFixture(path).exec("INSERT INTO singers (name) VALUES ('Ann')");
        LogCapture log;
        Database db;
        QVERIFY(db.open(path));
        QCOMPARE(log.count("Migrated"), 0);
        // Also catches a step that is tried again on an up-to-date file and refused.
        QCOMPARE(log.count("failed"), 0);
        db.close();
        SqlFixture sql(path);
        QCOMPARE(sql.scalar("SELECT name FROM singers").toString(), QStringLiteral("Ann"));
        QCOMPARE(sql.tableNames(), elevenTables);
    }

    // Builds a file with the old shape of several tables, opens it once and checks both the log
    // and the data. Tables missing from the old file, such as singers, are expected to be created
    // by the same open.
    void migratesOldSongsTable()
    {
        const QString path = newDbPath();
        {
            SqlFixture sql(path);
            QVERIFY(sql.exec({
                oldSongsTable,
                // Added out of order: numbering follows date added, then id.
                "INSERT INTO songs (id, title, media_type, category, file_path, date_added) VALUES "
                "(1, 'late', 'video', 'break_music', '/m/late.mp3', 300), "
                "(2, 'karaoke', 'cdg', 'karaoke', '/k/a.mp3', 100), "
                "(3, 'tie b', 'video', 'break_music', '/m/b.mp3', 200), "
                "(4, 'early', 'video', 'break_music', '/m/early.mp3', 50), "
                "(5, 'tie a', 'video', 'break_music', '/m/a.mp3', 200)",
                "CREATE TABLE requests (id INTEGER PRIMARY KEY, singer TEXT)",
                "INSERT INTO requests (singer) VALUES ('old')",
                "CREATE TABLE singer_accounts (id INTEGER PRIMARY KEY, login TEXT)",
                "CREATE TABLE import_patterns (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                "delimiter TEXT NOT NULL DEFAULT '-', field_order TEXT NOT NULL, created_at INTEGER)",
                "INSERT INTO import_patterns (name, field_order) VALUES ('p', 'artist,title')",
                "CREATE TABLE song_folders (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
                "pattern_id INTEGER NOT NULL REFERENCES import_patterns(id), added_at INTEGER)",
                "INSERT INTO song_folders (path, pattern_id) VALUES ('/songs', 1)",
            }));
        }

        // Capturing starts after the fixture is done, so the lines come from this open alone.
        LogCapture log;
        Database db;
        QVERIFY(db.open(path));
        db.close();

        const QStringList expected = {
            "[Database] Migrated: added is_bad column to songs table",
            "[Database] Migrated: added break_music_position column to songs table",
            "[Database] Migrated: reshaped requests table (dropped old unused version)",
            "[Database] Migrated: reshaped singer_accounts table (dropped old unused version)",
            "[Database] Migrated: added continuous_monitoring column to song_folders table",
        };
        QStringList migrated;
        for (const QString &line : log.texts()) {
            if (line.contains("Migrated"))
                migrated.append(line);
        }
        // Comparing whole lists catches a missing step, an extra one and a changed order alike.
        QCOMPARE(migrated, expected);

        SqlFixture sql(path);
        QCOMPARE(sql.tableNames(), elevenTables);
        // By date the break music runs id 4 (50), ids 3 and 5 (both 200), id 1 (300), which gives
        // positions 0, 1, 2, 3. The rows here come back ordered by id, so the list index is the id
        // minus one.
        QList<QVariantList> positions = sql.rows("SELECT id, break_music_position FROM songs ORDER BY id");
        QCOMPARE(positions.size(), 5);
        QCOMPARE(positions[0][1].toInt(), 3); // late
        QVERIFY(positions[1][1].isNull());    // karaoke keeps NULL
        QCOMPARE(positions[2][1].toInt(), 1); // tie b (id 3)
        QCOMPARE(positions[3][1].toInt(), 0); // early
        QCOMPARE(positions[4][1].toInt(), 2); // tie a (id 5)
        // The old request is lost on purpose: the table is dropped and made anew, and its five
        // columns, where the old one had two, show the new shape.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM requests").toInt(), 0);
        QVERIFY(sql.rows("PRAGMA table_info(requests)").size() == 5);
        // Rows that existed before the migration take 0 in the added columns.
        QCOMPARE(sql.scalar("SELECT continuous_monitoring FROM song_folders").toInt(), 0);
        QCOMPARE(sql.scalar("SELECT is_bad FROM songs WHERE id = 2").toInt(), 0);

        // A second open finds nothing left to do.
        LogCapture again;
        Database second;
        QVERIFY(second.open(path));
        QCOMPARE(again.count("Migrated"), 0);
    }

    // A numbering cut short (here by a failing update, as a kill would cut it) leaves no column
    // behind, so the next open numbers every track.
    void breakMusicNumberingIsAllOrNothing()
    {
        const QString path = newDbPath();
        {
            SqlFixture sql(path);
            // By date the tracks rank a, b, c. The trigger refuses the update of the one in the
            // middle, so the numbering can't finish.
            QVERIFY(sql.exec({
                oldSongsTable,
                "INSERT INTO songs (id, title, media_type, category, file_path, date_added) VALUES "
                "(1, 'a', 'video', 'break_music', '/m/a.mp3', 10), (2, 'b', 'video', 'break_music', '/m/b.mp3', 20), "
                "(3, 'c', 'video', 'break_music', '/m/c.mp3', 30)",
                "CREATE TRIGGER cut BEFORE UPDATE ON songs WHEN NEW.id = 2 BEGIN SELECT RAISE(ABORT, 'cut short'); END",
            }));
        }
        {
            LogCapture log;
            Database db;
            QVERIFY(!db.open(path));
            QVERIFY(log.contains(spdlog::level::err, "[Database] Failed to number break music: cut short"));
        }
        {
            SqlFixture sql(path);
            // SQLite rolls back ALTER TABLE like any other change, so the new column and its
            // numbers can disappear together. A column left behind would look like a finished
            // migration to the next open.
            QList<QVariantList> columns = sql.rows("SELECT name FROM pragma_table_info('songs') "
                                                   "WHERE name = 'break_music_position'");
            QVERIFY(columns.isEmpty());
            // The trigger is part of the file, so it would stop the next open in the same way.
            QVERIFY(sql.exec("DROP TRIGGER cut"));
        }
        Database db;
        QVERIFY(db.open(path));
        QStringList order;
        for (const Song &song : db.breakMusicSongs())
            order.append(song.title);
        QCOMPARE(order, (QStringList{"a", "b", "c"}));
        SqlFixture sql(path);
        // The titles alone could come out in the right order by chance; no NULL among the three
        // rows shows that each one was numbered.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM songs WHERE break_music_position IS NULL").toInt(), 0);
    }

    // A file nothing can be written to is refused at open, not found out one write at a time.
    void readOnlyLibraryIsRefused()
    {
        const QString folder = TestSupport::freshFolder(QStringLiteral("readonly"));
        const QString path = folder + QStringLiteral("/tunemill.db");
        {
            // This first open creates the whole schema and a row, so the later refusal can only
            // come from the permissions and not from an incomplete file.
            Database db;
            QVERIFY(db.open(path));
            QVERIFY(!db.isReadOnly());
            QVERIFY(db.addRegular(QStringLiteral("Ann"), QString()));
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Permission bits don't hold root back, so under root the refusal has to be seen from a
        // child without its rights. Any other user can check it directly, together with the log.
        if (geteuid() == 0) {
            // The folder stays writable, so only the file itself is read-only.
            QVERIFY(QFile::setPermissions(folder, QFile::Permissions(0x7777)));
            // The child must be able to walk down to the file. For /tmp/a/b/readonly the loop
            // opens /tmp/a/b and /tmp/a to others and stops at /tmp; where the temp folder isn't a
            // parent, it ends when cdUp() fails at the root.
            for (QDir up(folder); up.cdUp() && up.absolutePath() != QDir::tempPath();) {
                const QString dir = up.absolutePath();
                QVERIFY(QFile::setPermissions(dir, QFile::permissions(dir) | QFile::ExeOther | QFile::ReadOther));
            }
            QCOMPARE(openAsNobody(path), 0);
        } else {
            LogCapture log;
            Database db;
            QVERIFY(!db.open(path));
            // isReadOnly() is what tells this refusal from the other reasons an open can fail, so
            // it has to hold although the Database is closed.
            QVERIFY(db.isReadOnly());
            QVERIFY(!db.isOpen());
            QVERIFY(log.contains(spdlog::level::err, "can't be written (read-only file or folder)"));
            QCOMPARE(log.count("[Database] Opened"), 0);
        }
        // With write permission back the same file opens, which shows that the refusal left it
        // usable.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        Database db;
        QVERIFY(db.open(path));
        QVERIFY(!db.isReadOnly());
    }

    // A damaged file, or one a newer version made, stays closed, untouched, with its own result
    // and a plain explanation for the host.
    void libraryFileIsLeftAlone_data()
    {
        // `kind` picks the harm done to the file, `line` is part of the log line, and `told` is
        // part of the text for the host.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Database::OpenResult>("result");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("told");
        const QString damaged = QStringLiteral("is damaged and was not opened");
        const QString newer = QStringLiteral("was made by a newer version of Tunemill");
        QTest::newRow("random bytes") << "random" << Database::OpenResult::Damaged << damaged << "is damaged";
        QTest::newRow("cut in half") << "truncated" << Database::OpenResult::Damaged << damaged << "is damaged";
        QTest::newRow("damaged page") << "page" << Database::OpenResult::Damaged << damaged << "is damaged";
        QTest::newRow("newer version") << "newer" << Database::OpenResult::TooNew << newer << newer;
    }
    // Makes the file, changes it as the row says, keeps its bytes, and then checks that a refused
    // open reports the right reason and changes none of them.
    void libraryFileIsLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(Database::OpenResult, result);
        QFETCH(QString, line);
        QFETCH(QString, told);
        const QString path = newDbPath();
        if (kind == "random") {
            // The fixed seed gives the same bytes on every run, so a failure can be repeated.
            QRandomGenerator random(27);
            QByteArray bytes(20000, Qt::Uninitialized);
            for (char &c : bytes)
                c = char(random.bounded(256));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        } else {
            {
                Database db;
                QVERIFY(db.open(path));
                // One transaction around the 3000 songs saves a commit for each of them.
                QVERIFY(db.beginBulkOperation());
                for (int i = 0; i < 3000; ++i) {
                    Song song;
                    song.title = QStringLiteral("Title %1").arg(i);
                    song.filePath = QStringLiteral("/k/%1.mp4").arg(i);
                    QVERIFY(db.addSong(song));
                }
                QVERIFY(db.commitBulkOperation());
                // Ids in the new songs table start at 1, so 1 + i names songs 1 to 30, which all
                // exist.
                for (int i = 0; i < 30; ++i)
                    QVERIFY(db.addRequest(QStringLiteral("Singer %1").arg(i), 1 + i, 0));
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The Database is gone by now. Closing the last connection folds SQLite's write-ahead
            // log into the main file, so this size covers the rows just added.
            const qint64 size = file.size();
            // More than 163840 bytes puts the middle of the file far from its first page, which
            // holds the SQLite header; harm there would test something else.
            QVERIFY(size > 40 * 4096);
            if (kind == "truncated") {
                QVERIFY(file.resize(size / 2));
            } else if (kind == "page") {
                // A page of the songs table in the middle of the file, overwritten.
                QVERIFY(file.seek(size / 2 / 4096 * 4096));
                // The seek rounds down to the start of a page by integer division: for 200704
                // bytes, half is 100352, which holds 24 whole pages, so the write starts at 98304
                // and covers exactly one page.
                QVERIFY(file.write(QByteArray(4096, char(0xa5))) == 4096);
            }
            // Closing flushes what was written, and it has to happen before SQLite opens the same
            // file below.
            file.close();
            if (kind == "newer") {
                // The next version reshaped the requests table.
                SqlFixture sql(path);
                QVERIFY(sql.exec("ALTER TABLE requests RENAME COLUMN requested_singer_name TO singer"));
                // One above the version this program knows is the smallest number that has to be
                // refused.
                QVERIFY(sql.exec(QStringLiteral("PRAGMA user_version = %1").arg(Database::libraryVersion + 1)));
            }
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Taken once the file is in its final state and no connection is open, so any later
        // difference comes from the Database.
        const QByteArray before = file.readAll();
        file.close();

        LogCapture log;
        {
            Database db;
            QVERIFY(!db.open(path));
            QVERIFY(!db.isOpen());
            QCOMPARE(db.openResult(), result);
            // The refusal must not pass for a permission problem, which would send the host
            // looking in the wrong place.
            QVERIFY(!db.isReadOnly());
            QVERIFY(db.openProblemText().contains(told));
            QVERIFY(db.openProblemText().contains(QDir::toNativeSeparators(path)));
            if (result == Database::OpenResult::Damaged)
                QVERIFY(db.openProblemText().contains("keep a copy"));
        }
        QVERIFY(log.contains(spdlog::level::err, line));
        // Without a level, contains() looks for the text in lines of every level.
        QVERIFY(!log.contains("read-only"));
        QCOMPARE(log.count("[Database] Migrated"), 0);
        QCOMPARE(log.count("[Database] Opened"), 0);
        // The failed open must not leave its connection registered after the Database is gone.
        QVERIFY(programConnections().isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == before);
        // In an old file a requests table of another shape is dropped and made again. All 30 rows
        // still being there shows that the version was respected before any such step.
        if (kind == "newer") {
            SqlFixture sql(path);
            QCOMPARE(sql.scalar("SELECT COUNT(*) FROM requests").toInt(), 30);
        }
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
        // These two fail while the file is being opened; the two after them open well and fail
        // later, at an SQL statement.
        QTest::newRow("directory in the way") << "directory" << "[Database] Failed to open ";
        QTest::newRow("folder missing") << "missing-folder" << "[Database] Failed to open ";
        QTest::newRow("schema statement") << "schema" << "[Database] Schema statement failed: ";
        QTest::newRow("migration") << "migration" << "[Database] Failed to add song_id column: ";
    }
    void openFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QString path = newDbPath();
        if (kind == "directory") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "missing-folder") {
            // SQLite creates a missing file but no missing folders.
            path = TestSupport::testHome() + "/no/such/folder/tunemill.db";
        } else if (kind == "schema") {
            // The rotation index names a column this old table lacks.
            SqlFixture(path).exec("CREATE TABLE rotation (id INTEGER PRIMARY KEY, name TEXT)");
        } else if (kind == "migration") {
            // Column names differ only in case: the check misses it, SQLite refuses the duplicate.
            SqlFixture(path).exec("CREATE TABLE songs (id INTEGER PRIMARY KEY, title TEXT, SONG_ID TEXT)");
        }

        LogCapture log;
        {
            Database db;
            QVERIFY(!db.open(path));
            QVERIFY(!db.isOpen());
            QVERIFY(log.contains(spdlog::level::err, line));
            // The Database is still in scope here, so an empty list shows that the failed open
            // cleaned up by itself and didn't leave it to the destructor.
            if (kind == "schema" || kind == "migration") {
                QVERIFY(log.contains(spdlog::level::err, "[Database] Failed to apply schema to " + path));
                QVERIFY(programConnections().isEmpty());
            }
            // SQLite's complaint alone doesn't say which of the many schema statements failed; the
            // index name in the log does.
            if (kind == "schema")
                QVERIFY(log.contains("idx_rotation_singer"));
        }
        QCOMPARE(log.count("[Database] Opened"), 0);
        QVERIFY(programConnections().isEmpty());
    }

    // Text is stored exactly as given, whatever its first character (SQLite takes a leading
    // U+FEFF or U+FFFE bound as UTF-16 for a byte-order mark).
    void textIsStoredExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readsBack"); // SQLite reads the noncharacter U+FFFE as U+FFFD
        QTest::newRow("leading U+FEFF") << QStringLiteral("\uFEFFZed") << true;
        // If the mark were dropped here, the text would come back empty.
        QTest::newRow("only U+FEFF") << QStringLiteral("\uFEFF") << true;
        QTest::newRow("two U+FEFF") << QStringLiteral("\uFEFF\uFEFFZed") << true;
        QTest::newRow("leading U+FFFE") << QStringLiteral("\uFFFEZed") << false;
        QTest::newRow("U+FEFF inside") << QStringLiteral("Z\uFEFFed\uFEFF") << true;
        QTest::newRow("plain") << QStringLiteral("Zed") << true;
    }
    // Puts one text into each text field of a song, a singer and a request, then reads it back
    // twice: through Database, and as raw bytes over the second connection.
    void textIsStoredExactly()
    {
        QFETCH(QString, text);
        QFETCH(bool, readsBack);
        const QString path = newDbPath();
        Database db;
        QVERIFY(db.open(path));
        Song song;
        song.title = text;
        song.artist = text;
        song.songId = text;
        song.filePath = text;
        song.cdgPath = text;
        song.sourceUrl = text;
        song.fileHash = text;
        const std::optional<int> songId = db.addSong(song);
        QVERIFY(songId);
        const std::optional<int> singerId = db.addRegular(text, text);
        QVERIFY(singerId);
        QVERIFY(db.addRequest(text, *songId, 0));

        const std::optional<Song> read = db.findSongById(*songId);
        QVERIFY(read);
        // For U+FFFE the comparison through Database is left out, since reading changes the
        // character; the check of the stored bytes below still covers that row.
        if (readsBack) {
            for (const QString &field : {read->title, read->artist, read->songId, read->filePath, read->cdgPath,
                                         read->sourceUrl, read->fileHash})
                QCOMPARE(field, text);
            QCOMPARE(db.findSingerById(*singerId)->name, text);
            QCOMPARE(db.findSingerById(*singerId)->notes, text);
            QCOMPARE(db.pendingRequests().value(0).requestedSingerName, text);
        }
        // The bytes in the file, read by SQLite itself.
        const QByteArray utf8 = text.toUtf8().toHex().toUpper();
        SqlFixture sql(path);
        QCOMPARE(sql.scalar("SELECT hex(title) || hex(file_path) FROM songs").toByteArray(), utf8 + utf8);
        QCOMPARE(sql.scalar("SELECT hex(name) || hex(notes) FROM singers").toByteArray(), utf8 + utf8);
        QCOMPARE(sql.scalar("SELECT hex(requested_singer_name) FROM requests").toByteArray(), utf8);
    }

    // close() has to be harmless on a Database that was never opened and when it is called a
    // second time.
    void closeIsHarmless()
    {
        Database never;
        never.close();
        never.close();
        QVERIFY(!never.isOpen());
        Database db;
        QVERIFY(db.open(newDbPath()));
        db.close();
        db.close();
        QVERIFY(!db.isOpen());
    }

    // A commit that fails must not leave the transaction open, or later writes would silently join
    // it and be lost with it.
    void failedCommitLeavesNoTransaction()
    {
        const QString path = newDbPath();
        Database db;
        QVERIFY(db.open(path));
        QSqlDatabase conn = programConnection();
        {
            QSqlQuery q(conn);
            // A deferred foreign key is checked at commit, so the commit itself fails.
            QVERIFY(q.exec("CREATE TABLE probe (id INTEGER PRIMARY KEY, singer_id INTEGER REFERENCES singers(id) "
                           "DEFERRABLE INITIALLY DEFERRED)"));
        }
        QVERIFY(db.beginBulkOperation());
        {
            QSqlQuery q(conn);
            // No singer has id 999, yet the insert succeeds, because the reference is looked at
            // only at the commit.
            QVERIFY(q.exec("INSERT INTO probe (singer_id) VALUES (999)"));
        }
        LogCapture log;
        // After a violated deferred key SQLite keeps the transaction open, so
        // commitBulkOperation() has to roll it back itself.
        QVERIFY(!db.commitBulkOperation());
        QVERIFY(log.contains(spdlog::level::err, "[Database] commitBulkOperation: commit failed: "));

        // Nothing of the failed run is kept, and the next write commits on its own.
        {
            QSqlQuery q(conn);
            QVERIFY(q.exec("INSERT INTO singers (name) VALUES ('after')"));
        }
        // SQLite refuses to start a transaction inside another, so a successful begin proves that
        // none was left over.
        QVERIFY(db.beginBulkOperation());
        QVERIFY(db.commitBulkOperation());
        // A second connection sees only what was committed, so finding 'after' here shows that it
        // reached the file.
        SqlFixture sql(path);
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM probe").toInt(), 0);
        QCOMPARE(sql.scalar("SELECT name FROM singers").toString(), QStringLiteral("after"));
    }

    // A full disk fails the commit and SQLite rolls back by itself: no second, misleading line.
    void fullDiskCommitLogsOnlyTheFailure()
    {
        const QString path = newDbPath();
        Database db;
        QVERIFY(db.open(path));
        QSqlDatabase conn = programConnection();
        // Moves the write-ahead log into the main file and cuts it to zero length, so the commit
        // below has to make the log grow and runs into the limit.
        QVERIFY(QSqlQuery(conn).exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        QVERIFY(db.beginBulkOperation());
        for (int i = 0; i < 50; ++i)
            QVERIFY(db.addRegular(QStringLiteral("Singer %1 with a fairly long name").arg(i), QString()));
        LogCapture log;
        {
            // The limit belongs to this block alone; the writes after it need room again.
            TestSupport::FileSizeLimit full(1024);
            QVERIFY(full.active());
            QVERIFY(!db.commitBulkOperation());
        }
        QVERIFY2(log.contains(spdlog::level::err, "[Database] commitBulkOperation: commit failed: "),
                 qPrintable(log.texts().join('\n')));
        // SQLite has already ended the transaction, so a further rollback would fail and log an
        // error that hides the real one.
        QCOMPARE(log.count("rollback failed"), 0);
        QCOMPARE(db.lastBulkCommitError().isEmpty(), false);
        // The failure must be counted once, and its text has to stay available after the call.
        QCOMPARE(db.bulkCommitsFailed(), 1);

        // Nothing of it was kept, and the connection writes again.
        QVERIFY(db.addRegular(QStringLiteral("After"), QString()));
        SqlFixture sql(path);
        // The 50 singers of the failed commit are gone, and only the one added afterwards is
        // there.
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM singers").toInt(), 1);
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
