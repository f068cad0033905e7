#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include "db/Database.h"
#include "support/LogCapture.h"
#include "support/SqlFixture.h"
#include "support/TestMain.h"

using TestSupport::LogCapture;
using TestSupport::SqlFixture;

namespace {

const QStringList elevenTables = {
    "background_music_folders", "chat_messages", "favorites", "import_patterns", "requests", "rotation",
    "singer_accounts", "singer_queue", "singers", "song_folders", "songs",
};

QString newDbPath()
{
    return TestSupport::freshFolder(QStringLiteral("db")) + QStringLiteral("/tunemill.db");
}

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
    return names.size() == 1 ? QSqlDatabase::database(names.first(), false) : QSqlDatabase();
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshOpenCreatesSchema()
    {
        const QString path = newDbPath();
        LogCapture log;
        {
            Database db;
            QVERIFY(db.open(path));
            QVERIFY(db.isOpen());
            QSqlQuery q(programConnection());
            QVERIFY(q.exec("PRAGMA journal_mode") && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
            QVERIFY(q.exec("PRAGMA foreign_keys") && q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QVERIFY(log.contains(spdlog::level::info, "[Database] Journal mode: wal"));
        QVERIFY(log.contains(spdlog::level::info, "[Database] Opened " + path));
        QCOMPARE(log.count("Migrated"), 0);

        SqlFixture sql(path);
        QCOMPARE(sql.tableNames(), elevenTables);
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
        SqlFixture(path).exec("INSERT INTO singers (name) VALUES ('Ann')");
        LogCapture log;
        Database db;
        QVERIFY(db.open(path));
        QCOMPARE(log.count("Migrated"), 0);
        QCOMPARE(log.count("failed"), 0);
        db.close();
        SqlFixture sql(path);
        QCOMPARE(sql.scalar("SELECT name FROM singers").toString(), QStringLiteral("Ann"));
        QCOMPARE(sql.tableNames(), elevenTables);
    }

    void migratesOldSongsTable()
    {
        const QString path = newDbPath();
        {
            SqlFixture sql(path);
            QVERIFY(sql.exec({
                "CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, artist TEXT NOT NULL "
                "DEFAULT '', song_id TEXT, media_type TEXT NOT NULL, category TEXT NOT NULL DEFAULT 'karaoke', "
                "duration_ms INTEGER NOT NULL DEFAULT 0, file_path TEXT NOT NULL, cdg_path TEXT, archive_path TEXT, "
                "source TEXT NOT NULL DEFAULT 'local_import', source_url TEXT, file_hash TEXT, date_added INTEGER "
                "NOT NULL DEFAULT 0, play_count INTEGER NOT NULL DEFAULT 0, is_best_version INTEGER NOT NULL "
                "DEFAULT 0, needs_zip_extraction INTEGER NOT NULL DEFAULT 0)",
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
        QCOMPARE(migrated, expected);

        SqlFixture sql(path);
        QCOMPARE(sql.tableNames(), elevenTables);
        QList<QVariantList> positions = sql.rows("SELECT id, break_music_position FROM songs ORDER BY id");
        QCOMPARE(positions.size(), 5);
        QCOMPARE(positions[0][1].toInt(), 3); // late
        QVERIFY(positions[1][1].isNull());    // karaoke keeps NULL
        QCOMPARE(positions[2][1].toInt(), 1); // tie b (id 3)
        QCOMPARE(positions[3][1].toInt(), 0); // early
        QCOMPARE(positions[4][1].toInt(), 2); // tie a (id 5)
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM requests").toInt(), 0);
        QVERIFY(sql.rows("PRAGMA table_info(requests)").size() == 5);
        QCOMPARE(sql.scalar("SELECT continuous_monitoring FROM song_folders").toInt(), 0);
        QCOMPARE(sql.scalar("SELECT is_bad FROM songs WHERE id = 2").toInt(), 0);

        // A second open finds nothing left to do.
        LogCapture again;
        Database second;
        QVERIFY(second.open(path));
        QCOMPARE(again.count("Migrated"), 0);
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
        }
        QCOMPARE(log.count("[Database] Opened"), 0);
        QVERIFY(programConnections().isEmpty());
    }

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
            QVERIFY(q.exec("INSERT INTO probe (singer_id) VALUES (999)"));
        }
        LogCapture log;
        QVERIFY(!db.commitBulkOperation());
        QVERIFY(log.contains(spdlog::level::err, "[Database] commitBulkOperation: commit failed: "));

        // Nothing of the failed run is kept, and the next write commits on its own.
        {
            QSqlQuery q(conn);
            QVERIFY(q.exec("INSERT INTO singers (name) VALUES ('after')"));
        }
        QVERIFY(db.beginBulkOperation());
        QVERIFY(db.commitBulkOperation());
        SqlFixture sql(path);
        QCOMPARE(sql.scalar("SELECT COUNT(*) FROM probe").toInt(), 0);
        QCOMPARE(sql.scalar("SELECT name FROM singers").toString(), QStringLiteral("after"));
    }
};

TUNEMILL_TEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
