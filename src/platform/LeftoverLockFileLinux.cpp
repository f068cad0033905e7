#include "platform/LeftoverLockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <QFile>

namespace LeftoverLockFile {

bool removeIfLeftover(const QString &path, int minimumAgeSeconds)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat held {};
    struct stat named {};
    // Qt's lock file holds a flock on the file for as long as its owner runs; while this process
    // holds one, no other copy can be taking the file over.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_size == 0
        && std::time(nullptr) - held.st_mtime > minimumAgeSeconds && ::stat(name.constData(), &named) == 0
        && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

} // namespace LeftoverLockFile
