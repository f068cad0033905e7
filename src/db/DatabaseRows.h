#pragma once

#include <QSqlQuery>
#include <QString>

#include "core/LibraryRecords.h"

// Readers that turn result rows into records, shared by the Database sources only.
namespace DatabaseRows {

// Column positions of one result that selects every column of songs; -1 where a column is missing.
struct SongColumnIndexes {
    int id = -1;
    int title = -1;
    int artist = -1;
    int songId = -1;
    int mediaType = -1;
    int category = -1;
    int durationMs = -1;
    int filePath = -1;
    int cdgPath = -1;
    int archivePath = -1;
    int source = -1;
    int sourceUrl = -1;
    int fileHash = -1;
    int dateAdded = -1;
    int playCount = -1;
    int isBad = -1;
    int isBestVersion = -1;
    int needsZipExtraction = -1;
};

// The columns of a SongListItem, in the order songListItemFromQuery reads them.
inline constexpr const char *songListColumns =
    "id, title, artist, song_id, media_type, category, duration_ms, source, is_bad, is_best_version";

MediaType mediaTypeFromString(const QString &text);
SongCategory categoryFromString(const QString &text);
SongSource sourceFromString(const QString &text);

QString mediaTypeToString(MediaType type);
QString categoryToString(SongCategory category);
QString sourceToString(SongSource source);

// Looks the positions up once per executed query, before its rows are read.
SongColumnIndexes songColumnIndexes(const QSqlQuery &query);
Song songFromQuery(const QSqlQuery &query, const SongColumnIndexes &columns);
// Expects a query of the form "SELECT " + songListColumns + " FROM songs ...".
SongListItem songListItemFromQuery(const QSqlQuery &query);

} // namespace DatabaseRows
