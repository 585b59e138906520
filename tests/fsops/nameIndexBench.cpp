// Prints what building and querying a NameIndex costs on a directory of many pictures (300,000 names unless
// given another count), next to a bare readdir() of the same directory. Not a test: run it by hand.
//   fsops_nameIndexBench [count] [directory]   (directory defaults to a new temporary one; a given directory
//   that already holds count entries is measured as it is)
#include "fsops/nameIndex.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's values alone. For the five runs here it returns the
// third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The second field of /proc/self/statm is resident pages. It is scaled by the page size in KiB;
// 4096-byte pages give 4 KiB each. An unreadable or unparsable file gives 0.
long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Mostly ASCII picture names as records name them, one in ten Czech, so both folding paths are measured.
std::string pictureName(int i) {
    char name[64];
    // Odd numbers get a "B" suffix, so i=3 gives "car0000003B.jpg".
    const bool big = i % 2 == 1;
    // Every tenth name is Czech. Multiples of 20 start with "ŘEPA", for example i=20 gives
    // "ŘEPA0000020.jpg"; the other Czech names start with "žluťoučký".
    if (i % 10 == 0)
        std::snprintf(name, sizeof name, "%s%07d%s.jpg", i % 20 == 0 ? "ŘEPA" : "žluťoučký", i,
                      big ? "B" : "");
    else
        std::snprintf(name, sizeof name, "car%07d%s.jpg", i, big ? "B" : "");
    return name;
}

// Only ASCII letters are raised, so "car0000003B.jpg" becomes "CAR0000003B.JPG" and Czech letters
// keep their case. Because ".jpg" always becomes ".JPG", every query differs from the name on
// disk.
std::string upper(std::string name) {
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// The names are copied into strings so the bare scan pays for them as the index does. The "." and
// ".." entries are counted too. A directory that cannot be opened gives 0.
size_t bareScan(const std::string& dir) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return 0;
    while (const dirent* entry = ::readdir(listing))
        names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names.size();
}

} // namespace

int main(int argc, char** argv) {
    // A count that atoi cannot read becomes 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 300000;
    QTemporaryDir tmp;
    const std::string dir = argc > 2 ? std::string(argv[2]) : tmp.path().toStdString();

    Clock::time_point start = Clock::now();
    // A directory given by hand that is already filled is reused, so runs can be repeated cheaply.
    const bool filled = bareScan(dir) >= static_cast<size_t>(count) + 2;
    for (int i = 0; !filled && i < count; ++i) {
        // There is no O_EXCL, so names that already exist are opened and left as they are.
        const int fd = ::open((dir + "/" + pictureName(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("open");
            return 1;
        }
        ::close(fd);
    }
    if (!filled)
        std::printf("created %d files in %.0f ms\n", count, msSince(start));

    constexpr int kRuns = 5;
    std::vector<double> scans;
    std::vector<double> builds;
    long grownKiB = 0;
    for (int run = 0; run < kRuns; ++run) {
        start = Clock::now();
        const size_t scanned = bareScan(dir);
        scans.push_back(msSince(start));
        // Fewer entries than count means the directory does not hold the names that will be
        // queried.
        if (scanned < static_cast<size_t>(count)) {
            std::fprintf(stderr, "scan saw %zu entries\n", scanned);
            return 1;
        }

        // Growth is read while the index is still alive. The largest growth over the runs is kept.
        const long before = residentKiB();
        fsops::NameIndex index;
        start = Clock::now();
        if (!index.build(dir).ok()) {
            std::fprintf(stderr, "build failed\n");
            return 1;
        }
        builds.push_back(msSince(start));
        grownKiB = std::max(grownKiB, residentKiB() - before);
    }

    // This index is built outside the timed runs and serves only the look-ups.
    fsops::NameIndex index;
    index.build(dir);
    // All queries are made before timing starts, so making names is not measured.
    std::vector<std::string> queries;
    queries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        queries.push_back(upper(pictureName(i)));
    start = Clock::now();
    int unique = 0;
    for (const std::string& query : queries)
        unique += index.find(query).match == fsops::NameIndex::Match::OtherCase ? 1 : 0;
    const double findMs = msSince(start);
    // The vector is refilled with the names as written, for the exact look-ups.
    for (int i = 0; i < count; ++i)
        queries[std::size_t(i)] = pictureName(i);
    start = Clock::now();
    int exact = 0;
    for (const std::string& query : queries)
        exact += index.find(query).match == fsops::NameIndex::Match::Exact ? 1 : 0;
    const double exactMs = msSince(start);

    const double scanMs = median(scans);
    const double buildMs = median(builds);
    std::printf("bare readdir scan:   %8.1f ms (median of %d)\n", scanMs, kRuns);
    // Per-name cost is ms × 1e6 / count; 300 ms over 300000 names gives 1000 ns.
    std::printf("NameIndex::build:    %8.1f ms (median of %d), %.0f ns per name\n", buildMs, kRuns,
                buildMs * 1e6 / count);
    std::printf("build / bare scan:   %8.2f\n", buildMs / scanMs);
    // Bytes per name is KiB × 1024 / count.
    std::printf("index memory:        %8ld KiB resident growth, %.0f bytes per name\n", grownKiB,
                grownKiB * 1024.0 / count);
    std::printf("find, other case:    %8.1f ms for %d look-ups, %.0f ns each, %d found\n", findMs, count,
                findMs * 1e6 / count, unique);
    std::printf("find, as written:    %8.1f ms for %d look-ups, %.0f ns each, %d found\n", exactMs, count,
                exactMs * 1e6 / count, exact);
    // Success only if every query in both passes got its expected match.
    return unique == count && exact == count ? 0 : 1;
}
