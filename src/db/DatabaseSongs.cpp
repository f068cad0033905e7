// The library side of the song database: songs, break music, song folders, naming patterns and
// background-music folders.
#include "db/Database.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>

#include "core/Logging.h"
#include "db/DatabaseQuery.h"
#include "db/DatabaseRows.h"

using DatabaseQuery::execOrLog;
using DatabaseQuery::flag;
using DatabaseQuery::prepared;
using DatabaseQuery::rowsOf;
using DatabaseQuery::textOrNull;

namespace {

// The values shared by the insert and the update of a song.
void bindSongValues(QSqlQuery &q, const Song &song)
{
    DatabaseQuery::bind(q, QStringLiteral(":title"), song.title);
    // Qt binds a null QString as NULL, so a missing artist is stored as empty text instead.
    // Otherwise artist || ' ' || title in the search would be NULL and the song would not be
    // found.
    DatabaseQuery::bind(q, QStringLiteral(":artist"), song.artist.isNull() ? QStringLiteral("") : song.artist);
    DatabaseQuery::bind(q, QStringLiteral(":song_id"), textOrNull(song.songId));
    DatabaseQuery::bind(q, QStringLiteral(":media_type"), DatabaseRows::mediaTypeToString(song.mediaType));
    DatabaseQuery::bind(q, QStringLiteral(":category"), DatabaseRows::categoryToString(song.category));
    DatabaseQuery::bind(q, QStringLiteral(":duration_ms"), song.durationMs);
    DatabaseQuery::bind(q, QStringLiteral(":file_path"), song.filePath.isNull() ? QStringLiteral("") : song.filePath);
    DatabaseQuery::bind(q, QStringLiteral(":cdg_path"), textOrNull(song.cdgPath));
    DatabaseQuery::bind(q, QStringLiteral(":archive_path"), textOrNull(song.archivePath));
    DatabaseQuery::bind(q, QStringLiteral(":source"), DatabaseRows::sourceToString(song.source));
    DatabaseQuery::bind(q, QStringLiteral(":source_url"), textOrNull(song.sourceUrl));
    DatabaseQuery::bind(q, QStringLiteral(":file_hash"), textOrNull(song.fileHash));
    DatabaseQuery::bind(q, QStringLiteral(":play_count"), song.playCount);
    DatabaseQuery::bind(q, QStringLiteral(":is_bad"), flag(song.isBad));
    DatabaseQuery::bind(q, QStringLiteral(":is_best_version"), flag(song.isBestVersion));
    DatabaseQuery::bind(q, QStringLiteral(":needs_zip_extraction"), flag(song.needsZipExtraction));
}

// Needs a query that has already run. The column positions are worked out once before the loop
// instead of for every row.
QList<Song> readSongs(QSqlQuery &q)
{
    QList<Song> songs;
    const DatabaseRows::SongColumnIndexes columns = DatabaseRows::songColumnIndexes(q);
    while (q.next())
        songs.append(DatabaseRows::songFromQuery(q, columns));
    return songs;
}

// The text in rest is appended as it stands, so it has to begin with a space to stay clear of the
// last column name.
QString songListSelect(const char *rest)
{
    return QStringLiteral("SELECT ") + QLatin1String(DatabaseRows::songListColumns) + QLatin1String(rest);
}

// A search word matched literally by LIKE ... ESCAPE '\'.
QString likeContains(const QString &word)
{
    QString escaped = word;
    // Backslashes are doubled first; done later, this would also double the ones added before %
    // and _. The word 50%_a ends up as %50\%\_a%.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

ImportPattern importPatternFromQuery(const QSqlQuery &q)
{
    ImportPattern p;
    p.id = q.value(QStringLiteral("id")).toInt();
    p.name = q.value(QStringLiteral("name")).toString();
    p.delimiter = q.value(QStringLiteral("delimiter")).toString();
    // Undoes the comma join in saveImportPattern, so "artist,title" gives two fields.
    // SkipEmptyParts turns an empty text into an empty list instead of a list with one empty
    // field.
    p.fieldOrder = q.value(QStringLiteral("field_order")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    return p;
}

} // namespace

// The id in the given song is not used; the new row's id is returned. Break music goes behind the
// highest break_music_position so far, while other categories store NULL there.
std::optional<int> Database::addSong(const Song &song)
{
    // An int variant without a value, which Qt binds as NULL.
    QVariant position(QMetaType::fromType<int>());
    if (song.category == SongCategory::BreakMusic) {
        QSqlQuery max = prepared(
            db,
            QStringLiteral("SELECT COALESCE(MAX(break_music_position), -1) FROM songs WHERE category = 'break_music'"));
        if (!execOrLog(max, "addSong"))
            return std::nullopt;
        position = DatabaseQuery::nextPosition(max);
    }

    // The statement is prepared on first use and kept, so adding many songs does not parse the SQL
    // each time. Every placeholder is bound again below, so no value carries over from the
    // previous song.
    if (!songInsert) {
        songInsert = std::make_unique<QSqlQuery>(prepared(
            db,
            QStringLiteral(
                "INSERT INTO songs (title, artist, song_id, media_type, category, duration_ms, file_path, cdg_path, "
                " archive_path, source, source_url, file_hash, date_added, play_count, is_bad, "
                " is_best_version, needs_zip_extraction, break_music_position) VALUES (:title, :artist, :song_id, "
                ":media_type, :category, :duration_ms, :file_path, "
                " :cdg_path, :archive_path, :source, :source_url, :file_hash, :date_added, :play_count, :is_bad, "
                " :is_best_version, :needs_zip_extraction, :break_music_position)")));
    }
    QSqlQuery &q = *songInsert;
    bindSongValues(q, song);
    // A date of 1 or more is kept as given; 0 or a negative one becomes the current time in
    // seconds since the epoch.
    DatabaseQuery::bind(q, QStringLiteral(":date_added"),
                song.dateAdded >= 1 ? song.dateAdded : QDateTime::currentSecsSinceEpoch());
    DatabaseQuery::bind(q, QStringLiteral(":break_music_position"), position);
    const bool inserted = execOrLog(q, "addSong");
    // Read before finish(), because Qt's SQLite driver gives no insert id for a statement that is
    // no longer active.
    const QVariant id = q.lastInsertId();
    // A statement left active would make a later commit fail.
    q.finish();
    if (!inserted) {
        // Dropping the failed statement makes the next call prepare a fresh one.
        songInsert.reset();
        return std::nullopt;
    }
    return id.toInt();
}

// The date_added and break_music_position columns are left out, so an edit keeps both. Everything
// that bindSongValues binds is overwritten, play count included, so pass a complete Song.
bool Database::updateSong(const Song &song)
{
    QSqlQuery q = prepared(
        db,
        QStringLiteral("UPDATE songs SET title = :title, artist = :artist, song_id = :song_id, media_type = "
                       ":media_type, category = :category, duration_ms = :duration_ms, file_path = :file_path, "
                       "cdg_path = :cdg_path, archive_path = :archive_path, source = :source, source_url = "
                       ":source_url, file_hash = :file_hash, play_count = :play_count, is_bad = :is_bad, "
                       "is_best_version = :is_best_version, needs_zip_extraction = :needs_zip_extraction "
                       "WHERE id = :id"));
    bindSongValues(q, song);
    DatabaseQuery::bind(q, QStringLiteral(":id"), song.id);
    return execOrLog(q, "updateSong");
}

bool Database::deleteSong(int songId)
{
    return execOrLog(db, QStringLiteral("DELETE FROM songs WHERE id = :id"), {{":id", songId}}, "deleteSong");
}

// Clears karaoke songs only; break music shares the table and stays.
bool Database::deleteAllSongs()
{
    return execOrLog(db, QStringLiteral("DELETE FROM songs WHERE category = 'karaoke'"), {}, "deleteAllSongs");
}

QList<Song> Database::allSongs()
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT * FROM songs WHERE category = 'karaoke' ORDER BY artist, title"));
    if (!execOrLog(q, "allSongs"))
        return {};
    return readSongs(q);
}

// Selects songListColumns instead of every column, for lists that need no full Song. Songs marked
// bad are included here, while the search leaves them out.
QList<SongListItem> Database::karaokeSongList()
{
    QSqlQuery q = prepared(db, songListSelect(" FROM songs WHERE category = 'karaoke' ORDER BY artist, title"));
    return rowsOf(q, "karaokeSongList", DatabaseRows::songListItemFromQuery);
}

// Each word must occur somewhere in the artist or title, in any order. The word list must not be
// empty: the WHERE text already ends in AND and would be left incomplete. SQLite takes a negative
// limit as no limit.
QList<SongListItem> Database::searchKaraokeSongsByStatement(const QStringList &words, int limit)
{
    QStringList conditions;
    // Only placeholder names go into the SQL text, and the second loop binds the words under the
    // same numbers. Two words give conditions on :w0 and :w1, joined by AND.
    for (qsizetype i = 0; i < words.size(); ++i)
        conditions.append(QStringLiteral("(artist || ' ' || title) LIKE :w%1 ESCAPE '\\'").arg(i));
    QSqlQuery q =
        prepared(db,
                 songListSelect(" FROM songs WHERE category = 'karaoke' AND is_bad = 0 AND ") +
                     conditions.join(QLatin1String(" AND ")) + QLatin1String(" ORDER BY artist, title LIMIT :limit"));
    for (qsizetype i = 0; i < words.size(); ++i)
        DatabaseQuery::bind(q, QStringLiteral(":w%1").arg(i), likeContains(words.at(i)));
    DatabaseQuery::bind(q, QStringLiteral(":limit"), limit);
    return rowsOf(q, "searchKaraokeSongs", DatabaseRows::songListItemFromQuery);
}

// Songs with equal positions fall back to id order, and SQLite sorts NULL positions ahead of
// numbers.
QList<Song> Database::breakMusicSongs()
{
    QSqlQuery q = prepared(
        db, QStringLiteral("SELECT * FROM songs WHERE category = 'break_music' ORDER BY break_music_position, id"));
    if (!execOrLog(q, "breakMusicSongs"))
        return {};
    return readSongs(q);
}

// The listed songs are numbered from 0 in the given order; a song added later goes behind the
// highest number.
bool Database::reorderBreakMusic(const QList<int> &songIds)
{
    return reorderPositions("reorderBreakMusic",
                            QStringLiteral("UPDATE songs SET break_music_position = :position WHERE id = :id"),
                            songIds);
}

// Covers karaoke and break music alike. UNION ALL can return the same archive path once for each
// song from it, and the set drops the repeats.
QSet<QString> Database::allKnownSongPaths()
{
    QSqlQuery q = prepared(db,
                           QStringLiteral("SELECT file_path FROM songs WHERE file_path IS NOT NULL AND file_path "
                                          "<> '' UNION ALL SELECT archive_path FROM songs WHERE archive_path IS "
                                          "NOT NULL AND archive_path <> ''"));
    const QList<QString> paths =
        rowsOf(q, "allKnownSongPaths", [](const QSqlQuery &row) { return row.value(0).toString(); });
    return QSet<QString>(paths.begin(), paths.end());
}

// The placeholder has to be the name used in the statement. A failed query and a missing row both
// give nullopt, and neither is logged here.
std::optional<Song> Database::findSong(const QString &statement, const char *placeholder, const QVariant &value)
{
    QSqlQuery q = prepared(db, statement, {{placeholder, value}});
    if (!q.exec())
        return std::nullopt;
    const DatabaseRows::SongColumnIndexes columns = DatabaseRows::songColumnIndexes(q);
    if (!q.next())
        return std::nullopt;
    return DatabaseRows::songFromQuery(q, columns);
}

std::optional<Song> Database::findSongById(int songId)
{
    return findSong(QStringLiteral("SELECT * FROM songs WHERE id = :id"), ":id", songId);
}

std::optional<Song> Database::findSongByPath(const QString &filePath)
{
    // Songs with a null path are stored with an empty file_path, so an empty argument could match
    // one of them. It is turned away before the query.
    if (filePath.isEmpty())
        return std::nullopt;
    return findSong(QStringLiteral("SELECT * FROM songs WHERE file_path = :path LIMIT 1"), ":path", filePath);
}

// Several songs can share an archive, and LIMIT 1 without ORDER BY leaves open which of them is
// returned.
std::optional<Song> Database::findSongByArchivePath(const QString &zipPath)
{
    if (zipPath.isEmpty())
        return std::nullopt;
    return findSong(QStringLiteral("SELECT * FROM songs WHERE archive_path = :path LIMIT 1"), ":path", zipPath);
}

std::optional<Song> Database::findSongByHash(const QString &fileHash)
{
    if (fileHash.isEmpty())
        return std::nullopt;
    return findSong(QStringLiteral("SELECT * FROM songs WHERE file_hash = :hash LIMIT 1"), ":hash", fileHash);
}

// If the insert is ignored because the path is already there, the existing id is returned and the
// folder keeps its old pattern; updateSongFolderPattern changes that.
std::optional<int> Database::addSongFolder(const QString &folder, int patternId)
{
    // The insert and the lookup use the same cleaned path; looking up the raw text could miss the
    // row just stored.
    const QString path = cleanFolderPath(folder);
    QSqlQuery insert = prepared(
        db, QStringLiteral("INSERT OR IGNORE INTO song_folders (path, pattern_id) VALUES (:path, :pattern_id)"),
        {{":path", path}, {":pattern_id", patternId}});
    QSqlQuery lookup =
        prepared(db, QStringLiteral("SELECT id FROM song_folders WHERE path = :path"), {{":path", path}});
    return insertOrFind(insert, lookup, "addSongFolder failed");
}

QList<SongFolder> Database::allSongFolders()
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT * FROM song_folders ORDER BY path"));
    return rowsOf(q, "allSongFolders", [](const QSqlQuery &row) {
        SongFolder f;
        f.id = row.value(QStringLiteral("id")).toInt();
        f.path = row.value(QStringLiteral("path")).toString();
        f.patternId = row.value(QStringLiteral("pattern_id")).toInt();
        // This column is not set by addSongFolder, so a new folder shows the table's default until
        // updateSongFolderContinuousMonitoring is called.
        f.continuousMonitoring = row.value(QStringLiteral("continuous_monitoring")).toLongLong() != 0;
        return f;
    });
}

