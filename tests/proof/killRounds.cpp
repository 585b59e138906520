// killRounds [ROUNDS [SEED]]: the kill test by the hundred, for scripts/killtest. Builds the data folder
// once, times an uninterrupted run, then kills the tool ROUNDS times (default 100) at delays spread evenly at
// random over that time, plus once at every event the killPoint library knows; each time it starts the tool
// again and checks the folder and what the restart said. Prints one line a round, how many held and how many
// told the truth; exit code 0 when all did.
#include "killSite.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <map>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    const quint32 seed =
        argc > 2 ? quint32(std::strtoul(argv[2], nullptr, 10)) : QRandomGenerator::system()->generate();
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "killRounds: no temporary directory\n");
        return 2;
    }
    try {
        KillSite::Options options;
        options.keepFailedRounds = true;
        KillSite site(work.path().toStdString(), NIMBREL_AUTORUN_PATH, NIMBREL_KILLPOINT_PATH, options);
        const double fullRun = site.measureFullRun();
        std::printf("%d picture files; an uninterrupted run takes %.3f s; seed %u\n", site.pictureFiles(),
                    fullRun, seed);

        std::vector<KillPoint> points;
        QRandomGenerator random(seed);
        for (int i = 0; i < rounds; ++i) {
            const double delay = fullRun * random.generateDouble();
            points.push_back({"after " + std::to_string(delay) + " s", delay, {}});
        }
        for (const char* hook : {"copy-data:1", "copy-flushed:1", "copy-data:2", "copy-flushed:2",
                                 "rename-dir:1", "rename-dir:2", "rename-dir-done:1", "rename-dir-done:2"})
            points.push_back({std::string("at ") + hook, 0, hook});

        int held = 0;
        int truthful = 0;
        int killed = 0;
        std::map<std::string, int> phases;
        for (const KillPoint& point : points) {
            const KillOutcome outcome = site.round(point);
            held += outcome.held() ? 1 : 0;
            truthful += outcome.untruths.isEmpty() ? 1 : 0;
            killed += outcome.killed ? 1 : 0;
            ++phases[outcome.phase];
            std::printf("%-32s %-34s second start: %-18s %s\n", point.label.c_str(), outcome.phase.c_str(),
                        outcome.secondEnd.c_str(), outcome.held() ? "held" : "FAILED");
            for (const QString& problem : outcome.problems.mid(0, 10))
                std::printf("    %s\n", qPrintable(problem));
            for (const QString& untruth : outcome.untruths)
                std::printf("    untrue: %s\n", qPrintable(untruth));
            if (!outcome.held())
                std::printf("    kept: %s\n", site.lastRoundDir().c_str());
            std::fflush(stdout);
        }
        std::printf("\nwhere the kills landed:\n");
        for (const auto& [phase, count] : phases)
            std::printf("  %-36s %d\n", phase.c_str(), count);
        std::printf("held: %d of %zu rounds (%d killed mid-run, %zu ended before the kill)\n", held,
                    points.size(), killed, points.size() - std::size_t(killed));
        std::printf("the restart's summary told the truth in %d of %zu rounds\n", truthful, points.size());
        if (held != int(points.size())) {
            // The failed rounds' folders stay for inspection.
            work.setAutoRemove(false);
            std::printf("failed rounds kept below %s\n", qPrintable(work.path()));
        }
        return held == int(points.size()) && truthful == int(points.size()) ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "killRounds: %s\n", error.what());
        return 2;
    }
}
