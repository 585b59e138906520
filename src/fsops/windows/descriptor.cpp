#include "fsops/descriptor.h"

#include <windows.h>

namespace fsops {

void Descriptor::reset(Native fd) noexcept {
    // Often called with what a failed open gave: its last error is the caller's to read.
    const DWORD error = GetLastError();
    if (m_fd != kNone)
        CloseHandle(m_fd);
    m_fd = normal(fd);
    SetLastError(error);
}

bool Descriptor::close() noexcept {
    const Native fd = release();
    return fd == kNone || CloseHandle(fd) != 0;
}

} // namespace fsops
