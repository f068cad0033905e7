#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Files in a folder tree that the program's file functions cannot reach, found by reading the tree
// with the system's own directory calls: a file whose name, or the name of a folder on its way,
// is not text in the file-name encoding (the program never sees such a name), and a file whose
// path is longer than the system accepts. A folder the walk itself cannot read is named too.
namespace UnreachableFiles {

enum class Reason {
    NameNotText,
    PathTooLong,
    // A folder, not a file: the walk could not read it, for `File::error`.
    FolderNotRead,
};

struct File {
    // The file's path, with every byte that is no text shown as U+FFFD.
    QString path;
    // The path's real bytes, which tell apart names that show alike.
    QByteArray rawPath;
    // The deepest folder on the way that the program can reach, spelled as `path` begins.
    QString reachableFolder;
    Reason reason = Reason::NameNotText;
    // What the system answered, for FolderNotRead.
    QString error;
};

// The unreachable files under `folder` whose names end in "." and one of `suffixes` (ASCII case
// ignored), and the folders under it that could not be read, each folder's files before the
// folders in it. Hidden files and folders are left out, as the program's own folder walks leave
// them out; links are not followed below `folder`. Folders the host may not read, and folders
// gone while the walk ran, are passed over as the program's own walks pass over them. The walk
// holds a few descriptors and a fixed stack however deep the tree is; with only two descriptors
// to spare it still reaches every folder, and a folder it can't open is named with the reason the
// system gave for that folder.
QList<File> find(const QString &folder, const QStringList &suffixes);

// Whether `path` is longer than the system accepts for a file.
bool pathTooLong(const QString &path);

} // namespace UnreachableFiles
