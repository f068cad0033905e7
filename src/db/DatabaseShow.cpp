// The show side of the song database: singers, the rotation and each singer's queue and history.
#include "db/Database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include "core/Logging.h"
#include "db/DatabaseQuery.h"

using DatabaseQuery::execOrLog;
using DatabaseQuery::flag;
using DatabaseQuery::prepared;
using DatabaseQuery::rowsOf;
using DatabaseQuery::Statement;
using DatabaseQuery::textOrNull;

namespace {

// Both position updates use the placeholders :position and :id, the names that swapWithNeighbour
// and reorderPositions bind, so neither can be renamed here alone.
const QString rotationPositionUpdate = QStringLiteral("UPDATE rotation SET position = :position WHERE id = :id");
const QString queuePositionUpdate = QStringLiteral("UPDATE singer_queue SET position = :position WHERE id = :id");

// Reads by column name, so it works with SELECT * whatever order the table has its columns in.
Singer singerFromQuery(const QSqlQuery &q)
{
    Singer s;
    s.id = q.value(QStringLiteral("id")).toInt();
    s.name = q.value(QStringLiteral("name")).toString();
    s.isRegular = q.value(QStringLiteral("is_regular")).toLongLong() != 0;
    s.notes = q.value(QStringLiteral("notes")).toString();
    return s;
}

// The columns both queue listings select: queue_id, song_id, position, title and artist.
// Reads the first six columns: queue id, singer id, song id, position, title, artist.
QueueEntry queueEntryFromQuery(const QSqlQuery &q)
{
    // The played field is not set here. Only singerQueue selects that column and fills it in
    // itself; the other listing takes unplayed rows only.
    QueueEntry e;
    e.id = q.value(0).toInt();
    e.singerId = q.value(1).toInt();
    e.songId = q.value(2).toInt();
    e.position = q.value(3).toInt();
    e.title = q.value(4).toString();
    e.artist = q.value(5).toString();
    return e;
}

struct Placed {
    int id;
    int position;
};

// Swaps the positions of the entry `id` and its neighbour in `list` with two separate updates;
// false when the entry or the neighbour is missing or an update fails.
bool swapWithNeighbour(const QSqlDatabase &db, const QList<Placed> &list, int id, bool up, const QString &update)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return false;
    // The neighbour is found by list order, not by adding or subtracting one from the position,
    // because removals leave gaps. With id 7 at position 0 and id 9 at position 2, moving 9 up
    // gives 9 position 0 and 7 position 2.
    const qsizetype other = up ? index - 1 : index + 1;
    // The first entry has nothing above it and the last nothing below, so such a move ends with
    // nothing written.
    if (other < 0 || other >= list.size())
        return false;
    const Placed moved = list.at(index);
    const Placed neighbour = list.at(other);
    QSqlQuery first = prepared(db, update, {{":position", neighbour.position}, {":id", moved.id}});
    if (!first.exec())
        return false;
    QSqlQuery second = prepared(db, update, {{":position", moved.position}, {":id", neighbour.id}});
    return second.exec();
}

} // namespace

std::optional<int> Database::addRegular(const QString &name, const QString &notes)
{
    QSqlQuery q =
        prepared(db, QStringLiteral("INSERT INTO singers (name, is_regular, notes) VALUES (:name, 1, :notes)"),
                 {{":name", name}, {":notes", textOrNull(notes)}});
    if (!execOrLog(q, "addRegular"))
        return std::nullopt;
    return q.lastInsertId().toInt();
}

// NOCASE puts "adam" before "Bob". SQLite folds only ASCII letters this way, so accented letters
// still sort by case.
QList<Singer> Database::allRegulars()
{
    QSqlQuery q =
        prepared(db, QStringLiteral("SELECT * FROM singers WHERE is_regular = 1 ORDER BY name COLLATE NOCASE"));
    return rowsOf(q, nullptr, singerFromQuery);
}

