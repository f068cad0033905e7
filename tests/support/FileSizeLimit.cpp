/*
 * Lowers the process's file-size limit for a scope, then restores it.
 */
#include "support/FileSizeLimit.h"

#include <csignal>

namespace TestSupport {

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &previous) != 0)
        return;
    rlimit capped = previous;
    // Only the soft limit drops, since an unprivileged process cannot raise a lowered hard limit.
    capped.rlim_cur = bytes;
    set = setrlimit(RLIMIT_FSIZE, &capped) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (set)
        setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
}

} // namespace TestSupport
