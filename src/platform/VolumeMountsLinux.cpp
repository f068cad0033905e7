/*
 * Reads the kernel's mount table and finds a path's volume by the longest mount point that leads
 * it. mountPoints() keeps the parsed list in unlocked statics, which ties it to one thread;
 * parsing and matching work on their arguments alone.
 */
#include "platform/VolumeMounts.h"

#include <QElapsedTimer>
#include <QFile>

namespace VolumeMounts {

namespace {

QString unescaped(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // "\040" is read as octal 40, giving byte 32, and the index skips the three digits. A
        // backslash without three octal digits after it is kept as it stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QString::fromUtf8(out);
}

} // namespace

QStringList parseMountInfo(const QByteArray &text)
{
    QStringList points;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 5 && fields.at(4).startsWith('/'))
            points.append(unescaped(fields.at(4)));
    }
    return points;
}

QString mountPointOf(const QString &absolutePath, const QStringList &points)
{
    QString best = QStringLiteral("/");
    for (const QString &point : points) {
        if (point.size() <= best.size())
            continue;
        // The slash test keeps "/mnt/a" from claiming "/mnt/ab/song". Equality is tried first, so
        // at() is reached only when the path is longer than the point.
        if (absolutePath == point ||
            (absolutePath.startsWith(point) && absolutePath.at(point.size()) == QLatin1Char('/')))
            best = point;
    }
    return best;
}

QStringList mountPoints()
{
    static QStringList cached;
    static QElapsedTimer age;
    // A failed read is kept for the same second, as an empty list.
    if (!age.isValid() || age.elapsed() > 1000) {
        QFile table(QStringLiteral("/proc/self/mountinfo"));
        cached = table.open(QIODevice::ReadOnly) ? parseMountInfo(table.readAll()) : QStringList();
        age.start();
    }
    return cached;
}

} // namespace VolumeMounts
