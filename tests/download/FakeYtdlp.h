#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/TestEnvironment.h"
#include "download/YtdlpManager.h"

// A stand-in yt-dlp: a shell script written over the tools folder's yt-dlp. Every run records
// its arguments, one a line, in args.txt beside it; the body given decides the rest. Inside the
// body $OUT holds the output file for a download ("-o" with "%(ext)s" made "mp4").
namespace FakeYtdlp {

inline QString argsPath()
{
    return YtdlpManager::toolsFolder() + QStringLiteral("/args.txt");
}

inline QString scriptText(const QString &body)
{
    return QStringLiteral("#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > '%1'\n"
                          "OUT=\"\"; prev=\"\"\n"
                          "for a in \"$@\"; do if [ \"$prev\" = \"-o\" ]; then OUT=$(printf '%s' \"$a\" | sed 's/%(ext)s/mp4/'); fi; prev=\"$a\"; done\n")
               .arg(argsPath())
           + body + QLatin1Char('\n');
}

inline bool install(const QString &body, bool executable = true)
{
    QDir().mkpath(YtdlpManager::toolsFolder());
    QFile::remove(argsPath());
    QFile f(YtdlpManager::executablePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(scriptText(body).toUtf8()) < 0)
        return false;
    f.close();
    const auto mode = executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                 : QFile::ReadOwner | QFile::WriteOwner;
    return QFile::setPermissions(f.fileName(), mode);
}

// The arguments of the last run, or an empty list when nothing ran.
inline QStringList lastArgs()
{
    QFile f(argsPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

inline QString denoLookupsPath()
{
    return YtdlpManager::toolsFolder() + QStringLiteral("/deno-lookups.txt");
}

// A body line that looks Deno up on PATH, as yt-dlp does on this platform, and appends the
// run's first argument and what it found (empty when nothing) to deno-lookups.txt.
inline QString denoLookup()
{
    return QStringLiteral("printf '%s\\t%s\\n' \"$1\" \"$(command -v deno)\" >> '%1'\n").arg(denoLookupsPath());
}

// One "first argument<TAB>Deno found" line per run that looked.
inline QStringList denoLookups()
{
    QFile f(denoLookupsPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// An executable stand-in Deno where the installer puts the real one.
inline bool installDeno()
{
    QDir().mkpath(QFileInfo(YtdlpManager::denoPath()).absolutePath());
    QFile f(YtdlpManager::denoPath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("#!/bin/sh\necho deno 2.0.0\n") < 0)
        return false;
    f.close();
    return QFile::setPermissions(f.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A short H.264/AAC MP4 made once per test process by ffmpeg.
inline QString sampleMp4()
{
    static const QString path = [] {
        const QString p = TestSupport::freshFolder(QStringLiteral("media")) + QStringLiteral("/sample.mp4");
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                           QStringLiteral("-i"), QStringLiteral("testsrc=duration=1:size=64x48:rate=10"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=duration=1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-g"), QStringLiteral("10"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                           QStringLiteral("-shortest"), p});
        return p;
    }();
    return path;
}

// A download that prints real-shaped progress and writes the sample MP4 to $OUT.
inline QString downloadBody(const QString &mp4)
{
    return QStringLiteral("echo '[youtube] Extracting URL: '\"$(tail -n1 '%1')\"\n"
                          "echo '[info] Downloading 1 format(s): 18'\n"
                          "echo \"[download] Destination: $OUT\"\n"
                          "echo '[download]  12.5% of  240.00KiB at  1.20MiB/s ETA 00:01'\n"
                          "cp '%2' \"$OUT\"\n"
                          "printf '%s' '[download] 100% of  240.00KiB in 00:00:00 at 2.10MiB/s'\n")
        .arg(argsPath(), mp4);
}

} // namespace FakeYtdlp
