// What the deploy, install and package tests share: running a command the way an administrator runs it
// (standard input fed, output kept), data folders made with jetwrite, and snapshots of a whole tree (types,
// modes, owners, bytes) to show what a run changed and where the password ended up.
#pragma once

#include "siteBuilder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <sys/types.h>

// The database password of the test sites and one that does not open them.
inline constexpr const char* kPassword = "4061772593";
inline constexpr const char* kWrongPassword = "4061772539";

struct CommandRun {
    bool finished = false; // exited by itself (not killed, not timed out)
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // "exit code 3; stdout: ...; stderr: ...", for failure messages.
    QByteArray describe() const;
};

// Runs program with args; standard input gets `input` and is then closed. With asNobody (and when this
// process is root) the command runs as user nobody.
CommandRun runCommand(const QString& program, const QStringList& args, const QByteArray& input = {},
                      bool asNobody = false);

// A data folder at `root` as the site keeps it: Foto with the named pictures and one no record names,
// Vardun.dll with `password` ("" for none) naming car1 and car2, and an empty Tools directory.
site::SiteBuilder makeSite(const QString& root, const std::string& password = kPassword);

struct Entry {
    char type = '?'; // f file, d directory, l symbolic link
    mode_t mode = 0; // permission bits
    uid_t uid = 0;
    gid_t gid = 0;
    QByteArray bytes; // a file's content or a link's target
    bool operator==(const Entry&) const = default;
};
using Tree = std::map<QString, Entry>;

// Everything below dir (not dir itself), by relative path; symbolic links are not followed.
Tree snapshot(const QString& dir);
// The paths whose entries differ between two snapshots, or are in only one of them.
QStringList changes(const Tree& before, const Tree& after);
// The relative paths of the files below dir whose bytes hold `needle`.
QStringList filesHolding(const QString& dir, const QByteArray& needle);

QByteArray readFile(const QString& path);

// What an install puts below its prefix, with the modes: nothing else (no test, benchmark or test tool).
struct InstalledFile {
    const char* path;
    mode_t mode;
};
inline constexpr InstalledFile kInstalledFiles[] = {
    {"bin/nimbrel-deploy", 0755},          {"lib/nimbrel/Nimbrel", 0755},
    {"share/doc/nimbrel/README.md", 0644}, {"share/doc/nimbrel/changelog.Debian.gz", 0644},
    {"share/doc/nimbrel/copyright", 0644}, {"share/man/man1/nimbrel-deploy.1.gz", 0644},
};

// Deploys into a fresh site with PREFIX/bin/nimbrel-deploy, not naming the tool: it must find and copy
// PREFIX/lib/nimbrel/Nimbrel. Fails the running test when it does not.
void checkDeployFrom(const QString& prefix);
