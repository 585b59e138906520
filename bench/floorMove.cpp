// floorMove [--listing-order] NAMES FOTO FOTONEW: the floor for the benchmark, the least any clean-up can
// do. Both directories are opened once and every name in the file NAMES (one per line) costs one renameat2()
// per picture (NAME.jpg and NAMEB.jpg) relative to the two descriptors, with nothing before it: a missing
// file is just the call failing. Prints the loop's time as "seconds=S", the CPU time within it as "user=S"
// and "system=S", and the files moved as "moved=N".
//
// With --listing-order the same loop renames the files in the order FOTO lists them (what readdir gives; on
// ext4 the order of the names' hashes) instead of the order of NAMES; the listing and the sorting are done
// before the clock starts. A yardstick only: a clean-up keeps the database's order, which costs the journal
// less when it is small.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

double cpuSeconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

int openDirectory(const char* path) {
    const int fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        std::fprintf(stderr, "floorMove: open(%s): %s\n", path, std::strerror(errno));
    return fd;
}

// The files of `names` (NAME.jpg and NAMEB.jpg each) in the order `foto` lists them; files it does not list
// are left out. False, with the reason on standard error, when the directory cannot be read.
bool inListingOrder(const char* foto, const std::vector<std::string>& names,
                    std::vector<std::string>& files) {
    std::unordered_set<std::string> wanted;
    wanted.reserve(2 * names.size());
    for (const std::string& base : names)
        for (const char* suffix : {".jpg", "B.jpg"})
            wanted.insert(base + suffix);
    DIR* dir = ::opendir(foto);
    if (!dir) {
        std::fprintf(stderr, "floorMove: opendir(%s): %s\n", foto, std::strerror(errno));
        return false;
    }
    files.clear();
    files.reserve(wanted.size());
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (wanted.count(entry->d_name) > 0)
            files.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) {
        std::fprintf(stderr, "floorMove: readdir(%s): %s\n", foto, std::strerror(error));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool listingOrder = argc > 1 && std::string_view(argv[1]) == "--listing-order";
    if (listingOrder) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: floorMove [--listing-order] NAMES FOTO FOTONEW\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "floorMove: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    if (::mkdir(argv[3], 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "floorMove: mkdir(%s): %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    std::vector<std::string> files; // --listing-order: the file names in the order they are renamed
    if (listingOrder && !inListingOrder(argv[2], names, files))
        return 1;
    const int foto = openDirectory(argv[2]);
    const int fresh = openDirectory(argv[3]);
    if (foto < 0 || fresh < 0)
        return 1;

    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    long moved = 0;
    if (listingOrder) {
        for (const std::string& file : files)
            moved += ::renameat2(foto, file.c_str(), fresh, file.c_str(), RENAME_NOREPLACE) == 0;
    } else {
        std::string name;
        for (const std::string& base : names) {
            for (const char* suffix : {".jpg", "B.jpg"}) {
                name.assign(base).append(suffix);
                moved += ::renameat2(foto, name.c_str(), fresh, name.c_str(), RENAME_NOREPLACE) == 0;
            }
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    ::getrusage(RUSAGE_SELF, &after);

    std::printf("seconds=%.6f\nuser=%.6f\nsystem=%.6f\nmoved=%ld\n", elapsed.count(),
                cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime),
                cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime), moved);
    ::close(foto);
    ::close(fresh);
    return 0;
}
