#include "db/Database.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <QtEndian>

#include "core/LibraryRecords.h"
#include "core/Logging.h"

// Stays outside any namespace, because Q_INIT_RESOURCE declares a function that would not link
// from inside one.
static void initSchemaResource()
{
    Q_INIT_RESOURCE(schema);
}

namespace {

// The table name goes into the SQL as it is, so pass fixed names only.
bool tableExists(const QSqlDatabase &db, const char *table)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='%1'")
                      .arg(QLatin1String(table)))
        && q.next();
}

// Goes through the rows of table_info, where field 1 is the column's name. A missing table gives
// no rows and so answers false, which is why runMigrations() asks tableExists() first.
bool hasColumn(const QSqlDatabase &db, const char *table, const char *column)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table))))
        return false;
    const QString name = QLatin1String(column);
    while (q.next()) {
        if (q.value(1).toString() == name)
            return true;
    }
    return false;
}

// Runs one reshaping statement with its success and failure lines.
bool migrate(const QSqlDatabase &db, const QString &statement, const char *doneLine, const char *failLine)
{
    QSqlQuery q(db);
    if (!q.exec(statement)) {
        // failLine is known only at run time, hence fmt::runtime; its "{}" receives the database's
        // error text.
        spdlog::error(fmt::runtime(failLine), q.lastError().text());
        return false;
    }
    spdlog::info(doneLine);
    return true;
}

// One migration step as one transaction: rolled back unless commit() is called, so a step cut
// short leaves the file as it was and runs again at the next open.
class MigrationStep {
public:
    explicit MigrationStep(const QSqlDatabase &db)
        : db(db)
    {
        QSqlQuery q(db);
        // IMMEDIATE takes the write lock at once, so a busy file shows up here and not halfway
        // through the step.
        begun = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        if (!begun)
            spdlog::error("[Database] Could not start a migration step: {}", q.lastError().text());
    }
    ~MigrationStep()
    {
        // Also covers a COMMIT that failed: committed is still false then, so the open transaction
        // is undone.
        if (begun && !committed)
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    }
    // A copy would end the same transaction a second time in its destructor.
    MigrationStep(const MigrationStep &) = delete;
    MigrationStep &operator=(const MigrationStep &) = delete;

    // To be checked before running anything in the step: without a transaction each statement
    // would be saved on its own.
    bool begun = false;
    bool commit()
    {
        QSqlQuery q(db);
        committed = begun && q.exec(QStringLiteral("COMMIT"));
        if (begun && !committed)
            spdlog::error("[Database] Could not save a migration step: {}", q.lastError().text());
        return committed;
    }

private:
    QSqlDatabase db;
    bool committed = false;
};

// Runs one reshaping statement in a step of its own.
bool migrateStep(const QSqlDatabase &db, const QString &statement, const char *doneLine, const char *failLine)
{
    MigrationStep step(db);
    // The order of the && chain matters: a statement that fails skips commit(), and the destructor
    // rolls the step back.
    return step.begun && migrate(db, statement, doneLine, failLine) && step.commit();
}

// The library file and the -wal and -shm files SQLite keeps beside it, in that order.
QStringList libraryFiles(const QString &path)
{
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

// The first of the library's files that exists and that this user may not write; empty when
// there is none.
QString unwritableLibraryFile(const QString &path)
{
    for (const QString &file : libraryFiles(path)) {
        const QFileInfo info(file);
        if (info.exists() && !info.isDir() && !info.isWritable())
            return file;
    }
    return {};
}

// Whether the page size in a header (a big-endian number at offset 16) is one SQLite allows: a
// power of two from 512 to 32768, or 1 for 65536.
bool pageSizeAllowed(const QByteArray &header)
{
    const quint16 size = qFromBigEndian<quint16>(header.constData() + 16);
    return size == 1 || (size >= 512 && size <= 32768 && (size & (size - 1)) == 0);
}

// The version in the file's own header (a big-endian integer at offset 60), for a file SQLite
// cannot read; no value when the file has no sound SQLite header, whose other bytes can't be
// trusted then either.
std::optional<int> headerVersion(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0"))
        || !pageSizeAllowed(header))
        return std::nullopt;
    return qFromBigEndian<qint32>(header.constData() + 60);
}

} // namespace

