// nimbrelAutorun installed in a data folder's Tools/ directory and run there once, the way the tool runs on a
// server, with what it printed kept for the checks. For the tests that drive the tool from outside; one
// thread.
#pragma once

#include "support/childProcess.h"

#include <QString>
#include <QStringList>
#include <string>

struct ToolRun {
    ChildProcess process;
    QString out; // standard output: the error boxes, the log and the result line
    QString err;

    bool succeeded() const { return process.exited() && process.exitCode() == 0; } // the success panel
    // The log lines as printed, each with its time stamp ("14:03:27 - Database open !").
    QStringList logLines() const;
    // The log's messages without their time stamps.
    QStringList log() const;
    // How it ended and the last `lines` lines of both outputs, for a failure message.
    QString describe(int lines = 20) const;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Copies nimbrelAutorun to root/Tools/nimbrelAutorun, replacing one there. Works on file systems that keep no
// permission bits (where the copy is executable anyway). Throws std::runtime_error when it cannot be copied.
void installTool(const std::string& root);

// Installs the tool in root/Tools and runs it there once, its output in files beside root. A run still going
// after `timeoutSeconds` is killed (run.process.timedOut() tells).
void runTool(const std::string& root, ToolRun& run, double timeoutSeconds = 120);
