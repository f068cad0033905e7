#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "db/Database.h"
#include "support/FileSizeLimit.h"
#include "support/FullDisk.h"
#include "support/LogCapture.h"
#include "support/NotAsRoot.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using TestSupport::notAsRoot;
using TestSupport::openToEveryone;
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

// The whole mode (sticky and set-id bits too) of every folder above the test home.
QStringList modesAboveTestHome()
{
    QStringList modes;
    for (QString dir = QFileInfo(QDir(TestSupport::testHome()).canonicalPath()).path();;
         dir = QFileInfo(dir).path()) {
        struct stat info {};
        const int mode = ::stat(QFile::encodeName(dir).constData(), &info) == 0 ? int(info.st_mode) : -1;
        modes.append(QStringLiteral("%1 %2").arg(dir).arg(mode, 0, 8));
        if (QFileInfo(dir).isRoot())
            return modes;
    }
}

enum OpenedAs { Opened = 0, RefusedNamingFile = 1, RefusedNamingOther = 2, OtherFailure = 3 };

// Opens the library at `path` as a user that is not root. A refusal as read-only must name
// `unwritable` in its log line.
int openNotAsRoot(const QString &path, const QString &unwritable = QString())
{
    return notAsRoot([&] {
        LogCapture log;
        Database db;
        if (db.open(path))
            return int(Opened);
        if (!db.isReadOnly() || db.isOpen() || log.count("[Database] Opened") != 0)
            return int(OtherFailure);
        return log.contains(spdlog::level::err,
                            "[Database] " + unwritable + " can't be written (read-only file or folder)")
            ? int(RefusedNamingFile)
            : int(RefusedNamingOther);
    });
}

