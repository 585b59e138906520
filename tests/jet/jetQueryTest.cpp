// Queries over real files: the two statement forms and everything else refused, WHERE on each number type
// and on text, values as text (NULL, Unicode, long memos, extremes), names in other letter case, walking the
// rows, what a failed open leaves behind, 300,000 rows, and a damaged table read without a word on the
// terminal.
#include "jet/jetQuery.h"
#include "jet/connectionString.h"
#include "fixture.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using jetwrite::ColumnType;

class JetQueryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void statements_data();
    void statements();
    void values_data();
    void values();
    void walk();
    void closedQuery();
    void connectionCloseEndsQuery();
    void manyRows();
    void leftBehindByAccess_data();
    void leftBehindByAccess();
    void damagedTableKeepsTerminalClean();

private:
    QTemporaryDir m_dir;
    std::string m_file;
};

namespace {

constexpr const char* kPassword = "0123456789";

// A memo past libmdb's 16 KiB text buffer, spread over several long-value pages.
QString longMemo() {
    QString text;
    for (int i = 0; text.size() < 20000; ++i)
        text += QString("Žluťoučký kůň %1; ").arg(i);
    return text;
}

jetwrite::Value v(const QString& text) {
    return text.toStdString();
}

// The values of one column over the whole result, comma-separated.
QString columnOf(jet::Query& query, const char* column) {
    QStringList values;
    for (query.first(); !query.eof(); query.next())
        values << QString::fromStdString(query.fieldAsString(column));
    return values.join(',');
}

QString errorOf(const std::function<void()>& action) {
    try {
        action();
        return {};
    } catch (const jet::Error& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace

void JetQueryTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_file = m_dir.path().toStdString() + "/Vardun.dll";

    jetwrite::Table photos;
    photos.name = "tFoto";
    photos.columns = {{"fId", ColumnType::Long},   {"fFoto", ColumnType::Text, 50},
                      {"fNote", ColumnType::Memo}, {"fOrder", ColumnType::Integer},
                      {"fRank", ColumnType::Byte}, {"fShow", ColumnType::YesNo}};
    photos.rows = {
        {"1", "car12", "short memo", "10", "1", "yes"},
        {"2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "no"},
        {"3", "deleted", "x", "10", "1", "yes"},
        {"4", v("Žluťoučký kůň"), v("Мир 漢字 😀"), "-32768", "255", "-1"},
        {"2147483647", v("Ελληνικά"), v(longMemo()), "32767", "0", "0"},
        {"-2147483648", "a'b\"c;d", "", "-3", "200", "true"},
    };
    photos.deletedRows = {2};

    jetwrite::Table users;
    users.name = "tUser";
    users.columns = {{"uId", ColumnType::Long},
                     {"sMain", ColumnType::YesNo},
                     {"uLogo", ColumnType::Text, 100},
                     {"uArea1", ColumnType::Text, 100}};
    users.rows = {{"1", "no", "logo1.png", "area1.jpg"},
                  {"2", "yes", "logo2.png", std::nullopt},
                  {"3", "no", std::nullopt, std::nullopt}};

    jetwrite::Table czech;
    czech.name = "Údaje";
    czech.columns = {{"Číslo", ColumnType::Long}, {"Název", ColumnType::Text, 50}};
    czech.rows = {{"7", v("Sedm")}};

    jetwrite::Table empty;
    empty.name = "tEmpty";
    empty.columns = {{"eId", ColumnType::Long}};

    jetwrite::Options options;
    options.password = kPassword;
    jetfixture::write(m_file, {photos, users, czech, empty}, options);
}

void JetQueryTest::statements_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("idColumn");
    QTest::addColumn<QString>("ids");   // the id column over the result
    QTest::addColumn<QString>("error"); // empty: the query opens

    const QString all = "1,2,4,2147483647,-2147483648";
    const QString mismatch = "Data type mismatch in criteria expression";
    const auto unsupported = [](const QString& sql) { return "Unsupported query: " + sql; };

    QTest::newRow("picture query: file order, deleted row skipped") << "SELECT * FROM tFoto"
                                                                    << "fId" << all << "";
    QTest::newRow("main-user query: yes is -1, so =1 finds nothing") << "SELECT * FROM tUser WHERE sMain=1"
                                                                     << "uId"
                                                                     << ""
                                                                     << "";
    QTest::newRow("yes/no compared with -1") << "SELECT * FROM tUser WHERE sMain=-1"
                                             << "uId"
                                             << "2"
                                             << "";
    QTest::newRow("yes/no compared with 0") << "SELECT * FROM tUser WHERE sMain=0"
                                            << "uId"
                                            << "1,3"
                                            << "";
    QTest::newRow("keywords in lower case") << "select * from tfoto"
                                            << "fId" << all << "";
    QTest::newRow("keywords mixed, no blanks") << "SeLeCt*FrOm tFoto WhErE fOrder=10"
                                               << "fId"
                                               << "1"
                                               << "";
    QTest::newRow("blanks everywhere and a closing semicolon")
        << " \tSELECT  *  FROM  tUser\n WHERE  sMain = -1 ; "
        << "uId"
        << "2"
        << "";
    QTest::newRow("bracketed names") << "SELECT * FROM [tUser] WHERE [sMain]=-1"
                                     << "uId"
                                     << "2"
                                     << "";
    QTest::newRow("table name in other case") << "SELECT * FROM TUSER"
                                              << "uId"
                                              << "1,2,3"
                                              << "";
    QTest::newRow("column name in other case") << "SELECT * FROM tUser WHERE SMAIN=-1"
                                               << "uId"
                                               << "2"
                                               << "";
    QTest::newRow("non-ASCII names in other case") << "SELECT * FROM ÚDAJE WHERE čÍSLO=7"
                                                   << "číslo"
                                                   << "7"
                                                   << "";
    QTest::newRow("non-ASCII names spelt decomposed (NFD)")
        << "SELECT * FROM U\u0301DAJE WHERE c\u030CI\u0301SLO=7"
        << "c\u030Ci\u0301slo"
        << "7"
        << "";
    QTest::newRow("INTEGER lowest") << "SELECT * FROM tFoto WHERE fOrder=-32768"
                                    << "fId"
                                    << "4"
                                    << "";
    QTest::newRow("INTEGER highest") << "SELECT * FROM tFoto WHERE fOrder=32767"
                                     << "fId"
                                     << "2147483647"
                                     << "";
    QTest::newRow("INTEGER with a plus sign") << "SELECT * FROM tFoto WHERE fOrder=+10"
                                              << "fId"
                                              << "1"
                                              << "";
    QTest::newRow("BYTE above 127") << "SELECT * FROM tFoto WHERE fRank=200"
                                    << "fId"
                                    << "-2147483648"
                                    << "";
    QTest::newRow("BYTE highest") << "SELECT * FROM tFoto WHERE fRank=255"
                                  << "fId"
                                  << "4"
                                  << "";
    QTest::newRow("BYTE zero, NULL not matched") << "SELECT * FROM tFoto WHERE fRank=0"
                                                 << "fId"
                                                 << "2147483647"
                                                 << "";
    QTest::newRow("LONG highest") << "SELECT * FROM tFoto WHERE fId=2147483647"
                                  << "fId"
                                  << "2147483647"
                                  << "";
    QTest::newRow("LONG lowest") << "SELECT * FROM tFoto WHERE fId=-2147483648"
                                 << "fId"
                                 << "-2147483648"
                                 << "";
    QTest::newRow("number beyond LONG") << "SELECT * FROM tFoto WHERE fId=4294967297"
                                        << "fId"
                                        << ""
                                        << "";
    QTest::newRow("NULL equals no number") << "SELECT * FROM tFoto WHERE fOrder=0"
                                           << "fId"
                                           << ""
                                           << "";
    QTest::newRow("deleted row not matched") << "SELECT * FROM tFoto WHERE fId=3"
                                             << "fId"
                                             << ""
                                             << "";
    QTest::newRow("empty table") << "SELECT * FROM tEmpty"
                                 << "eId"
                                 << ""
                                 << "";

    QTest::newRow("TEXT column compared with a number") << "SELECT * FROM tFoto WHERE fFoto=1"
                                                        << "fId"
                                                        << "" << mismatch;
    QTest::newRow("MEMO column compared with a number") << "SELECT * FROM tFoto WHERE fNote=1"
                                                        << "fId"
                                                        << "" << mismatch;
    QTest::newRow("missing WHERE column")
        << "SELECT * FROM tUser WHERE sMainX=1"
        << "uId"
        << ""
        << "No value given for one or more required parameters: 'sMainX' is not a column of 'tUser'";
    QTest::newRow("missing table")
        << "SELECT * FROM tFotos"
        << "fId"
        << ""
        << "The Microsoft Jet database engine cannot find the input table or query "
           "'tFotos'. Make sure it exists and that its name is spelled correctly";
    for (const QString sql :
         {"SELECT fFoto FROM tFoto", "SELECT * FROM tUser WHERE sMain='1'",
          "SELECT * FROM tUser WHERE sMain=1.5", "SELECT * FROM tUser WHERE sMain=1 AND uId=2",
          "SELECT * FROM tUser WHERE sMain>0", "SELECT * FROM tFoto ORDER BY fId", "DELETE FROM tFoto",
          "SELECT * FROM", "SELECT * FROM tFoto tUser",
          "SELECT * FROM tUser WHERE sMain=99999999999999999999", "SELECT * FROM [tFoto", ""})
        QTest::newRow(qPrintable("unsupported: " + sql)) << sql << "fId"
                                                         << "" << unsupported(sql);
}

void JetQueryTest::statements() {
    QFETCH(QString, sql);
    QFETCH(QString, idColumn);
    QFETCH(QString, ids);
    QFETCH(QString, error);

    // The query connects the closed connection; whatever the query does, the connection stays open.
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(m_file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql(sql.toStdString());
    QCOMPARE(errorOf([&] { query.open(); }), error);
    QVERIFY(connection.connected());
    QCOMPARE(query.active(), error.isEmpty());
    if (!error.isEmpty()) {
        QCOMPARE(query.recordCount(), 0);
        QVERIFY(query.eof());
        return;
    }
    const int count = query.recordCount();
    QCOMPARE(columnOf(query, qPrintable(idColumn)), ids);
    QCOMPARE(count, ids.isEmpty() ? 0 : int(ids.split(',').size()));
}

void JetQueryTest::values_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("expected");

    QTest::newRow("LONG") << 0 << "fId"
                          << "1";
    QTest::newRow("TEXT") << 0 << "fFoto"
                          << "car12";
    QTest::newRow("MEMO") << 0 << "fNote"
                          << "short memo";
    QTest::newRow("INTEGER") << 0 << "fOrder"
                             << "10";
    QTest::newRow("BYTE") << 0 << "fRank"
                          << "1";
    QTest::newRow("yes") << 0 << "fShow"
                         << "-1";
    QTest::newRow("column name in other case") << 0 << "FFOTO"
                                               << "car12";
    QTest::newRow("NULL TEXT") << 1 << "fFoto"
                               << "";
    QTest::newRow("NULL MEMO") << 1 << "fNote"
                               << "";
    QTest::newRow("NULL INTEGER") << 1 << "fOrder"
                                  << "";
    QTest::newRow("NULL BYTE") << 1 << "fRank"
                               << "";
    QTest::newRow("no") << 1 << "fShow"
                        << "0";
    QTest::newRow("Czech text") << 2 << "fFoto"
                                << "Žluťoučký kůň";
    QTest::newRow("Cyrillic, Han and an emoji in a memo") << 2 << "fNote"
                                                          << "Мир 漢字 😀";
    QTest::newRow("INTEGER lowest") << 2 << "fOrder"
                                    << "-32768";
    QTest::newRow("BYTE highest") << 2 << "fRank"
                                  << "255";
    QTest::newRow("Greek text") << 3 << "fFoto"
                                << "Ελληνικά";
    QTest::newRow("memo longer than 16 KiB") << 3 << "fNote" << longMemo();
    QTest::newRow("LONG highest") << 3 << "fId"
                                  << "2147483647";
    QTest::newRow("LONG lowest") << 4 << "fId"
                                 << "-2147483648";
    QTest::newRow("quotes and a semicolon") << 4 << "fFoto"
                                            << "a'b\"c;d";
    QTest::newRow("empty memo") << 4 << "fNote"
                                << "";
    QTest::newRow("BYTE above 127") << 4 << "fRank"
                                    << "200";
}

void JetQueryTest::values() {
    QFETCH(int, row);
    QFETCH(QString, column);
    QFETCH(QString, expected);

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(m_file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    query.open();
    for (int i = 0; i < row; ++i)
        query.next();
    QCOMPARE(QString::fromStdString(query.fieldAsString(column.toStdString())), expected);
}

void JetQueryTest::walk() {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(m_file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tUser");
    query.open();
    QCOMPARE(query.recordCount(), 3);
    QCOMPARE(query.recNo(), 1);
    QVERIFY(!query.eof());
    query.next();
    query.next();
    QCOMPARE(query.recNo(), 3);
    QCOMPARE(QString::fromStdString(query.fieldAsString("uId")), QString("3"));
    query.next();
    QVERIFY(query.eof());
    QCOMPARE(query.recNo(), 3);
    QVERIFY(!errorOf([&] { query.fieldAsString("uId"); }).isEmpty());
    query.next(); // past the end stays there
    QVERIFY(query.eof());
    query.first();
    QCOMPARE(query.recNo(), 1);
    QCOMPARE(QString::fromStdString(query.fieldAsString("uLogo")), QString("logo1.png"));
    QCOMPARE(errorOf([&] { query.fieldAsString("fFoto"); }), QString("tFoto: Field 'fFoto' not found"));

    // Close, new text, open: the main-user step's sequence.
    query.close();
    query.setSql("SELECT * FROM tEmpty");
    query.open();
    QVERIFY(query.active());
    QVERIFY(query.eof());
    QCOMPARE(query.recordCount(), 0);
    QCOMPARE(query.recNo(), 0);
    QVERIFY(!errorOf([&] { query.fieldAsString("eId"); }).isEmpty());
}

void JetQueryTest::closedQuery() {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(m_file, kPassword));
    jet::Query query("tFoto", connection);
    QVERIFY(!query.active());
    QVERIFY(query.eof());
    QCOMPARE(query.recordCount(), 0);
    QCOMPARE(query.recNo(), 0);
    const QString closed = "tFoto: Cannot perform this operation on a closed dataset";
    QCOMPARE(errorOf([&] { query.first(); }), closed);
    QCOMPARE(errorOf([&] { query.next(); }), closed);
    QCOMPARE(errorOf([&] { query.fieldAsString("fFoto"); }), QString("tFoto: Field 'fFoto' not found"));
    QVERIFY(!connection.connected());

    // A query that fails leaves the earlier result closed too, not the old rows in place.
    query.setSql("SELECT * FROM tFoto");
    query.open();
    query.close();
    query.setSql("SELECT * FROM nothing");
    QVERIFY(!errorOf([&] { query.open(); }).isEmpty());
    QVERIFY(!query.active());
    QCOMPARE(query.recordCount(), 0);
    QVERIFY(connection.connected());
}

void JetQueryTest::connectionCloseEndsQuery() {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(m_file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    query.open();
    QCOMPARE(query.recordCount(), 5);
    connection.close();
    QVERIFY(!query.active());
    QVERIFY(query.eof());
    QCOMPARE(query.recordCount(), 0);
    // Reconnecting does not bring the old result back; opening the query again does.
    connection.open();
    QVERIFY(!query.active());
    query.open();
    QCOMPARE(query.recordCount(), 5);
}

void JetQueryTest::manyRows() {
    const int rows = 300000;
    const std::string file = m_dir.path().toStdString() + "/many.mdb";
    jetfixture::write(file, {jetfixture::photoTable(rows)});

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(file, ""));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    query.open();
    QCOMPARE(query.recordCount(), rows);
    int seen = 0;
    for (query.first(); !query.eof(); query.next()) {
        ++seen;
        if (query.recNo() != seen || query.fieldAsString("fFoto") != "pic" + std::to_string(seen))
            QFAIL(qPrintable(QString("row %1 reads %2").arg(seen).arg(query.fieldAsString("fFoto").c_str())));
    }
    QCOMPARE(seen, rows);
}

Q_DECLARE_METATYPE(std::vector<std::size_t>)

void JetQueryTest::leftBehindByAccess_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::vector<std::size_t>>("erased");
    QTest::addColumn<std::vector<std::size_t>>("moved");
    QTest::addColumn<bool>("droppedTableFirst"); // an older tFoto, deleted, stands before the live one

    using Indices = std::vector<std::size_t>;
    QTest::newRow("a row deleted with the delete flag alone") << 5 << Indices{1} << Indices{} << false;
    QTest::newRow("a row that moved to another page") << 5 << Indices{} << Indices{2} << false;
    QTest::newRow("the first row moved, the last deleted") << 5 << Indices{4} << Indices{0} << false;
    Indices everyThird, everySeventh;
    for (std::size_t i = 0; i < 3000; i += 3)
        everyThird.push_back(i);
    for (std::size_t i = 1; i < 3000; i += 7)
        if (i % 3 != 0)
            everySeventh.push_back(i);
    QTest::newRow("many moved and deleted over many pages") << 3000 << everySeventh << everyThird << false;
    QTest::newRow("a deleted table of the same name before the live one")
        << 5 << Indices{} << Indices{} << true;
}

// What Access leaves in a file until it is compacted: deleted rows, rows that moved when they grew, deleted
// tables. Every live row is read once, in its place; nothing deleted is read.
void JetQueryTest::leftBehindByAccess() {
    QFETCH(int, rows);
    QFETCH(std::vector<std::size_t>, erased);
    QFETCH(std::vector<std::size_t>, moved);
    QFETCH(bool, droppedTableFirst);

    jetwrite::Table photos = jetfixture::photoTable(std::size_t(rows));
    photos.erasedRows = erased;
    photos.movedRows = moved;
    QStringList expected;
    for (int i = 0; i < rows; ++i)
        if (std::find(erased.begin(), erased.end(), std::size_t(i)) == erased.end())
            expected << QString("pic%1").arg(i + 1);
    std::vector<jetwrite::Table> tables;
    if (droppedTableFirst) {
        jetwrite::Table old = jetfixture::photoTable(3);
        old.rows = {{"1", "old1"}, {"2", "old2"}, {"3", "old3"}};
        old.dropped = true;
        tables.push_back(old);
    }
    tables.push_back(photos);
    // The main user's row was changed: the old one deleted, the new one written after it.
    jetwrite::Table users;
    users.name = "tUser";
    users.columns = {{"uId", ColumnType::Long}, {"sMain", ColumnType::Integer}, {"uLogo", ColumnType::Text}};
    users.rows = {{"1", "1", "old-logo.gif"}, {"1", "1", "logo.gif"}};
    users.erasedRows = {0};
    tables.push_back(users);
    const std::string file = m_dir.path().toStdString() + "/leftBehind.mdb";
    jetfixture::write(file, tables);

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(file, ""));
    connection.open();
    const std::vector<std::string> names = connection.tableNames();
    QCOMPARE(int(std::count(names.begin(), names.end(), "tFoto")), 1);
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    query.open();
    QCOMPARE(query.recordCount(), int(expected.size()));
    QCOMPARE(columnOf(query, "fFoto"), expected.join(','));
    query.close();
    query.setSql("SELECT * FROM tUser WHERE sMain=1");
    query.open();
    QCOMPARE(columnOf(query, "uLogo"), QString("logo.gif"));
}

void JetQueryTest::damagedTableKeepsTerminalClean() {
    // The first row of tFoto's last data page claims more columns than the row has bytes: it cannot be split,
    // and only the error says so.
    const std::string file = m_dir.path().toStdString() + "/damaged.mdb";
    jetfixture::write(file, {jetfixture::photoTable(2000)});
    std::string bytes = jetfixture::readBytes(file);
    const std::size_t pages = bytes.size() / jetfixture::kPageSize;
    std::size_t definition = 0, lastData = 0;
    for (std::size_t page = 3; page < pages && definition == 0; ++page)
        if (bytes[page * jetfixture::kPageSize] == 0x02)
            definition = page;
    for (std::size_t page = 3; page < pages; ++page) {
        const char* p = bytes.data() + page * jetfixture::kPageSize;
        if (p[0] == 0x01 && std::uint32_t(std::uint8_t(p[4]) | std::uint8_t(p[5]) << 8) == definition)
            lastData = page;
    }
    QVERIFY(definition != 0 && lastData != 0);
    // The row offset table follows the row count at 12; a Jet 4 row starts with its column count.
    const std::size_t page = lastData * jetfixture::kPageSize;
    const std::size_t firstRow = std::uint8_t(bytes[page + 14]) | (std::uint8_t(bytes[page + 15]) & 0x1F)
                                                                      << 8;
    bytes[page + firstRow] = char(0xFF);
    bytes[page + firstRow + 1] = char(0xFF);
    jetfixture::writeBytes(file, bytes);

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(file, ""));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");

    // What reaches file descriptor 2 while the query opens goes to a file we read back.
    const std::string stderrFile = m_dir.path().toStdString() + "/stderr.txt";
    const int saved = dup(2);
    const int sink = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && sink >= 0);
    dup2(sink, 2);
    const QString error = errorOf([&] { query.open(); });
    dup2(saved, 2);
    ::close(saved);
    ::close(sink);

    QVERIFY2(error.startsWith("Table 'tFoto' is damaged: "), qPrintable(error));
    QVERIFY2(error.contains("1999 of its 2000 rows can be read"), qPrintable(error));
    QCOMPARE(QString::fromStdString(jetfixture::readBytes(stderrFile)), QString());
    QVERIFY(!query.active());
}

QTEST_GUILESS_MAIN(JetQueryTest)
#include "jetQueryTest.moc"
