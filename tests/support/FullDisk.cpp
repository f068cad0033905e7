#include "support/FullDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QByteArray>
#include <QFile>

namespace TestSupport {

FullDisk::FullDisk(const QString &folder, qint64 bytes)
    : folder(folder)
    , filler(folder + QStringLiteral("/filler"))
{
    const auto fail = [this](const char *step) {
        why = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
    };
    if (geteuid() != 0) {
        why = QStringLiteral("only root can mount a disk of the test's own");
        return;
    }
    formerNamespace = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (formerNamespace < 0) {
        fail("reading the mount namespace");
        return;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        fail("a mount namespace of the thread's own");
        ::close(formerNamespace);
        formerNamespace = -1;
        return;
    }
    const QByteArray where = QFile::encodeName(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("keeping mounts to this thread");
    else if (mount("tunemill-test", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        fail("mounting a tmpfs");
    else
        mounted = true;
}

FullDisk::~FullDisk()
{
    if (mounted)
        umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    if (formerNamespace >= 0) {
        setns(formerNamespace, CLONE_NEWNS);
        ::close(formerNamespace);
    }
}

bool FullDisk::fill()
{
    if (!mounted)
        return false;
    const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == ENOSPC;
    const QByteArray page(4096, 'x');
    for (qsizetype chunk = page.size(); chunk > 0; chunk /= 2) {
        while (::write(fd, page.constData(), size_t(chunk)) == chunk) {
        }
    }
    const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

bool FullDisk::release()
{
    return !QFile::exists(filler) || QFile::remove(filler);
}

} // namespace TestSupport
