#include "download/YtdlpManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>

#include "core/DataFolder.h"
#include "core/Logging.h"
#include "core/SettingsKeys.h"
#include "download/ToolAssets.h"

namespace {

// Holds the one Limits value that limits() copies out and setLimits() overwrites. A change
// therefore reaches requests and waits that begin later, not those that have already read their
// limit.
YtdlpManager::Limits &currentLimits()
{
    static YtdlpManager::Limits limits;
    return limits;
}

// A base address in the settings replaces the built-in one; a blank or missing setting falls back
// to the default. Trailing slashes are cut before joining, so base "a/b//" and asset "c" give
// "a/b/c".
QString releaseUrl(const char *key, const char *defaultBase, const QString &asset)
{
    QString base = QSettings().value(QLatin1String(key)).toString().trimmed();
    if (base.isEmpty())
        base = QLatin1String(defaultBase);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + asset;
}

// Waits for the reply unless it has already finished.
void waitForReply(QNetworkReply *reply)
{
    // A finished reply has already sent its signal, so a loop started now would never be told to
    // quit.
    if (reply->isFinished())
        return;
    // Other events of this thread go on being handled during the wait. downloadFile depends on
    // that, as its readyRead handler runs inside this loop.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// Nothing in the program aborts these transfers but their no-data timeout, so a reply that ends
// cancelled is one the server left without data for that long.
bool timedOut(const QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::OperationCanceledError;
}

} // namespace

YtdlpManager::Limits YtdlpManager::limits()
{
    return currentLimits();
}

void YtdlpManager::setLimits(const Limits &limits)
{
    currentLimits() = limits;
}

QString YtdlpManager::toolsFolder()
{
    return DataFolder::path() + QStringLiteral("/tools");
}

QString YtdlpManager::executablePath()
{
    return toolsFolder() + QLatin1Char('/') + QLatin1String(ToolAssets::ytdlpExecutable);
}

QString YtdlpManager::ffmpegPath()
{
    return toolsFolder() + QLatin1Char('/') + QLatin1String(ToolAssets::ffmpegExecutable);
}

QString YtdlpManager::denoPath()
{
    return QFileInfo(executablePath()).absolutePath() + QLatin1Char('/') + QLatin1String(ToolAssets::denoExecutable);
}

// Tests only that the file exists. Its contents are checked when it is downloaded or updated, not
// here.
bool YtdlpManager::isInstalled() const
{
    return QFile::exists(executablePath());
}

bool YtdlpManager::isFfmpegInstalled() const
{
    return QFile::exists(ffmpegPath());
}

bool YtdlpManager::isDenoInstalled() const
{
    return QFile::exists(denoPath());
}

QString YtdlpManager::ytdlpReleaseUrl(const QString &asset)
{
    return releaseUrl(SettingsKeys::toolsYtdlpBaseUrl, ToolAssets::ytdlpDefaultBaseUrl, asset);
}

QString YtdlpManager::ffmpegReleaseUrl(const QString &asset)
{
    return releaseUrl(SettingsKeys::toolsFfmpegBaseUrl, ToolAssets::ffmpegDefaultBaseUrl, asset);
}

QString YtdlpManager::denoReleaseUrl(const QString &asset)
{
    return releaseUrl(SettingsKeys::toolsDenoBaseUrl, ToolAssets::denoDefaultBaseUrl, asset);
}

QNetworkRequest YtdlpManager::makeRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tunemill/1.0"));
    // Release downloads are often redirected. This policy follows such redirects but refuses one
    // that leads from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Limits the time without any transferred data, not the whole download, so a slow but steady
    // transfer isn't cut off. When it runs out, the reply ends with OperationCanceledError, which
    // downloadFile turns into its own message.
    request.setTransferTimeout(limits().transferTimeoutMs);
    return request;
}

