// bareMove NAMES FOTO FOTONEW: the least a clean-up run has to do, as a yardstick for the benchmark. For
// every name in the file NAMES (one per line) it tests for NAME.jpg and NAMEB.jpg in FOTO and moves each one
// found into FOTONEW without replacing. Prints the loop's time as "seconds=S", the CPU time within it as
// "user=S" and "system=S", and the files moved as "moved=N".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Paths are built per file, as a tool reading names from a database must.
bool moveIfPresent(const std::string& foto, const std::string& fresh, const std::string& fileName) {
    const std::string from = foto + fileName;
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const std::string to = fresh + fileName;
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

double cpuSeconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bareMove NAMES FOTO FOTONEW\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "bareMove: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    const std::string foto = std::string(argv[2]) + "/";
    const std::string fresh = std::string(argv[3]) + "/";
    if (::mkdir(argv[3], 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "bareMove: mkdir(%s): %s\n", argv[3], std::strerror(errno));
        return 1;
    }

    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    long moved = 0;
    for (const std::string& name : names) {
        moved += moveIfPresent(foto, fresh, name + ".jpg");
        moved += moveIfPresent(foto, fresh, name + "B.jpg");
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ::getrusage(RUSAGE_SELF, &after);

    std::printf("seconds=%.6f\nuser=%.6f\nsystem=%.6f\nmoved=%ld\n", elapsed.count(),
                cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime),
                cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime), moved);
    return 0;
}
