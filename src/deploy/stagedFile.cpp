/*
 * Wraps the file layer's staged file so each failure becomes Refusal(kWriteFailed) with the call,
 * path and system reason. The constructor creates a hidden temporary beside the final name, mode
 * 0600. Callers fill it with write() or copyFrom(), may check it with readBack(), then call
 * finish() for owner, mode, flush and close, and commit() to rename it over the final name.
 * Reading back must come before finish(), which closes the file.
 */
#include "deploy/stagedFile.h"

#include "deploy/refusal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deploy {

StagedFile::StagedFile(int dirFd, std::string dirPath, std::string name)
    : m_name(std::move(name)), m_finalPath(dirPath + "/" + m_name) {
    // A name beside the final one that nothing else uses: ".<name>.<random part>".
    check(fsops::StagedFile::create(dirFd, dirPath, "." + m_name + ".", m_file));
    m_stagedPath = m_file.path();
    // Whatever the umask took away, the owner may read the file back; nobody else gets anything.
    if (::fchmod(m_file.fd(), 0600) != 0)
        fail("chmod", m_stagedPath, errno);
}

StagedFile::~StagedFile() = default;

void StagedFile::fail(const char* call, const std::string& path, int error) const {
    throw Refusal(kWriteFailed, std::string(call) + "(" + path + "): " + std::strerror(error));
}

void StagedFile::check(const fsops::Outcome& outcome) {
    if (!outcome.ok())
        throw Refusal(kWriteFailed, outcome.reason);
}

void StagedFile::write(std::string_view bytes) {
    check(m_file.write(bytes));
}

long long StagedFile::copyFrom(int sourceFd, const std::string& sourcePath) {
    long long total = 0;
    // 64 KiB per read; each chunk goes through write(), so a failed write also throws.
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
    // One byte past the limit lets the caller tell an oversized file: with limit 64, a 100-byte
    // file returns 65 bytes.
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread at explicit offsets reads from the start and leaves the descriptor's write
        // position untouched.
        const ssize_t n = ::pread(m_file.fd(), bytes.data() + got, bytes.size() - got, off_t(got));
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
    return "/proc/self/fd/" + std::to_string(m_file.fd());
}

void StagedFile::sync() {
    check(m_file.sync());
}

void StagedFile::finish(mode_t mode, const std::optional<Owner>& owner) {
    // The owner first: chown clears set-id bits, and the mode must be the last word.
    if (owner && ::fchown(m_file.fd(), owner->uid, owner->gid) != 0)
        fail("chown", m_stagedPath, errno);
    if (::fchmod(m_file.fd(), mode) != 0)
        fail("chmod", m_stagedPath, errno);
    sync();
    // Close errors are checked, since a network file system may report a failed write only here.
    check(m_file.close());
}

void StagedFile::commit() {
    check(m_file.replace(m_name));
}

} // namespace deploy
