// The singers' song search, answered from an index in memory that follows the songs table.
#include <algorithm>

#include <QSqlQuery>
#include <QVariant>

#include "core/Logging.h"
#include "db/Database.h"
#include "db/DatabaseQuery.h"
#include "db/DatabaseRows.h"

using DatabaseQuery::execOrLog;
using DatabaseQuery::prepared;
using DatabaseQuery::rowsOf;
using DatabaseQuery::Statement;

namespace {

// Songs changed since the last rebuild that the index takes in before it is read afresh.
qsizetype staleLimit(qsizetype size)
{
    return 1024 + size / 16;
}

QString jsonIdList(const QList<int> &ids)
{
    QString json = QStringLiteral("[");
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i)
            json += QLatin1Char(',');
        json += QString::number(ids.at(i));
    }
    return json + QLatin1Char(']');
}

SongSearchIndex::Entry entryFromQuery(const QSqlQuery &q)
{
    return {q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()};
}

// Words the index answers exactly as the statement would: without NUL (which ends a LIKE
// pattern) and in valid UTF-16 (which SQLite and Qt turn into the same UTF-8).
bool indexable(const QStringList &words)
{
    return std::all_of(words.begin(), words.end(),
                       [](const QString &w) { return !w.contains(QChar(0)) && QStringView(w).isValidUtf16(); });
}

} // namespace

void Database::startSearchIndex()
{
    searchIndexReady = false;
    searchIndex.clear();
    if (!songChanges.attach(db)) {
        spdlog::warn("[Database] The song search reads the table: the driver gives no SQLite handle");
        return;
    }
    rebuildSearchIndex();
}

void Database::stopSearchIndex()
{
    statements.clear();
    songChanges.detach();
    searchIndex.clear();
    searchIndexReady = false;
}

qint64 Database::dataVersion()
{
    Statement s(statements, db, QStringLiteral("PRAGMA data_version"));
    if (!execOrLog(s.query(), "searchKaraokeSongs") || !s.query().next())
        return -1;
    return s.query().value(0).toLongLong();
}

bool Database::rebuildSearchIndex()
{
    searchIndexReady = false;
    bool overflowed = false;
    songChanges.takeChanged(&overflowed);
    const qint64 version = dataVersion();
    if (version < 0)
        return false;
    QSqlQuery q = prepared(db, QStringLiteral("SELECT id, artist, title FROM songs WHERE category = 'karaoke' AND "
                                              "is_bad = 0 ORDER BY artist, title, id"));
    if (!execOrLog(q, "searchKaraokeSongs"))
        return false;
    QList<SongSearchIndex::Entry> rows;
    while (q.next())
        rows.append(entryFromQuery(q));
    searchIndex.rebuild(rows);
    searchIndexDataVersion = version;
    searchIndexReady = true;
    return true;
}

bool Database::refreshSearchIndex()
{
    if (!songChanges.isAttached())
        return false;
    if (!searchIndexReady)
        return rebuildSearchIndex();
    // Another connection (another program, or a tool) changed the file: read it all again.
    const qint64 version = dataVersion();
    if (version < 0)
        return false;
    if (version != searchIndexDataVersion)
        return rebuildSearchIndex();
    if (songChanges.changedCount() == 0)
        return true;

    bool overflowed = false;
    const QSet<int> changed = songChanges.takeChanged(&overflowed);
    if (overflowed || searchIndex.staleCount() + changed.size() > staleLimit(searchIndex.size()))
        return rebuildSearchIndex();
    const QList<int> ids(changed.begin(), changed.end());
    for (int id : ids)
        searchIndex.remove(id);
    Statement s(statements, db,
                QStringLiteral("SELECT id, artist, title FROM songs WHERE id IN (SELECT value FROM json_each(:ids)) "
                               "AND category = 'karaoke' AND is_bad = 0"),
                {{":ids", jsonIdList(ids)}});
    if (!execOrLog(s.query(), "searchKaraokeSongs")) {
        searchIndexReady = false;
        return false;
    }
    while (s.query().next())
        searchIndex.upsert(entryFromQuery(s.query()));
    return true;
}

QList<SongListItem> Database::searchKaraokeSongs(const QStringList &words, int limit)
{
    if (words.isEmpty() || limit <= 0)
        return {};
    // Searches come from phones without sign-in: only the first words count.
    const QStringList used = words.mid(0, maxSearchWords);
    if (!indexable(used) || !refreshSearchIndex())
        return searchKaraokeSongsByStatement(used, limit);
    const QList<int> ids = searchIndex.search(used, limit);
    if (ids.isEmpty())
        return {};
    Statement s(statements, db,
                QStringLiteral("SELECT ") + QLatin1String(DatabaseRows::songListColumns) +
                    QLatin1String(" FROM songs WHERE id IN (SELECT value FROM json_each(:ids)) ORDER BY artist, "
                                  "title, id LIMIT :limit"),
                {{":ids", jsonIdList(ids)}, {":limit", limit}});
    return rowsOf(s.query(), "searchKaraokeSongs", DatabaseRows::songListItemFromQuery);
}
