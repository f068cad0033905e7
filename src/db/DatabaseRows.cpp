/*
 * Converts between songs rows and the records the rest of the program uses. Full Song records are
 * read by column name: songColumnIndexes resolves the names to positions for a result, and
 * songFromQuery applies those positions to each row. The shorter SongListItem is read by fixed
 * position instead, so it depends on the column order of its SELECT. Both readers pass the enum
 * columns through the same text converters, whose counterparts produce the text form. The query
 * must already stand on a row when a reader is called.
 */
#include "db/DatabaseRows.h"

#include <QSqlRecord>
#include <QVariant>

namespace DatabaseRows {

// The match is exact and case-sensitive; other text, including the empty string a NULL column
// yields, falls back to Video.
MediaType mediaTypeFromString(const QString &text)
{
    return text == QLatin1String("cdg") ? MediaType::Cdg : MediaType::Video;
}

SongCategory categoryFromString(const QString &text)
{
    return text == QLatin1String("break_music") ? SongCategory::BreakMusic : SongCategory::Karaoke;
}

SongSource sourceFromString(const QString &text)
{
    return text == QLatin1String("download") ? SongSource::Download : SongSource::LocalImport;
}

QString mediaTypeToString(MediaType type)
{
    return type == MediaType::Cdg ? QStringLiteral("cdg") : QStringLiteral("video");
}

// The song search compares the category column with the literal 'karaoke' in its SQL, so a changed
// spelling here must be changed there and in categoryFromString too.
QString categoryToString(SongCategory category)
{
    return category == SongCategory::BreakMusic ? QStringLiteral("break_music") : QStringLiteral("karaoke");
}

QString sourceToString(SongSource source)
{
    return source == SongSource::Download ? QStringLiteral("download") : QStringLiteral("local_import");
}

// A name the result lacks gives -1, which at() later turns into an empty value. The positions hold
// only for results with the same column list.
SongColumnIndexes songColumnIndexes(const QSqlQuery &query)
{
    const QSqlRecord r = query.record();
    SongColumnIndexes c;
    c.id = r.indexOf(QStringLiteral("id"));
    c.title = r.indexOf(QStringLiteral("title"));
    c.artist = r.indexOf(QStringLiteral("artist"));
    c.songId = r.indexOf(QStringLiteral("song_id"));
    c.mediaType = r.indexOf(QStringLiteral("media_type"));
    c.category = r.indexOf(QStringLiteral("category"));
    c.durationMs = r.indexOf(QStringLiteral("duration_ms"));
    c.filePath = r.indexOf(QStringLiteral("file_path"));
    c.cdgPath = r.indexOf(QStringLiteral("cdg_path"));
    c.archivePath = r.indexOf(QStringLiteral("archive_path"));
    c.source = r.indexOf(QStringLiteral("source"));
    c.sourceUrl = r.indexOf(QStringLiteral("source_url"));
    c.fileHash = r.indexOf(QStringLiteral("file_hash"));
    c.dateAdded = r.indexOf(QStringLiteral("date_added"));
    c.playCount = r.indexOf(QStringLiteral("play_count"));
    c.isBad = r.indexOf(QStringLiteral("is_bad"));
    c.isBestVersion = r.indexOf(QStringLiteral("is_best_version"));
    c.needsZipExtraction = r.indexOf(QStringLiteral("needs_zip_extraction"));
    return c;
}

namespace {

// The value at `index`, or an empty value where the result lacks the column.
QVariant at(const QSqlQuery &query, int index)
{
    return index < 0 ? QVariant() : query.value(index);
}

} // namespace

// A missing or NULL column leaves 0, an empty string or false, and the enums take their fallbacks:
// Video, Karaoke and LocalImport.
Song songFromQuery(const QSqlQuery &query, const SongColumnIndexes &c)
{
    Song s;
    s.id = at(query, c.id).toInt();
    s.title = at(query, c.title).toString();
    s.artist = at(query, c.artist).toString();
    s.songId = at(query, c.songId).toString();
    s.mediaType = mediaTypeFromString(at(query, c.mediaType).toString());
    s.category = categoryFromString(at(query, c.category).toString());
    s.durationMs = at(query, c.durationMs).toLongLong();
    s.filePath = at(query, c.filePath).toString();
    s.cdgPath = at(query, c.cdgPath).toString();
    s.archivePath = at(query, c.archivePath).toString();
    s.source = sourceFromString(at(query, c.source).toString());
    s.sourceUrl = at(query, c.sourceUrl).toString();
    s.fileHash = at(query, c.fileHash).toString();
    s.dateAdded = at(query, c.dateAdded).toLongLong();
    s.playCount = at(query, c.playCount).toInt();
    // Flags are compared as integers, so a stored 2 counts as true just as 1 does.
    s.isBad = at(query, c.isBad).toLongLong() != 0;
    s.isBestVersion = at(query, c.isBestVersion).toLongLong() != 0;
    s.needsZipExtraction = at(query, c.needsZipExtraction).toLongLong() != 0;
    return s;
}

// The numbers follow songListColumns: source is its eighth name, hence value(7). Inserting a
// column there shifts each later number here.
SongListItem songListItemFromQuery(const QSqlQuery &query)
{
    SongListItem s;
    s.id = query.value(0).toInt();
    s.title = query.value(1).toString();
    s.artist = query.value(2).toString();
    s.songId = query.value(3).toString();
    s.mediaType = mediaTypeFromString(query.value(4).toString());
    s.category = categoryFromString(query.value(5).toString());
    s.durationMs = query.value(6).toLongLong();
    s.source = sourceFromString(query.value(7).toString());
    s.isBad = query.value(8).toLongLong() != 0;
    s.isBestVersion = query.value(9).toLongLong() != 0;
    return s;
}

} // namespace DatabaseRows