// The statement names only the folder's own row, not the songs that came from it.
bool Database::removeSongFolder(int folderId)
{
    return execOrLog(db, QStringLiteral("DELETE FROM song_folders WHERE id = :id"), {{":id", folderId}},
                     "removeSongFolder");
}

bool Database::updateSongFolderPattern(int folderId, int patternId)
{
    return execOrLog(db, QStringLiteral("UPDATE song_folders SET pattern_id = :pattern_id WHERE id = :id"),
                     {{":pattern_id", patternId}, {":id", folderId}}, "updateSongFolderPattern");
}

bool Database::updateSongFolderContinuousMonitoring(int folderId, bool enabled)
{
    return execOrLog(db, QStringLiteral("UPDATE song_folders SET continuous_monitoring = :enabled WHERE id = :id"),
                     {{":enabled", flag(enabled)}, {":id", folderId}}, "updateSongFolderContinuousMonitoring");
}

QList<ImportPattern> Database::allImportPatterns()
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT * FROM import_patterns ORDER BY name"));
    return rowsOf(q, "allImportPatterns", importPatternFromQuery);
}

std::optional<ImportPattern> Database::findImportPatternById(int patternId)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT * FROM import_patterns WHERE id = :id"), {{":id", patternId}});
    if (!q.exec() || !q.next())
        return std::nullopt;
    return importPatternFromQuery(q);
}