// A failed query and an unknown id both give nullopt, so callers can't tell them apart.
std::optional<Singer> Database::findSingerById(int singerId)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT * FROM singers WHERE id = :id"), {{":id", singerId}});
    if (!q.exec() || !q.next())
        return std::nullopt;
    return singerFromQuery(q);
}

// Name, regular flag and notes are overwritten together, so pass a Singer with the values to keep
// filled in.
bool Database::updateSinger(const Singer &singer)
{
    return execOrLog(
        db, QStringLiteral("UPDATE singers SET name = :name, is_regular = :is_regular, notes = :notes WHERE id = :id"),
        {{":name", singer.name},
         {":is_regular", flag(singer.isRegular)},
         {":notes", textOrNull(singer.notes)},
         {":id", singer.id}},
        "updateSinger");
}

// A kept result is reused only while the tracker is attached, its write count is unchanged and
// dataVersion() gives the same number. The write count also moves on rollbacks and on writes to
// unrelated tables, so those cause a new read too.
template <typename Value> bool Database::keptReadCurrent(const KeptRead<Value> &kept)
{
    return kept.valid && songChanges.isAttached() && kept.writeCount == songChanges.writeCount() &&
           kept.dataVersion == dataVersion();
}

// Stamps the value with the counters of this moment, so call it right after the read, before
// another write. Without an attached tracker the value is marked invalid and the next call queries
// again.
template <typename Value> void Database::keepRead(KeptRead<Value> &kept, const Value &value)
{
    kept.valid = songChanges.isAttached();
    kept.writeCount = songChanges.writeCount();
    kept.dataVersion = dataVersion();
    kept.value = value;
}

// A failed query returns an empty list without keeping it, so the next call tries the database
// again.
QList<RotationEntry> Database::activeRotation()
{
    if (keptReadCurrent(keptRotation))
        return keptRotation.value;
    Statement s(statements, db,
                QStringLiteral("SELECT rotation.id, rotation.singer_id, rotation.position, singers.name FROM rotation "
                               "JOIN singers ON singers.id = rotation.singer_id WHERE rotation.is_active = 1 "
                               "ORDER BY rotation.position"));
    // The query is a reference obtained from s, so s has to stay in scope until the last row is
    // read.
    QSqlQuery &q = s.query();
    if (!q.exec())
        return {};
    QList<RotationEntry> rotation;
    while (q.next()) {
        RotationEntry e;
        e.id = q.value(0).toInt();
        e.singerId = q.value(1).toInt();
        e.position = q.value(2).toInt();
        e.singerName = q.value(3).toString();
        rotation.append(e);
    }
    keepRead(keptRotation, rotation);
    return rotation;
}

// COALESCE turns the NULL maximum of an empty rotation into -1, so nextPosition has a number to
// work from. Failures are logged under the name of the calling method.
std::optional<int> Database::nextRotationPosition(const char *method)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT COALESCE(MAX(position), -1) FROM rotation WHERE is_active = 1"));
    if (!execOrLog(q, method))
        return std::nullopt;
    return DatabaseQuery::nextPosition(q);
}

// Returns the id of the rotation row, not of the singer. Removing, moving and sending to the back
// all expect this rotation id.
std::optional<int> Database::insertRotationRow(int singerId, int position, const char *method)
{
    QSqlQuery q = prepared(
        db, QStringLiteral("INSERT INTO rotation (singer_id, position, is_active) VALUES (:singer_id, :position, 1)"),
        {{":singer_id", singerId}, {":position", position}});
    if (!execOrLog(q, method))
        return std::nullopt;
    return q.lastInsertId().toInt();
}

