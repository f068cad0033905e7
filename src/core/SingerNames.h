#pragma once

#include <QString>

namespace SingerNames {

// Whether two singer names mean the same singer: equal ignoring case once trimmed, or, when both
// have at least three characters, one beginning with the other. An empty name matches nothing.
bool match(const QString &a, const QString &b);

} // namespace SingerNames
