// Opening a connection on the files a user may point the tool at: good ones with and without a password,
// encrypted pages, wrong passwords, missing, cut-off, foreign and ACE files, and a hostile libmdb
// environment. Every refusal is one of Jet's texts and never shows the password.
#include "jet/jetConnection.h"
#include "asNobody.h"
#include "jet/connectionString.h"
#include "fixture.h"
#include "jet/jetError.h"
#include "jet/jetQuery.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <random>
#include <sys/stat.h>

class JetConnectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // First: libmdb reads MDBOPTS once, at its first call in the process.
    void libmdbEnvironmentIgnored();
    void open_data();
    void open();
    void unreadableFile();
    void openAndClose();
    void tableNames();

private:
    std::string makeFile(const QString& kind);
    std::string path(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }

    QTemporaryDir m_dir;
};

namespace {

constexpr const char* kPassword = "1234567890";

// Opens a connection on the file with the password; the error text, or empty text when it opened.
QString openError(jet::Connection& connection, const std::string& file, const std::string& password) {
    connection.setConnectionString(jet::buildConnectionString(file, password));
    try {
        connection.open();
        return {};
    } catch (const jet::Error& e) {
        return QString::fromUtf8(e.what());
    }
}

jetwrite::Options withPassword(const std::string& password, std::uint32_t pageKey = 0) {
    jetwrite::Options options;
    options.password = password;
    options.pageKey = pageKey;
    return options;
}

} // namespace

void JetConnectionTest::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void JetConnectionTest::libmdbEnvironmentIgnored() {
    // A table and column named with letters outside ASCII: libmdb converts column names with MDBICONV.
    jetwrite::Table table;
    table.name = "Údaje";
    table.columns = {{"Název", jetwrite::ColumnType::Text, 50}};
    table.rows = {{"Žluťoučký kůň"}};
    QVERIFY(QDir().mkpath(m_dir.path() + "/env/elsewhere"));
    QVERIFY(QDir().mkpath(m_dir.path() + "/env/cwd"));
    const std::string file = path("env/elsewhere/Vardun.dll");
    jetfixture::write(file, {table});

    const auto hostile = [&] {
        setenv("MDBPATH", (":" + path("env/elsewhere")).c_str(), 1);
        setenv("MDBICONV", "ISO-8859-1", 1);
        setenv("MDB_JET3_CHARSET", "CP1250", 1);
        setenv("MDBOPTS", "debug_all", 1);
    };
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path() + "/env/cwd"));
    hostile();
    jet::Connection connection;
    // libmdb would search MDBPATH (looping on its empty entry) and open the other file of that name.
    const QString relativeError = openError(connection, "Vardun.dll", "");
    QVERIFY(QDir::setCurrent(cwd));
    QCOMPARE(relativeError, QString("Could not find file 'Vardun.dll'"));

    hostile();
    QCOMPARE(openError(connection, file, ""), QString());
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM údaje");
    try {
        query.open();
        QCOMPARE(query.recordCount(), 1);
        QCOMPARE(QString::fromStdString(query.fieldAsString("NÁZEV")), QString("Žluťoučký kůň"));
    } catch (const jet::Error& e) {
        QFAIL(e.what());
    }
}

