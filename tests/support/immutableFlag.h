// The immutable attribute (chattr +i) on a file or directory for the object's lifetime: nobody, root
// included, may rename, remove or add entries there. Needs CAP_LINUX_IMMUTABLE and a file system that keeps
// the attribute (ext4, xfs, btrfs); when it cannot be set, error() says why so the test can skip.
#pragma once

#include <string>

class ImmutableFlag {
public:
    explicit ImmutableFlag(std::string path);
    ~ImmutableFlag();
    ImmutableFlag(const ImmutableFlag&) = delete;
    ImmutableFlag& operator=(const ImmutableFlag&) = delete;

    bool set() const { return m_set; }
    const std::string& error() const { return m_error; }
    // Clears the attribute now rather than in the destructor.
    void clear();

private:
    std::string m_path;
    std::string m_error;
    bool m_set = false;
};
