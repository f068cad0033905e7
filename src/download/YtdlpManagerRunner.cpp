/*
 * Runs the installed yt-dlp as a child process to update itself, report its version, read a
 * video's details or download the video. These methods share one path: startYtdlp sets up the
 * environment, waitForStarted catches a failed launch, waitForProcess applies time limits and
 * cancellation, and the exit status is tested before output is used. The self-update keeps a
 * backup and checks the new program against its published sum. The download compares the folder
 * before and after the run to find its result, or to clean up after a cancel.
 */
#include "download/YtdlpManager.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include "core/FileHash.h"
#include "core/Logging.h"
#include "download/DownloadCancel.h"
#include "download/ToolAssets.h"

namespace {

// yt-dlp tries the alternatives between slashes from left to right, and a plus joins a separate
// video and audio stream. H.264 video comes first, as one mp4 file or paired with AAC audio; then
// any mp4, and at last whatever the site offers.
const char *const formatSelector = "best[vcodec^=avc1][ext=mp4]/bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/"
                                   "best[ext=mp4]/bestvideo[ext=mp4]+bestaudio[ext=m4a]/best";

// Waits after the kill because the process ends asynchronously, and callers go on to handle files
// it may still hold open.
void killAndWait(QProcess &process)
{
    process.kill();
    process.waitForFinished(YtdlpManager::limits().killWaitMs);
}

// Both tests are needed: the exit code means nothing after a crash.
bool exitedCleanly(const QProcess &process)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The files of `folder` whose names begin with base + ".", in the folder's listing order.
QStringList matchingFiles(const QString &folder, const QString &base)
{
    return QDir(folder).entryList({base + QStringLiteral(".*")}, QDir::Files, QDir::NoSort);
}

// A piece yt-dlp writes while it works: "x.mp4.part", "x.f137.mp4.ytdl", "x.temp.mp4".
bool isPartialFile(const QString &name)
{
    return name.endsWith(QStringLiteral(".part")) || name.endsWith(QStringLiteral(".ytdl"))
           || name.contains(QStringLiteral(".temp."));
}

// Starts the installed yt-dlp with the folder that holds Deno first on its PATH: yt-dlp looks
// for its script runtime on PATH only.
void startYtdlp(QProcess &process, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString denoFolder = QDir::toNativeSeparators(QFileInfo(YtdlpManager::denoPath()).absolutePath());
    const QString path = env.value(QStringLiteral("PATH"));
    // The rest of PATH is kept behind the Deno folder. With an empty PATH no separator is added,
    // since on Unix an empty part would stand for the current folder.
    env.insert(QStringLiteral("PATH"), path.isEmpty() ? denoFolder : denoFolder + QDir::listSeparator() + path);
    process.setProcessEnvironment(env);
    process.start(YtdlpManager::executablePath(), args, QIODevice::ReadWrite);
}

} // namespace

bool YtdlpManager::isAcceptableLink(const QString &link)
{
    const QString trimmed = link.trimmed();
    // A leading dash would look like a command-line option. The callers also put "--" in front of
    // the link, which ends option parsing.
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('-')))
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

QString YtdlpManager::notALinkText()
{
    return QStringLiteral("That doesn't look like a video link. Paste the whole address from the browser, "
                          "beginning with https://");
}

// Keeps ASCII letters, digits, dash and underscore and turns each other UTF-16 unit into an
// underscore: "My clip.1" becomes "My_clip_1". That also removes slashes, which would change the
// folder, percent signs, which yt-dlp reads as template fields, and the wildcards matchingFiles
// would act on. Different names can give the same result.
QString YtdlpManager::safeBaseName(const QString &name)
{
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                          || u == '_';
        result.append(keep ? c : QLatin1Char('_'));
    }
    return result.isEmpty() ? QStringLiteral("video") : result;
}