// Qt keeps connections in one list by name, so the random part lets several Database objects exist
// without taking over each other's connection.
Database::Database(QObject *parent)
    : QObject(parent)
    , connectionName(QStringLiteral("tunemill_%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
{
    initSchemaResource();
    registerLibraryMetaTypes();
}

Database::~Database()
{
    close();
}

bool Database::open(const QString &path)
{
    songInsert.reset();
    lastOpen = OpenResult::Failed;
    openedPath = path;
    companionFiles = libraryFiles(path).mid(1);
    companionFiles.removeIf([](const QString &file) { return !QFileInfo::exists(file); });
    if (QFileInfo(path).isDir()) {
        spdlog::error("[Database] Failed to open {}: it is a folder, not a file", path);
        lastOpen = OpenResult::NotAFile;
        return false;
    }
    // Before SQLite opens anything: a connection to a read-only file makes read-only -wal and -shm
    // files, which would block the next open once the file can be written again.
    if (const QString unwritable = unwritableLibraryFile(path); !unwritable.isEmpty()) {
        spdlog::error("[Database] {} can't be written (read-only file or folder): this user may not write it",
                      unwritable);
        lastOpen = OpenResult::ReadOnly;
        return false;
    }
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        spdlog::error("[Database] Failed to open {}: {}", path, db.lastError().text());
        return false;
    }

    QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Before the journal mode is set, which may write to the file. A refused file is closed
    // without the write-ahead log that was beside it being moved into it; a log this open made
    // is empty, and closing removes it again.
    setCheckpointOnClose(!companionFiles.contains(path + QStringLiteral("-wal")));
    if (!checkLibraryFile(path)) {
        close();
        return false;
    }
    setCheckpointOnClose(true);

    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) && q.next())
            spdlog::info("[Database] Journal mode: {}", q.value(0).toString());
        q.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
        q.exec(QStringLiteral("PRAGMA cache_size = -40000"));
        q.exec(QStringLiteral("PRAGMA temp_store = MEMORY"));
    }

    QString probeError;
    if (const OpenResult written = probeWritable(&probeError); written != OpenResult::Opened) {
        if (written == OpenResult::DiskFull)
            spdlog::error("[Database] {} can't be written (the disk is full): {}", path, probeError);
        else
            spdlog::error("[Database] {} can't be written (read-only file or folder): {}", path, probeError);
        lastOpen = written;
        close();
        return false;
    }

    if (!runMigrations()) {
        spdlog::error("[Database] Failed to apply schema to {}", path);
        close();
        return false;
    }
    startSearchIndex();
    lastOpen = OpenResult::Opened;
    spdlog::info("[Database] Opened {}", path);
    return true;
}