// Adds `count` songs, "Title 0" on, in one bulk operation.
bool addNumberedSongs(Database &db, int count)
{
    if (!db.beginBulkOperation())
        return false;
    for (int i = 0; i < count; ++i) {
        Song song;
        song.title = QStringLiteral("Title %1").arg(i);
        song.filePath = QStringLiteral("/k/%1.mp4").arg(i);
        if (!db.addSong(song))
            return false;
    }
    return db.commitBulkOperation();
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

    // A file nothing can be written to is refused at open, not found out one write at a time, and
    // the refusal leaves nothing behind that blocks the next open once the file can be written.
    // The folders above the test's own stay exactly as they were.
    void readOnlyLibraryIsRefused()
    {
        const QStringList above = modesAboveTestHome();
        const QString folder = TestSupport::freshFolder(QStringLiteral("readonly"));
        QVERIFY(openToEveryone(folder));
        const QByteArray where = QFile::encodeName(folder);
        if (notAsRoot([&] { return ::access(where.constData(), W_OK | X_OK) == 0 ? 0 : 1; }) != 0)
            QSKIP("Other users can't reach the test's temporary folder (a folder above it is closed to them)");

        const QString path = folder + QStringLiteral("/tunemill.db");
        // Made by the user that opens it later.
        QCOMPARE(openNotAsRoot(path), int(Opened));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(openNotAsRoot(path, path), int(RefusedNamingFile));
        for (const QString &companion : {path + "-wal", path + "-shm"})
            QVERIFY2(!QFileInfo::exists(companion) || (QFile::permissions(companion) & QFile::WriteOwner),
                     qPrintable(companion));

        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(openNotAsRoot(path), int(Opened));

        // A -shm file the user may not write is the file named.
        const QString shm = path + QStringLiteral("-shm");
        {
            QFile file(shm);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(shm, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QCOMPARE(openNotAsRoot(path, shm), int(RefusedNamingFile));
        QVERIFY(QFile::remove(shm));
        QCOMPARE(openNotAsRoot(path), int(Opened));

        QCOMPARE(modesAboveTestHome(), above);
    }

    // A damaged file, or one a newer version made, stays closed, untouched (its write-ahead log
    // too), with its own result and a plain explanation for the host.
    void libraryFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withLog"); // the last writes still in a -wal beside the file, as after a crash
        QTest::addColumn<Database::OpenResult>("result");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("told");
        const QString damaged = QStringLiteral("is damaged and was not opened");
        const QString newer = QStringLiteral("was made by a newer version of Tunemill");
        const auto isDamaged = Database::OpenResult::Damaged;
        const auto isNewer = Database::OpenResult::TooNew;
        QTest::newRow("random bytes") << "random" << false << isDamaged << damaged << "is damaged";
        QTest::newRow("cut in half") << "truncated" << false << isDamaged << damaged << "is damaged";
        QTest::newRow("damaged page") << "page" << false << isDamaged << damaged << "is damaged";
        QTest::newRow("damaged page, log beside") << "page" << true << isDamaged << damaged << "is damaged";
        QTest::newRow("newer version") << "newer" << false << isNewer << newer << newer;
        QTest::newRow("newer version, log beside") << "newer" << true << isNewer << newer << newer;
        QTest::newRow("newer, schema this SQLite can't read") << "newer schema" << false << isNewer << newer << newer;
        QTest::newRow("newer, file format this SQLite can't read") << "newer format" << false << isNewer << newer
                                                                   << newer;
        QTest::newRow("newer, file format this SQLite can't read, 64 KiB pages")
            << "newer format 64k" << false << isNewer << newer << newer;
        // A header SQLite can't read whose version bytes hold a later version than this program's.
        QTest::newRow("page size no SQLite allows, version bytes 7") << "page size" << false << isDamaged << damaged
                                                                     << "is damaged";
        QTest::newRow("no SQLite header, version bytes 7") << "no header" << false << isDamaged << damaged
                                                           << "is damaged";
    }
    void libraryFileIsLeftAlone()
    {
        QFETCH(QString, kind);
        QFETCH(bool, withLog);
        QFETCH(Database::OpenResult, result);
        QFETCH(QString, line);
        QFETCH(QString, told);
        QString path = newDbPath();
        const QString nextVersion = QStringLiteral("PRAGMA user_version = %1").arg(Database::libraryVersion + 1);
        if (kind == "random") {
            QRandomGenerator random(27);
            QByteArray bytes(20000, Qt::Uninitialized);
            for (char &c : bytes)
                c = char(random.bounded(256));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        } else {
            if (kind == "newer format 64k")
                QVERIFY(SqlFixture(path).exec({"PRAGMA page_size = 65536", "PRAGMA user_version = 0"}));
            {
                Database db;
                QVERIFY(db.open(path));
                QVERIFY(addNumberedSongs(db, 3000));
                for (int i = 0; withLog ? false : i < 30; ++i)
                    QVERIFY(db.addRequest(QStringLiteral("Singer %1").arg(i), 1 + i, 0));
            }
            if (withLog) {
                // The 30 requests (and the next version's changes) stay in the log; the three files
                // are copied while the writer still has them open.
                SqlFixture writer(path);
                QVERIFY(writer.exec("PRAGMA wal_autocheckpoint = 0"));
                for (int i = 0; i < 30; ++i)
                    QVERIFY(writer.exec(QStringLiteral("INSERT INTO requests (requested_singer_name, song_id) "
                                                       "VALUES ('Singer %1', %2)")
                                            .arg(i)
                                            .arg(i + 1)));
                if (kind == "newer")
                    QVERIFY(writer.exec({"ALTER TABLE requests RENAME COLUMN requested_singer_name TO singer",
                                         nextVersion}));
                const QString copy = newDbPath();
                for (const char *suffix : {"", "-wal", "-shm"})
                    QVERIFY(QFile::copy(path + suffix, copy + suffix));
                path = copy;
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            QVERIFY(size > 40 * 4096);
            if (kind == "truncated") {
                QVERIFY(file.resize(size / 2));
            } else if (kind == "page") {
                // A page of the songs table in the middle of the file, overwritten.
                QVERIFY(file.seek(size / 2 / 4096 * 4096));
                QVERIFY(file.write(QByteArray(4096, char(0xa5))) == 4096);
            } else if (kind == "page size" || kind == "no header") {
                QVERIFY(kind == "page size" ? file.seek(16) && file.write(QByteArray::fromHex("0003")) == 2
                                            : file.seek(7) && file.write("F") == 1);
                QVERIFY(file.seek(60) && file.write(QByteArray::fromHex("00000007")) == 4);
            }
            file.close();
            if (kind.startsWith("newer") && !withLog) {
                // The next version reshaped the requests table.
                SqlFixture sql(path);
                QVERIFY(sql.exec("ALTER TABLE requests RENAME COLUMN requested_singer_name TO singer"));
                // ... in a way this version's SQLite can't read.
                if (kind == "newer schema")
                    QVERIFY(sql.exec({"PRAGMA writable_schema = ON",
                                      "UPDATE sqlite_master SET sql = sql || ' FUTURE_OPTION' WHERE name = 'requests'"}));
                QVERIFY(sql.exec(nextVersion));
            }
            if (kind.startsWith("newer format")) {
                // Pages of 64 KiB are written as 1.
                QVERIFY(kind != "newer format 64k"
                        || (file.open(QIODevice::ReadOnly) && file.seek(16) && file.read(2) == QByteArray::fromHex("0001")));
                file.close();
                // A file format this version's SQLite doesn't know (the header's read and write versions).
                QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(18) && file.write("\x03\x03", 2) == 2);
                file.close();
            }
        }
        const QStringList companions =
            withLog ? QStringList{path + QStringLiteral("-wal"), path + QStringLiteral("-shm")} : QStringList{};
        const auto contents = [&path] {
            QByteArrayList bytes;
            for (const char *suffix : {"", "-wal"}) {
                QFile file(path + suffix);
                bytes.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)"));
            }
            return bytes;
        };
        const QByteArrayList before = contents();
        if (withLog)
            QVERIFY(before.at(1).size() > 30 * 4096 / 8);

        LogCapture log;
        {
            Database db;
            QVERIFY(!db.open(path));
            QVERIFY(!db.isOpen());
            QCOMPARE(db.openResult(), result);
            QVERIFY(!db.isReadOnly());
            const QString text = db.openProblemText();
            QVERIFY(text.contains(told));
            QVERIFY(text.contains(QDir::toNativeSeparators(path)));
            QVERIFY(text.contains("keep a copy", Qt::CaseInsensitive));
            for (const QString &companion : companions)
                QVERIFY2(text.contains(QDir::toNativeSeparators(companion)), qPrintable(text));
            if (!withLog)
                QVERIFY(!text.contains("-wal"));
        }
        QVERIFY(log.contains(spdlog::level::err, line));
        QVERIFY(!log.contains("read-only"));
        QCOMPARE(log.count("[Database] Migrated"), 0);
        QCOMPARE(log.count("[Database] Opened"), 0);
        QVERIFY(programConnections().isEmpty());
        QVERIFY(contents() == before);
        for (const QString &companion : companions)
            QVERIFY2(QFileInfo::exists(companion), qPrintable(companion));
        if (kind == "newer") {
            SqlFixture sql(path);
            QCOMPARE(sql.scalar("SELECT COUNT(*) FROM requests").toInt(), 30);
        }
    }

    // A library on a full disk is refused as such, not as a read-only one, and tells the host to
    // free some space; once there is room it opens with everything in it.
    void fullDiskIsToldAsFull_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new library") << false;
        QTest::newRow("library with songs") << true;
    }
    void fullDiskIsToldAsFull()
    {
        QFETCH(bool, existing);
        const QString folder = TestSupport::freshFolder(QStringLiteral("full"));
        TestSupport::FullDisk disk(folder, 4 * 1024 * 1024);
        if (!disk.active())
            QSKIP(qPrintable("A full disk can't be made here: " + disk.reason()));
        const QString path = folder + QStringLiteral("/tunemill.db");
        if (existing) {
            Database db;
            QVERIFY(db.open(path));
            QVERIFY(addNumberedSongs(db, 100));
        }
        const auto contents = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
        };
        const QByteArray before = contents();
        QVERIFY(disk.fill());

        LogCapture log;
        {
            Database db;
            QVERIFY(!db.open(path));
            QVERIFY(!db.isOpen());
            QCOMPARE(db.openResult(), Database::OpenResult::DiskFull);
            QVERIFY(!db.isReadOnly());
            QCOMPARE(db.openProblemText(),
                     QStringLiteral("Tunemill can't open its song library, because the disk that holds it is full:"
                                    "\n\n%1\n\nTunemill has not changed anything in the library. Free some space "
                                    "on that disk, then start Tunemill again.")
                         .arg(QDir::toNativeSeparators(path)));
        }
        QVERIFY2(log.contains(spdlog::level::err, "[Database] " + path + " can't be written (the disk is full): "),
                 qPrintable(log.texts().join('\n')));
        QVERIFY(!log.contains("read-only"));
        QCOMPARE(log.count("[Database] Opened"), 0);
        QVERIFY(programConnections().isEmpty());
        if (existing)
            QVERIFY(contents() == before);

        QVERIFY(disk.release());
        Database db;
        QVERIFY(db.open(path));
        QCOMPARE(db.karaokeSongList().size(), existing ? 100 : 0);
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");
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
            if (kind == "schema" || kind == "migration") {
                QVERIFY(log.contains(spdlog::level::err, "[Database] Failed to apply schema to " + path));
                QVERIFY(programConnections().isEmpty());
            }
            if (kind == "schema")
                QVERIFY(log.contains("idx_rotation_singer"));
            // The host is told about a folder in the file's place as about any file refused.
            if (kind == "directory") {
                QCOMPARE(db.openResult(), Database::OpenResult::NotAFile);
                QVERIFY(db.openProblemText().contains(QDir::toNativeSeparators(path)));
            }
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
