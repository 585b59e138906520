// A library preloaded (LD_PRELOAD) into nimbrelAutorun by the kill tests: it ends the process with SIGKILL at
// one exact moment that a timer could hardly hit, such as between the two directory renames. The moment comes
// from NIMBREL_KILL_AT="<event>:<n>", the n-th occurrence (from 1) of one of these events:
//   rename-dir       before a directory is renamed
//   rename-dir-done  after a directory was renamed
//   copy-data        before the data of a copy is transferred (the temporary file exists, still empty)
//   copy-flushed     when the temporary file of a copy is flushed (its data complete, not yet in place)
//   file-linked      after a file got a second name by link(), as a move does where rename cannot refuse to
//                    replace (NTFS through FUSE), before the first name is removed
//   file-moved       after a file was renamed or linked into another place: the n-th picture moved, whichever
//                    way the file system takes
// Without the variable every call goes straight through.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Target {
    std::string event;
    long count = 0;
};

const Target& target() {
    static const Target parsed = [] {
        Target t;
        const char* request = std::getenv("NIMBREL_KILL_AT");
        if (request == nullptr)
            return t;
        const char* colon = std::strchr(request, ':');
        if (colon == nullptr)
            return t;
        t.event.assign(request, std::size_t(colon - request));
        t.count = std::strtol(colon + 1, nullptr, 10);
        return t;
    }();
    return parsed;
}

constexpr int kEventCount = 6;
std::atomic<long> g_seen[kEventCount];
const char* const kEvents[kEventCount] = {"rename-dir",   "rename-dir-done", "copy-data",
                                          "copy-flushed", "file-linked",     "file-moved"};

void happened(int event) {
    const Target& t = target();
    if (t.count <= 0 || t.event != kEvents[event])
        return;
    if (++g_seen[event] == t.count)
        ::raise(SIGKILL);
}

bool isDirectory(int dirFd, const char* path) {
    struct stat st;
    return ::fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The copy's temporary files are the only ones the tool flushes with no name yet (O_TMPFILE) or by name
// prefix.
bool isCopyTemporary(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
        return true;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    return std::strstr(path, "/.nimbrel-copy-") != nullptr;
}

template <class F> F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int renameat2(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, unsigned int flags) {
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static const Fn next = real<Fn>("renameat2");
    const bool directory = isDirectory(oldDirFd, oldPath);
    if (directory)
        happened(0);
    const int result = next(oldDirFd, oldPath, newDirFd, newPath, flags);
    const int err = errno;
    if (directory && result == 0)
        happened(1);
    if (!directory && result == 0)
        happened(5);
    errno = err;
    return result;
}

// Where the file system refuses renameat2's flag, a move is a checked renameat().
int renameat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath) {
    using Fn = int (*)(int, const char*, int, const char*);
    static const Fn next = real<Fn>("renameat");
    const bool directory = isDirectory(oldDirFd, oldPath);
    const int result = next(oldDirFd, oldPath, newDirFd, newPath);
    const int err = errno;
    if (!directory && result == 0)
        happened(5);
    errno = err;
    return result;
}

ssize_t copy_file_range(int inFd, off_t* inOffset, int outFd, off_t* outOffset, size_t length,
                        unsigned int flags) {
    using Fn = ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned int);
    static const Fn next = real<Fn>("copy_file_range");
    if (isCopyTemporary(outFd)) {
        struct stat st;
        if (::fstat(outFd, &st) == 0 && st.st_size == 0)
            happened(2);
    }
    return next(inFd, inOffset, outFd, outOffset, length, flags);
}

int link(const char* oldPath, const char* newPath) {
    using Fn = int (*)(const char*, const char*);
    static const Fn next = real<Fn>("link");
    const int result = next(oldPath, newPath);
    const int err = errno;
    if (result == 0)
        happened(4);
    errno = err;
    return result;
}

// The moves link relative to directory descriptors: the same moment as link() above.
int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, int flags) {
    using Fn = int (*)(int, const char*, int, const char*, int);
    static const Fn next = real<Fn>("linkat");
    const int result = next(oldDirFd, oldPath, newDirFd, newPath, flags);
    const int err = errno;
    // A copy's unnamed temporary taking its name is no move.
    const bool naming = std::strncmp(oldPath, "/proc/self/fd/", 14) == 0;
    if (result == 0 && !naming) {
        happened(5);
        happened(4);
    }
    errno = err;
    return result;
}

int fsync(int fd) {
    using Fn = int (*)(int);
    static const Fn next = real<Fn>("fsync");
    if (isCopyTemporary(fd))
        happened(3);
    return next(fd);
}

} // extern "C"
