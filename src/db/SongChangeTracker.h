#pragma once

#include <QSet>

class QSqlDatabase;
struct sqlite3;

// Notes every row of the songs table written through one SQLite connection, whichever statement
// wrote it, so that what is kept beside the table can follow it. Rows written in a transaction
// are noted again when it ends, so a reader that looked at them inside it sees how it ended.
class SongChangeTracker {
public:
    SongChangeTracker() = default;
    SongChangeTracker(const SongChangeTracker &) = delete;
    SongChangeTracker &operator=(const SongChangeTracker &) = delete;
    ~SongChangeTracker();

    // Starts watching `db`; false when its driver gives no SQLite handle (nothing is noted then).
    bool attach(const QSqlDatabase &db);
    // Stops watching; safe when not attached. Must run before the connection closes.
    void detach();
    bool isAttached() const { return handle != nullptr; }
    // The watched connection's own handle, for reads that want the stored bytes as they are.
    sqlite3 *connection() const { return handle; }

    // The ids written since the last call. `overflowed` is set instead of listing them when
    // more than `maxListed` were written: then anything may have changed.
    QSet<int> takeChanged(bool *overflowed);
    // Goes up with every row written to any table through the connection, and with every
    // rollback: while it stays, nothing this connection can read has changed, unless another
    // connection committed.
    quint64 writeCount() const { return writes; }
    qsizetype changedCount() const { return changed.size(); }
    static constexpr qsizetype maxListed = 100000;

private:
    static void onUpdate(void *self, int op, const char *database, const char *table, long long rowid);
    static int onCommit(void *self);
    static void onRollback(void *self);
    void note(int id);
    // The transaction ended: what it wrote is to be read again, committed or rolled back.
    void settle();

    sqlite3 *handle = nullptr;
    QSet<int> changed;
    bool changedOverflowed = false;
    // Written in the open transaction.
    QSet<int> uncommitted;
    bool uncommittedOverflowed = false;
    quint64 writes = 0;
};
