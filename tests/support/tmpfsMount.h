// A small tmpfs mounted on a directory for the object's lifetime: a second file system for moves across file
// systems, and one that fills up for out-of-space cases. Needs root (CAP_SYS_ADMIN); when it cannot be made,
// error() says why so the test can skip.
#pragma once

#include <string>

class TmpfsMount {
public:
    // Once per process, before any mount: a private mount namespace keeps the mounts out of other processes'
    // view and lets them vanish with the test even if it dies. Without it mounts are still removed by the
    // destructor.
    static void isolate();

    TmpfsMount(const std::string& dir, const std::string& size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }

private:
    std::string m_dir;
    std::string m_error;
    bool m_mounted = false;
};
