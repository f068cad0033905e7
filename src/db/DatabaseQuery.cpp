#include "db/DatabaseQuery.h"

#include <sqlite3.h>

#include <QSqlDriver>
#include <QSqlError>

#include "core/Logging.h"

namespace DatabaseQuery {

void bind(QSqlQuery &query, const QString &placeholder, const QVariant &value)
{
    // The driver hands text to SQLite as UTF-16, where a first character U+FEFF or U+FFFE is
    // taken for a byte-order mark and dropped (or makes the rest read in the wrong byte order).
    // One mark in front is taken instead, and the text's own characters are stored as they are.
    if (value.metaType().id() == QMetaType::QString && !value.isNull()) {
        const QString text = value.toString();
        if (!text.isEmpty() && (text.front() == QChar(0xFEFF) || text.front() == QChar(0xFFFE))) {
            query.bindValue(placeholder, QString(QChar(0xFEFF) + text));
            return;
        }
    }
    query.bindValue(placeholder, value);
}

QSqlQuery prepared(const QSqlDatabase &db, const QString &statement, std::initializer_list<Binding> values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.prepare(statement)) {
        for (const Binding &b : values)
            bind(query, QLatin1String(b.placeholder), b.value);
    }
    return query;
}

bool execOrLog(QSqlQuery &query, const char *method)
{
    if (query.exec())
        return true;
    spdlog::error("[Database] {} failed: {}", method, query.lastError().text());
    return false;
}

bool execOrLog(const QSqlDatabase &db, const QString &statement, std::initializer_list<Binding> values,
               const char *method)
{
    QSqlQuery query = prepared(db, statement, values);
    return execOrLog(query, method);
}

int primaryCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

sqlite3 *connectionHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

int nextPosition(QSqlQuery &query)
{
    return query.next() ? query.value(0).toInt() + 1 : 0;
}

QSqlQuery &StatementCache::get(const QSqlDatabase &db, const QString &statement)
{
    const auto found = queries.constFind(statement);
    if (found != queries.constEnd())
        return **found;
    auto query = std::make_shared<QSqlQuery>(db);
    query->setForwardOnly(true);
    if (!query->prepare(statement)) {
        unprepared = std::make_unique<QSqlQuery>(std::move(*query));
        return *unprepared;
    }
    queries.insert(statement, query);
    return *query;
}

void StatementCache::clear()
{
    queries.clear();
    unprepared.reset();
}

Statement::Statement(StatementCache &cache, const QSqlDatabase &db, const QString &statement,
                     std::initializer_list<Binding> values)
    : q(cache.get(db, statement))
{
    for (const Binding &b : values)
        bind(q, QLatin1String(b.placeholder), b.value);
}

} // namespace DatabaseQuery
