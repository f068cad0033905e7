/*
 * Turns milliseconds into display text, dropping part seconds: 125900 ms is 125 s, shown as
 * "2:05".
 */
#include "core/PlaybackTime.h"

QString formatPlaybackTime(qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("0:00");
    const qint64 s = ms / 1000;
    const qint64 m = s / 60;
    return QStringLiteral("%1:%2").arg(m).arg(s - 60 * m, 2, 10, QLatin1Char('0'));
}

QString formatSongDuration(qint64 ms)
{
    return ms <= 0 ? QStringLiteral("--:--") : formatPlaybackTime(ms);
}
