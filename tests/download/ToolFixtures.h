/*
 * Builds the files, archives and settings that let download tests run against a ReleaseServer. A
 * test starts the server, points the base addresses at it and then publishes bytes together with a
 * checksum computed from them, or a different one to force a mismatch.
 */
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "ReleaseServer.h"
#include "core/SettingsKeys.h"
#include "download/YtdlpManager.h"

namespace ToolFixtures {

inline QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure, just like a file that can't be opened.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that can't be opened and an empty file both give an empty array, so the result alone
    // can't tell them apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a .tar.xz holding `files` (relative paths to content), through the system's tar.
inline bool writeTarXz(const QString &archivePath, const QList<QPair<QString, QByteArray>> &files)
{
    // Files are laid out in a folder beside the archive and named to tar relative to it, so the
    // folder's own path stays out of the entry names. Entries keep the order of the list.
    const QString staging = archivePath + QStringLiteral(".staging");
    QDir(staging).removeRecursively();
    QStringList names;
    for (const auto &[name, data] : files) {
        if (!writeFile(staging + QLatin1Char('/') + name, data))
            return false;
        names << name;
    }
    const int rc = QProcess::execute(QStringLiteral("tar"), QStringList{QStringLiteral("-cJf"), archivePath,
                                                                         QStringLiteral("-C"), staging}
                                                                + names);
    QDir(staging).removeRecursively();
    return rc == 0;
}

// Points the three publishers' base addresses at one local release server.
inline void pointPublishersAt(const ReleaseServer &server)
{
    // The server must be listening by now, because baseUrl contains its port.
    QSettings s;
    s.setValue(QLatin1String(SettingsKeys::toolsYtdlpBaseUrl), server.baseUrl() + QStringLiteral("/ytdlp"));
    s.setValue(QLatin1String(SettingsKeys::toolsFfmpegBaseUrl), server.baseUrl() + QStringLiteral("/ffmpeg/"));
    s.setValue(QLatin1String(SettingsKeys::toolsDenoBaseUrl), server.baseUrl() + QStringLiteral("/deno"));
}

// Publishes a yt-dlp binary and its entry in the checksum list.
inline void publishYtdlp(ReleaseServer &server, const QByteArray &binary, const QString &listedHash = QString())
{
    const QString asset = QStringLiteral("yt-dlp_linux");
    server.serveFile(QStringLiteral("/ytdlp/") + asset, binary);
    const QString hash = listedHash.isEmpty() ? sha256Hex(binary) : listedHash;
    // An entry for another file with another hash comes first, so a reader has to match by name. A
    // given listedHash takes the place of the computed one.
    server.serveFile(QStringLiteral("/ytdlp/SHA2-256SUMS"),
                     (sha256Hex("other") + QStringLiteral("  yt-dlp.exe\n") + hash + QStringLiteral("  ") + asset
                      + QStringLiteral("\n"))
                         .toUtf8());
}

} // namespace ToolFixtures
