#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

namespace TestSupport {

// Writes ten bytes to a file named by raw bytes, which may be no text at all; false on failure.
inline bool writeRawFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "xxxxxxxxxx", 10) == 10;
    ::close(fd);
    return written;
}

// Makes an empty file under 18 nested folders of 250-letter names inside `parent`, one step at a
// time, so that its path is longer than the 4096 bytes a path may have; answers that path, or an
// empty one on failure.
inline QString makeDeepFile(const QString &parent, const QByteArray &fileName)
{
    int fd = ::open(parent.toUtf8().constData(), O_RDONLY | O_DIRECTORY);
    QString deep = parent;
    for (int i = 0; i < 18 && fd >= 0; ++i) {
        const QByteArray name(250, char('a' + i));
        const int child = ::mkdirat(fd, name.constData(), 0755) == 0
            ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY)
            : -1;
        ::close(fd);
        fd = child;
        deep += QLatin1Char('/') + QString::fromLatin1(name);
    }
    if (fd < 0)
        return {};
    const int file = ::openat(fd, fileName.constData(), O_WRONLY | O_CREAT, 0644);
    ::close(fd);
    if (file < 0)
        return {};
    ::close(file);
    return deep + QLatin1Char('/') + QString::fromUtf8(fileName);
}

} // namespace TestSupport
