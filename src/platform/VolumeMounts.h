#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Which mounted volume a path lies on, for systems whose paths carry no drive letter.
namespace VolumeMounts {

// The mount points of this system as the kernel lists them for this process. Re-read at most
// once a second, so callers may ask for every song of a large library. GUI thread only.
QStringList mountPoints();

// The mount points of a mountinfo table (the fifth field of each line, with the kernel's octal
// escapes such as "\040" for a space decoded).
QStringList parseMountInfo(const QByteArray &text);

// The longest of the mount points that holds the absolute, cleaned path; "/" when none does.
QString mountPointOf(const QString &absolutePath, const QStringList &mountPoints);

} // namespace VolumeMounts