std::optional<int> Database::addSingerToRotation(const QString &name, bool regular, const QString &notes)
{
    QSqlQuery q = prepared(
        db, QStringLiteral("INSERT INTO singers (name, is_regular, notes) VALUES (:name, :is_regular, :notes)"),
        {{":name", name}, {":is_regular", flag(regular)}, {":notes", textOrNull(notes)}});
    if (!execOrLog(q, "addSingerToRotation (singer)"))
        return std::nullopt;
    // SQLite keeps one last insert id per connection, so the singer's id is read before the
    // rotation insert replaces it.
    const int singerId = q.lastInsertId().toInt();
    const std::optional<int> position = nextRotationPosition("addSingerToRotation (rotation)");
    if (!position)
        return std::nullopt;
    return insertRotationRow(singerId, *position, "addSingerToRotation (rotation)");
}

std::optional<int> Database::addExistingSingerToRotation(int singerId)
{
    const std::optional<int> position = nextRotationPosition("addExistingSingerToRotation");
    if (!position)
        return std::nullopt;
    return insertRotationRow(singerId, *position, "addExistingSingerToRotation");
}

// The row stays in the table with its old position, but the active listing and the position
// maximum skip it. The remaining positions are not closed up.
bool Database::removeFromRotation(int rotationId)
{
    return execOrLog(db, QStringLiteral("UPDATE rotation SET is_active = 0 WHERE id = :id"), {{":id", rotationId}},
                     "removeFromRotation");
}

bool Database::removeAllFromRotation()
{
    return execOrLog(db, QStringLiteral("UPDATE rotation SET is_active = 0 WHERE is_active = 1"), {},
                     "removeAllFromRotation");
}

// The maximum includes the entry itself, so even the last one gets a new position. The other
// entries keep theirs, which leaves a gap.
bool Database::sendRotationEntryToBack(int rotationId)
{
    const std::optional<int> position = nextRotationPosition("sendRotationEntryToBack");
    if (!position)
        return false;
    return execOrLog(db, rotationPositionUpdate, {{":position", *position}, {":id", rotationId}},
                     "sendRotationEntryToBack");
}

// Only active entries are searched, so the id of a removed one gives false.
bool Database::moveRotationEntry(int rotationId, bool up)
{
    QList<Placed> list;
    for (const RotationEntry &e : activeRotation())
        list.append({e.id, e.position});
    return swapWithNeighbour(db, list, rotationId, up, rotationPositionUpdate);
}

bool Database::reorderRotation(const QList<int> &rotationIds)
{
    return reorderPositions("reorderRotation", rotationPositionUpdate, rotationIds);
}

// Returns played and waiting entries in one list, which callers tell apart by the played field.
// The inner join leaves out entries whose song row is gone.
QList<QueueEntry> Database::singerQueue(int singerId)
{
    Statement s(statements, db,
                QStringLiteral("SELECT singer_queue.id, singer_queue.singer_id, singer_queue.song_id, "
                               "singer_queue.position, songs.title, songs.artist, singer_queue.played FROM singer_queue "
                               "JOIN songs ON songs.id = singer_queue.song_id WHERE singer_queue.singer_id = :singer_id "
                               "ORDER BY singer_queue.position"),
                {{":singer_id", singerId}});
    return rowsOf(s.query(), "singerQueue", [](const QSqlQuery &row) {
        QueueEntry e = queueEntryFromQuery(row);
        // Index 6 follows the six columns that queueEntryFromQuery reads, so a column added to the
        // SELECT belongs after this one.
        e.played = row.value(6).toLongLong() != 0;
        return e;
    });
}

// The maximum covers played entries too, so a new song is placed behind the singer's history as
// well as the waiting songs.
std::optional<int> Database::addToSingerQueue(int singerId, int songId)
{
    QSqlQuery max = prepared(
        db, QStringLiteral("SELECT COALESCE(MAX(position), -1) FROM singer_queue WHERE singer_id = :singer_id"),
        {{":singer_id", singerId}});
    if (!execOrLog(max, "addToSingerQueue"))
        return std::nullopt;
    const int position = DatabaseQuery::nextPosition(max);
    max.finish();
    QSqlQuery q = prepared(db,
                           QStringLiteral("INSERT INTO singer_queue (singer_id, song_id, position, played) VALUES "
                                          "(:singer_id, :song_id, :position, 0)"),
                           {{":singer_id", singerId}, {":song_id", songId}, {":position", position}});
    if (!execOrLog(q, "addToSingerQueue"))
        return std::nullopt;
    return q.lastInsertId().toInt();
}

