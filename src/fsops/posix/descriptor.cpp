#include "fsops/descriptor.h"

#include <cerrno>

#include <unistd.h>

namespace fsops {

void Descriptor::reset(int fd) noexcept {
    // Often called with what a failed open() gave: its errno is the caller's to read.
    const int err = errno;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    errno = err;
}

bool Descriptor::close() noexcept {
    return ::close(release()) == 0;
}

} // namespace fsops
