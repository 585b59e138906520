// Runs the mdbtools programs (mdb-tables, mdb-schema, mdb-export) on a file the way a user would, with the
// environment variables that change libmdb's behaviour removed, and keeps what they print.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mdbtools {

struct Run {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
    // A run that finished with status 0 and printed nothing on stderr (libmdb warns there).
    bool clean() const { return finished && exitCode == 0 && err.isEmpty(); }
    // What went wrong, for a test's failure message.
    QByteArray describe() const;
};

// Runs program (looked up in /usr/bin) with args; stdin gets input.
Run run(const QString& program, const QStringList& args, const QByteArray& input = {});

// A process environment without MDBPATH, MDBICONV, MDB_JET3_CHARSET and MDBOPTS, in a UTF-8 C locale.
QStringList cleanEnvironment();

} // namespace mdbtools