// Can be called again on a closed database, as the destructor does: each step copes with there
// being nothing left to undo.
void Database::close()
{
    QObject::disconnect(bulkAwakeHook);
    QObject::disconnect(bulkBlockHook);
    bulkDepth = 0;
    bulkOpen = false;
    songInsert.reset();
    stopSearchIndex();
    if (db.isOpen())
        db.close();
    // Qt wants no QSqlDatabase handle left on a connection when it is removed, so the member is
    // emptied first.
    db = QSqlDatabase();
    if (!connectionName.isEmpty() && QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
}

bool Database::isOpen() const
{
    return db.isOpen();
}

void Database::setCheckpointOnClose(bool on)
{
    if (sqlite3 *connection = DatabaseQuery::connectionHandle(db))
        sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

bool Database::checkLibraryFile(const QString &path)
{
    // A file that is no library, or whose first page is cut off, fails the first read.
    const auto damagedBy = [](const QSqlError &error) {
        const int code = DatabaseQuery::primaryCode(error);
        return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
    };
    QSqlQuery q(db);
    QStringList problems;
    // Through SQLite the version also sees a header page still in the write-ahead log; a file
    // SQLite can't read is asked through its header bytes.
    std::optional<int> version;
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
        version = q.value(0).toInt();
    else if (damagedBy(q.lastError()))
        problems.append(q.lastError().text());
    q.finish();
    const bool readable = version.has_value();
    if (!version)
        version = headerVersion(path);
    // The version comes first: a newer file may hold what this version's SQLite can't read.
    if (version.value_or(0) > libraryVersion) {
        spdlog::error("[Database] {} was made by a newer version of Tunemill (library version {}, this version "
                      "knows up to {}) and was not opened",
                      path, *version, libraryVersion);
        lastOpen = OpenResult::TooNew;
        return false;
    }
    // Every page of the file, without comparing the indexes with their tables row by row.
    if (readable) {
        if (q.exec(QStringLiteral("PRAGMA quick_check"))) {
            while (q.next())
                problems.append(q.value(0).toString());
            if (problems == QStringList{QStringLiteral("ok")})
                problems.clear();
        } else if (damagedBy(q.lastError())) {
            problems.append(q.lastError().text());
        }
    }
    // Other failures (a file that cannot be read) are left to the steps that follow.
    q.finish();
    if (!problems.isEmpty()) {
        spdlog::error("[Database] {} is damaged and was not opened: {}", path,
                      problems.mid(0, 3).join(QLatin1String("; ")));
        lastOpen = OpenResult::Damaged;
        return false;
    }
    return true;
}

QString Database::openProblemText() const
{
    const QString file = QDir::toNativeSeparators(openedPath);
    QString companions;
    if (!companionFiles.isEmpty()) {
        QStringList names;
        for (const QString &companion : companionFiles)
            names.append(QDir::toNativeSeparators(companion));
        companions = tr("\n\nKeep these files that sit beside it with the copy, because they belong to it:\n\n%1")
                         .arg(names.join(QLatin1Char('\n')));
    }
    switch (lastOpen) {
    case OpenResult::Damaged:
        return tr("The song library file is damaged, so Tunemill has not opened it and has not written anything "
                  "to it:\n\n%1\n\nBefore anything else is tried with this file, keep a copy of it somewhere "
                  "safe (for example on a USB stick), so that nothing more of it can be lost.")
                   .arg(file)
            + companions;
    case OpenResult::TooNew:
        return tr("The song library file was made by a newer version of Tunemill, so this version has not opened "
                  "it and has not written anything to it:\n\n%1\n\nOpen it with that newer version of Tunemill. "
                  "Keep a copy of the file before anything else is tried with it.")
                   .arg(file)
            + companions;
    case OpenResult::DiskFull:
        return tr("Tunemill can't open its song library, because the disk that holds it is full:\n\n%1\n\n"
                  "Tunemill has not changed anything in the library. Free some space on that disk, then start "
                  "Tunemill again.")
            .arg(file);
    case OpenResult::NotAFile:
        return tr("Tunemill can't open its song library, because there is a folder where the library file should "
                  "be:\n\n%1\n\nTunemill has not changed anything in that folder. Move or rename it, then start "
                  "Tunemill again.")
            .arg(file);
    default:
        return {};
    }
}

// Reshapes tables from older libraries, then applies the schema. In a new file none of the tables
// exist, so it goes straight to applySchema(). The first failure stops it, but steps already
// committed stay and are skipped next time.
bool Database::runMigrations()
{
    if (tableExists(db, "songs")) {
        struct Column {
            const char *name;
            const char *statement;
            const char *done;
            const char *failed;
        };
        static const Column columns[] = {
            {"song_id", "ALTER TABLE songs ADD COLUMN song_id TEXT",
             "[Database] Migrated: added song_id column to songs table",
             "[Database] Failed to add song_id column: {}"},
            {"is_bad", "ALTER TABLE songs ADD COLUMN is_bad INTEGER NOT NULL DEFAULT 0",
             "[Database] Migrated: added is_bad column to songs table",
             "[Database] Failed to add is_bad column: {}"},
            {"is_best_version", "ALTER TABLE songs ADD COLUMN is_best_version INTEGER NOT NULL DEFAULT 0",
             "[Database] Migrated: added is_best_version column to songs table",
             "[Database] Failed to add is_best_version column: {}"},
            {"needs_zip_extraction", "ALTER TABLE songs ADD COLUMN needs_zip_extraction INTEGER NOT NULL DEFAULT 0",
             "[Database] Migrated: added needs_zip_extraction column to songs table",
             "[Database] Failed to add needs_zip_extraction column: {}"},
            {"break_music_position", "ALTER TABLE songs ADD COLUMN break_music_position INTEGER",
             "[Database] Migrated: added break_music_position column to songs table",
             "[Database] Failed to add break_music_position column: {}"},
        };
        for (const Column &c : columns) {
            if (hasColumn(db, "songs", c.name))
                continue;
            // One transaction per column, so a failure on the third keeps the first two.
            MigrationStep step(db);
            if (!step.begun || !migrate(db, QString::fromLatin1(c.statement), c.done, c.failed))
                return false;
            // Numbered inside the same transaction as the new column. If the column were saved
            // alone, the next open would find it there and never number the songs.
            if (qstrcmp(c.name, "break_music_position") == 0 && !numberBreakMusic())
                return false;
            if (!step.commit())
                return false;
        }
    }

    // A missing requested_singer_name marks the old shape. The rows are dropped with the table and
    // not carried over, and this has to happen before applySchema() runs.
    if (tableExists(db, "requests") && !hasColumn(db, "requests", "requested_singer_name")
        && !migrateStep(db, QStringLiteral("DROP TABLE requests"),
                    "[Database] Migrated: reshaped requests table (dropped old unused version)",
                    "[Database] Failed to drop old-shape requests table: {}"))
        return false;

    if (tableExists(db, "singer_accounts") && !hasColumn(db, "singer_accounts", "email")
        && !migrateStep(db, QStringLiteral("DROP TABLE singer_accounts"),
                    "[Database] Migrated: reshaped singer_accounts table (dropped old unused version)",
                    "[Database] Failed to drop old-shape singer_accounts table: {}"))
        return false;

    if (tableExists(db, "song_folders") && !hasColumn(db, "song_folders", "continuous_monitoring")
        && !migrateStep(db,
                    QStringLiteral("ALTER TABLE song_folders ADD COLUMN continuous_monitoring INTEGER NOT NULL DEFAULT 0"),
                    "[Database] Migrated: added continuous_monitoring column to song_folders table",
                    "[Database] Failed to add continuous_monitoring column: {}"))
        return false;

    return applySchema();
}

// Relies on the caller's open transaction, so a failure halfway leaves no song numbered.
bool Database::numberBreakMusic()
{
    // Number the existing break music in the order it was added.
    QSqlQuery select(db);
    if (!select.exec(QStringLiteral("SELECT id FROM songs WHERE category = 'break_music' ORDER BY date_added, id"))) {
        spdlog::error("[Database] Failed to number break music: {}", select.lastError().text());
        return false;
    }
    QList<int> ids;
    while (select.next())
        ids.append(select.value(0).toInt());
    // Ends the read before the same table is updated; the ids are already in the list.
    select.finish();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE songs SET break_music_position = :position WHERE id = :id"));
    // Positions start at 0: ids 7, 3 and 9 in order of adding get 0, 1 and 2.
    for (int i = 0; i < ids.size(); ++i) {
        DatabaseQuery::bind(update, QStringLiteral(":position"), i);
        DatabaseQuery::bind(update, QStringLiteral(":id"), ids.at(i));
        if (!update.exec()) {
            spdlog::error("[Database] Failed to number break music: {}", update.lastError().text());
            return false;
        }
    }
    return true;
}

// Runs at each open that gets this far, so the statements in schema.sql must cope with tables that
// already exist.
bool Database::applySchema()
{
    QFile file(QStringLiteral(":/db/schema.sql"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        spdlog::error("[Database] Could not find embedded schema.sql resource");
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // A plain split at every semicolon: schema.sql must not have one inside a string, a comment or
    // a trigger body, or the statement would be cut in two.
    const QStringList pieces = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QString statement = piece.trimmed();
        // The line break after the last semicolon leaves a blank piece, which is no statement.
        if (statement.isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(statement)) {
            spdlog::error("[Database] Schema statement failed: {} ({})", q.lastError().text(), statement);
            return false;
        }
    }
    return true;
}
