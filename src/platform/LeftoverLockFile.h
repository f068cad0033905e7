#pragma once

#include <QString>

// A lock file that an older version of the program left empty names no owner, so Qt never takes
// it over by itself.
namespace LeftoverLockFile {

// Removes the lock file at `path` when it is empty, no process holds it (a running copy holds its
// lock file from the moment it makes it) and it was last changed more than `minimumAgeSeconds`
// ago. Answers whether it removed it; any other file is left alone.
bool removeIfLeftover(const QString &path, int minimumAgeSeconds);

} // namespace LeftoverLockFile
