#include "support/fixture.h"

#include "fsops/fileOps.h"

#include <algorithm>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fixture {

bool writeFile(const std::string& path, const std::string& data, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0;
    return ::close(fd) == 0 && ok;
}

std::optional<std::string> readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return data;
}

bool makeDir(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
}

int modeOf(const std::string& path) {
    struct stat st;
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
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> result;
    for (const std::string& name : names(dir))
        if (name.rfind(fsops::kTempPrefix, 0) == 0)
            result.push_back(name);
    return result;
}

namespace {
int removeEntry(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path);
}
} // namespace

void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned value = seed * 2654435761u + 1;
    for (char& c : data) {
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 16);
    }
    return data;
}

} // namespace fixture

namespace QTest {

template <> char* toString(const std::vector<std::string>& names) {
    QByteArray text = "[";
    for (const std::string& name : names)
        text += (text.size() > 1 ? ", \"" : "\"") + QByteArray::fromStdString(name) + "\"";
    return qstrdup(text + "]");
}

template <> char* toString(const std::optional<std::string>& content) {
    if (!content)
        return qstrdup("(unreadable)");
    const QByteArray bytes = QByteArray::fromStdString(*content);
    return qstrdup(QByteArray::number(bytes.size()) + " bytes: " + bytes.left(16).toHex(' '));
}

} // namespace QTest
