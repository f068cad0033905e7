#include "platform/UnreachableFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include <QFile>

namespace UnreachableFiles {

namespace {

// A folder is opened relative to an anchor (a folder held open above it) by a path of at most
// about this many bytes, so no open walks a long way down.
constexpr qsizetype anchorSpan = 512;
// At most this many anchors are held open at once; past them, or when no descriptor is left to
// hold one, folders are opened from the nearest anchor or by their whole path, in steps.
constexpr int maxAnchors = 64;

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
    // PATH_MAX counts the closing null byte, so a path of exactly that many bytes is already too
    // long.
    return bytes >= PATH_MAX;
}

// A folder held open so that folders below it are opened by short paths. `length` is the
// length of its own path; `users` counts the waiting folders opened from it.
struct Anchor {
    int fd = -1;
    qsizetype length = 0;
    int users = 0;
};

// A folder waiting to be read. `reachable` tells whether the program can reach it, and
// `reachableFolder` is the deepest folder on the way that it can.
struct Pending {
    QByteArray path;
    int anchor = -1;
    bool reachable = true;
    QByteArray reachableFolder;
    // The folder the walk was asked for, which may be a link to a folder.
    bool root = false;
};

struct Entry {
    QByteArray name;
    bool folder = false;
};

// Reads a tree without recursion: each folder is read whole and closed before the folders in
// it are read, so the stack and the descriptors held stay the same however deep the tree is.
class Walk {
public:
    explicit Walk(const QStringList &suffixes)
    {
        for (const QString &suffix : suffixes)
            this->suffixes.append(suffix.toLatin1());
    }

    ~Walk()
    {
        for (const Anchor &anchor : anchors) {
            if (anchor.fd >= 0)
                ::close(anchor.fd);
        }
    }

    Walk(const Walk &) = delete;
    Walk &operator=(const Walk &) = delete;

    QList<File> run(const QByteArray &root)
    {
        rootLength = root.size();
        pending.push_back({root, -1, true, root, true});
        while (!pending.empty()) {
            Pending folder = std::move(pending.back());
            pending.pop_back();
            read(folder);
        }
        return found;
    }

private:
    void read(Pending folder)
    {
        int fd = open(folder);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && liveAnchors() > 0) {
            // The anchors took the last descriptors: the walk lets go of them and goes on by
            // whole paths, which needs two at most.
            dropAnchors();
            folder.anchor = -1;
            fd = open(folder);
        }
        if (fd < 0) {
            const int error = errno;
            release(folder.anchor);
            // A folder the host may not read, or one gone since it was listed, is passed over
            // as the program's own folder walks pass over it.
            if (error != EACCES && error != EPERM && error != ENOENT && error != ENOTDIR)
                addFolder(folder, error);
            return;
        }
        DIR *dir = fdopendir(fd);
        if (!dir) {
            const int error = errno;
            ::close(fd);
            release(folder.anchor);
            addFolder(folder, error);
            return;
        }
        std::vector<Entry> entries;
        bool anyFolder = false;
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            // Hidden entries (and "." and ".."), which the program's own folder walks leave out too.
            if (name[0] == '.')
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            const bool isFolder = type == DT_DIR;
            anyFolder = anyFolder || isFolder;
            if (isFolder || hasSuffix(QByteArray::fromRawData(name, qsizetype(strlen(name))), suffixes))
                entries.push_back({QByteArray(name), isFolder});
        }
        // The folders in this one are opened from the same anchor, or from this folder when the
        // way from the anchor has grown long.
        int childAnchor = folder.anchor;
        if (anyFolder && relativeLength(folder) >= anchorSpan && liveAnchors() < maxAnchors) {
            const int held = fcntl(dirfd(dir), F_DUPFD_CLOEXEC, 0);
            if (held >= 0)
                childAnchor = addAnchor(held, folder.path.size());
        }
        closedir(dir);