// Returns 0 when the process ended by itself, 1 when overallMs ran out, 2 when there was no output
// for stallMs, and 3 on cancel. A limit of 0 or less is switched off. Zero says nothing about
// success, so callers must still test the exit status.
int YtdlpManager::waitForProcess(QProcess &process, int overallMs, int stallMs, DownloadCancel *cancel)
{
    // A process that has already ended counts as finished, even if a cancel was requested
    // meanwhile.
    if (process.state() == QProcess::NotRunning)
        return 0;
    // A request made before this call has already sent its signal, so the connection made further
    // down wouldn't see it.
    if (cancel && cancel->isRequested()) {
        process.kill();
        process.waitForFinished(limits().killWaitMs);
        return 3;
    }
    QEventLoop loop;
    int reason = 0;
    QTimer overall;
    overall.setSingleShot(true);
    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&overall, &QTimer::timeout, &loop, [&] {
        reason = 1;
        loop.quit();
    });
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        reason = 2;
        loop.quit();
    });
    if (stallMs > 0) {
        // Output on either channel starts the stall time afresh. The first start below covers a
        // process that never prints anything.
        auto restart = [&stall, stallMs] { stall.start(stallMs); };
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, restart);
        QObject::connect(&process, &QProcess::readyReadStandardError, &loop, restart);
        stall.start(stallMs);
    }
    // A finished process ends the wait for good: a limit that runs out later, while another wait
    // nested inside this one still holds the loop, must not count.
    const QMetaObject::Connection finished = QObject::connect(&process, &QProcess::finished, &loop, [&] {
        overall.stop();
        stall.stop();
        // A cancel that came first must survive the process ending before the loop has returned;
        // otherwise the caller would treat the run as complete and skip its clean-up.
        if (reason != 3)
            reason = 0;
        loop.quit();
    });
    if (cancel) {
        QObject::connect(cancel, &DownloadCancel::requested, &loop, [&] {
            reason = 3;
            loop.quit();
        });
    }
    if (overallMs > 0)
        overall.start(overallMs);
    // The process may have ended between the state check and the connections.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // Killing the process below emits finished again. With the handler still connected, it would
    // reset reason to 0 and a timeout would be returned as a normal end.
    QObject::disconnect(finished);
    // A cancelled process is first asked to end and is killed only if it doesn't do so within
    // terminateWaitMs. One that ran into a limit is killed straight away.
    if (reason == 3) {
        process.terminate();
        if (!process.waitForFinished(limits().terminateWaitMs))
            killAndWait(process);
    } else if (reason != 0) {
        killAndWait(process);
    }
    return reason;
}

// Only judges the file at executablePath() and changes nothing. Its error texts say that the
// previous version was put back, so the caller has to do that whenever this returns false.
bool YtdlpManager::verifyUpdatedYtdlp(QString &error)
{
    const QString asset = QLatin1String(ToolAssets::ytdlpAsset);
    QString fetchError;
    const QString published =
        fetchPublishedSha256(ytdlpReleaseUrl(QLatin1String(ToolAssets::ytdlpChecksums)), asset, fetchError);
    if (published.isEmpty()) {
        error = QStringLiteral("yt-dlp updated itself, but the new copy couldn't be checked against its published "
                               "checksum, so the previous version was put back.\n\n%1")
                    .arg(fetchError);
        return false;
    }
    const QString actual = FileHash::sha256Hex(executablePath());
    // An exact comparison: published is in lower case, so the file's hash has to be as well.
    if (actual != published) {
        spdlog::error("[YtdlpManager] Updated yt-dlp checksum mismatch: expected {}, got {}", published, actual);
        error = QStringLiteral("yt-dlp updated itself, but the new copy didn't match its published checksum, so "
                               "the previous version was put back.");
        return false;
    }
    return true;
}

// The -U run replaces the program file itself, so a copy is made first, and every exit after that
// either restores it or deletes it. A changed program stays only if it matches the published
// checksum.
YtdlpUpdateResult YtdlpManager::checkForUpdate()
{
    YtdlpUpdateResult result;
    if (!isInstalled()) {
        result.error = QStringLiteral("yt-dlp isn't installed yet.");
        return result;
    }
    const QString exe = executablePath();
    const QString backup = exe + QStringLiteral(".previous");
    // QFile::copy refuses to overwrite, so a backup left by an interrupted run would make each
    // later update fail.
    QFile::remove(backup);
    if (!QFile::copy(exe, backup)) {
        result.error = QStringLiteral("Could not keep a copy of yt-dlp before updating it (%1).").arg(backup);
        spdlog::error("[YtdlpManager] Update check failed: {}", result.error);
        return result;
    }
    const QString before = FileHash::sha256Hex(backup);
    // Puts the copy from before the run back when the program file changed without being verified.
    auto restoreIfChanged = [&] {
        if (FileHash::sha256Hex(exe) != before) {
            QFile::remove(exe);
            QFile::rename(backup, exe);
            makeExecutable(exe);
            spdlog::error("[YtdlpManager] Put the previous yt-dlp back after an unverified update");
        }
        QFile::remove(backup);
    };

    QProcess process;
    startYtdlp(process, {QStringLiteral("-U")});
    if (!process.waitForStarted(limits().startMs)) {
        result.error = QStringLiteral("Could not start yt-dlp to check for updates.");
        restoreIfChanged();
        return result;
    }
    if (waitForProcess(process, limits().versionMs, 0) != 0) {
        result.error = QStringLiteral("yt-dlp's self-update check took too long and was skipped.");
        spdlog::warn("[YtdlpManager] Update check timed out after {}ms - skipped", Limits().versionMs);
        restoreIfChanged();
        return result;
    }
    // Both channels are joined, so the message is found whichever one yt-dlp used.
    QByteArray output = process.readAllStandardOutput();
    output += process.readAllStandardError();
    const QString text = QString::fromUtf8(output).trimmed();
    if (!exitedCleanly(process)) {
        result.error = text.isEmpty() ? QStringLiteral("yt-dlp's self-update failed, with no further detail.") : text;
        spdlog::error("[YtdlpManager] Update check failed: {}", result.error);
        restoreIfChanged();
        return result;
    }
    const bool updated = !text.contains(QStringLiteral("up to date"), Qt::CaseInsensitive);
    // The output text alone doesn't decide: if it says "up to date" but the hash differs from
    // before, the file is verified all the same. Only an unchanged file together with that text
    // skips the check.
    if ((updated || FileHash::sha256Hex(exe) != before) && !verifyUpdatedYtdlp(result.error)) {
        spdlog::error("[YtdlpManager] Update check failed: {}", result.error);
        QFile::remove(exe);
        QFile::rename(backup, exe);
        makeExecutable(exe);
        return result;
    }
    QFile::remove(backup);
    result.ok = true;
    result.updated = updated;
    // Asks the program itself by running it again, which is why it comes after the verification.
    result.version = installedVersion();
    spdlog::info("[YtdlpManager] Update check complete (updated={}): {}", updated, text);
    return result;
}

