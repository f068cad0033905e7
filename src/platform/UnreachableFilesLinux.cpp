#include "platform/UnreachableFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace UnreachableFiles {

namespace {

struct Walk {
    QList<QByteArray> suffixes;
    QList<File> found;
};

bool isText(const QByteArray &name)
{
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::encodeName(QFile::decodeName(name)) == name;
    }
    return true;
}

bool hasSuffix(const QByteArray &name, const QList<QByteArray> &suffixes)
{
    for (const QByteArray &suffix : suffixes) {
        if (name.size() > suffix.size() && name.at(name.size() - suffix.size() - 1) == '.'
            && qstrnicmp(name.constData() + name.size() - suffix.size(), suffix.constData(), suffix.size()) == 0)
            return true;
    }
    return false;
}

bool tooLong(qsizetype bytes)
{
    return bytes >= PATH_MAX;
}

// Reads the folder open as `fd` (closed here) at `path`; `reachable` is the deepest folder on the
// way the program can reach, empty once the walk left what it can reach.
void readFolder(int fd, const QByteArray &path, const QByteArray &reachable, Walk &walk)
{
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        const QByteArray childPath = path + '/' + name;
        const bool nameIsText = isText(name);
        if (type == DT_DIR) {
            const bool stillReachable = !reachable.isEmpty() && nameIsText && !tooLong(childPath.size());
            const int child = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                readFolder(child, childPath, stillReachable ? childPath : reachable, walk);
            continue;
        }
        if (!hasSuffix(name, walk.suffixes))
            continue;
        if (reachable == path && nameIsText && !tooLong(childPath.size()))
            continue;
        File file;
        file.path = QFile::decodeName(childPath);
        file.reachableFolder = QFile::decodeName(reachable);
        // Every name on the way is text, so the path is too long somewhere on the way.
        file.reason = isText(childPath) ? Reason::PathTooLong : Reason::NameNotText;
        walk.found.append(file);
    }
    closedir(dir);
}

} // namespace

QList<File> find(const QString &folder, const QStringList &suffixes)
{
    Walk walk;
    for (const QString &suffix : suffixes)
        walk.suffixes.append(suffix.toLatin1());
    const QByteArray root = QFile::encodeName(folder);
    const int fd = open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        readFolder(fd, root, root, walk);
    return walk.found;
}

bool pathTooLong(const QString &path)
{
    return tooLong(QFile::encodeName(path).size());
}

} // namespace UnreachableFiles
