// Prints what writing a large table costs: 300,000 generated rows of (LONG, TEXT(50)) unless given another
// count, timed over three runs, with the process's peak memory next to the size of the file written. Not a
// test: run it by hand.
//   jetwrite_writerBench [count] [directory]   (directory defaults to a new temporary one)
#include "jetWriter.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTargetSeconds = 3.0; // "a few seconds at most"

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300000;
    QTemporaryDir temp;
    const std::string dir = argc > 2 ? std::string(argv[2]) : temp.path().toStdString();
    const std::string path = dir + "/bench.mdb";

    jetwrite::Table table;
    table.name = "tFoto";
    table.columns = {{"fId", jetwrite::ColumnType::Long}, {"fFoto", jetwrite::ColumnType::Text, 50}};
    table.rowCount = count;
    table.generateRow = [](std::size_t i) {
        return jetwrite::Row{std::to_string(i + 1), "car" + std::to_string(i + 1)};
    };

    const long baseline = peakResidentKiB();
    std::vector<double> seconds;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        jetwrite::writeDatabase(path, {table});
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[1];
    const long peak = peakResidentKiB();
    struct stat st {};
    stat(path.c_str(), &st);

    std::printf("rows written            %zu (LONG, TEXT(50))\n", count);
    std::printf("write time, median of 3 %.3f s (min %.3f, max %.3f)\n", median, seconds.front(),
                seconds.back());
    std::printf("rows per second         %.0f\n", double(count) / median);
    std::printf("time / %.0f s target     %.3f\n", kTargetSeconds, median / kTargetSeconds);
    std::printf("file size               %.1f MiB\n", double(st.st_size) / (1024.0 * 1024.0));
    std::printf("peak resident memory    %.1f MiB (%.1f MiB before writing)\n", double(peak) / 1024.0,
                double(baseline) / 1024.0);
    std::printf("peak growth / file size %.3f\n", double(peak - baseline) * 1024.0 / double(st.st_size));
    return 0;
}