// An empty string covers every failure: not installed, not started, too slow or a bad exit.
QString YtdlpManager::installedVersion()
{
    if (!isInstalled())
        return QString();
    QProcess process;
    startYtdlp(process, {QStringLiteral("--version")});
    if (!process.waitForStarted(limits().startMs))
        return QString();
    if (waitForProcess(process, limits().versionMs, 0) != 0) {
        spdlog::warn("[YtdlpManager] yt-dlp --version didn't answer within {}ms", Limits().versionMs);
        return QString();
    }
    if (!exitedCleanly(process))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// On success ok is true, but id and title may be empty and the duration 0 when yt-dlp leaves them
// out. The channels stay separate here, so messages on standard error can't get into the JSON.
VideoInfo YtdlpManager::fetchInfo(const QString &url)
{
    VideoInfo info;
    if (!isAcceptableLink(url)) {
        info.error = notALinkText();
        return info;
    }
    QProcess process;
    startYtdlp(process, {QStringLiteral("--dump-json"), QStringLiteral("--no-playlist"),
                         QStringLiteral("--no-warnings"), QStringLiteral("--"), url});
    if (!process.waitForStarted(limits().startMs)) {
        info.error = QStringLiteral("Could not start yt-dlp.");
        return info;
    }
    if (waitForProcess(process, limits().infoMs, 0) != 0) {
        info.error = QStringLiteral("yt-dlp took more than %1 seconds to read that link and was stopped. Check the "
                                    "internet connection, or try again.")
                         .arg(Limits().infoMs / 1000);
        spdlog::warn("[YtdlpManager] fetchInfo timed out for {}", url);
        return info;
    }
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    if (!exitedCleanly(process)) {
        info.error = err.isEmpty() ? QStringLiteral("yt-dlp could not read that link.") : QString::fromUtf8(err);
        return info;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(out);
    if (!doc.isObject()) {
        info.error = QStringLiteral("yt-dlp returned something Tunemill didn't understand.");
        return info;
    }
    const QJsonObject o = doc.object();
    info.id = o.value(QStringLiteral("id")).toString();
    info.title = o.value(QStringLiteral("title")).toString();
    // yt-dlp gives seconds, possibly with a fraction: 212.5 becomes 212500. A missing or
    // non-numeric value becomes 0.
    info.durationMs = qint64(o.value(QStringLiteral("duration")).toDouble(0) * 1000.0);
    if (info.durationMs < 0)
        info.durationMs = 0;
    info.ok = true;
    return info;
}

// Blocks until the download ends, while onLine gets each non-blank output line during the run.
// onLine may be empty and cancel may be null. The folder is created if needed, and the file is
// named after the cleaned baseName with the extension yt-dlp fills in.
VideoDownloadResult YtdlpManager::downloadVideo(const QString &url, const QString &folder, const QString &baseName,
                                                const std::function<void(const QString &)> &onLine,
                                                DownloadCancel *cancel)
{
    VideoDownloadResult result;
    if (!isAcceptableLink(url)) {
        result.error = notALinkText();
        return result;
    }
    QDir().mkpath(folder);
    const QString base = safeBaseName(baseName);
    const QString outputTemplate = folder + QLatin1Char('/') + base + QStringLiteral(".%(ext)s");
    // Must be taken before yt-dlp starts. It later tells this run's files from those already
    // there, both when deleting after a cancel and when choosing the result.
    const QStringList before = matchingFiles(folder, base);
    const QSet<QString> existing(before.begin(), before.end());

    QProcess process;
    // With both channels merged, the one handler below sees errors and progress in the order they
    // were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray all;
    // Holds the beginning of a line whose end hasn't arrived. After "ab\ncd", "ab" is delivered
    // and "cd" waits for the next chunk. Decoding whole lines only also keeps a multi-byte UTF-8
    // character from being cut in two.
    QByteArray pending;
    auto deliver = [&onLine](const QByteArray &bytes) {
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (!line.isEmpty() && onLine)
            onLine(line);
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        all += chunk;
        pending += chunk;
        qsizetype lf = 0;
        while ((lf = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(lf);
            pending.remove(0, lf + 1);
            deliver(line);
        }
    });
    // The --newline option makes yt-dlp print each progress update as its own line instead of
    // rewriting one; without it the splitting at line feeds would hold the updates back. The tools
    // folder is passed because separate streams need ffmpeg to be merged.
    startYtdlp(process, {QStringLiteral("-f"), QLatin1String(formatSelector), QStringLiteral("--merge-output-format"),
                         QStringLiteral("mp4"), QStringLiteral("--ffmpeg-location"), toolsFolder(), QStringLiteral("-o"),
                         outputTemplate, QStringLiteral("--no-playlist"), QStringLiteral("--newline"),
                         QStringLiteral("--"), url});
    if (!process.waitForStarted(limits().startMs)) {
        result.error = QStringLiteral("Could not start yt-dlp.");
        return result;
    }
    // There is no limit on the total time, as a long video may take hours; only silence for
    // downloadStallMs stops it.
    const int reason = waitForProcess(process, 0, limits().downloadStallMs, cancel);
    if (reason == 3) {
        // Keeps late output from reaching onLine once the caller has cancelled.
        QObject::disconnect(&process, nullptr, &process, nullptr);
        for (const QString &name : matchingFiles(folder, base)) {
            // Removes finished and partial files alike, but leaves names that were in the folder
            // before the run.
            if (!existing.contains(name))
                QFile::remove(QDir(folder).filePath(name));
        }
        result.cancelled = true;
        result.error = QStringLiteral("The download was cancelled.");
        spdlog::info("[YtdlpManager] Download cancelled: {}", url);
        return result;
    }
    if (reason != 0) {
        result.error = QStringLiteral("The download stopped making progress for %1 minutes and was cancelled. Check "
                                      "the internet connection, or try again.")
                           .arg(Limits().downloadStallMs / 60000);
        spdlog::error("[YtdlpManager] Download stalled and was stopped: {}", url);
        return result;
    }
    // Output may still be unread when the process ends, and the last line may lack a line feed. So
    // the remainder is split and delivered here, with blank pieces dropped by deliver.
    const QByteArray rest = process.readAllStandardOutput();
    all += rest;
    pending += rest;
    for (const QByteArray &line : pending.split('\n'))
        deliver(line);
    pending.clear();
    const QString output = QString::fromUtf8(all);

    if (!exitedCleanly(process)) {
        const QStringList parts = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        result.error = parts.isEmpty() ? QStringLiteral("yt-dlp reported an error partway through, with no further detail.")
                                       : parts.mid(qMax(0, int(parts.size()) - 6)).join(QLatin1Char('\n'));
        spdlog::error("[YtdlpManager] Download failed for {}: {}", url, result.error);
        return result;
    }
    // yt-dlp's unfinished pieces are never the download; a file this run wrote is preferred over
    // one that was already in the folder.
    QStringList after;
    for (const QString &name : matchingFiles(folder, base)) {
        if (!isPartialFile(name))
            after << name;
    }
    if (after.isEmpty()) {
        result.error = QStringLiteral("yt-dlp finished, but the downloaded file couldn't be found afterward.");
        return result;
    }
    // The fallback matters when yt-dlp finds the video already downloaded and writes nothing new;
    // the existing file is then the result.
    QString chosen = after.first();
    for (const QString &name : after) {
        if (!existing.contains(name)) {
            chosen = name;
            break;
        }
    }
    result.ok = true;
    result.filePath = QDir(folder).filePath(chosen);
    // False tells the caller that the file was there before this run, so it isn't this download's
    // to delete.
    result.createdByRun = !existing.contains(chosen);
    return result;
}
