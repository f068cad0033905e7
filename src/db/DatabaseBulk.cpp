#include "db/Database.h"

#include <sqlite3.h>

#include <QAbstractEventDispatcher>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "core/Logging.h"

using DatabaseQuery::primaryCode;

bool Database::probeWritable(QString *error)
{
    // Taking the write lock is not enough (a read-only file in WAL mode grants it): one page is
    // written, with its own value, and rolled back.
    QSqlQuery q(db);
    const int version = q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toInt() : 0;
    q.finish();
    bool written = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (written) {
        written = q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
        const QSqlError failure = q.lastError();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        if (written)
            return true;
        *error = failure.text();
        return primaryCode(failure) == SQLITE_BUSY;
    }
    // Another program holding the write lock past the busy timeout says nothing about the file.
    if (primaryCode(q.lastError()) == SQLITE_BUSY) {
        spdlog::warn("[Database] The library is busy in another program: {}", q.lastError().text());
        return true;
    }
    *error = q.lastError().text();
    return false;
}

bool Database::transactionActive() const
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    auto *connection = *static_cast<sqlite3 *const *>(handle.constData());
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