bool YtdlpManager::downloadFile(const QString &url, const QString &destPath, QString &error,
                                const QString &expectedSha256)
{
    QDir().mkpath(QFileInfo(destPath).absolutePath());
    QSaveFile file(destPath);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("Could not write to %1").arg(destPath);
        return false;
    }

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(makeRequest(QUrl(url)));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool writeFailed = false;
    auto takeChunk = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        hash.addData(chunk);
        if (file.write(chunk) < chunk.size())
            writeFailed = true;
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, takeChunk);
    waitForReply(reply);
    takeChunk();

    if (reply->error() != QNetworkReply::NoError) {
        error = timedOut(reply)
                    ? QStringLiteral("The download stopped receiving data and was cancelled. Check the internet "
                                     "connection, or try again.")
                    : reply->errorString();
        reply->deleteLater();
        file.cancelWriting();
        return false;
    }
    reply->deleteLater();
    if (writeFailed) {
        error = QStringLiteral("Could not write to %1 - is the disk full?").arg(destPath);
        file.cancelWriting();
        return false;
    }
    if (!expectedSha256.isEmpty()) {
        const QString actual = QString::fromLatin1(hash.result().toHex());
        if (actual.compare(expectedSha256, Qt::CaseInsensitive) != 0) {
            spdlog::error("[YtdlpManager] Checksum mismatch for {}: expected {}, got {}", url, expectedSha256, actual);
            error = QStringLiteral("The downloaded file didn't match its published checksum, so it wasn't used. "
                                   "This can happen if a new version came out during the download - please try again.");
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        error = QStringLiteral("Could not save %1").arg(destPath);
        return false;
    }
    return true;
}

QString YtdlpManager::fetchPublishedSha256(const QString &url, const QString &fileName, QString &error)
{
    static const QRegularExpression singleHash(QStringLiteral("\\b([0-9a-fA-F]{64})\\b"));
    static const QRegularExpression listLine(QStringLiteral("^([0-9a-fA-F]{64})\\s+\\*?(.+?)\\s*$"));

    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(makeRequest(QUrl(url)));
    waitForReply(reply);
    const QByteArray body = reply->readAll();
    const QNetworkReply::NetworkError replyError = reply->error();
    const QString replyErrorText =
        timedOut(reply) ? QStringLiteral("the server didn't answer in time") : reply->errorString();
    reply->deleteLater();

    if (replyError != QNetworkReply::NoError) {
        error = QStringLiteral("Couldn't get the checksum list to verify the download (%1).").arg(replyErrorText);
        return QString();
    }
    const QString text = QString::fromUtf8(body);
    if (fileName.isEmpty()) {
        const QRegularExpressionMatch match = singleHash.match(text);
        if (!match.hasMatch()) {
            error = QStringLiteral("The checksum file had no checksum in it, so the download couldn't be verified.");
            return QString();
        }
        return match.captured(1).toLower();
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = listLine.match(line);
        if (match.hasMatch() && match.captured(2) == fileName)
            return match.captured(1).toLower();
    }
    error = QStringLiteral("The checksum list didn't include %1, so the download couldn't be verified.").arg(fileName);
    return QString();
}

// Fetches the sum before the asset, so nothing is downloaded that couldn't be verified. The tool
// name is used only in the log; error carries the text for the user.
bool YtdlpManager::downloadListed(const QString &tool, const QString &listUrl, const QString &entry,
                                  const QString &assetUrl, const QString &dest, QString &error)
{
    const QString hash = fetchPublishedSha256(listUrl, entry, error);
    if (hash.isEmpty()) {
        spdlog::error("[YtdlpManager] Can't verify {} download: {}", tool, error);
        return false;
    }
    if (!downloadFile(assetUrl, dest, error, hash)) {
        spdlog::error("[YtdlpManager] Failed to download {}: {}", tool, error);
        return false;
    }
    return true;
}

bool YtdlpManager::ensureYtdlp(QString &error)
{
    if (isInstalled())
        return true;
    const QString target = executablePath();
    spdlog::info("[YtdlpManager] yt-dlp not found, downloading to {}", target);
    const QString asset = QLatin1String(ToolAssets::ytdlpAsset);
    // The asset name serves twice: as the entry to find in the checksum list and as the last part
    // of the download address.
    if (!downloadListed(QStringLiteral("yt-dlp"), ytdlpReleaseUrl(QLatin1String(ToolAssets::ytdlpChecksums)), asset,
                        ytdlpReleaseUrl(asset), target, error))
        return false;
    // A downloaded file has no execute permission on Unix systems, so yt-dlp couldn't be started
    // without this. For the archived tools extractFromZip does it.
    makeExecutable(target);
    spdlog::info("[YtdlpManager] yt-dlp downloaded successfully");
    return true;
}

