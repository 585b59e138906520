// benchJetRead: how long the database layer takes to open a database and read every row of the picture table,
// next to mdb-export writing the same table to /dev/null, and how much memory the layer's process needs.
// Prints seconds, ratios and peak memory beside the targets; it judges nothing, and ends with 0 whenever it
// could measure.
//
//   benchJetRead [--sizes ROWS,...] [--repeat R] [--work DIR]
//
// For each size (default 100000,300000) a database with a tFoto table of that many rows is written with
// jetwrite under DIR (default $TMPDIR, else /tmp). Each measurement runs in a child process (this program
// again, with a hidden first argument), so the peak memory of one size never mixes with another's and the
// baseline is a fresh process. The best of R runs (default 3) is reported. Everything is removed at the end.
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"
#include "jetWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kMeasureArgument = "--measure-child";
constexpr const char* kPassword = "1234567890";
constexpr double kTimeRatioTarget = 1.5;
constexpr double kPeakTargetMb = 100.0;
constexpr std::size_t kPeakTargetRows = 300000;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// VmHWM: the process's peak resident memory so far, in KiB.
long peakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The picture table as the tool meets it: the name it reads and a few columns beside it.
jetwrite::Table photoTable(std::size_t rows) {
    using jetwrite::ColumnType;
    jetwrite::Table table;
    table.name = "tFoto";
    table.columns = {{"fId", ColumnType::Long},       {"fFoto", ColumnType::Text, 50},
                     {"fUser", ColumnType::Long},     {"fTitle", ColumnType::Text, 100},
                     {"fOrder", ColumnType::Integer}, {"fShow", ColumnType::YesNo}};
    table.rowCount = rows;
    table.generateRow = [](std::size_t i) {
        const std::string n = std::to_string(i + 1);
        return jetwrite::Row{n,
                             "car" + n,
                             std::to_string(i % 97 + 1),
                             "Picture number " + n + " of the gallery",
                             std::to_string(int(i % 30000)),
                             i % 3 ? "yes" : "no"};
    };
    return table;
}

// In the child: open, read fFoto of every row, print "<seconds> <peak KiB before> <peak KiB after> <rows>".
int measureChild(const std::string& file) {
    const long before = peakKib();
    const auto start = Clock::now();
    std::size_t rows = 0, bytes = 0;
    try {
        jet::Connection connection;
        connection.setConnectionString(jet::buildConnectionString(file, kPassword));
        connection.open();
        jet::Query query("tFoto", connection);
        query.setSql("SELECT * FROM tFoto");
        query.open();
        for (query.first(); !query.eof(); query.next()) {
            bytes += query.fieldAsString("fFoto").size();
            ++rows;
        }
    } catch (const jet::Error& e) {
        std::fprintf(stderr, "benchJetRead: %s\n", e.what());
        return 1;
    }
    const double seconds = secondsSince(start);
    std::printf("%.6f %ld %ld %zu %zu\n", seconds, before, peakKib(), rows, bytes);
    return 0;
}

struct ChildResult {
    double seconds = 0;
    long peakBeforeKib = 0;
    long peakKib = 0;
    std::size_t rows = 0;
};

std::optional<ChildResult> runOurs(const std::string& file) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execl("/proc/self/exe", "benchJetRead", kMeasureArgument, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    ChildResult result;
    std::size_t bytes = 0;
    std::istringstream in(output);
    if (!(in >> result.seconds >> result.peakBeforeKib >> result.peakKib >> result.rows >> bytes))
        return std::nullopt;
    return result;
}

// mdb-export's wall time, its output thrown away; nothing when it cannot run.
std::optional<double> runMdbExport(const std::string& file) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("mdb-export", "mdb-export", file.c_str(), "tFoto", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return secondsSince(start);
}

std::vector<std::size_t> parseSizes(const std::string& text) {
    std::vector<std::size_t> sizes;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            sizes.push_back(std::stoul(item));
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kMeasureArgument) == 0)
        return measureChild(argv[2]);

    std::vector<std::size_t> sizes = {100000, 300000};
    int repeat = 3;
    const char* tmp = std::getenv("TMPDIR");
    std::string work = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sizes")
            sizes = parseSizes(argv[i + 1]);
        else if (option == "--repeat")
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--work")
            work = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: benchJetRead [--sizes ROWS,...] [--repeat R] [--work DIR]\n");
            return 2;
        }
    }
    std::string pattern = work + "/benchJetRead-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("benchJetRead: mkdtemp");
        return 1;
    }
    const std::string dir = pattern;

    std::printf(
        "Open + read every row of SELECT * FROM tFoto (fFoto of each), best of %d; mdb-export FILE tFoto "
        "> /dev/null for comparison.\n",
        repeat);
    std::printf("Targets: ours <= %.1fx mdb-export's time; peak memory <= %.0f MB at %zu rows.\n\n",
                kTimeRatioTarget, kPeakTargetMb, kPeakTargetRows);
    std::printf("%9s %10s %9s %11s %6s %7s %10s %10s %7s\n", "rows", "file MB", "ours s", "mdb-export s",
                "ratio", "target", "peak MB", "before MB", "target");
    int status = 0;
    for (std::size_t rows : sizes) {
        const std::string file = dir + "/Vardun-" + std::to_string(rows) + ".dll";
        try {
            jetwrite::Options options;
            options.password = kPassword;
            jetwrite::writeDatabase(file, {photoTable(rows)}, options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "benchJetRead: writing %zu rows: %s\n", rows, e.what());
            status = 1;
            continue;
        }
        std::optional<ChildResult> best;
        std::optional<double> export_;
        for (int r = 0; r < repeat; ++r) {
            const auto ours = runOurs(file);
            if (ours && ours->rows != rows) {
                std::fprintf(stderr, "benchJetRead: read %zu of %zu rows\n", ours->rows, rows);
                status = 1;
            }
            if (ours && (!best || ours->seconds < best->seconds))
                best = ours;
            const auto theirs = runMdbExport(file);
            if (theirs && (!export_ || *theirs < *export_))
                export_ = theirs;
        }
        if (!best) {
            std::fprintf(stderr, "benchJetRead: the measuring child failed at %zu rows\n", rows);
            status = 1;
            continue;
        }
        const double fileMb = double(std::filesystem::file_size(file)) / 1e6;
        const double peakMb = double(best->peakKib) / 1024.0;
        const double beforeMb = double(best->peakBeforeKib) / 1024.0;
        std::string ratio = "-", ratioVerdict = "-";
        if (export_ && *export_ > 0) {
            const double r = best->seconds / *export_;
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", r);
            ratio = text;
            ratioVerdict = r <= kTimeRatioTarget ? "met" : "MISSED";
        }
        const std::string peakVerdict =
            rows == kPeakTargetRows ? (peakMb <= kPeakTargetMb ? "met" : "MISSED") : "-";
        std::printf("%9zu %10.1f %9.3f %11s %6s %7s %10.1f %10.1f %7s\n", rows, fileMb, best->seconds,
                    export_ ? std::to_string(*export_).substr(0, 5).c_str() : "n/a", ratio.c_str(),
                    ratioVerdict.c_str(), peakMb, beforeMb, peakVerdict.c_str());
        std::filesystem::remove(file);
    }
    std::filesystem::remove_all(dir);
    if (status == 0)
        std::printf(
            "\npeak MB: VmHWM of the measuring process (a fresh process; 'before MB' is its peak before "
            "the open).\n");
    return status;
}