        // Pushed last to first, so the folders are read in the order they were listed.
        for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
            if (!it->folder)
                continue;
            const QByteArray path = folder.path + '/' + it->name;
            const bool reachable = reachableBelow(folder, it->name, path);
            if (childAnchor >= 0)
                ++anchors[size_t(childAnchor)].users;
            pending.push_back({path, childAnchor, reachable, reachable ? path : folder.reachableFolder, false});
        }
        for (const Entry &entry : entries) {
            if (entry.folder)
                continue;
            const QByteArray path = folder.path + '/' + entry.name;
            if (reachableBelow(folder, entry.name, path))
                continue;
            File file;
            file.path = QFile::decodeName(path);
            file.rawPath = path;
            file.reachableFolder = QFile::decodeName(folder.reachableFolder);
            // When every name on the way is text, the path is too long somewhere on the way.
            file.reason = isText(path.constData(), path.size()) ? Reason::PathTooLong : Reason::NameNotText;
            found.append(file);
        }
        release(folder.anchor);
        if (childAnchor != folder.anchor)
            release(childAnchor);
    }

    // Whether the program can reach the entry `name` of `folder`, whose path is `path`.
    static bool reachableBelow(const Pending &folder, const QByteArray &name, const QByteArray &path)
    {
        return folder.reachable && isText(name.constData(), name.size()) && !tooLong(path.size());
    }

    int open(const Pending &folder) const
    {
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.root ? 0 : O_NOFOLLOW);
        if (folder.anchor < 0)
            return openInSteps(AT_FDCWD, folder.path, 0, flags);
        const Anchor &anchor = anchors[size_t(folder.anchor)];
        return openInSteps(anchor.fd, folder.path, anchor.length + 1, flags);
    }

    // Opens the folder `path` by its part from `offset` on, relative to `base`. A part too long for
    // one call is opened in steps shorter than the system's limit, each from the one before, so
    // the folder is reached however long its path; a failed step leaves errno as the system set it.
    int openInSteps(int base, const QByteArray &path, qsizetype offset, int flags) const
    {
        int step = -1;
        while (path.size() - offset >= PATH_MAX) {
            qsizetype cut = offset + PATH_MAX - 1;
            while (cut > offset && path.at(cut) != '/')
                --cut;
            if (cut == offset) {
                // One name longer than any path: no step can reach past it.
                if (step >= 0)
                    ::close(step);
                errno = ENAMETOOLONG;
                return -1;
            }
            const QByteArray piece = path.mid(offset, cut - offset);
            // Links are followed only on the way to the folder the walk was asked for.
            const int next = ::openat(step >= 0 ? step : base, piece.constData(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (cut > rootLength ? O_NOFOLLOW : 0));
            const int error = errno;
            if (step >= 0)
                ::close(step);
            step = next;
            if (step < 0) {
                errno = error;
                return -1;
            }
            offset = cut + 1;
        }
        const int fd = ::openat(step >= 0 ? step : base, path.constData() + offset, flags);
        const int error = errno;
        if (step >= 0)
            ::close(step);
        errno = error;
        return fd;
    }

    qsizetype relativeLength(const Pending &folder) const
    {
        return folder.anchor < 0 ? folder.path.size()
                                 : folder.path.size() - anchors[size_t(folder.anchor)].length - 1;
    }

    int addAnchor(int fd, qsizetype length)
    {
        // Held by the caller until its folders are pushed.
        const Anchor anchor{fd, length, 1};
        for (size_t i = 0; i < anchors.size(); ++i) {
            if (anchors[i].fd < 0) {
                anchors[i] = anchor;
                return int(i);
            }
        }
        anchors.push_back(anchor);
        return int(anchors.size() - 1);
    }

    void release(int index)
    {
        if (index < 0)
            return;
        Anchor &anchor = anchors[size_t(index)];
        if (--anchor.users == 0) {
            ::close(anchor.fd);
            anchor.fd = -1;
        }
    }

    // Closes every anchor; the folders waiting now are opened by their whole path.
    void dropAnchors()
    {
        for (Anchor &anchor : anchors) {
            if (anchor.fd >= 0)
                ::close(anchor.fd);
        }
        anchors.clear();
        for (Pending &folder : pending)
            folder.anchor = -1;
    }

    int liveAnchors() const
    {
        return int(std::count_if(anchors.begin(), anchors.end(), [](const Anchor &a) { return a.fd >= 0; }));
    }

    void addFolder(const Pending &folder, int error)
    {
        File file;
        file.path = QFile::decodeName(folder.path);
        file.rawPath = folder.path;
        file.reachableFolder = QFile::decodeName(folder.reachable ? folder.path : folder.reachableFolder);
        file.reason = Reason::FolderNotRead;
        file.error = QString::fromLocal8Bit(strerror(error));
        found.append(file);
    }

    QList<QByteArray> suffixes;
    qsizetype rootLength = 0;
    std::vector<Anchor> anchors;
    std::vector<Pending> pending;
    QList<File> found;
};

} // namespace

QList<File> find(const QString &folder, const QStringList &suffixes)
{
    return Walk(suffixes).run(QFile::encodeName(folder));
}

bool pathTooLong(const QString &path)
{
    return tooLong(QFile::encodeName(path).size());
}

} // namespace UnreachableFiles
