/*
 * Limits and counts glibc's malloc arenas; built against another C library, both functions report
 * that they can't.
 */
#include "platform/AllocatorArenas.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace AllocatorArenas {

bool limit(int heaps)
{
#if defined(__GLIBC__)
    // Zero and negative counts are refused without touching the allocator; mallopt answers 1 on
    // success.
    return heaps > 0 && mallopt(M_ARENA_MAX, heaps) == 1;
#else
    (void)heaps;
    return false;
#endif
}

int count()
{
#if defined(__GLIBC__)
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (!stream)
        return -1;
    const bool written = malloc_info(0, stream) == 0;
    // Closing flushes the stream and completes text and size, so it must precede the search; the
    // buffer stays ours to free.
    std::fclose(stream);
    int heaps = 0;
    // Moving one character past a match keeps strstr from finding it again.
    for (const char *at = text; written && at && (at = std::strstr(at, "<heap nr=")); ++at)
        ++heaps;
    std::free(text);
    return written ? heaps : -1;
#else
    return -1;
#endif
}

} // namespace AllocatorArenas