bool Database::removeFromSingerQueue(int queueId)
{
    return execOrLog(db, QStringLiteral("DELETE FROM singer_queue WHERE id = :id"), {{":id", queueId}},
                     "removeFromSingerQueue");
}

// The entry keeps its row and position but now counts as history: nextQueueEntry skips it and
// moveHistoryEntry can move it. Marking it again overwrites played_at.
bool Database::markQueueEntryPlayed(int queueId)
{
    return execOrLog(db, QStringLiteral("UPDATE singer_queue SET played = 1, played_at = :played_at WHERE id = :id"),
                     {{":played_at", QDateTime::currentSecsSinceEpoch()}, {":id", queueId}}, "markQueueEntryPlayed");
}

std::optional<QueueEntry> Database::nextQueueEntry(int singerId)
{
    for (const QueueEntry &e : singerQueue(singerId)) {
        if (!e.played)
            return e;
    }
    return std::nullopt;
}

// The singer is looked up from the queue row, so callers need only the queue id. An unknown id
// gives false.
bool Database::moveQueueRow(int queueId, bool up, bool history)
{
    QSqlQuery owner =
        prepared(db, QStringLiteral("SELECT singer_id FROM singer_queue WHERE id = :id"), {{":id", queueId}});
    if (!owner.exec() || !owner.next())
        return false;
    const int singerId = owner.value(0).toInt();
    owner.finish();
    QList<Placed> list;
    for (const QueueEntry &e : singerQueue(singerId)) {
        // Listing one group makes the swap jump over entries of the other. With 10 unplayed at 0,
        // 11 played at 1 and 12 unplayed at 2, moving 12 up swaps 0 and 2 and leaves 11 at 1. An
        // id from the other group is not found, so the move gives false.
        if (e.played == history)
            list.append({e.id, e.position});
    }
    return swapWithNeighbour(db, list, queueId, up, queuePositionUpdate);
}

bool Database::moveQueueEntry(int queueId, bool up)
{
    return moveQueueRow(queueId, up, false);
}

bool Database::moveHistoryEntry(int queueId, bool up)
{
    return moveQueueRow(queueId, up, true);
}

bool Database::reorderSingerQueue(const QList<int> &queueIds)
{
    return reorderPositions("reorderSingerQueue", queuePositionUpdate, queueIds);
}

// Singers with nothing left to play have no key in the result, so callers must allow for a missing
// one.
QHash<int, QList<QueueEntry>> Database::unplayedQueuesForActiveRotation()
{
    if (keptReadCurrent(keptQueues))
        return keptQueues.value;
    // The IN test lists each queue entry once even if its singer has two active rotation rows; a
    // join would repeat it.
    Statement s(statements, db,
                QStringLiteral("SELECT singer_queue.id, singer_queue.singer_id, singer_queue.song_id, "
                               "singer_queue.position, songs.title, songs.artist FROM singer_queue JOIN songs "
                               "ON songs.id = singer_queue.song_id WHERE singer_queue.played = 0 AND "
                               "singer_queue.singer_id IN (SELECT singer_id FROM rotation WHERE is_active = 1) "
                               "ORDER BY singer_queue.singer_id, singer_queue.position"));
    QSqlQuery &q = s.query();
    if (!execOrLog(q, "unplayedQueuesForActiveRotation"))
        return {};
    QHash<int, QList<QueueEntry>> queues;
    while (q.next()) {
        const QueueEntry e = queueEntryFromQuery(q);
        queues[e.singerId].append(e);
    }
    keepRead(keptQueues, queues);
    return queues;
}
