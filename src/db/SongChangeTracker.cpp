#include "db/SongChangeTracker.h"

#include <cstring>

#include <QSqlDatabase>

#include <sqlite3.h>

#include "db/DatabaseQuery.h"

SongChangeTracker::~SongChangeTracker()
{
    detach();
}

bool SongChangeTracker::attach(const QSqlDatabase &db)
{
    detach();
    sqlite3 *h = DatabaseQuery::connectionHandle(db);
    if (!h)
        return false;
    handle = h;
    changed.clear();
    uncommitted.clear();
    changedOverflowed = uncommittedOverflowed = false;
    sqlite3_update_hook(handle, reinterpret_cast<void (*)(void *, int, const char *, const char *, sqlite3_int64)>(
                                    &SongChangeTracker::onUpdate),
                        this);
    sqlite3_commit_hook(handle, &SongChangeTracker::onCommit, this);
    sqlite3_rollback_hook(handle, &SongChangeTracker::onRollback, this);
    return true;
}

// The connection must still be open, since its handle is used to clear the hooks.
void SongChangeTracker::detach()
{
    if (!handle)
        return;
    sqlite3_update_hook(handle, nullptr, nullptr);
    sqlite3_commit_hook(handle, nullptr, nullptr);
    sqlite3_rollback_hook(handle, nullptr, nullptr);
    handle = nullptr;
}

// When overflowed is set the returned set is empty, and the caller has to treat every song as
// possibly changed.
QSet<int> SongChangeTracker::takeChanged(bool *overflowed)
{
    *overflowed = changedOverflowed;
    changedOverflowed = false;
    QSet<int> taken;
    taken.swap(changed);
    return taken;
}

// Above maxListed ids a set is emptied and its flag stands for "too many to list". Repeated ids do
// not add to the size.
void SongChangeTracker::note(int id)
{
    if (!changedOverflowed) {
        changed.insert(id);
        if (changed.size() > maxListed) {
            changed.clear();
            changedOverflowed = true;
        }
    }
    if (!uncommittedOverflowed) {
        uncommitted.insert(id);
        if (uncommitted.size() > maxListed) {
            uncommitted.clear();
            uncommittedOverflowed = true;
        }
    }
}

void SongChangeTracker::onUpdate(void *self, int, const char *database, const char *table, long long rowid)
{
    auto *t = static_cast<SongChangeTracker *>(self);
    // Counted before the table test, so writes to other tables also outdate the reads kept by
    // Database.
    ++t->writes;
    if (std::strcmp(table, "songs") == 0 && std::strcmp(database, "main") == 0)
        t->note(int(rowid));
}

int SongChangeTracker::onCommit(void *self)
{
    // A commit can still fail and roll back after this hook: the rows are read again either way.
    static_cast<SongChangeTracker *>(self)->settle();
    // Zero lets the commit go on; SQLite turns any other value into a rollback.
    return 0;
}

void SongChangeTracker::onRollback(void *self)
{
    auto *t = static_cast<SongChangeTracker *>(self);
    // A rollback changes what reads return, so results kept during the transaction must not be
    // reused.
    ++t->writes;
    t->settle();
}

void SongChangeTracker::settle()
{
    if (uncommittedOverflowed) {
        changed.clear();
        changedOverflowed = true;
    } else if (!changedOverflowed) {
        changed.unite(uncommitted);
    }
    uncommitted.clear();
    uncommittedOverflowed = false;
}
