/*
 * Raises the soft RLIMIT_NOFILE to the hard limit and reads it back as a signed number.
 */
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

namespace OpenFileLimit {

qint64 raiseToHardLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return qint64(limit.rlim_cur);
    }
    return current();
}

qint64 current()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // Unlimited is answered as 2^40, because RLIM_INFINITY cast to qint64 would be -1, the failure
    // mark.
    return limit.rlim_cur == RLIM_INFINITY ? qint64(1) << 40 : qint64(limit.rlim_cur);
}

} // namespace OpenFileLimit