// The name identifies a pattern: a known name gets its delimiter and fields replaced, a new one
// adds a row. The given id is not read, so saving under another name leaves the old row in place.
// Field names must not contain commas, which separate them in the column.
std::optional<int> Database::saveImportPattern(const ImportPattern &pattern)
{
    QSqlQuery insert = prepared(
        db,
        QStringLiteral("INSERT INTO import_patterns (name, delimiter, field_order) VALUES (:name, :delimiter, "
                       ":field_order) ON CONFLICT(name) DO UPDATE SET delimiter = excluded.delimiter, field_order = "
                       "excluded.field_order"),
        {{":name", pattern.name},
         {":delimiter", pattern.delimiter},
         {":field_order", pattern.fieldOrder.join(QLatin1Char(','))}});
    QSqlQuery lookup =
        prepared(db, QStringLiteral("SELECT id FROM import_patterns WHERE name = :name"), {{":name", pattern.name}});
    return insertOrFind(insert, lookup, "saveImportPattern failed");
}

// A folder row is stored here with just its path, so adding a known folder changes nothing and
// returns its id.
std::optional<int> Database::addBackgroundMusicFolder(const QString &folder)
{
    const QString path = cleanFolderPath(folder);
    QSqlQuery insert = prepared(
        db, QStringLiteral("INSERT OR IGNORE INTO background_music_folders (path) VALUES (:path)"), {{":path", path}});
    QSqlQuery lookup =
        prepared(db, QStringLiteral("SELECT id FROM background_music_folders WHERE path = :path"), {{":path", path}});
    return insertOrFind(insert, lookup, "addBackgroundMusicFolder failed");
}

