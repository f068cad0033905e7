#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include "db/PasswordHash.h"

// The program's one gateway to the song library file (SQLite through Qt SQL).
// All work is synchronous on the thread that opened it. Query methods never throw: finders
// answer an optional record, inserts an optional id, updates and deletes false, lists an empty
// list and counts 0 on failure, and failures are logged as "[Database] <method> failed: {}".
class Database : public QObject {
    Q_OBJECT

public:
    explicit Database(QObject *parent = nullptr);
    ~Database() override;

    // Connects, tunes and migrates; true when the library is ready. After a failed migration the
    // connection is closed and unregistered.
    bool open(const QString &path);
    // Safe to call at any time, also when nothing is open.
    void close();
    bool isOpen() const;

    // One transaction around a long run of writes. A failed commit is rolled back and logged, so
    // later writes never join a transaction that can no longer be committed.
    bool beginBulkOperation();
    bool commitBulkOperation();

    // Salted PBKDF2 hashing of singer PINs and the KJ remote password (see db/PasswordHash.h).
    static QString generateSalt() { return PasswordHash::generateSalt(); }
    static QString hashPassword(const QString &secret, const QString &saltHex)
    {
        return PasswordHash::hashPassword(secret, saltHex);
    }
    static bool hashesMatch(const QString &a, const QString &b) { return PasswordHash::hashesMatch(a, b); }

private:
    bool runMigrations();
    bool applySchema();

    QSqlDatabase db;
    QString connectionName;
};
