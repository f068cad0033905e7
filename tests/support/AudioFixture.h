#pragma once

#include <QString>

namespace TestSupport {

// A sine tone of `ms` milliseconds made by ffmpeg; the suffix of path picks the format. Title and
// artist tags are written when given.
bool makeAudio(const QString &path, int ms, const QString &title = QString(), const QString &artist = QString(),
               int frequency = 440);

} // namespace TestSupport
