// The jetwrite command-line tool run as a user runs it: descriptions from a file or standard input become
// databases that mdbtools reads as described, and every wrong description is refused with its line number,
// exit status 1 and no database written.
#include "jet/format/jetHeader.h"
#include "mdbTools.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Resolves the jetwrite binary: a non-empty NIMBREL_BIN_DIR wins, otherwise the path is taken
// relative to this test's own directory, so a test in build/tests/jetwrite looks for
// build/tools/jetwrite/jetwrite.
QString toolPath() {
    const QByteArray binDir = qgetenv("NIMBREL_BIN_DIR");
    if (!binDir.isEmpty())
        return QString::fromLocal8Bit(binDir) + "/tools/jetwrite/jetwrite";
    return QCoreApplication::applicationDirPath() + "/../../tools/jetwrite/jetwrite";
}

// Succeeds only if the file opens and every byte is written; a short write counts as failure, so a
// half-written description never reaches the tool.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// An unopenable file comes back as an empty array rather than an error, so headerOptions sees it
// only when the header fails to decode.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class JetwriteToolTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void writes_data();
    void writes();
    void headerOptions();
    void refused_data();
    void refused();
    void errorsNameTheFile();
    void commandLine_data();
    void commandLine();

private:
    // One directory shared by every slot; each row reuses fixed file names such as out.mdb and
    // refused.mdb inside it.
    QTemporaryDir m_dir;
};

// Runs once before the other slots, so a bad temporary directory or a missing binary stops the run
// with the looked-up path instead of failing every row.
void JetwriteToolTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFile::exists(toolPath()), qPrintable("no tool at " + toolPath()));
}

// Each row gives a description, whether it goes through standard input ("-") or a file, the table
// to export and the exact CSV mdb-export must print.
void JetwriteToolTest::writes_data() {
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("fromStdin");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QByteArray>("exported");

    // In the C++ source "\\t" is a backslash and t, which the tool turns into a tab; "\\N" alone
    // is NULL; "\\\\N" is an escaped backslash followed by N, so row 3 stores the text \N rather
    // than NULL.
    const QByteArray escapes = "table t\n"
                               "column id LONG\n"
                               "column name TEXT 20\n"
                               "column note MEMO\n"
                               "row 1\ttab\\there\tline\\nbreak\n"
                               "row 2\t\\N\tback\\\\slash\n"
                               "row 3\t\\\\N\tcr\\r\n";
    // Text and memo values are quoted and numbers are not; row 2's NULL name is an empty field
    // with no quotes, unlike row 3's quoted "\N".
    const QByteArray escapesExported = "id,name,note\n"
                                       "1,\"tab\there\",\"line\nbreak\"\n"
                                       "2,,\"back\\slash\"\n"
                                       "3,\"\\N\",\"cr\r\"\n";
    QTest::newRow("escapes and NULL, from a file") << escapes << false << "t" << escapesExported;
    QTest::newRow("escapes and NULL, from standard input") << escapes << true << "t" << escapesExported;
    QTest::newRow("a deleted row is left out")
        << QByteArray(
               "table t\ncolumn id LONG\ncolumn name TEXT\nrow 1\tkept\ndeleted 2\tgone\nrow 3\talso kept\n")
        << true << "t" << QByteArray("id,name\n1,\"kept\"\n3,\"also kept\"\n");
    // Each {n} in every value becomes the row number, 1 to 3, so "car{n}.jpg {n}" gives "car2.jpg
    // 2" for row 2.
    QTest::newRow("generated rows")
        << QByteArray("table tFoto\ncolumn fId LONG\ncolumn fFoto TEXT 50\n"
                      "generate 3\t{n}\tcar{n}.jpg {n}\n")
        << true << "tFoto" << QByteArray("fId,fFoto\n1,\"car1.jpg 1\"\n2,\"car2.jpg 2\"\n3,\"car3.jpg 3\"\n");
    // The comment and blank lines are skipped, and the YESNO values yes and no export as 1 and 0,
    // with 255 at the top of BYTE's range.
    QTest::newRow("CRLF line ends, comments and blank lines")
        << QByteArray("# a comment\r\n\r\ntable t\r\ncolumn ok YESNO\r\n# another\r\ncolumn n BYTE\r\n"
                      "row yes\t255\r\nrow no\t0\r\n")
        << true << "t" << QByteArray("ok,n\n1,255\n0,0\n");
    // The table name keeps its space and is passed to mdb-export as one argument.
    QTest::newRow("names with spaces and accents")
        << QByteArray("table Umsätze 2024\ncolumn Jméno a příjmení TEXT 30\ncolumn Počet kusů INTEGER\n"
                      "row Jiří Novák\t-12\n")
        << true << "Umsätze 2024" << QByteArray("Jméno a příjmení,Počet kusů\n\"Jiří Novák\",-12\n");
    // Only table b is exported; "row " holds one empty value, which mdb-export prints as an empty
    // line.
    QTest::newRow("the second of two tables")
        << QByteArray("table a\ncolumn x LONG\nrow 1\ntable b\ncolumn y TEXT 5\nrow héllo\nrow \n") << true
        << "b" << QByteArray("y\n\"héllo\"\n\n");
}

