#pragma once

#include <QString>
#include <QStringList>

#include "library/ImportResult.h"

class Database;

// Keeps the songs an import added inside the database's bulk transaction until a commit is seen
// to keep them. Songs written while no transaction is open are saved by their own write.
class BulkCommitLedger {
public:
    // A song `path` was just added and counted as imported.
    void added(const Database &database, const QString &path);
    // Compares the database's bulk commit counters with the last look. After a failed commit the
    // songs added since the last good one are taken off `result` with one problem line, and their
    // paths are answered.
    QStringList settle(const Database &database, ImportResult &result);

private:
    QStringList uncommitted;
    int seenCommits = 0;
    int seenFailures = 0;
};
