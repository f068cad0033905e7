#pragma once

#include <QString>

namespace FileHash {

// The lower-case hex SHA-256 of the file's content, read once in large blocks; empty when the
// file cannot be opened or read to its end.
QString sha256Hex(const QString &path);

} // namespace FileHash
