#include "db/DatabaseQuery.h"

#include <QSqlError>

#include "core/Logging.h"

namespace DatabaseQuery {

QSqlQuery prepared(const QSqlDatabase &db, const QString &statement, std::initializer_list<Binding> values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.prepare(statement)) {
        for (const Binding &b : values)
            query.bindValue(QLatin1String(b.placeholder), b.value);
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
        q.bindValue(QLatin1String(b.placeholder), b.value);
}

} // namespace DatabaseQuery
