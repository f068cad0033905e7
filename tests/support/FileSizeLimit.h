#pragma once

#include <sys/resource.h>

namespace TestSupport {

// Caps the size to which this process may grow any file, as a full disk would: a write past
// `bytes` fails with EFBIG instead of raising SIGXFSZ. The old limit and signal action come back
// when it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return set; }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
    bool set = false;
};

} // namespace TestSupport
