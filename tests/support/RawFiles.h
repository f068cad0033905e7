#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

// Makes folder `name` inside the open folder `fd` and answers it opened, or -1; closes `fd`.
inline int makeFolderIn(int fd, const QByteArray &name)
{
    const int child = fd >= 0 && ::mkdirat(fd, name.constData(), 0755) == 0
        ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY)
        : -1;
    if (fd >= 0)
        ::close(fd);
    return child;
}

// Makes an empty file `fileName` in the open folder `fd`, or fails when `fd` is -1; closes `fd`.
inline bool makeFileIn(int fd, const QByteArray &fileName)
{
    if (fd < 0)
        return false;
    const int file = ::openat(fd, fileName.constData(), O_WRONLY | O_CREAT, 0644);
    ::close(fd);
    if (file < 0)
        return false;
    ::close(file);
    return true;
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
        fd = makeFolderIn(fd, name);
        deep += QLatin1Char('/') + QString::fromLatin1(name);
    }
    return makeFileIn(fd, fileName) ? deep + QLatin1Char('/') + QString::fromUtf8(fileName) : QString();
}

// Makes `levels` folders named `name`, each inside the one before, under `parent`, and an empty
// file `fileName` in the last, one step at a time whatever the path's length; answers the file's
// path, or an empty one on failure.
inline QString makeFolderChain(const QString &parent, int levels, const QByteArray &name, const QByteArray &fileName)
{
    int fd = ::open(parent.toUtf8().constData(), O_RDONLY | O_DIRECTORY);
    QString path = parent;
    path.reserve(parent.size() + levels * (name.size() + 1) + fileName.size() + 1);
    const QString step = QLatin1Char('/') + QString::fromUtf8(name);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        fd = makeFolderIn(fd, name);
        path += step;
    }
    return makeFileIn(fd, fileName) ? path + QLatin1Char('/') + QString::fromUtf8(fileName) : QString();
}

// Removes what makeFolderChain made, deepest first, one step at a time; true when it is gone.
inline bool removeFolderChain(const QString &parent, const QByteArray &name)
{
    int fd = ::open(parent.toUtf8().constData(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    // Down to the last folder of the chain.
    while (fd >= 0) {
        const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (child < 0)
            break;
        ::close(fd);
        fd = child;
        ++depth;
    }
    // Emptying the last folder, then up again, taking each folder out of the one above.
    if (DIR *dir = fd >= 0 ? fdopendir(::dup(fd)) : nullptr) {
        while (const dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                ::unlinkat(fd, entry->d_name, 0);
        }
        closedir(dir);
    }
    while (fd >= 0 && depth > 0) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = up;
        if (fd < 0 || ::unlinkat(fd, name.constData(), AT_REMOVEDIR) != 0)
            break;
        --depth;
    }
    if (fd >= 0)
        ::close(fd);
    return depth == 0;
}

} // namespace TestSupport
