/*
 * Runs an mdbtools program in a fixed environment with given stdin, and collects its exit code,
 * stdout and stderr.
 */
#include "mdbTools.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace mdbtools {

QByteArray Run::describe() const {
    if (!finished)
        return "did not finish";
    // Only the first 500 bytes of stderr go into the message.
    return "exit " + QByteArray::number(exitCode) + ", stderr: " + err.left(500);
}

// Removes five variables, LANGUAGE included, and forces LC_ALL so output does not depend on the
// caller's locale.
QStringList cleanEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"MDBPATH", "MDBICONV", "MDB_JET3_CHARSET", "MDBOPTS", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert("LC_ALL", "C.UTF-8");
    return env.toStringList();
}

Run run(const QString& program, const QStringList& args, const QByteArray& input) {
    QProcess process;
    process.setEnvironment(cleanEnvironment());
    // A bare name is taken from /usr/bin, and a name with a slash is used as given.
    process.start(program.contains('/') ? program : "/usr/bin/" + program, args);
    Run result;
    // Not started within 10 s: finished stays false and exitCode -1.
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    // A crash counts as not finished even when waitForFinished succeeds.
    result.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace mdbtools
