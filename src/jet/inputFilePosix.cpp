#include "jet/inputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet {
namespace {

// A file that is there but may not be read is not missing: the caller tells the two apart.
InputFile::Status statusOf(int err) {
    if (err == ENOENT || err == ENOTDIR)
        return InputFile::Status::NotFound;
    if (err == EACCES || err == EPERM)
        return InputFile::Status::AccessDenied;
    return InputFile::Status::Failed;
}

} // namespace

InputFile::OpenResult InputFile::open(const std::string& path) {
    OpenResult result;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        result.status = statusOf(errno);
        result.reason = std::strerror(errno);
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.status = Status::NotAFile;
        return result;
    }
    // O_NONBLOCK: a FIFO swapped in after the check above must not block the open.
    fsops::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) {
        result.status = statusOf(errno) == Status::AccessDenied ? Status::AccessDenied : Status::Failed;
        result.reason = std::strerror(errno);
        return result;
    }
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.status = Status::NotAFile;
        return result;
    }
    result.status = Status::Opened;
    result.file.reset(new InputFile(std::move(file), std::uint64_t(info.st_size)));
    return result;
}

InputFile::~InputFile() = default;

std::size_t InputFile::readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_file.get(), buffer + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

} // namespace jet
