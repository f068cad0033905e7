#include "library/BulkCommitLedger.h"

#include <utility>

#include "db/Database.h"

void BulkCommitLedger::added(const Database &database, const QString &path)
{
    if (database.bulkTransactionOpen())
        uncommitted.append(path);
}

QStringList BulkCommitLedger::settle(const Database &database, ImportResult &result)
{
    const int failed = database.bulkCommitsFailed();
    const int done = database.bulkCommitsDone();
    QStringList lost;
    if (failed != seenFailures) {
        // The failed commit took every song added since the last good one with it.
        lost = std::exchange(uncommitted, QStringList());
        if (!lost.isEmpty()) {
            result.imported -= int(lost.size());
            result.problems.append(
                QStringLiteral("%1 song(s) could not be saved to the library, so they were not imported: %2")
                    .arg(lost.size())
                    .arg(database.lastBulkCommitError()));
            result.unsaved += int(lost.size());
            ++result.unsavedLines;
        }
    } else if (done != seenCommits) {
        uncommitted.clear();
    }
    seenFailures = failed;
    seenCommits = done;
    return lost;
}
