/*
 * Builds one template site and, for each round, copies it, starts nimbrelAutorun on the copy,
 * kills that first start at the chosen point, then starts the tool again and judges the result.
 * The constructor fixes the expected counts (m_named, m_missingNamed, m_pictureFiles) that every
 * round compares against. Each round takes a SiteCensus of its fresh copy before anything runs and
 * checks the folder against it after the second start. phaseOf reads the folder right after a
 * kill, so the output shows where kills landed. measureFullRun needs only the template, and its
 * median time is what the callers spread their timed kills over.
 */
#include "killSite.h"

#include "childProcess.h"
#include "fsops/fileOps.h"
#include "siteBuilder.h"
#include "toolRun.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "4000000123";
constexpr const char* kLogo = "logo.gif";
constexpr const char* kArea = "area.jpg";
// Limit for each start to end, and for how long killOnceHolding keeps watching.
constexpr double kStartTimeoutSeconds = 300;

// Advances state by a fixed step and mixes it into a 64-bit word, so the same starting state
// always yields the same sequence.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Bytes that differ for every name, so a file that arrives with another's content shows.
std::string contentFor(const std::string& name, std::size_t size) {
    // The name header comes first, then whole 8-byte words until size is reached, and the last
    // word is cut. For "p0000.jpg" at 400 bytes: the header is 18 bytes, 48 words make 402, and
    // resize trims that to 400. A size below the header length cuts the header itself.
    std::string bytes = "picture:" + name + "\n";
    std::uint64_t state = std::hash<std::string>{}(name);
    while (bytes.size() < size) {
        const std::uint64_t word = splitmix(state);
        bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
    }
    bytes.resize(size);
    return bytes;
}

// For example i=7 gives "p0007". With nonAscii, every i divisible by 50 gets a two-byte non-ASCII
// prefix before "eka" instead of "p".
std::string pictureName(int i, bool nonAscii) {
    char name[32];
    // A share of the names carry letters beyond ASCII, as the real sites do.
    std::snprintf(name, sizeof name,
                  nonAscii && i % 50 == 0 ? "\xc5\x99"
                                            "eka%04d"
                                          : "p%04d",
                  i);
    return name;
}

bool hasTemporary(const std::string& dir) {
    // Through the error_code overload, a missing or unreadable directory yields no entries and so
    // false, rather than throwing.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().filename().string().rfind(fsops::kTempPrefix, 0) == 0)
            return true;
    return false;
}

// Kills the tool as soon as `dir` is seen holding `entries` entries. Looks often, so that the kill lands
// within a few moves of that count on a fast file system, but waits as long as a look took between two, so
// that on a slow one (a share) the looks do not take the tool's turn.
void killOnceHolding(ChildProcess& tool, const std::string& dir, long entries) {
    using Clock = ChildProcess::Clock;
    // If the tool ends by itself or the deadline passes first, the function returns without
    // killing.
    const auto deadline = Clock::now() + std::chrono::duration<double>(kStartTimeoutSeconds);
    while (!tool.poll() && Clock::now() < deadline) {
        const auto looked = Clock::now();
        long held = -1;
        fsops::Directory opened;
        if (fsops::Directory::open(dir, opened).ok() && fsops::countEntries(opened, held).ok() &&
            held >= entries) {
            tool.kill();
            return;
        }
        // A look that took 3 ms is followed by a 3 ms sleep, so the watcher takes at most about
        // half the time. Fast looks still wait at least 200 µs.
        std::this_thread::sleep_for(
            std::max<Clock::duration>(Clock::now() - looked, std::chrono::microseconds(200)));
    }
}

std::string phaseOf(const std::string& root) {
    const bool foto = fs::exists(root + "/Foto");
    const bool fresh = fs::exists(root + "/FotoNew");
    const bool old = fs::exists(root + "/Foto-Old");
    // Both folders present means the run is still filling FotoNew. A temporary file, or the logo
    // without the area picture, means a copy is in progress.
    if (fresh && foto) {
        const std::string dir = root + "/FotoNew/";
        if (hasTemporary(dir) || (fs::exists(dir + kLogo) && !fs::exists(dir + kArea)))
            return "copying the logo or area picture";
        return fs::exists(dir + kArea) ? "copies done, before the renames" : "moving the pictures";
    }
    // The order of tests matters: FotoNew without Foto means Foto was renamed away but FotoNew not
    // yet into place, whatever Foto-Old shows.
    if (fresh)
        return "between the renames";
    if (old)
        return "after the swap";
    return "before the run";
}

} // namespace

