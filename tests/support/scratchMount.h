// A mount that lasts as long as the object: a small tmpfs (a disk that fills up) or a read-only bind mount of
// a directory onto itself (a read-only directory that stops root too). Needs root (CAP_SYS_ADMIN); when the
// mount cannot be made, error() says why so the test can skip. Unmounted by the destructor in every case.
#pragma once

#include <string>

class ScratchMount {
public:
    enum class Kind { Tmpfs, ReadOnlyBind };

    // Once per process, before any mount: a private mount namespace keeps the test's mounts out of every
    // other process's view, and they vanish with the process even if it dies. Child processes share it.
    static void isolate();

    // Tmpfs: an empty tmpfs of `size` bytes ("4m", "300k") on dir. ReadOnlyBind: dir itself, read-only.
    ScratchMount(Kind kind, std::string dir, const std::string& size = {});
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

    // Tmpfs: changes the size limit, keeping the contents. False (with error()) when refused, for instance
    // when the contents already need more.
    bool resize(const std::string& size);
    // Ends the mount now rather than in the destructor.
    void unmount();

private:
    std::string m_dir;
    std::string m_error;
    bool m_mounted = false;
};
