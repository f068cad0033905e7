// The singers' song search, answered from an index in memory that follows the songs table.
#include <algorithm>
#include <memory>

#include <QSqlQuery>
#include <QVariant>

#include "core/Logging.h"
#include "db/Database.h"
#include "db/DatabaseQuery.h"
#include "db/DatabaseRows.h"

#include <sqlite3.h>

using DatabaseQuery::execOrLog;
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

QByteArrayView columnBytes(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(statement, column)) : QByteArrayView();
}

// Runs `sql` (whose one parameter, if any, takes `ids`) and hands each row's id, artist and title
// to `take`, as SQLite stores them: the index then matches the very bytes LIKE reads. Failures
// are logged under the search's name.
template <typename Take> bool readSongTexts(sqlite3 *handle, const char *sql, const QByteArray &ids, Take take)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) {
        spdlog::error("[Database] searchKaraokeSongs failed: {}", sqlite3_errmsg(handle));
        return false;
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owner(statement, sqlite3_finalize);
    if (!ids.isNull())
        sqlite3_bind_text(statement, 1, ids.constData(), int(ids.size()), SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        take(sqlite3_column_int(statement, 0), columnBytes(statement, 1), columnBytes(statement, 2));
    if (rc != SQLITE_DONE) {
        spdlog::error("[Database] searchKaraokeSongs failed: {}", sqlite3_errmsg(handle));
        return false;
    }
    return true;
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
    keptRotation = {};
    keptQueues = {};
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
    searchIndex.clear();
    const bool read = readSongTexts(
        songChanges.connection(),
        "SELECT id, artist, title FROM songs WHERE category = 'karaoke' AND is_bad = 0", QByteArray(),
        [this](int id, QByteArrayView artist, QByteArrayView title) { searchIndex.add(id, artist, title); });
    searchIndex.finishRebuild();
    if (!read) {
        searchIndex.clear();
        return false;
    }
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
    const bool read = readSongTexts(
        songChanges.connection(),
        "SELECT id, artist, title FROM songs WHERE id IN (SELECT value FROM json_each(?)) AND category = 'karaoke' "
        "AND is_bad = 0",
        jsonIdList(ids).toUtf8(),
        [this](int id, QByteArrayView artist, QByteArrayView title) { searchIndex.upsert(id, artist, title); });
    if (!read)
        searchIndexReady = false;
    return read;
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
