#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Files in a folder tree that the program's file functions cannot reach, found by reading the tree
// with the system's own directory calls: a file whose name, or the name of a folder on its way,
// is not text in the file-name encoding (the program never sees such a name), and a file whose
// path is longer than the system accepts.
namespace UnreachableFiles {

enum class Reason {
    NameNotText,
    PathTooLong,
};

struct File {
    // The file's path, with every byte that is no text shown as U+FFFD.
    QString path;
    // The deepest folder on the way that the program can reach, spelled as `path` begins.
    QString reachableFolder;
    Reason reason = Reason::NameNotText;
};

// The unreachable files under `folder` whose names end in "." and one of `suffixes` (ASCII case
// ignored), in the order the tree is read. Hidden files and folders are left out, as the
// program's own folder walks leave them out; links are not followed.
QList<File> find(const QString &folder, const QStringList &suffixes);

// Whether `path` is longer than the system accepts for a file.
bool pathTooLong(const QString &path);

} // namespace UnreachableFiles
