/*
 * Gives the deploy tests their shared steps. runCommand starts a program, feeds its standard
 * input, optionally drops to user nobody when running as root, and keeps exit state and output in
 * a CommandRun. makeSite builds a data folder, snapshot records every entry below a directory
 * without following links, and changes and filesHolding compare two snapshots or search one.
 * checkDeployFrom chains these: it makes a site, runs the installed deploy command and compares
 * the copied tool and the written setting.
 */
#include "deployFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

QByteArray CommandRun::describe() const {
    // A run that timed out or was killed keeps finished false, so the exit code is not reported as
    // if it meant something.
    QByteArray text = finished ? "exit code " + QByteArray::number(exitCode) : QByteArray("did not finish");
    return text + "; stdout: " + out + "; stderr: " + err;
}

CommandRun runCommand(const QString& program, const QStringList& args, const QByteArray& input,
                      bool asNobody) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    // Dropping identity only works for root; otherwise the command simply runs as the current
    // user.
    if (asNobody && ::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        const uid_t uid = nobody ? nobody->pw_uid : 65534;
        const gid_t gid = nobody ? nobody->pw_gid : 65534;
        process.setChildProcessModifier([uid, gid] {
            // Groups and gid are dropped before the uid, because once setuid succeeds the child no
            // longer has the right to change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
        });
    }
    process.start();
    CommandRun run;
    // A program that fails to start within 10 seconds yields a default CommandRun: not finished,
    // exit code -1, no output.
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    // Closing standard input lets a program reading to the end of input, such as a password prompt
    // from a pipe, see end of file.
    process.closeWriteChannel();
    if (!process.waitForFinished(180000)) {
        process.kill();
        // Waiting after the kill reaps the child so no zombie is left behind.
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

site::SiteBuilder makeSite(const QString& root, const std::string& password) {
    site::SiteBuilder site(root.toStdString());
    site.writeDatabase({site::SiteBuilder::fotoTable({"car1", "car2"}),
                        site::SiteBuilder::userTable({{"logo.gif", "area.jpg"}})},
                       password);
    // unnamed.jpg is written even though no record names it, so that the tool has a file to move
    // away.
    for (const char* name : {"Foto/car1.jpg", "Foto/car1B.jpg", "Foto/car2.jpg", "Foto/car2B.jpg",
                             "Foto/logo.gif", "Foto/area.jpg", "Foto/unnamed.jpg"})
        site.writeFile(name, site::SiteBuilder::contentFor(name));
    return site;
}

Tree snapshot(const QString& dir) {
    Tree tree;
    const fs::path base(dir.toStdString());
    std::error_code error;
    // Any error from the iterator, at the start or while advancing, ends the walk with what was
    // gathered so far.
    for (auto it = fs::recursive_directory_iterator(base, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        const std::string path = it->path().string();
        // lstat describes a symbolic link itself instead of its target; entries that vanish
        // meanwhile are skipped.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        Entry entry;
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file type bits.
        entry.mode = st.st_mode & 07777;
        entry.uid = st.st_uid;
        entry.gid = st.st_gid;
        if (S_ISREG(st.st_mode)) {
            entry.type = 'f';
            entry.bytes = readFile(QString::fromStdString(path));
        } else if (S_ISDIR(st.st_mode)) {
            entry.type = 'd';
        } else if (S_ISLNK(st.st_mode)) {
            entry.type = 'l';
            entry.bytes = QByteArray::fromStdString(fs::read_symlink(it->path()).string());
        }
        tree[QString::fromStdString(fs::relative(it->path(), base).string())] = entry;
    }
    return tree;
}

QStringList changes(const Tree& before, const Tree& after) {
    QStringList changed;
    for (const auto& [path, entry] : before) {
        const auto now = after.find(path);
        // Paths present in both snapshots but with any differing field count as changed; the
        // second loop adds paths that only appear afterwards.
        if (now == after.end() || !(now->second == entry))
            changed << path;
    }
    for (const auto& [path, entry] : after)
        if (!before.count(path))
            changed << path;
    changed.sort();
    return changed;
}

QStringList filesHolding(const QString& dir, const QByteArray& needle) {
    QStringList holding;
    for (const auto& [path, entry] : snapshot(dir))
        if (entry.type == 'f' && entry.bytes.contains(needle))
            holding << path;
    return holding;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void checkDeployFrom(const QString& prefix) {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString site = tmp.path() + "/site";
    makeSite(site);
    const CommandRun run = runCommand(prefix + "/bin/nimbrel-deploy", {site}, QByteArray(kPassword) + "\n");
    // QVERIFY returns from this function on failure, so later checks are skipped once the deploy
    // fails.
    QVERIFY2(run.finished && run.exitCode == 0, run.describe());
    const QByteArray installed = readFile(prefix + "/lib/nimbrel/Nimbrel");
    QVERIFY(!installed.isEmpty());
    QVERIFY(readFile(site + "/Tools/Nimbrel") == installed);
    QCOMPARE(readFile(site + "/Tools/Nimbrel.ini"),
             "[General]\nDatabasePassword=" + QByteArray(kPassword) + "\n");
}
