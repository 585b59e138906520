// The kill test's data folder and one round of it. The folder (about 2,000 picture records with their small
// and big files, unnamed files, a large logo and an area picture, nimbrelAutorun installed in Tools/) is
// built once and copied for every round. A round starts the tool on a fresh copy, kills it with SIGKILL at
// one moment, starts it again, lets it finish and checks that no picture was lost or left behind.
#pragma once

#include "support/siteCensus.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// When the first start is killed: after a delay, at an event seen by the preloaded killPoint library, or
// once FotoNew holds a number of entries.
struct KillPoint {
    std::string label;
    double delaySeconds = 0; // used when hook is empty and fotoNewEntries is 0
    std::string hook;        // NIMBREL_KILL_AT, such as "rename-dir:2" (between the two renames)
    long fotoNewEntries = 0; // above 0: as soon as FotoNew is seen holding this many (in the moves)
};

struct KillOutcome {
    bool killed = false;  // the first start was ended by the kill rather than by itself
    std::string phase;    // what the folder showed at the kill: "before the run", "moving", ...
    std::string firstEnd; // how each start ended ("exit code 0", "killed by signal 9")
    std::string secondEnd;
    QStringList problems; // empty: the round held (nothing lost or left behind, the restart finished)
    QStringList untruths; // what the restart's log said that was not so
    bool held() const { return problems.isEmpty(); }
};

class KillSite {
public:
    struct Options {
        int records = 2000;
        std::size_t logoBytes = 40u << 20; // large, so that timed kills land in its copy too
        std::size_t areaBytes = 1u << 20;
        bool keepFailedRounds = false; // leave the folder of a round that did not hold, for inspection
        bool nonAsciiNames = true;     // a share of the names beyond ASCII (fusefat cannot write them)
        bool ignoreLetterCase = false; // the census compares names folded (see SiteCensus)
        std::string roundsDir;         // where each round's copy goes, such as a mount; empty: workDir
        // Called in every round once the copy is made and its census taken, before the first start, and
        // after the second start has ended, before the checks: to mount the copy's file system in the view
        // the tool runs in and back.
        std::function<void()> beforeStarts;
        std::function<void()> beforeChecks;
    };

    // Builds the template in workDir/template (workDir must exist; so must options.roundsDir when set).
    // autorun: the nimbrelAutorun executable; preload: the killPoint library. Throws std::runtime_error when
    // the folder cannot be built.
    KillSite(std::string workDir, std::string autorun, std::string preload, const Options& options);

    // Runs the tool uninterrupted on fresh copies; the typical duration in seconds from start to exit.
    // Throws std::runtime_error, with the tool's output, when that run does not end with the success panel.
    double measureFullRun();

    KillOutcome round(const KillPoint& point);
    // Where the folder of the last round is (kept only when it failed and keepFailedRounds is set).
    const std::string& lastRoundDir() const { return m_lastRound; }

    int pictureFiles() const { return m_pictureFiles; }

private:
    std::string freshCopy();

    std::string m_workDir;
    std::string m_template;
    std::string m_preload;
    Options m_options;
    std::vector<std::string> m_named;
    int m_pictureFiles = 0;
    int m_missingNamed = 0; // named small or big pictures that no file is for, in any letter case
    int m_rounds = 0;
    std::string m_lastRound;
};
