#pragma once

#include <functional>

#include <QString>

namespace TestSupport {

// Runs `work` in a child process as a user that is not root (nobody when this process is root,
// since root reads, writes and enters folders regardless of their modes) and answers what it
// returned; 125 when the child could not become nobody, -1 when it did not end normally.
int notAsRoot(const std::function<int()> &work);

// Lets every user into `folder` and write there, and lets them through the folders above it only
// as far up as the test home: every folder this changes is one the test made.
bool openToEveryone(const QString &folder);

} // namespace TestSupport
