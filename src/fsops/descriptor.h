// Owns one open POSIX file descriptor and closes it once. The file layer, the database's input file and
// nimbrel-deploy hold theirs in it; the Windows layer holds handles (windows::Handle). Move-only.
#pragma once

namespace fsops {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held (its error is lost: written files are closed with close() first) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes it now; false with errno set when close() fails, as a network file system may report a failed
    // write only here. Nothing is held afterwards either way.
    bool close() noexcept;

private:
    int m_fd = -1;
};

} // namespace fsops
