#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Plain value records handed between the song database and the rest of the program.
// Ids of -1 mean "not stored" or "not found"; times are seconds since the epoch (UTC),
// durations are milliseconds.

enum class MediaType { Video = 0, Cdg = 1 };
enum class SongCategory { Karaoke = 0, BreakMusic = 1 };
enum class SongSource { Download = 0, LocalImport = 1 };
// SingerNotInRotation: the chosen singer has left the rotation; nothing was changed.
enum class AcceptRequestResult { Accepted = 0, RequestNotFound = 1, Failed = 2, SingerNotInRotation = 3 };

struct Song {
    int id = -1;
    QString title;
    QString artist;
    QString songId;
    MediaType mediaType = MediaType::Video;
    SongCategory category = SongCategory::Karaoke;
    qint64 durationMs = 0;
    QString filePath;
    QString cdgPath;
    QString archivePath;
    SongSource source = SongSource::LocalImport;
    QString sourceUrl;
    QString fileHash;
    qint64 dateAdded = 0;
    int playCount = 0;
    bool isBad = false;
    bool isBestVersion = false;
    bool needsZipExtraction = false;
};

struct SongListItem {
    int id = -1;
    QString title;
    QString artist;
    QString songId;
    MediaType mediaType = MediaType::Video;
    SongCategory category = SongCategory::Karaoke;
    qint64 durationMs = 0;
    SongSource source = SongSource::LocalImport;
    bool isBad = false;
    bool isBestVersion = false;
};

struct SongFolder {
    int id = -1;
    QString path;
    int patternId = -1;
    bool continuousMonitoring = false;
};

struct ImportPattern {
    int id = -1;
    QString name;
    QString delimiter = QStringLiteral("-");
    QStringList fieldOrder = {QStringLiteral("artist"), QStringLiteral("title"), QStringLiteral("song_id")};
};

struct BackgroundMusicFolder {
    int id = -1;
    QString path;
};

struct Singer {
    int id = -1;
    QString name;
    bool isRegular = false;
    QString notes;
};

// One active place in the rotation. `id` is the rotation row, not the singer.
struct RotationEntry {
    int id = -1;
    int singerId = -1;
    QString singerName;
    int position = -1;
};

struct QueueEntry {
    int id = -1;
    int singerId = -1;
    int songId = -1;
    QString title;
    QString artist;
    int position = -1;
    bool played = false;
};

struct SongRequest {
    int id = -1;
    QString requestedSingerName;
    int songId = -1;
    QString title;
    QString artist;
    int keyChange = 0;
    qint64 requestedAt = 0;
};

struct SingerAccount {
    int id = -1;
    QString email;
    QString displayName;
    bool muted = false;
    qint64 createdAt = 0;
    qint64 lastLoginAt = 0;
};

struct Favorite {
    int id = -1;
    int accountId = -1;
    int songId = -1;
    QString title;
    QString artist;
    qint64 addedAt = 0;
};

struct ChatMessage {
    int id = -1;
    int accountId = -1;
    QString displayName;
    bool fromKj = false;
    QString messageText;
    bool hidden = false;
    qint64 sentAt = 0;
};

Q_DECLARE_METATYPE(Song)

// Registers the records that travel in queued signals under their own names ("Song").
// Safe to call more than once.
void registerLibraryMetaTypes();

// The one spelling under which a folder is registered and scanned: its absolute path, cleaned
// (no "." or ".." parts, no doubled or trailing slash). An empty path stays empty.
QString cleanFolderPath(const QString &path);