void JetwriteToolTest::writes() {
    QFETCH(QByteArray, description);
    QFETCH(bool, fromStdin);
    QFETCH(QString, table);
    QFETCH(QByteArray, exported);

    const QString out = m_dir.filePath("out.mdb");
    const QString descriptionFile = m_dir.filePath("description.txt");
    // The file is written for standard-input rows too, though only file rows hand it to the tool.
    QVERIFY(writeFile(descriptionFile, description));
    // A description argument of "-" makes the tool read standard input, which is fed from the
    // third argument to run.
    const mdbtools::Run tool = fromStdin ? mdbtools::run(toolPath(), {out, "-"}, description)
                                         : mdbtools::run(toolPath(), {out, descriptionFile});
    QVERIFY2(tool.clean(), tool.describe().constData());

    const mdbtools::Run exportRun = mdbtools::run("mdb-export", {out, table});
    QVERIFY2(exportRun.clean(), exportRun.describe().constData());
    QCOMPARE(exportRun.out, exported);
}

void JetwriteToolTest::headerOptions() {
    const QString out = m_dir.filePath("options.mdb");
    // The password runs to the end of its line, space included; the key is hex, and the creation
    // date is a fraction of a day (44000.25 is six hours past day 44000).
    const QByteArray description =
        "password 12345 67890\nencrypt 0x1234abcd\ncodepage 1250\ncreated 44000.25\n"
        "table t\ncolumn id LONG\nrow 7\n";
    const mdbtools::Run tool = mdbtools::run(toolPath(), {out, "-"}, description);
    QVERIFY2(tool.clean(), tool.describe().constData());

    const QByteArray bytes = readFile(out);
    // The header is decoded straight from the written bytes, so these checks do not depend on
    // mdbtools reading the options.
    const auto info = jet::decodeHeader(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()));
    QVERIFY(info);
    QCOMPARE(info->password, std::string("12345 67890"));
    QCOMPARE(info->pageKey, 0x1234abcdu);
    QCOMPARE(int(info->codePage), 1250);
    QCOMPARE(info->creationDate, 44000.25);
    const mdbtools::Run exportRun = mdbtools::run("mdb-export", {out, "t"});
    QVERIFY2(exportRun.clean(), exportRun.describe().constData());
    QCOMPARE(exportRun.out, QByteArray("id\n7\n"));
}

