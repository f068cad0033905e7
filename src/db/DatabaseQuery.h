#pragma once

#include <initializer_list>
#include <memory>
#include <type_traits>

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

struct sqlite3;

// Statement helpers shared by the Database sources only.
namespace DatabaseQuery {

struct Binding {
    const char *placeholder;
    QVariant value;
};

// Binds `value` to `placeholder` so that SQLite stores it exactly as given. Every value the
// Database code binds goes through here.
void bind(QSqlQuery &query, const QString &placeholder, const QVariant &value);
// A forward-only query on `db`, prepared from `statement` with every value bound by name. A
// statement that does not prepare fails at exec() with the prepare error.
QSqlQuery prepared(const QSqlDatabase &db, const QString &statement, std::initializer_list<Binding> values = {});
// Executes `query`; on failure logs "[Database] <method> failed: {}" with the error text.
bool execOrLog(QSqlQuery &query, const char *method);
// Prepares, binds and executes a statement whose rows are not read (updates and deletes).
bool execOrLog(const QSqlDatabase &db, const QString &statement, std::initializer_list<Binding> values,
               const char *method);
// SQLite's primary result code of a failed statement (extended codes carry it in the low byte);
// -1 when the error has none.
int primaryCode(const QSqlError &error);
// SQLite's own handle of an open connection; null when there is none.
sqlite3 *connectionHandle(const QSqlDatabase &db);
// SQL NULL for an empty text, else the text.
QVariant textOrNull(const QString &text);
// 1 or 0.
inline int flag(bool value)
{
    return value ? 1 : 0;
}
// The first column of the first row of an executed MAX query plus 1; 0 when there is no row.
int nextPosition(QSqlQuery &query);

// Executes `query` and reads every row with `read`. A failure answers an empty list, logged under
// `method` unless that is null (the silent list methods).
template <typename Reader>
auto rowsOf(QSqlQuery &query, const char *method, Reader read)
    -> QList<std::decay_t<std::invoke_result_t<Reader, const QSqlQuery &>>>
{
    QList<std::decay_t<std::invoke_result_t<Reader, const QSqlQuery &>>> rows;
    if (method ? !execOrLog(query, method) : !query.exec())
        return rows;
    while (query.next())
        rows.append(read(std::as_const(query)));
    return rows;
}

// Statements prepared once and kept for the life of one connection, for the reads that run on
// every phone request. A kept query must be finished before a commit can succeed: hold it
// through a Statement.
class StatementCache {
public:
    // `statement` prepared on `db` the first time it is asked for; a statement that does not
    // prepare is not kept and fails at exec() with the prepare error.
    QSqlQuery &get(const QSqlDatabase &db, const QString &statement);
    // Drops every kept query; call before the connection closes.
    void clear();

private:
    QHash<QString, std::shared_ptr<QSqlQuery>> queries;
    std::unique_ptr<QSqlQuery> unprepared;
};

// A kept query with its values bound, finished when this goes out of scope.
class Statement {
public:
    Statement(StatementCache &cache, const QSqlDatabase &db, const QString &statement,
              std::initializer_list<Binding> values = {});
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { q.finish(); }
    QSqlQuery &query() { return q; }

private:
    QSqlQuery &q;
};

} // namespace DatabaseQuery
