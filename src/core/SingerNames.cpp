/*
 * Compares singer names loosely.
 */
#include "core/SingerNames.h"

namespace SingerNames {

bool match(const QString &a, const QString &b)
{
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    if (x.isEmpty() || y.isEmpty())
        return false;
    if (x.compare(y, Qt::CaseInsensitive) == 0)
        return true;
    // "Ann" matches "Anna", but "Jo" does not match "Joe": short names would match too many
    // others.
    return x.size() >= 3 && y.size() >= 3
           && (x.startsWith(y, Qt::CaseInsensitive) || y.startsWith(x, Qt::CaseInsensitive));
}

} // namespace SingerNames
