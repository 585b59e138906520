/*
 * File helpers for tests on Windows and POSIX systems, taking and giving paths as UTF-8
 * std::string. The Windows branch converts these to wide paths; the POSIX branch uses system calls
 * directly. Most failures come back as false, -1, nullopt or an empty list; TempDir::operator/
 * throws when no directory was made. TempDir creates a uniquely named directory under a base and
 * removes its whole tree on destruction.
 */
#include "support/fixture.h"

#include "fsops/fileOps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace fixture {

#ifdef _WIN32
// The bytes are reinterpreted as char8_t so fs::path decodes them as UTF-8 rather than in the
// active code page.
fs::path pathOf(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string utf8Of(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}
#else
fs::path pathOf(const std::string& path) {
    return fs::path(path);
}

std::string utf8Of(const fs::path& path) {
    return path.native();
}
#endif

namespace {

#ifdef _WIN32
// Seconds between 1601 (where a FILETIME counts from, in 100 ns steps) and 1970.
constexpr long long kFileTimeTo1970 = 11644473600LL;

// The entry itself (a directory too), for its times.
HANDLE openForTimes(const std::string& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a directory, and the share flags keep the
    // open from blocking others that hold the entry open.
    return CreateFileW(pathOf(path).wstring().c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
#else
// remove() deletes an empty directory as well as a file; called with FTW_DEPTH, a directory's
// contents go first.
int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path);
}
#endif

} // namespace

#ifdef _WIN32

// The mode is ignored here; the close comes before the fail check so that a failed final flush
// also counts.
bool writeFile(const std::string& path, const std::string& data, int) {
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    out.close();
    return !out.fail();
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string data(std::istreambuf_iterator<char>(in), {});
    if (in.bad())
        return std::nullopt;
    return data;
}

bool makeDir(const std::string& path, int) {
    return CreateDirectoryW(pathOf(path).wstring().c_str(), nullptr) != 0;
}

long long mtimeOf(const std::string& path) {
    const HANDLE h = openForTimes(path, FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME modified{};
    const bool ok = GetFileTime(h, nullptr, nullptr, &modified) != 0;
    CloseHandle(h);
    if (!ok)
        return -1;
    const unsigned long long ticks =
        (static_cast<unsigned long long>(modified.dwHighDateTime) << 32) | modified.dwLowDateTime;
    // Ticks of 100 ns since 1601 become seconds, then move to 1970: 116444736000000000 ticks give
    // 11644473600 s, which is 0.
    return static_cast<long long>(ticks / 10000000ULL) - kFileTimeTo1970;
}

bool setMtime(const std::string& path, long long seconds) {
    const HANDLE h = openForTimes(path, FILE_WRITE_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const unsigned long long ticks = static_cast<unsigned long long>(seconds + kFileTimeTo1970) * 10000000ULL;
    // The low 32 bits first, then the high ones, as FILETIME stores them.
    FILETIME modified{static_cast<DWORD>(ticks & 0xffffffffULL), static_cast<DWORD>(ticks >> 32)};
    const bool ok = SetFileTime(h, nullptr, nullptr, &modified) != 0;
    CloseHandle(h);
    return ok;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> result;
    std::error_code failed;
    // With the error_code overload, an unreadable directory gives an empty list instead of
    // throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(pathOf(dir), failed))
        result.push_back(utf8Of(entry.path().filename()));
    std::sort(result.begin(), result.end());
    return result;
}

void removeTree(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(pathOf(path), ignored);
}

#else

bool writeFile(const std::string& path, const std::string& data, int mode) {
    // The mode is set with fchmod after the writes, so it also applies to a file that already
    // existed (O_CREAT's mode only applies on creation), and a read-only mode cannot block the
    // writing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    // Loops over short writes; a return of 0 or -1 stops the loop and makes the call fail.
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    return ::close(fd) == 0 && ok;
}

std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buffer[65536];
    ssize_t n = 0;
    // Reads until 0 (end of file) or -1; an error discards what was read and returns nullopt.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return data;
}

bool makeDir(const std::string& path, int mode) {
    // mkdir's mode is reduced by the umask, while chmod's is not, so the directory ends up with
    // exactly `mode`.
    return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

int modeOf(const std::string& path) {
    struct stat st;
    // 07777 keeps the permission, setuid, setgid and sticky bits, and drops the file type.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

long long mtimeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtim.tv_sec) : -1;
}

long long ownerOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_uid) : -1;
}

bool setMtime(const std::string& path, long long seconds) {
    // Sets access and modification times to the same whole second.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> result;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return result;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            result.push_back(name);
    }
    ::closedir(listing);
    // readdir gives no particular order, so the names are sorted for comparison.
    std::sort(result.begin(), result.end());
    return result;
}

// FTW_DEPTH removes children before their directory, and FTW_PHYS removes links without following
// them; a failing remove stops the walk.
void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

#endif

// Checks the result, not create_directories' return, which is false when the path already existed.
bool makePath(const std::string& path) {
    std::error_code failed;
    fs::create_directories(pathOf(path), failed);
    return fs::is_directory(pathOf(path), failed);
}

bool exists(const std::string& path) {
    std::error_code failed;
    // symlink_status makes a dangling link count as existing.
    return fs::exists(fs::symlink_status(pathOf(path), failed));
}

std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> result;
    for (const std::string& name : names(dir))
        if (name.rfind(fsops::kTempPrefix, 0) == 0)
            result.push_back(name);
    return result;
}

// Deterministic for a given size and seed; sizes that differ with the same seed share a prefix.
// Each byte is bits 16 to 23 of the next state.
std::string pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned value = seed * 2654435761u + 1;
    for (char& c : data) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return data;
}

std::string currentDirectory() {
    std::error_code failed;
    return utf8Of(fs::current_path(failed));
}

bool setCurrentDirectory(const std::string& path) {
    std::error_code failed;
    fs::current_path(pathOf(path), failed);
    return !failed;
}

TempDir::TempDir() : TempDir(utf8Of(fs::temp_directory_path())) {}

TempDir::TempDir(const std::string& base) {
    std::random_device random;
    // Up to 100 names from two random numbers; makeDir fails on an existing name, so no existing
    // directory is ever taken, and m_path stays empty when every attempt fails.
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        const std::string path =
            utf8Of(pathOf(base) / ("nimbrel-test-" + std::to_string(random()) + std::to_string(random())));
        if (makeDir(path, 0700))
            m_path = path;
    }
}

std::string TempDir::operator/(const std::string& name) const {
    if (m_path.empty())
        throw std::logic_error("the temporary directory could not be made");
    return m_path + kSeparator + name;
}

TempDir::~TempDir() {
    // Only a directory this object made is removed.
    if (!m_path.empty())
        removeTree(m_path);
}

} // namespace fixture