void JetwriteToolTest::refused_data() {
    QTest::addColumn<QByteArray>("description");
    // refused compares this with the whole of stderr plus one newline, so the tool must print
    // exactly this one line.
    QTest::addColumn<QByteArray>("message"); // the whole first line of stderr

    const QByteArray t = "table t\ncolumn id LONG\ncolumn name TEXT 3\n"; // lines 1-3
    QTest::newRow("an unknown keyword")
        << QByteArray("tabel t\n")
        << QByteArray("<stdin>:1: unknown keyword 'tabel' (known: password, encrypt, "
                      "codepage, created, table, dropped, column, row, deleted, erased, moved, "
                      "generate; # starts a comment)");
    QTest::newRow("a row before any table")
        << QByteArray("# nothing yet\nrow 1\n") << QByteArray("<stdin>:2: 'row' before any 'table' line");
    QTest::newRow("a row before the columns")
        << QByteArray("table t\nrow 1\n") << QByteArray("<stdin>:2: a row before the table's columns");
    QTest::newRow("a column after the first row")
        << t + "row 1\tab\ncolumn late LONG\n"
        << QByteArray("<stdin>:5: a column after the table's first row");
    // "row 2" gives one value where the table has two columns.
    QTest::newRow("a value missing") << t + "row 1\tab\nrow 2\n"
                                     << QByteArray(
                                            "<stdin>:5: the row has 1 value(s), separated by tabs; the table "
                                            "has 2 column(s)");
    QTest::newRow("an unknown type") << QByteArray("table t\ncolumn price CURRENCY\n")
                                     << QByteArray(
                                            "<stdin>:2: expected 'column NAME TYPE' with TYPE one of TEXT "
                                            "[SIZE], MEMO, LONG, INTEGER, BYTE, YESNO");
    QTest::newRow("a TEXT size that is not a number")
        << QByteArray("table t\ncolumn a TEXT big\n")
        << QByteArray("<stdin>:2: the TEXT size 'big' is not a number");
    QTest::newRow("an unknown escape")
        << t + "row 1\ta\\qb\n"
        << QByteArray("<stdin>:4: unknown escape \\q (known: \\t \\n \\r \\\\, and \\N alone for NULL)");
    QTest::newRow("a lone backslash at the end")
        << t + "row 1\tab\\\n"
        << QByteArray("<stdin>:4: a value ends in a lone backslash (write \\\\ for one)");
    // The range check happens in the writer, yet the message still carries the row's line, 5.
    QTest::newRow("a value out of range, found by the writer")
        << t + "row 1\tab\nrow 99999999999\tcd\n"
        << QByteArray("<stdin>:5: column id (LONG): '99999999999' is not a whole number in "
                      "-2147483648..2147483647");
    // The TEXT 3 column gets "abcd", 4 characters.
    QTest::newRow("text too long for its column")
        << t + "row 1\tabcd\n"
        << QByteArray("<stdin>:4: column name (TEXT): the text has 4 "
                      "characters; the column holds 3");
    QTest::newRow("a TEXT size out of range points at its column")
        << QByteArray("table t\ncolumn id LONG\ncolumn c TEXT 300\nrow 1\tx\n")
        << QByteArray("<stdin>:3: column c: a TEXT size is 1..255, not 300");
    QTest::newRow("a duplicate column points at the second")
        << QByteArray("table t\ncolumn Id LONG\ncolumn name TEXT\ncolumn ID BYTE\n")
        << QByteArray("<stdin>:4: table t has two columns named 'ID'");
    // Generating 300 rows into a BYTE column first fails at n = 256, reported at the generate line
    // with the generated row number.
    QTest::newRow("a bad generated value names the generated row")
        << QByteArray("table t\ncolumn b BYTE\ngenerate 300\t{n}\n")
        << QByteArray(
               "<stdin>:3: column b (BYTE): '256' is not a whole number in 0..255 (generated row 256)");
    QTest::newRow("generate after rows") << t + "row 1\ta\ngenerate 2\t{n}\tb\n"
                                         << QByteArray("<stdin>:5: a table with rows takes no generate line");
    QTest::newRow("rows after generate")
        << t + "generate 2\t{n}\tb\nrow 1\ta\n"
        << QByteArray("<stdin>:5: a table with a generate line takes no other rows");
    // Table names clash regardless of case, a and A, at the second table's line.
    QTest::newRow("two tables of one name")
        << QByteArray("table a\ncolumn x LONG\ntable A\ncolumn y LONG\n")
        << QByteArray("<stdin>:3: a table of this name is already in the database");
    QTest::newRow("a table without columns") << QByteArray("table a\ncolumn x LONG\ntable empty\n")
                                             << QByteArray("<stdin>:3: table empty has no columns");
    QTest::newRow("a second password line")
        << QByteArray("password a\npassword b\n") << QByteArray("<stdin>:2: a second password line");
    // 21 characters against the limit of 20; this message has no line number, only the source
    // name.
    QTest::newRow("a password too long")
        << QByteArray("password 123456789012345678901\n")
        << QByteArray("<stdin>: the password has 21 characters; Jet 4 holds at most "
                      "20");
    QTest::newRow("a page key that is not a number")
        << QByteArray("encrypt 0xZZ\n")
        << QByteArray(
               "<stdin>:1: expected 'encrypt KEY' with KEY a non-zero 32-bit number (decimal or 0x hex)");
    // Zero gets the same message as the unreadable key above.
    QTest::newRow("a page key of zero")
        << QByteArray("encrypt 0\n")
        << QByteArray("<stdin>:1: expected 'encrypt KEY' with KEY a non-zero 32-bit "
                      "number (decimal or 0x hex)");
    QTest::newRow("a line starting with a space")
        << t + " row 1\ta\n"
        << QByteArray("<stdin>:4: a line starts with a space or tab; keywords start the line");
}

