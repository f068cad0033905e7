/*
 * Runs the ffmpeg command-line tool to synthesise a stereo tone into a file, blocking until it
 * ends.
 */
#include "support/AudioFixture.h"

#include <QProcess>
#include <QStringList>

namespace TestSupport {

bool makeAudio(const QString &path, int ms, const QString &title, const QString &artist, int frequency)
{
    // An existing file is overwritten without a prompt. The duration is passed in seconds, so 1500
    // ms becomes 1.5.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"),       QStringLiteral("-f"),        QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency).arg(ms / 1000.0),
                     QStringLiteral("-ac"),      QStringLiteral("2")};
    if (!title.isEmpty())
        args << QStringLiteral("-metadata") << QStringLiteral("title=") + title;
    if (!artist.isEmpty())
        args << QStringLiteral("-metadata") << QStringLiteral("artist=") + artist;
    args << path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // waitForFinished is false when ffmpeg cannot start or runs past 60 seconds, so both count as
    // failure, as does a crash or non-zero exit.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace TestSupport
