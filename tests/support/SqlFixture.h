#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace TestSupport {

// A connection of its own to an SQLite file, for building fixtures and reading back what the
// program stored with plain SQL. Statements that fail make the current test fail.
class SqlFixture {
public:
    explicit SqlFixture(const QString &path);
    ~SqlFixture();
    SqlFixture(const SqlFixture &) = delete;
    SqlFixture &operator=(const SqlFixture &) = delete;

    // Runs each statement in order; false (with a test warning naming it) at the first failure.
    bool exec(const QStringList &statements);
    bool exec(const QString &statement) { return exec(QStringList{statement}); }
    // First column of the first row, or an invalid value.
    QVariant scalar(const QString &sql);
    QList<QVariantList> rows(const QString &sql);
    QStringList tableNames();
    void close();

private:
    QString connection;
};

} // namespace TestSupport
