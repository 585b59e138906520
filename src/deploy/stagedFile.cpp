#include "deploy/stagedFile.h"

#include "deploy/refusal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace deploy {

namespace {

// A name beside the final one that nothing else uses: ".<name>.<random hex>".
std::string stagedNameFor(const std::string& name) {
    std::random_device random;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", unsigned(random()), unsigned(random()));
    return "." + name + "." + suffix;
}

} // namespace

StagedFile::StagedFile(int dirFd, std::string dirPath, std::string name)
    : m_dirFd(dirFd), m_dirPath(std::move(dirPath)), m_name(std::move(name)),
      m_finalPath(m_dirPath + "/" + m_name) {
    for (int attempt = 0; attempt < 10 && !m_fd; ++attempt) {
        m_stagedName = stagedNameFor(m_name);
        m_stagedPath = m_dirPath + "/" + m_stagedName;
        // Open for reading too, so that it is read back through this descriptor, never by its name.
        m_fd.reset(::openat(m_dirFd, m_stagedName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600));
        if (!m_fd && errno != EEXIST)
            fail("open", m_stagedPath, errno);
    }
    if (!m_fd)
        fail("open", m_stagedPath, EEXIST);
    // Whatever the umask took away, the owner may read the file back; nobody else gets anything.
    if (::fchmod(m_fd.get(), 0600) != 0) {
        // A throwing constructor runs no destructor: clean up here.
        const int error = errno;
        m_fd.reset();
        ::unlinkat(m_dirFd, m_stagedName.c_str(), 0);
        fail("chmod", m_stagedPath, error);
    }
}

StagedFile::~StagedFile() {
    m_fd.reset();
    if (!m_committed && !m_stagedName.empty())
        ::unlinkat(m_dirFd, m_stagedName.c_str(), 0);
}

void StagedFile::fail(const char* call, const std::string& path, int error) const {
    throw Refusal(kWriteFailed, std::string(call) + "(" + path + "): " + std::strerror(error));
}

void StagedFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("write", m_stagedPath, errno);
        bytes.remove_prefix(std::size_t(n));
    }
}

long long StagedFile::copyFrom(int sourceFd, const std::string& sourcePath) {
    long long total = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(sourceFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read", sourcePath, errno);
        if (n == 0)
            return total;
        write(std::string_view(buffer, std::size_t(n)));
        total += n;
    }
}

std::string StagedFile::readBack(std::size_t limit) const {
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(m_fd.get(), bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read", m_stagedPath, errno);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return bytes;
}

std::string StagedFile::openFilePath() const {
    return "/proc/self/fd/" + std::to_string(m_fd.get());
}

void StagedFile::sync() {
    if (::fsync(m_fd.get()) != 0)
        fail("fsync", m_stagedPath, errno);
}

void StagedFile::finish(mode_t mode, const std::optional<Owner>& owner) {
    // The owner first: chown clears set-id bits, and the mode must be the last word.
    if (owner && ::fchown(m_fd.get(), owner->uid, owner->gid) != 0)
        fail("chown", m_stagedPath, errno);
    if (::fchmod(m_fd.get(), mode) != 0)
        fail("chmod", m_stagedPath, errno);
    sync();
    if (!m_fd.close())
        fail("close", m_stagedPath, errno);
}

void StagedFile::commit() {
    if (::renameat(m_dirFd, m_stagedName.c_str(), m_dirFd, m_name.c_str()) != 0)
        fail("rename", m_finalPath, errno);
    m_committed = true;
}

} // namespace deploy