std::string JetConnectionTest::makeFile(const QString& kind) {
    const std::string file = path(kind.toStdString() + ".mdb");
    const auto photos = jetfixture::photoTable(3);
    const auto cutTo = [&](std::size_t size) {
        std::string bytes = jetfixture::readBytes(file);
        bytes.resize(size);
        jetfixture::writeBytes(file, bytes);
    };
    if (kind == "password") {
        jetfixture::write(file, {photos}, withPassword(kPassword));
    } else if (kind == "letters") {
        jetfixture::write(file, {photos}, withPassword("Secret"));
    } else if (kind == "none") {
        jetfixture::write(file, {photos});
    } else if (kind == "encrypted") {
        jetfixture::write(file, {photos}, withPassword("", 0x5EC0DE42));
    } else if (kind == "encryptedPassword") {
        jetfixture::write(file, {photos}, withPassword(kPassword, 0x0BADF00D));
    } else if (kind == "blanks") {
        QDir().mkpath(m_dir.path() + "/my site/data dir");
        const std::string spaced = path("my site/data dir/Vardun.dll");
        jetfixture::write(spaced, {photos}, withPassword(kPassword));
        return spaced;
    } else if (kind == "missing") {
        return path("nothing here.dll");
    } else if (kind == "missingDirectory") {
        return path("no such dir/Vardun.dll");
    } else if (kind == "directory") {
        QDir().mkpath(QString::fromStdString(file));
    } else if (kind == "cutAtPage" || kind == "cutInsidePage" || kind == "headerPageOnly") {
        // Enough rows for several data pages, so the cut takes rows away.
        jetfixture::write(file, {jetfixture::photoTable(2000)});
        const std::size_t size = jetfixture::readBytes(file).size();
        if (kind == "cutAtPage")
            cutTo(size / jetfixture::kPageSize / 2 * jetfixture::kPageSize);
        else if (kind == "cutInsidePage")
            cutTo(size - 100);
        else
            cutTo(jetfixture::kPageSize);
    } else if (kind == "random") {
        std::mt19937 generator(20240501);
        std::string bytes(65536, '\0');
        for (char& c : bytes)
            c = char(generator());
        jetfixture::writeBytes(file, bytes);
    } else if (kind == "randomAfterSignature") {
        jetfixture::write(file, {photos});
        std::string bytes = jetfixture::readBytes(file);
        std::mt19937 generator(7);
        for (std::size_t i = 2 * jetfixture::kPageSize; i < bytes.size(); ++i)
            bytes[i] = char(generator());
        jetfixture::writeBytes(file, bytes);
    } else if (kind == "zeros") {
        jetfixture::writeBytes(file, std::string(65536, '\0'));
    } else if (kind == "zeroPage") {
        jetfixture::writeBytes(file, std::string(jetfixture::kPageSize, '\0'));
    } else if (kind == "empty") {
        jetfixture::writeBytes(file, "");
    } else if (kind == "text") {
        jetfixture::writeBytes(file, "Provider=Microsoft.Jet.OLEDB.4.0\n");
    } else if (kind == "ace" || kind == "aceVersion") {
        jetfixture::write(file, {photos});
        std::string bytes = jetfixture::readBytes(file);
        if (kind == "ace")
            bytes.replace(4, 15, "Standard ACE DB");
        bytes[0x14] = 3;
        jetfixture::writeBytes(file, bytes);
    } else if (kind == "jet3") {
        jetfixture::write(file, {photos});
        jetfixture::makeJet3Header(file, "secret3");
    }
    return file;
}

void JetConnectionTest::open_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error"); // %1: the path; empty: it opens
    QTest::addColumn<int>("rows");      // tFoto's records when it opens

    const QString notFound = "Could not find file '%1'";
    const QString unrecognized = "Unrecognized database format '%1'";
    const QString wrongPassword = "Not a valid password";

    QTest::newRow("right password") << "password" << kPassword << "" << 3;
    QTest::newRow("wrong password") << "password"
                                    << "1234567891" << wrongPassword << 0;
    QTest::newRow("password cut short") << "password"
                                        << "123456789" << wrongPassword << 0;
    QTest::newRow("no password given") << "password"
                                       << "" << wrongPassword << 0;
    QTest::newRow("password in other case") << "letters"
                                            << "secret" << wrongPassword << 0;
    QTest::newRow("password in its case") << "letters"
                                          << "Secret"
                                          << "" << 3;
    QTest::newRow("no password, none given") << "none"
                                             << ""
                                             << "" << 3;
    QTest::newRow("no password, one given") << "none" << kPassword << "" << 3;
    QTest::newRow("encrypted pages") << "encrypted"
                                     << "x"
                                     << "" << 3;
    QTest::newRow("encrypted pages and password") << "encryptedPassword" << kPassword << "" << 3;
    QTest::newRow("encrypted pages, wrong password") << "encryptedPassword"
                                                     << "0" << wrongPassword << 0;
    QTest::newRow("path with blanks") << "blanks" << kPassword << "" << 3;
    QTest::newRow("missing file") << "missing" << kPassword << notFound << 0;
    QTest::newRow("missing directory") << "missingDirectory" << kPassword << notFound << 0;
    QTest::newRow("a directory") << "directory" << kPassword << unrecognized << 0;
    QTest::newRow("truncated at a page") << "cutAtPage"
                                         << "" << unrecognized << 0;
    QTest::newRow("truncated inside a page") << "cutInsidePage"
                                             << "" << unrecognized << 0;
    QTest::newRow("header page alone") << "headerPageOnly"
                                       << "" << unrecognized << 0;
    QTest::newRow("random bytes") << "random"
                                  << "" << unrecognized << 0;
    QTest::newRow("random bytes after a good header") << "randomAfterSignature"
                                                      << "" << unrecognized << 0;
    QTest::newRow("all zero") << "zeros"
                              << "" << unrecognized << 0;
    QTest::newRow("one zero page") << "zeroPage"
                                   << "" << unrecognized << 0;
    QTest::newRow("empty file") << "empty"
                                << "" << unrecognized << 0;
    QTest::newRow("text file") << "text"
                               << "" << unrecognized << 0;
    QTest::newRow("ACE header") << "ace"
                                << "" << unrecognized << 0;
    QTest::newRow("ACE version byte") << "aceVersion"
                                      << "" << unrecognized << 0;
    QTest::newRow("Jet 3 header, wrong password") << "jet3"
                                                  << "Secret3" << wrongPassword << 0;
    // The password is taken from the Jet 3 field; the Jet 4 pages behind it are then not a Jet 3 database.
    QTest::newRow("Jet 3 header over Jet 4 pages") << "jet3"
                                                   << "secret3" << unrecognized << 0;
}

