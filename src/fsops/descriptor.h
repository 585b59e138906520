// Owns one open file descriptor (a HANDLE on Windows) and closes it once. The file layer, its directories
// and lock, the database's input file and nimbrel-deploy hold theirs in it. Move-only.
#pragma once

namespace fsops {

class Descriptor {
public:
#ifdef _WIN32
    // A HANDLE, without <windows.h>; none is nullptr, and INVALID_HANDLE_VALUE is taken as none.
    using Native = void*;
    static constexpr Native kNone = nullptr;
#else
    using Native = int;
    static constexpr Native kNone = -1;
#endif

    Descriptor() = default;
    explicit Descriptor(Native fd) noexcept : m_fd(normal(fd)) {}
    ~Descriptor() {
        reset();
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    Native get() const {
        return m_fd;
    }
    explicit operator bool() const {
        return m_fd != kNone;
    }
    // Gives the descriptor up to the caller, who closes it.
    Native release() noexcept {
        const Native fd = m_fd;
        m_fd = kNone;
        return fd;
    }
    // Closes the one held (its error is lost: written files are closed with close() first) and takes `fd`.
    void reset(Native fd = kNone) noexcept;
    // Closes it now; false with errno (the last error on Windows) set when closing fails, as a network file
    // system may report a failed write only here. Nothing is held afterwards either way.
    bool close() noexcept;

private:
#ifdef _WIN32
    static Native normal(Native fd) noexcept {
        return fd == reinterpret_cast<Native>(-1) ? kNone : fd;
    }
#else
    static Native normal(Native fd) noexcept {
        return fd < 0 ? kNone : fd;
    }
#endif
    Native m_fd = kNone;
};

} // namespace fsops
