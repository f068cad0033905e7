#pragma once

#include <functional>

#include <QString>

#include "download/YtdlpResults.h"

class QProcess;
class QNetworkRequest;
class QUrl;
class DownloadCancel;

// Installs yt-dlp, ffmpeg and Deno into the tools folder from their publishers' newest releases,
// each verified against the SHA-256 the publisher puts beside it, and runs yt-dlp as a child
// process. Keeps no state: every call blocks on the GUI thread inside a nested event loop, so the
// caller's modal progress dialog keeps painting. Failures come back as false (or an empty value)
// with one sentence in the error out-parameter or result record.
class YtdlpManager {
public:
    // Time limits in milliseconds. Tests shorten them through setLimits; the texts shown to the
    // host always name the real limits.
    struct Limits {
        int startMs = 5000;             // a yt-dlp process must start within this
        int versionMs = 15000;          // "-U" and "--version"
        int infoMs = 60000;             // "--dump-json"
        int downloadStallMs = 120000;   // a download without output for this long is stopped
        int killWaitMs = 3000;          // after kill
        int terminateWaitMs = 2000;     // after terminate on cancel, before kill
        int transferTimeoutMs = 60000;  // an HTTP transfer without data for this long is aborted
    };
    static Limits limits();
    static void setLimits(const Limits &limits);

    // --- Tool files (installer) ---
    static QString toolsFolder();
    static QString executablePath();
    static QString ffmpegPath();
    static QString denoPath();

    bool isInstalled() const;
    bool isFfmpegInstalled() const;
    bool isDenoInstalled() const;

    // Streams url to destPath, hashing each chunk as it is written. With expectedSha256 set the
    // file is stored only when its SHA-256 equals it (ignoring case). On false destPath is untouched.
    bool downloadFile(const QString &url, const QString &destPath, QString &error,
                      const QString &expectedSha256 = QString());
    // The published hash in lower-case hexadecimal, or empty with error set. An empty fileName
    // reads a single-hash file, otherwise a "hash  [*]name" list is searched for that exact name.
    QString fetchPublishedSha256(const QString &url, const QString &fileName, QString &error);
    // Takes the program exeName (any folder depth, any case) out of a .zip (libzip) or .tar.xz
    // (libarchive) archive and swaps it in at targetPath through targetPath + ".part" and
    // targetPath + ".old"; after a failed swap the previous copy is back in place. The new
    // program is made executable.
    bool extractFromZip(const QString &zipPath, const QString &exeName, const QString &targetPath,
                        QString &error);

    bool ensureYtdlp(QString &error);
    bool ensureFfmpeg(QString &error);
    bool ensureDeno(QString &error);
    bool installDeno(const QString &expectedSha256, QString &error);
    // True when the installed Deno is the publisher's current one afterwards; *updated is true
    // only when something was installed.
    bool updateDeno(bool *updated, QString &error);

    // The request every outbound transfer uses: User-Agent, no redirect from HTTPS to HTTP and
    // the no-data transfer timeout.
    static QNetworkRequest makeRequest(const QUrl &url);
    // Where the tools' release assets are fetched from (settings, defaulting to the publishers).
    static QString ytdlpReleaseUrl(const QString &asset);
    static QString ffmpegReleaseUrl(const QString &asset);
    static QString denoReleaseUrl(const QString &asset);

    // --- yt-dlp runs (runner) ---
    // Runs "-U". When yt-dlp reports that it replaced itself, the new copy is checked against the
    // published checksum list; an unverified copy is replaced by the previous one and the update
    // is reported as failed.
    YtdlpUpdateResult checkForUpdate();
    QString installedVersion();
    VideoInfo fetchInfo(const QString &url);
    // Downloads one video as folder/<safeBaseName(baseName)>.<ext>. onLine, when set, receives
    // every non-empty output line from inside the wait. When cancel is requested the process is
    // terminated (then killed) and the files this run created are removed.
    VideoDownloadResult downloadVideo(const QString &url, const QString &folder, const QString &baseName,
                                      const std::function<void(const QString &)> &onLine,
                                      DownloadCancel *cancel = nullptr);

    // ASCII letters, digits, "-" and "_" kept, every other UTF-16 unit becomes "_"; empty gives "video".
    static QString safeBaseName(const QString &name);
    // Only absolute http(s) links with a host are handed to yt-dlp; anything else gets
    // notALinkText and starts nothing.
    static bool isAcceptableLink(const QString &link);
    static QString notALinkText();
    // 0 = finished (or not running), 1 = overall limit, 2 = no-output limit, 3 = cancelled.
    // A limit of 0 or less is off. After a limit the process is killed; after a cancel it is
    // terminated and then killed.
    static int waitForProcess(QProcess &process, int overallMs, int stallMs, DownloadCancel *cancel = nullptr);

private:
    // Looks up entry in the published list at listUrl and downloads assetUrl to dest against it,
    // logging a failure under the tool's name.
    bool downloadListed(const QString &tool, const QString &listUrl, const QString &entry, const QString &assetUrl,
                        const QString &dest, QString &error);
    // Gives a tool file the rwxr-xr-x mode.
    static bool makeExecutable(const QString &path);
    bool verifyUpdatedYtdlp(QString &error);
};
