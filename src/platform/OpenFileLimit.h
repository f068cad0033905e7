#pragma once

#include <QtGlobal>

// How many files and sockets the process may hold open at once. Every phone connected to the
// request server takes some, so the usual soft limit of 1,024 would run out long before the
// machine does.
namespace OpenFileLimit {

// Raises the soft limit to the hard limit; answers the limit in force afterwards (-1 where the
// system can't say).
qint64 raiseToHardLimit();

// The soft limit in force, or -1 where the system can't say.
qint64 current();

} // namespace OpenFileLimit
