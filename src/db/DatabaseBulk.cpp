#include "db/Database.h"

#include <sqlite3.h>

#include <cerrno>

#include <QAbstractEventDispatcher>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "core/Logging.h"

using DatabaseQuery::primaryCode;

namespace {

// Whether a failed write found no room left on the disk (or in the user's quota): SQLite's own
// verdict, or an I/O error whose system error says so (the -shm file that can't grow).
bool diskFull(const QSqlError &failure, int systemError)
{
    const int code = primaryCode(failure);
    return code == SQLITE_FULL
        || ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN) && (systemError == ENOSPC || systemError == EDQUOT));
}

} // namespace

Database::OpenResult Database::probeWritable(QString *error)
{
    sqlite3 *connection = DatabaseQuery::connectionHandle(db);
    const auto systemError = [connection] { return connection ? sqlite3_system_errno(connection) : 0; };
    const auto refusal = [&](const QSqlError &failure, int systemFailure) {
        *error = failure.text();
        return diskFull(failure, systemFailure) ? OpenResult::DiskFull : OpenResult::ReadOnly;
    };
    // Taking the write lock is not enough (a read-only file in WAL mode grants it): one page is
    // written, with its own value, and rolled back.
    QSqlQuery q(db);
    const int version = q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toInt() : 0;
    q.finish();
    if (q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const bool written = q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
        const QSqlError failure = q.lastError();
        const int systemFailure = systemError();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        if (written || primaryCode(failure) == SQLITE_BUSY) {
            *error = failure.text();
            return OpenResult::Opened;
        }
        return refusal(failure, systemFailure);
    }
    // Another program holding the write lock past the busy timeout says nothing about the file.
    if (primaryCode(q.lastError()) == SQLITE_BUSY) {
        spdlog::warn("[Database] The library is busy in another program: {}", q.lastError().text());
        return OpenResult::Opened;
    }
    return refusal(q.lastError(), systemError());
}

bool Database::transactionActive() const
{
    sqlite3 *connection = DatabaseQuery::connectionHandle(db);
    return connection && sqlite3_get_autocommit(connection) == 0;
}

bool Database::beginBulkTransaction()
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        spdlog::error("[Database] beginBulkOperation: could not start transaction");
        return false;
    }
    bulkOpen = true;
    bulkClock.start();
    return true;
}

bool Database::commitBulkTransaction()
{
    bulkOpen = false;
    if (db.commit()) {
        ++bulkCommits;
        return true;
    }
    ++bulkFailures;
    bulkError = db.lastError().text();
    spdlog::error("[Database] commitBulkOperation: commit failed: {}", bulkError);
    // SQLite may already have rolled back (a full disk, say); only an open transaction is ended.
    if (transactionActive() && !db.rollback())
        spdlog::error("[Database] commitBulkOperation: rollback failed: {}", db.lastError().text());
    return false;
}

bool Database::beginBulkOperation()
{
    if (bulkDepth > 0) {
        ++bulkDepth;
        return true;
    }
    if (!beginBulkTransaction())
        return false;
    bulkDepth = 1;
    bulkFailuresAtBegin = bulkFailures;
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        // A non-blocking processEvents announces itself with awake, an event loop with
        // aboutToBlock; both come before any event is delivered.
        bulkAwakeHook = connect(dispatcher, &QAbstractEventDispatcher::awake, this,
                                &Database::onEventsAboutToBeProcessed, Qt::DirectConnection);
        bulkBlockHook = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                &Database::onEventsAboutToBeProcessed, Qt::DirectConnection);
    }
    return true;
}

bool Database::commitBulkOperation()
{
    if (bulkDepth == 0) {
        spdlog::error("[Database] commitBulkOperation: no bulk operation is open");
        return false;
    }
    if (--bulkDepth > 0) {
        continueBulkOperation();
        return bulkFailures == bulkFailuresAtBegin;
    }
    QObject::disconnect(bulkAwakeHook);
    QObject::disconnect(bulkBlockHook);
    if (bulkOpen)
        commitBulkTransaction();
    // The run's songs go into the search index now, at the end of a long run of writes, rather
    // than inside the next phone's search.
    refreshSearchIndex();
    return bulkFailures == bulkFailuresAtBegin;
}

void Database::continueBulkOperation()
{
    if (bulkDepth == 0)
        return;
    if (bulkOpen && bulkClock.elapsed() >= bulkCommitIntervalMs)
        commitBulkTransaction();
    if (!bulkOpen)
        beginBulkTransaction();
}

void Database::onEventsAboutToBeProcessed()
{
    if (bulkOpen)
        commitBulkTransaction();
}