KillSite::KillSite(std::string workDir, std::string autorun, std::string preload, const Options& options)
    : m_workDir(std::move(workDir)), m_template(m_workDir + "/template"), m_preload(std::move(preload)),
      m_options(options) {
    site::SiteBuilder site(m_template);
    std::set<QString> folded;
    // Every template file passes through here, so m_pictureFiles counts all of them, unnamed ones
    // included. folded keeps their case-folded names for the missing count below.
    auto picture = [&](const std::string& file, std::size_t size) {
        site.writeFile("Foto/" + file, contentFor(file, size));
        folded.insert(QString::fromStdString(file).toCaseFolded());
        ++m_pictureFiles;
    };
    for (int i = 0; i < m_options.records; ++i) {
        const std::string name = pictureName(i, m_options.nonAsciiNames);
        m_named.push_back(name);
        // For example i=13 has no files at all, and so adds 2 to m_missingNamed.
        if (i % 97 == 13)
            continue; // named, but its files were lost long ago
        const std::size_t small = 400 + std::size_t(i % 7) * 100;
        const std::size_t big = 3000 + std::size_t(i % 11) * 700;
        // Only the first letter is replaced: i=3 stores "P0003.JPG" and "P0003B.JPG", which fold
        // to the recorded names and so count as present.
        if (i % 151 == 3) {
            // Stored in other letter case, as uploads from some cameras are.
            picture("P" + name.substr(1) + ".JPG", small);
            picture("P" + name.substr(1) + "B.JPG", big);
            continue;
        }
        picture(name + ".jpg", small);
        // i=7 and every 89th after it lack the big file, adding 1 each to the missing count.
        if (i % 89 != 7)
            picture(name + "B.jpg", big);
    }
    // The repeated names are i = 0, 10, 20, 30, 40, all of which have both files, so the repeats
    // add nothing to m_missingNamed.
    for (int i = 0; i < 5; ++i)
        m_named.push_back(pictureName(i * 10, m_options.nonAsciiNames)); // the same name twice
    // The stary pairs and Thumbs.db get files but no record in m_named.
    for (int i = 0; i < m_options.records / 7; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "stary%04d", i);
        picture(std::string(name) + ".jpg", 500);
        picture(std::string(name) + "B.jpg", 3500);
    }
    picture("Thumbs.db", 64);
    picture(kLogo, m_options.logoBytes);
    picture(kArea, m_options.areaBytes);

    // Each entry of m_named, repeats included, is looked up twice, with ".jpg" and "B.jpg", using
    // case folding.
    for (const std::string& name : m_named)
        for (const char* suffix : {".jpg", "B.jpg"})
            m_missingNamed += folded.count(QString::fromStdString(name + suffix).toCaseFolded()) == 0 ? 1 : 0;

    std::vector<jetwrite::Value> names(m_named.begin(), m_named.end());
    site.writeDatabase(
        {site::SiteBuilder::fotoTable(names), site::SiteBuilder::userTable({{"", "", 0}, {kLogo, kArea, 1}})},
        kPassword);
    site.writeSettings(kPassword);
    // Each copy carries its own tool executable in Tools/, which is where round() starts it from.
    fs::copy_file(autorun, site.toolsDir() + "/nimbrelAutorun");
}

std::string KillSite::freshCopy() {
    // The counter is bumped first, so rounds are numbered from 1. remove_all then clears a folder
    // left over from an earlier run with the same number.
    const std::string dir = (m_options.roundsDir.empty() ? m_workDir : m_options.roundsDir) + "/round" +
                            std::to_string(++m_rounds);
    fs::remove_all(dir);
    fs::create_directories(dir);
    site::copyTree(m_template, dir + "/site");
    return dir;
}

