// Prints what folding and normalising cost a name: ASCII picture names, precomposed Czech ones and the same
// spelt decomposed (as folders copied from a Mac hold them), 2,000,000 of each unless given another count
// (the most the picture directory's index folds at start-up). Beside text::foldCase, a fold without
// normalisation (QString::toCaseFolded alone) shows what the normalisation adds. Not a test: run it by hand.
//   text_caseFoldBench [count]
#include "text/caseFold.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// Thread CPU time: the machine is shared, and time spent waiting for a core is not the fold's.
double cpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

std::vector<std::string> names(int count, const char* stem) {
    std::vector<std::string> out;
    out.reserve(std::size_t(count));
    char name[96];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%s%07d%s.jpg", stem, i, i % 2 ? "B" : "");
        out.emplace_back(name);
    }
    return out;
}

std::string foldWithoutNormalising(const std::string& utf8) {
    if (text::isAscii(utf8))
        return text::asciiLower(utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toCaseFolded().toStdString();
}

// The best of three passes over every name, in nanoseconds a name.
double nsPerName(const std::vector<std::string>& input,
                 const std::function<std::string(const std::string&)>& f) {
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        std::size_t bytes = 0;
        const double start = cpuNs();
        for (const std::string& name : input)
            bytes += f(name).size();
        const double ns = cpuNs() - start;
        if (bytes == 0)
            std::abort();
        if (pass == 0 || ns < best)
            best = ns;
    }
    return best / double(input.size());
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: text_caseFoldBench [count]\n");
        return 2;
    }
    struct Set {
        const char* label;
        std::vector<std::string> names;
    };
    const Set sets[] = {
        {"ASCII", names(count, "CAR")},
        {"Czech, precomposed (NFC)", names(count, "ŽLUŤOUČKÝ")},
        {"Czech, decomposed (NFD)", names(count, "Z\xCC\x8CLUT\xCC\x8COUC\xCC\x8CKY\xCC\x81")},
    };
    const auto fold = [](const std::string& s) { return text::foldCase(s); };
    const auto nfc = [](const std::string& s) { return text::toNfc(s); };

    std::printf("%d names a set, best of 3 passes, CPU ns per name\n\n", count);
    std::printf("%-26s %10s %10s %14s\n", "names", "foldCase", "toNfc", "fold, no NFC");
    for (const Set& set : sets)
        std::printf("%-26s %10.1f %10.1f %14.1f\n", set.label, nsPerName(set.names, fold),
                    nsPerName(set.names, nfc), nsPerName(set.names, foldWithoutNormalising));
    return 0;
}
