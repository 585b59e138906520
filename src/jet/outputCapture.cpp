#include "outputCapture.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace jet {
namespace {

// libmdb writes one warning per bad row or page; a damaged table may write megabytes.
constexpr off_t kTrimAbove = 1 << 20;
constexpr std::size_t kLineLimit = 400;

struct CaptureState {
    int depth = 0;
    int memFd = -1;
    bool active = false;
    int savedFd[2] = {-1, -1};
    bool wasOpen[2] = {false, false};
    std::string firstLine;
    bool firstLineTaken = false;
};

CaptureState& state() {
    static CaptureState s;
    return s;
}

std::string readFirstLine(int fd) {
    char buffer[kLineLimit];
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return {};
    std::string line(buffer, std::size_t(n));
    if (auto end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    return line;
}

void start(CaptureState& s) {
    // Whatever the program printed before belongs on the terminal; stdout is buffered and would follow us.
    std::fflush(stdout);
    std::fflush(stderr);
    if (s.memFd < 0)
        s.memFd = memfd_create("jet-libmdb-output", MFD_CLOEXEC);
    if (s.memFd < 0 || ftruncate(s.memFd, 0) != 0 || lseek(s.memFd, 0, SEEK_SET) != 0)
        return;
    s.firstLine.clear();
    s.firstLineTaken = false;
    for (int fd = 1; fd <= 2; ++fd) {
        s.savedFd[fd - 1] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        s.wasOpen[fd - 1] = s.savedFd[fd - 1] >= 0;
        dup2(s.memFd, fd);
    }
    s.active = true;
}

void stop(CaptureState& s) {
    if (!s.active)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 1; fd <= 2; ++fd) {
        if (s.wasOpen[fd - 1]) {
            dup2(s.savedFd[fd - 1], fd);
            close(s.savedFd[fd - 1]);
        } else {
            close(fd);
        }
        s.savedFd[fd - 1] = -1;
    }
    s.active = false;
}

} // namespace

OutputCapture::OutputCapture() {
    auto& s = state();
    if (s.depth++ == 0)
        start(s);
}

OutputCapture::~OutputCapture() {
    auto& s = state();
    if (--s.depth == 0) {
        stop(s);
        // Keep the in-memory file small between captures.
        if (s.memFd >= 0 && ftruncate(s.memFd, 0) != 0) {
            close(s.memFd);
            s.memFd = -1;
        }
    }
}

std::string OutputCapture::firstLine() {
    auto& s = state();
    if (!s.active)
        return {};
    std::fflush(stdout);
    std::fflush(stderr);
    if (s.firstLineTaken)
        return s.firstLine;
    return readFirstLine(s.memFd);
}

void OutputCapture::trim() {
    auto& s = state();
    if (!s.active || lseek(s.memFd, 0, SEEK_CUR) < kTrimAbove)
        return;
    std::fflush(stdout);
    if (!s.firstLineTaken) {
        s.firstLine = readFirstLine(s.memFd);
        s.firstLineTaken = true;
    }
    // fds 1 and 2 share the memfd's file offset, so rewinding it rewinds them.
    if (ftruncate(s.memFd, 0) == 0)
        lseek(s.memFd, 0, SEEK_SET);
}

} // namespace jet
