/*
 * Opens an SQLite connection of its own under a random name and runs plain SQL through it. The
 * object keeps just that name: the methods look the connection up in Qt's registry when they need
 * it, so no database handle is held between calls. A failed open or statement is reported with
 * qWarning, and the caller gets false, an invalid value or an empty list. After close() the name
 * is empty and the fixture can't be used again.
 */
#include "support/SqlFixture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

namespace TestSupport {

SqlFixture::SqlFixture(const QString &path)
    : connection(QStringLiteral("fixture_%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        qWarning("fixture: cannot open %s: %s", qPrintable(path), qPrintable(db.lastError().text()));
}

SqlFixture::~SqlFixture()
{
    close();
}

void SqlFixture::close()
{
    // An empty name marks a closed fixture, so the destructor does nothing after an explicit
    // close().
    if (connection.isEmpty())
        return;
    {
        // The inner block ends the life of this handle before removeDatabase runs, which would
        // otherwise warn that the connection is still in use. Passing false keeps the lookup from
        // opening the connection again.
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    connection.clear();
}

bool SqlFixture::exec(const QStringList &statements)
{
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    for (const QString &s : statements) {
        QSqlQuery q(db);
        if (!q.exec(s)) {
            qWarning("fixture: statement failed: %s (%s)", qPrintable(q.lastError().text()), qPrintable(s));
            return false;
        }
    }
    return true;
}

QVariant SqlFixture::scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!q.exec(sql)) {
        qWarning("fixture: query failed: %s (%s)", qPrintable(q.lastError().text()), qPrintable(sql));
        return {};
    }
    // A query without rows gives an invalid QVariant, while a NULL in the first column gives a
    // valid one that is null.
    return q.next() ? q.value(0) : QVariant();
}

QList<QVariantList> SqlFixture::rows(const QString &sql)
{
    QList<QVariantList> out;
    QSqlQuery q(QSqlDatabase::database(connection, false));
    if (!q.exec(sql)) {
        qWarning("fixture: query failed: %s (%s)", qPrintable(q.lastError().text()), qPrintable(sql));
        return out;
    }
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row.append(q.value(i));
        out.append(row);
    }
    return out;
}

QStringList SqlFixture::tableNames()
{
    QStringList names;
    for (const QVariantList &r : rows(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")))
        names.append(r.value(0).toString());
    return names;
}

} // namespace TestSupport