bool YtdlpManager::ensureFfmpeg(QString &error)
{
    if (isFfmpegInstalled())
        return true;
    const QString archive = toolsFolder() + QLatin1Char('/') + QLatin1String(ToolAssets::ffmpegArchiveFile);
    spdlog::info("[YtdlpManager] ffmpeg not found, downloading to {}", archive);
    const QString asset = QLatin1String(ToolAssets::ffmpegAsset);
    if (!downloadListed(QStringLiteral("ffmpeg"), ffmpegReleaseUrl(QLatin1String(ToolAssets::ffmpegChecksums)), asset,
                        ffmpegReleaseUrl(asset), archive, error))
        return false;
    const bool extracted = extractFromZip(archive, QLatin1String(ToolAssets::ffmpegExecutable), ffmpegPath(), error);
    // The archive is of no use after this point, whether or not the extraction worked; a new
    // attempt downloads it again.
    QFile::remove(archive);
    if (!extracted) {
        spdlog::error("[YtdlpManager] Failed to extract ffmpeg: {}", error);
        return false;
    }
    spdlog::info("[YtdlpManager] ffmpeg set up successfully");
    return true;
}

bool YtdlpManager::ensureDeno(QString &error)
{
    if (isDenoInstalled())
        return true;
    spdlog::info("[YtdlpManager] Deno not found, downloading");
    const QString asset = QLatin1String(ToolAssets::denoAsset);
    // Deno's checksum is published in a file of its own beside the asset, named asset plus suffix,
    // hence the empty file name.
    const QString hash = fetchPublishedSha256(denoReleaseUrl(asset + QLatin1String(ToolAssets::denoChecksumSuffix)),
                                              QString(), error);
    if (hash.isEmpty()) {
        spdlog::error("[YtdlpManager] Can't verify Deno download: {}", error);
        return false;
    }
    if (!installDeno(hash, error))
        return false;
    spdlog::info("[YtdlpManager] Deno set up successfully");
    return true;
}

// Shared by first install and update. The caller passes the published sum of the zip, which both
// verifies the download and becomes the record of what is installed.
bool YtdlpManager::installDeno(const QString &expectedSha256, QString &error)
{
    const QString archive = QFileInfo(executablePath()).absolutePath() + QLatin1Char('/')
                            + QLatin1String(ToolAssets::denoArchiveFile);
    if (!downloadFile(denoReleaseUrl(QLatin1String(ToolAssets::denoAsset)), archive, error, expectedSha256)) {
        spdlog::error("[YtdlpManager] Failed to download Deno: {}", error);
        return false;
    }
    const bool extracted = extractFromZip(archive, QLatin1String(ToolAssets::denoExecutable), denoPath(), error);
    QFile::remove(archive);
    if (!extracted) {
        spdlog::error("[YtdlpManager] Failed to extract Deno: {}", error);
        return false;
    }
    // Stored only after the program is in place. Written earlier, a failed extraction would make
    // updateDeno take the old program for the new one.
    QSettings().setValue(QLatin1String(SettingsKeys::denoInstalledZipSha256), expectedSha256);
    return true;
}

// Returns true when Deno is current or was brought up to date, and *updated tells the two apart;
// updated may be null. When false is returned because the check or the download failed, the Deno
// already installed stays in place.
bool YtdlpManager::updateDeno(bool *updated, QString &error)
{
    bool localUpdated = false;
    // Binds to a local when the caller passed null, so the rest can set the flag without testing
    // the pointer.
    bool &flag = updated ? *updated : localUpdated;
    flag = false;
    if (!isDenoInstalled()) {
        const bool ok = ensureDeno(error);
        flag = ok;
        return ok;
    }
    const QString asset = QLatin1String(ToolAssets::denoAsset);
    const QString published = fetchPublishedSha256(
        denoReleaseUrl(asset + QLatin1String(ToolAssets::denoChecksumSuffix)), QString(), error);
    if (published.isEmpty()) {
        spdlog::warn("[YtdlpManager] Couldn't check for a Deno update: {}", error);
        return false;
    }
    // Compares sums of the zip, not of the unpacked program. A Deno with no stored sum never
    // equals the published one, so it is downloaded again and gets its record that way.
    if (QSettings().value(QLatin1String(SettingsKeys::denoInstalledZipSha256)).toString() == published) {
        spdlog::info("[YtdlpManager] Deno is already up to date");
        return true;
    }
    spdlog::info("[YtdlpManager] Newer Deno available, downloading");
    if (!installDeno(published, error))
        return false;
    flag = true;
    spdlog::info("[YtdlpManager] Deno updated successfully");
    return true;
}
