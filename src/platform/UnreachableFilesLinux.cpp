/*
 * Walks a folder tree by raw byte names, so that names Qt cannot carry and paths beyond PATH_MAX
 * are still met. find() opens the root, and readFolder() calls itself for subfolders, handing down
 * whether the program can reach them and the deepest folder where that held. Files with a wanted
 * suffix that fail the reachability test are gathered in the Walk that all levels share.
 */
#include "platform/UnreachableFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <QFile>

namespace UnreachableFiles {

namespace {

struct Walk {
    QList<QByteArray> suffixes;
    QList<File> found;
};

// Pure ASCII passes without conversion. From the first byte of 0x80 or more, the whole name must
// survive decoding and encoding unchanged: under UTF-8 a lone 0xE9 decodes to U+FFFD, comes back
// as three other bytes and so is no text.
bool isText(const char *name, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80) {
            const QByteArray bytes = QByteArray::fromRawData(name, size);
            return QFile::encodeName(QFile::decodeName(bytes)) == bytes;
        }
    }
    return true;
}

bool hasSuffix(const char *name, qsizetype size, const QList<QByteArray> &suffixes)
{
    for (const QByteArray &suffix : suffixes) {
        // The size test keeps the index of the dot from going below zero. For "song.mp3" and "mp3"
        // the dot is looked for at 8 - 3 - 1 = 4.
        if (size > suffix.size() && name[size - suffix.size() - 1] == '.'
            && qstrnicmp(name + size - suffix.size(), suffix.constData(), suffix.size()) == 0)
            return true;
    }
    return false;
}

bool tooLong(qsizetype bytes)
{
    // PATH_MAX counts the closing null byte, so a path of exactly that many bytes is already too
    // long.
    return bytes >= PATH_MAX;
}

// Reads the folder open as `fd` (closed here) at `path`; `reachable` tells whether the program
// can reach this folder, and `reachableFolder` is the deepest folder on the way that it can.
void readFolder(int fd, const QByteArray &path, bool reachable, const QByteArray &reachableFolder, Walk &walk)
{
    // On success the stream owns `fd` and closedir() closes it; on failure it is still ours to
    // close.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Hidden entries (and "." and ".."), which the program's own folder walks leave out too.
        if (name[0] == '.')
            continue;
        const qsizetype size = qsizetype(strlen(name));
        unsigned char type = entry->d_type;
        // Some file systems do not report a type in the directory entry, so the inode is asked,
        // without following a link. What is neither folder nor link then counts as a file.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        const qsizetype childSize = path.size() + 1 + size;
        if (type == DT_DIR) {
            const QByteArray childPath = path + '/' + QByteArray::fromRawData(name, size);
            const bool childReachable = reachable && isText(name, size) && !tooLong(childSize);
            // Opening by name relative to the parent's descriptor works however long the full path
            // has grown. Each level keeps its own descriptor open while its subfolders are read,
            // so deep trees use more of them.
            const int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                readFolder(child, childPath, childReachable, childReachable ? childPath : reachableFolder, walk);
            continue;
        }
        if (!hasSuffix(name, size, walk.suffixes) || (reachable && isText(name, size) && !tooLong(childSize)))
            continue;
        const QByteArray childPath = path + '/' + QByteArray::fromRawData(name, size);
        File file;
        file.path = QFile::decodeName(childPath);
        file.reachableFolder = QFile::decodeName(reachableFolder);
        // When every name on the way is text, the path is too long somewhere on the way.
        file.reason = isText(childPath.constData(), childPath.size()) ? Reason::PathTooLong : Reason::NameNotText;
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
        readFolder(fd, root, true, root, walk);
    return walk.found;
}

bool pathTooLong(const QString &path)
{
    return tooLong(QFile::encodeName(path).size());
}

} // namespace UnreachableFiles