void JetConnectionTest::open() {
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(QString, error);
    QFETCH(int, rows);

    const std::string file = makeFile(kind);
    jet::Connection connection;
    const QString actual = openError(connection, file, password.toStdString());
    QCOMPARE(actual, error.contains("%1") ? error.arg(QString::fromStdString(file)) : error);
    for (const QString& secret : {password, QString(kPassword), QString("Secret"), QString("secret3")})
        QVERIFY2(secret.isEmpty() || !actual.contains(secret), qPrintable(actual));
    QVERIFY2(!actual.contains("OLEDB"), qPrintable(actual));
    QCOMPARE(connection.connected(), error.isEmpty());
    if (!error.isEmpty())
        return;

    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    try {
        query.open();
        QCOMPARE(query.recordCount(), rows);
        for (int i = 1; i < rows; ++i)
            query.next();
        QCOMPARE(QString::fromStdString(query.fieldAsString("fFoto")), QString("pic%1").arg(rows));
    } catch (const jet::Error& e) {
        QFAIL(e.what());
    }
}

// A database the tool's user may not read is not called damaged: the error says it is a matter of
// permission.
void JetConnectionTest::unreadableFile() {
    const std::string file = path("unreadable.mdb");
    jetfixture::write(file, {jetfixture::photoTable(1)}, withPassword(kPassword));
    QCOMPARE(::chmod(file.c_str(), 0), 0);
    QString actual;
    {
        AsNobody nobody;
        if (!nobody.active())
            QSKIP("running as root without the right to take another user's ids");
        jet::Connection connection;
        actual = openError(connection, file, kPassword);
        QVERIFY(!connection.connected());
    }
    ::chmod(file.c_str(), 0600);
    QCOMPARE(actual, QString("Cannot open the file '%1': Permission denied (the user the tool runs as needs "
                             "permission to read it)")
                         .arg(QString::fromStdString(file)));
}

void JetConnectionTest::openAndClose() {
    const std::string file = path("openClose.mdb");
    jetfixture::write(file, {jetfixture::photoTable(1)}, withPassword(kPassword));

    jet::Connection connection;
    connection.close(); // never opened: nothing happens
    QVERIFY(!connection.connected());
    QCOMPARE(openError(connection, file, kPassword), QString());
    // A second open keeps the open file; the changed string counts from the next open on.
    connection.setConnectionString(jet::buildConnectionString(file, "wrong"));
    connection.open();
    QVERIFY(connection.connected());
    connection.close();
    connection.close();
    QVERIFY(!connection.connected());
    QCOMPARE(openError(connection, file, "wrong"), QString("Not a valid password"));
    QVERIFY(!connection.connected());
    QCOMPARE(openError(connection, file, kPassword), QString());
    QVERIFY(connection.connected());
}

// The user tables in catalog order, none of Jet's own; nothing once closed.
void JetConnectionTest::tableNames() {
    const std::string file = path("tables.mdb");
    jetwrite::Table empty;
    empty.name = "Údaje";
    empty.columns = {{"Číslo", jetwrite::ColumnType::Long}};
    jetfixture::write(file, {jetfixture::photoTable(1), empty});

    jet::Connection connection;
    QVERIFY(connection.tableNames().empty());
    QCOMPARE(openError(connection, file, ""), QString());
    QCOMPARE(connection.tableNames(), (std::vector<std::string>{"tFoto", "Údaje"}));
    connection.close();
    QVERIFY(connection.tableNames().empty());
}

QTEST_GUILESS_MAIN(JetConnectionTest)
#include "jetConnectionTest.moc"