double KillSite::measureFullRun() {
    // One run alone can be slowed by whatever else the machine does; the middle of three is the run's time.
    std::vector<double> seconds;
    for (int i = 0; i < 3; ++i) {
        // Each run needs its own copy, because a finished run has already rearranged the folder.
        const std::string dir = freshCopy();
        ChildProcess tool;
        tool.start(dir + "/site/Tools/nimbrelAutorun", {{"QT_QPA_PLATFORM", "offscreen"}}, dir + "/out",
                   dir + "/err");
        tool.wait(kStartTimeoutSeconds);
        seconds.push_back(tool.runTime().count());
        const bool ok = tool.exited() && tool.exitCode() == 0;
        const std::string output = readFile(dir + "/out") + readFile(dir + "/err");
        // The folder is removed before the check, so a failing run throws without leaving it
        // behind.
        fs::remove_all(dir);
        if (!ok)
            throw std::runtime_error("the uninterrupted run ended with " + tool.describe() + ":\n" +
                                     lastLines(output, 20));
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[1];
}

KillOutcome KillSite::round(const KillPoint& point) {
    const std::string dir = freshCopy();
    const std::string root = dir + "/site";
    const std::string program = root + "/Tools/nimbrelAutorun";
    // The census is taken from the untouched copy before any start, and describes what must still
    // be there at the end.
    const SiteCensus census(root, m_named, kLogo, kArea, m_options.ignoreLetterCase);
    KillOutcome outcome;
    if (m_options.beforeStarts)
        m_options.beforeStarts();

    {
        std::vector<std::pair<std::string, std::string>> environment{{"QT_QPA_PLATFORM", "offscreen"}};
        if (!point.hook.empty()) {
            environment.emplace_back("LD_PRELOAD", m_preload);
            environment.emplace_back("NIMBREL_KILL_AT", point.hook);
            // A sanitizer build wants its runtime first among the libraries; the preload comes before it.
            const char* asan = std::getenv("ASAN_OPTIONS");
            // An existing ASAN_OPTIONS value is kept, and the flag is appended after a ':'.
            environment.emplace_back("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan ? ":" : "") +
                                                         "verify_asan_link_order=0");
        }
        ChildProcess first;
        first.start(program, environment, dir + "/out1", dir + "/err1");
        // fotoNewEntries wins over the other two ways. With a hook, only the preloaded library
        // kills. With neither, a delay longer than the run kills nothing, and the round reads
        // "ended before the kill".
        if (point.fotoNewEntries > 0)
            killOnceHolding(first, root + "/FotoNew", point.fotoNewEntries);
        else if (point.hook.empty()) {
            std::this_thread::sleep_for(std::chrono::duration<double>(point.delaySeconds));
            first.kill();
        }
        first.wait(kStartTimeoutSeconds);
        // A start that ran into the timeout does not count as killed, even if it ended by a
        // signal.
        outcome.killed = first.killed() && !first.timedOut();
        outcome.firstEnd = first.describe();
        outcome.phase = outcome.killed ? phaseOf(root) : "ended before the kill";
        if (first.timedOut())
            outcome.problems
                << QStringLiteral("the first start did not end within %1 s").arg(kStartTimeoutSeconds);
    }

    ChildProcess second;
    second.start(program, {{"QT_QPA_PLATFORM", "offscreen"}}, dir + "/out2", dir + "/err2");
    second.wait(kStartTimeoutSeconds);
    outcome.secondEnd = second.describe();
    const std::string output = readFile(dir + "/out2");
    const std::string errors = readFile(dir + "/err2");
    // A start after both renames were done finds Foto-Old and refuses: the folder is then already finished.
    const bool refusedFinished = second.exited() && second.exitCode() == 1 &&
                                 output.find("Foto-Old already exists") != std::string::npos &&
                                 !fs::exists(root + "/FotoNew");
    if (!(second.exited() && second.exitCode() == 0) && !refusedFinished)
        outcome.problems << QStringLiteral("the second start ended with %1:\n%2%3")
                                .arg(QString::fromStdString(second.describe()),
                                     QString::fromStdString(lastLines(output, 12)),
                                     QString::fromStdString(lastLines(errors, 12)));
    if (m_options.beforeChecks)
        m_options.beforeChecks();
    outcome.problems << census.finished();
    // The summary tells the operator what is missing; pictures that an interrupted run already moved are not.
    static const QRegularExpression notFound(QStringLiteral("Summary: .* (\\d+) named pictures? not found"));
    const QRegularExpressionMatch summary = notFound.match(QString::fromStdString(output));
    if (second.exited() && second.exitCode() == 0 &&
        (!summary.hasMatch() || summary.captured(1).toInt() != m_missingNamed))
        outcome.untruths << QStringLiteral("the summary says %1 named pictures not found; %2 are missing")
                                .arg(summary.hasMatch() ? summary.captured(1)
                                                        : QStringLiteral("nothing about"))
                                .arg(m_missingNamed);

    // The path is recorded even when the folder is removed on the next line.
    m_lastRound = dir;
    if (outcome.held() || !m_options.keepFailedRounds)
        fs::remove_all(dir);
    return outcome;
}