// Every refusal must exit 1, print nothing on stdout and leave neither the database nor its
// .jetwrite-tmp file behind.
void JetwriteToolTest::refused() {
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, message);

    const QString out = m_dir.filePath("refused.mdb");
    // Removing the output first makes the existence checks reflect this run, not an earlier row.
    QFile::remove(out);
    const mdbtools::Run tool = mdbtools::run(toolPath(), {out, "-"}, description);
    QVERIFY(tool.finished);
    QCOMPARE(tool.exitCode, 1);
    QCOMPARE(tool.err, message + "\n");
    QVERIFY(tool.out.isEmpty());
    QVERIFY(!QFile::exists(out));
    QVERIFY(!QFile::exists(out + ".jetwrite-tmp"));
}

void JetwriteToolTest::errorsNameTheFile() {
    const QString description = m_dir.filePath("broken.txt");
    QVERIFY(writeFile(description, "table t\ncolumn a LONG\nrow x\n"));
    const mdbtools::Run tool = mdbtools::run(toolPath(), {m_dir.filePath("broken.mdb"), description});
    QCOMPARE(tool.exitCode, 1);
    QCOMPARE(QString::fromUtf8(tool.err),
             description + ":3: column a (LONG): 'x' is not a whole number in -2147483648..2147483647\n");
}

// Only the start of each stream is checked, so the text after the usage line or error may change
// freely.
void JetwriteToolTest::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutStart");
    QTest::addColumn<QString>("stderrStart");

    const QString usage = "usage: jetwrite OUT.mdb DESCRIPTION";
    QTest::newRow("no arguments") << QStringList{} << 1 << "" << usage;
    QTest::newRow("one argument") << QStringList{"out.mdb"} << 1 << "" << usage;
    QTest::newRow("three arguments") << QStringList{"a", "b", "c"} << 1 << "" << usage;
    // --help is the only case that succeeds: usage on stdout, nothing on stderr.
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
    QTest::newRow("a missing description")
        << QStringList{"out.mdb", "/nonexistent/description.txt"} << 1 << ""
        << "jetwrite: cannot open /nonexistent/description.txt";
    // The tool opens OUT plus .jetwrite-tmp first, so a missing directory is reported with that
    // name and the system's message.
    QTest::newRow("an output directory that does not exist")
        << QStringList{"/nonexistent/out.mdb", "-"} << 1 << ""
        << "jetwrite: fopen(/nonexistent/out.mdb.jetwrite-tmp): No such file or directory";
}

void JetwriteToolTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutStart);
    QFETCH(QString, stderrStart);

    // Every row gets the same valid description, a table with one column and no rows, so only the
    // arguments decide the outcome.
    const mdbtools::Run tool = mdbtools::run(toolPath(), args, "table t\ncolumn a LONG\n");
    QVERIFY(tool.finished);
    QCOMPARE(tool.exitCode, exitCode);
    // An empty expectation means nothing at all on that stream.
    QVERIFY2(stdoutStart.isEmpty() ? tool.out.isEmpty() : QString::fromUtf8(tool.out).startsWith(stdoutStart),
             tool.out.constData());
    QVERIFY2(stderrStart.isEmpty() ? tool.err.isEmpty() : QString::fromUtf8(tool.err).startsWith(stderrStart),
             tool.err.constData());
}

QTEST_GUILESS_MAIN(JetwriteToolTest)
#include "jetwriteToolTest.moc"
