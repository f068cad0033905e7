#pragma once

#include <QString>

// Milliseconds as "m:ss" ("0:00" for zero or less). Minutes are not folded into hours.
QString formatPlaybackTime(qint64 ms);

// A song's length as "m:ss", or "--:--" when it is not known (0 or less).
QString formatSongDuration(qint64 ms);