QList<BackgroundMusicFolder> Database::allBackgroundMusicFolders()
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT * FROM background_music_folders ORDER BY path"));
    return rowsOf(q, "allBackgroundMusicFolders", [](const QSqlQuery &row) {
        BackgroundMusicFolder f;
        f.id = row.value(QStringLiteral("id")).toInt();
        f.path = row.value(QStringLiteral("path")).toString();
        return f;
    });
}

bool Database::removeBackgroundMusicFolder(int folderId)
{
    return execOrLog(db, QStringLiteral("DELETE FROM background_music_folders WHERE id = :id"), {{":id", folderId}},
                     "removeBackgroundMusicFolder");
}

// The id comes from a lookup because the last insert id would be wrong after an ignored insert or
// an upsert that updated a row: it would still belong to an earlier insert.
std::optional<int> Database::insertOrFind(QSqlQuery &insert, QSqlQuery &lookup, const char *insertLine,
                                          const char *lookupLine)
{
    if (!insert.exec()) {
        spdlog::error("[Database] {}: {}", insertLine, insert.lastError().text());
        return std::nullopt;
    }
    insert.finish();
    if (lookup.exec() && lookup.next())
        return lookup.value(0).toInt();
    // With a null lookupLine, a missed lookup is not logged.
    if (lookupLine)
        spdlog::error("[Database] {}: {}", lookupLine, lookup.lastError().text());
    return std::nullopt;
}

// Each id gets its index in the list as its position, so 5, 3, 8 become 0, 1 and 2. One
// transaction keeps either all updates or none. Rows not listed keep their positions, and an id
// listed twice ends with its last index.
bool Database::reorderPositions(const char *method, const QString &update, const QList<int> &ids)
{
    // SQLite does not nest transactions, so this fails if the caller already has one open.
    if (!db.transaction()) {
        spdlog::error("[Database] {}: could not start transaction", method);
        return false;
    }
    QSqlQuery q = prepared(db, update);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        DatabaseQuery::bind(q, QStringLiteral(":position"), static_cast<int>(i));
        DatabaseQuery::bind(q, QStringLiteral(":id"), ids.at(i));
        if (!q.exec()) {
            spdlog::error("[Database] {} failed: {}", method, q.lastError().text());
            q.finish();
            db.rollback();
            return false;
        }
    }
    q.finish();
    return db.commit();
}
