#pragma once

#include <QString>
#include <QtGlobal>

// Outcome of yt-dlp's self-update ("-U").
struct YtdlpUpdateResult {
    bool ok = false;      // yt-dlp ran to its end, exited with code 0, and any new copy was verified
    bool updated = false; // meaningful only when ok; false when yt-dlp said it was up to date
    QString version;      // when ok, the version installed afterwards (may be empty)
    QString error;        // when not ok, the sentence to show
};

// The facts of one video link.
struct VideoInfo {
    bool ok = false;
    QString id;
    QString title;
    qint64 durationMs = 0; // 0 when not reported
    QString error;         // when not ok, the sentence to show
};

struct VideoDownloadResult {
    bool ok = false;
    QString filePath;       // when ok, the full path of the file yt-dlp wrote
    bool createdByRun = false; // when ok, whether that file was not in the folder before the run
    bool cancelled = false; // the run was stopped on request; error holds a sentence too
    QString error;          // when not ok, the sentence to show
};
