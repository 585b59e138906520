// Queries over real files: the two statement forms and everything else refused, WHERE on each number type
// and on text, values as text (NULL, Unicode, long memos, extremes), names in other letter case, walking the
// rows, what a failed open leaves behind, 300,000 rows, and a damaged table read without a word on the
// terminal.
#include "jet/jetQuery.h"
#include "fixture.h"
#include "jet/connectionString.h"
#include "jet/jetConnection.h"
#include "jet/jetError.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using jetwrite::ColumnType;

namespace {

// Every connection to the shared database passes this password, because the file at 462 is written
// with it; the files each test writes for itself use an empty one.
constexpr const char* kPassword = "0123456789";

// A memo past libmdb's 16 KiB text buffer, spread over several long-value pages: 20,000 characters.
std::string longMemo() {
    // The text is built in UTF-8 and measured in characters: a byte counts only when it is not a
    // continuation byte (top two bits 10). For i = 0 the part "Žluťoučký kůň 0; " is 23 bytes but
    // 17 characters. The loop stops once the count reaches 20,000, so the last part can run
    // slightly past it. The output is the same on every call, so the memo written at 431 and the
    // values expected at 575 and 642 match.
    std::string text;
    std::size_t characters = 0;
    for (int i = 0; characters < 20000; ++i) {
        const std::string part = "Žluťoučký kůň " + std::to_string(i) + "; ";
        text += part;
        characters +=
            std::size_t(std::count_if(part.begin(), part.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    }
    return text;
}

// Values are joined with commas and no separator before the first. An empty list and a single
// empty value both give "", which is why the test at 547 checks the record count separately.
std::string join(const std::vector<std::string>& values) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i)
        joined += (i == 0 ? "" : ",") + values[i];
    return joined;
}

// The values of one column over the whole result, comma-separated.
std::string columnOf(jet::Query& query, const char* column) {
    // Walks from first() until eof, so the query is left at eof; a caller that reads on must call
    // first() again.
    std::vector<std::string> values;
    for (query.first(); !query.eof(); query.next())
        values.push_back(query.fieldAsString(column));
    return join(values);
}

// Returns the message of a jet::Error, or an empty string when the action succeeds. Any other
// exception passes through to the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
        return {};
    } catch (const jet::Error& e) {
        return e.what();
    }
}

// The database every query test reads, written once.
struct Database {
    // The file name is kept exactly as given, with no .mdb ending, and reaches the layer unchanged
    // through the connection string.
    fixture::TempDir dir;
    std::string file = dir / "Vardun.dll";

    Database() {
        jetwrite::Table photos;
        photos.name = "tFoto";
        photos.columns = {{"fId", ColumnType::Long},   {"fFoto", ColumnType::Text, 50},
                          {"fNote", ColumnType::Memo}, {"fOrder", ColumnType::Integer},
                          {"fRank", ColumnType::Byte}, {"fShow", ColumnType::YesNo}};
        // Yes/no values are given in several spellings ("yes", "no", "-1", "0", "true"). The tests
        // read them back only as -1 or 0. Row index 1 is NULL in every column except fId and
        // fShow.
        photos.rows = {
            {"1", "car12", "short memo", "10", "1", "yes"},
            {"2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "no"},
            {"3", "deleted", "x", "10", "1", "yes"},
            {"4", "Žluťoučký kůň", "Мир 漢字 😀", "-32768", "255", "-1"},
            {"2147483647", "Ελληνικά", longMemo(), "32767", "0", "0"},
            {"-2147483648", "a'b\"c;d", "", "-3", "200", "true"},
        };
        // Index 2 is the row with fId 3. This is why results list 1,2,4,… with no 3, and why row
        // index 2 in the value test at 552 is the fId 4 row.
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
        czech.rows = {{"7", "Sedm"}};

        jetwrite::Table empty;
        empty.name = "tEmpty";
        empty.columns = {{"eId", ColumnType::Long}};

        jetwrite::Options options;
        options.password = kPassword;
        jetfixture::write(file, {photos, users, czech, empty}, options);
    }
};

const Database& database() {
    // A function-local static: it is built on the first call and shared by every test case after
    // that. The tests only read the file.
    static const Database written;
    return written;
}

} // namespace

TEST_CASE("the two statement forms are run, everything else is refused") {
    // The picture query's ids in file order, without the deleted fId 3.
    const std::string all = "1,2,4,2147483647,-2147483648";
    const std::string mismatch = "Data type mismatch in criteria expression";
    struct Case {
        std::string name;
        std::string sql;
        std::string idColumn;
        std::string ids;   // the id column over the result
        std::string error; // empty: the query opens
    };
    // Each case names the column whose values over the result must equal ids. The error cases
    // never reach the row reading, so their id column is not read.
    std::vector<Case> cases = {
        {"picture query: file order, deleted row skipped", "SELECT * FROM tFoto", "fId", all, ""},
        {"main-user query: yes is -1, so =1 finds nothing", "SELECT * FROM tUser WHERE sMain=1", "uId", "",
         ""},
        {"yes/no compared with -1", "SELECT * FROM tUser WHERE sMain=-1", "uId", "2", ""},
        {"yes/no compared with 0", "SELECT * FROM tUser WHERE sMain=0", "uId", "1,3", ""},
        {"keywords in lower case", "select * from tfoto", "fId", all, ""},
        {"keywords mixed, no blanks", "SeLeCt*FrOm tFoto WhErE fOrder=10", "fId", "1", ""},
        {"blanks everywhere and a closing semicolon", " \tSELECT  *  FROM  tUser\n WHERE  sMain = -1 ; ",
         "uId", "2", ""},
        {"bracketed names", "SELECT * FROM [tUser] WHERE [sMain]=-1", "uId", "2", ""},
        {"table name in other case", "SELECT * FROM TUSER", "uId", "1,2,3", ""},
        {"column name in other case", "SELECT * FROM tUser WHERE SMAIN=-1", "uId", "2", ""},
        {"non-ASCII names in other case", "SELECT * FROM ÚDAJE WHERE čÍSLO=7", "číslo", "7", ""},
        {"non-ASCII names spelt decomposed (NFD)", "SELECT * FROM U\u0301DAJE WHERE c\u030CI\u0301SLO=7",
         "c\u030Ci\u0301slo", "7", ""},
        {"INTEGER lowest", "SELECT * FROM tFoto WHERE fOrder=-32768", "fId", "4", ""},
        {"INTEGER highest", "SELECT * FROM tFoto WHERE fOrder=32767", "fId", "2147483647", ""},
        {"INTEGER with a plus sign", "SELECT * FROM tFoto WHERE fOrder=+10", "fId", "1", ""},
        {"BYTE above 127", "SELECT * FROM tFoto WHERE fRank=200", "fId", "-2147483648", ""},
        {"BYTE highest", "SELECT * FROM tFoto WHERE fRank=255", "fId", "4", ""},
        {"BYTE zero, NULL not matched", "SELECT * FROM tFoto WHERE fRank=0", "fId", "2147483647", ""},
        {"LONG highest", "SELECT * FROM tFoto WHERE fId=2147483647", "fId", "2147483647", ""},
        {"LONG lowest", "SELECT * FROM tFoto WHERE fId=-2147483648", "fId", "-2147483648", ""},
        {"number beyond LONG", "SELECT * FROM tFoto WHERE fId=4294967297", "fId", "", ""},
        {"NULL equals no number", "SELECT * FROM tFoto WHERE fOrder=0", "fId", "", ""},
        {"deleted row not matched", "SELECT * FROM tFoto WHERE fId=3", "fId", "", ""},
        {"empty table", "SELECT * FROM tEmpty", "eId", "", ""},

        {"TEXT column compared with a number", "SELECT * FROM tFoto WHERE fFoto=1", "fId", "", mismatch},
        {"MEMO column compared with a number", "SELECT * FROM tFoto WHERE fNote=1", "fId", "", mismatch},
        {"missing WHERE column", "SELECT * FROM tUser WHERE sMainX=1", "uId", "",
         "No value given for one or more required parameters: 'sMainX' is not a column of 'tUser'"},
        {"missing table", "SELECT * FROM tFotos", "fId", "",
         "The Microsoft Jet database engine cannot find the input table or query "
         "'tFotos'. Make sure it exists and that its name is spelled correctly"},
    };
    // Every statement here must fail with "Unsupported query: " followed by the SQL exactly as
    // given, including the empty statement and a number too long for any integer type.
    for (const char* sql :
         {"SELECT fFoto FROM tFoto", "SELECT * FROM tUser WHERE sMain='1'",
          "SELECT * FROM tUser WHERE sMain=1.5", "SELECT * FROM tUser WHERE sMain=1 AND uId=2",
          "SELECT * FROM tUser WHERE sMain>0", "SELECT * FROM tFoto ORDER BY fId", "DELETE FROM tFoto",
          "SELECT * FROM", "SELECT * FROM tFoto tUser",
          "SELECT * FROM tUser WHERE sMain=99999999999999999999", "SELECT * FROM [tFoto", ""})
        cases.push_back(
            {std::string("unsupported: ") + sql, sql, "fId", "", std::string("Unsupported query: ") + sql});

    const std::string& file = database().file;
    for (const Case& c : cases) {
        // Doctest runs the test case once for each subcase, so each case gets its own connection
        // and query, never one left over from another case.
        SUBCASE(c.name.c_str()) {
            // The query connects the closed connection; whatever the query does, the connection stays open.
            jet::Connection connection;
            connection.setConnectionString(jet::buildConnectionString(file, kPassword));
            jet::Query query("tFoto", connection);
            query.setSql(c.sql);
            // The error message must match in full, and an empty string is expected when the query
            // opens.
            CHECK(errorOf([&] { query.open(); }) == c.error);
            CHECK(connection.connected());
            CHECK(query.active() == c.error.empty());
            if (!c.error.empty()) {
                // A refused statement leaves no rows, and eof is true. The continue goes to the
                // next case in the loop, skipping the row checks.
                CHECK(query.recordCount() == 0);
                CHECK(query.eof());
                continue;
            }
            // The count is read straight after open. It must equal the number of ids: commas plus
            // one, or 0 for an empty list. For example, "1,3" has one comma, which gives 2.
            const int count = query.recordCount();
            CHECK(columnOf(query, c.idColumn.c_str()) == c.ids);
            CHECK(count == (c.ids.empty() ? 0 : int(std::count(c.ids.begin(), c.ids.end(), ',')) + 1));
        }
    }
}

TEST_CASE("values come as text: NULL, Unicode, long memos, extremes") {
    const struct {
        const char* name;
        int row;
        const char* column;
        std::string expected;
    } cases[] = {
        {"LONG", 0, "fId", "1"},
        {"TEXT", 0, "fFoto", "car12"},
        {"MEMO", 0, "fNote", "short memo"},
        {"INTEGER", 0, "fOrder", "10"},
        {"BYTE", 0, "fRank", "1"},
        {"yes", 0, "fShow", "-1"},
        {"column name in other case", 0, "FFOTO", "car12"},
        {"NULL TEXT", 1, "fFoto", ""},
        {"NULL MEMO", 1, "fNote", ""},
        {"NULL INTEGER", 1, "fOrder", ""},
        {"NULL BYTE", 1, "fRank", ""},
        {"no", 1, "fShow", "0"},
        {"Czech text", 2, "fFoto", "Žluťoučký kůň"},
        {"Cyrillic, Han and an emoji in a memo", 2, "fNote", "Мир 漢字 😀"},
        {"INTEGER lowest", 2, "fOrder", "-32768"},
        {"BYTE highest", 2, "fRank", "255"},
        {"Greek text", 3, "fFoto", "Ελληνικά"},
        {"memo longer than 16 KiB", 3, "fNote", longMemo()},
        {"LONG highest", 3, "fId", "2147483647"},
        {"LONG lowest", 4, "fId", "-2147483648"},
        {"quotes and a semicolon", 4, "fFoto", "a'b\"c;d"},
        {"empty memo", 4, "fNote", ""},
        {"BYTE above 127", 4, "fRank", "200"},
    };
    const std::string& file = database().file;
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            jet::Connection connection;
            connection.setConnectionString(jet::buildConnectionString(file, kPassword));
            jet::Query query("tFoto", connection);
            query.setSql("SELECT * FROM tFoto");
            query.open();
            // open leaves the query on the first record, so row is how many times to step forward
            // from there.
            for (int i = 0; i < c.row; ++i)
                query.next();
            CHECK(query.fieldAsString(c.column) == c.expected);
        }
    }
}

TEST_CASE("walking the rows") {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(database().file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tUser");
    query.open();
    CHECK(query.recordCount() == 3);
    // recNo counts from 1.
    CHECK(query.recNo() == 1);
    CHECK(!query.eof());
    query.next();
    query.next();
    // After two steps from record 1 the query is on the third and last record.
    CHECK(query.recNo() == 3);
    CHECK(query.fieldAsString("uId") == "3");
    query.next();
    CHECK(query.eof());
    // Stepping past the last record sets eof but leaves recNo on the last record, and reading a
    // field there throws.
    CHECK(query.recNo() == 3);
    CHECK(!errorOf([&] { query.fieldAsString("uId"); }).empty());
    query.next(); // past the end stays there
    CHECK(query.eof());
    query.first();
    CHECK(query.recNo() == 1);
    CHECK(query.fieldAsString("uLogo") == "logo1.png");
    // The message is prefixed with the query's name, "tFoto", even though it reads tUser. A column
    // of another table is simply not found.
    CHECK(errorOf([&] { query.fieldAsString("fFoto"); }) == "tFoto: Field 'fFoto' not found");

    // Close, new text, open: the main-user step's sequence.
    query.close();
    query.setSql("SELECT * FROM tEmpty");
    query.open();
    CHECK(query.active());
    CHECK(query.eof());
    CHECK(query.recordCount() == 0);
    // An empty result opens as active, with recNo 0 and eof already set.
    CHECK(query.recNo() == 0);
    CHECK(!errorOf([&] { query.fieldAsString("eId"); }).empty());
}

TEST_CASE("a query that keeps only some columns") {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(database().file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    // Named in another letter case, with a name the table lacks: the rows are all there, with those values.
    query.keepColumns({"FFOTO", "fNote", "fMissing"});
    query.open();
    CHECK(query.recordCount() == 5);
    const std::vector<std::pair<std::string, std::string>> expected = {{"car12", "short memo"},
                                                                       {"", ""},
                                                                       {"Žluťoučký kůň", "Мир 漢字 😀"},
                                                                       {"Ελληνικά", longMemo()},
                                                                       {"a'b\"c;d", ""}};
    // The five live records in file order. Row index 1's NULL text and memo read as empty strings.
    for (const auto& [photo, note] : expected) {
        CHECK(query.fieldAsString("fFoto") == photo);
        CHECK(query.fieldAsString("FNOTE") == note);
        query.next();
    }
    CHECK(query.eof());
    query.first();
    // fId was not kept, so it is refused exactly like a name the table never had.
    CHECK(errorOf([&] { query.fieldAsString("fId"); }) == "tFoto: Field 'fId' not found");
    CHECK(errorOf([&] { query.fieldAsString("fMissing"); }) == "tFoto: Field 'fMissing' not found");

    // New text keeps every column again.
    query.close();
    query.setSql("SELECT * FROM tFoto");
    query.open();
    // fId and fShow were outside the keep list before, so reading them shows that the list was
    // dropped.
    CHECK(query.fieldAsString("fId") == "1");
    CHECK(query.fieldAsString("fShow") == "-1");
}

TEST_CASE("a closed query, and what a failed open leaves behind") {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(database().file, kPassword));
    jet::Query query("tFoto", connection);
    CHECK(!query.active());
    CHECK(query.eof());
    // Before any open the query reports no rows, recNo 0 and eof.
    CHECK(query.recordCount() == 0);
    CHECK(query.recNo() == 0);
    const std::string closed = "tFoto: Cannot perform this operation on a closed dataset";
    CHECK(errorOf([&] { query.first(); }) == closed);
    CHECK(errorOf([&] { query.next(); }) == closed);
    // Reading a field on a closed query reports a missing field, not the closed-dataset message
    // that first() and next() give.
    CHECK(errorOf([&] { query.fieldAsString("fFoto"); }) == "tFoto: Field 'fFoto' not found");
    // Building a query and reading its state does not connect the connection.
    CHECK(!connection.connected());

    // A query that fails leaves the earlier result closed too, not the old rows in place.
    query.setSql("SELECT * FROM tFoto");
    query.open();
    query.close();
    query.setSql("SELECT * FROM nothing");
    // The failed open comes after a successful open and close, and the query must end with no
    // result.
    CHECK(!errorOf([&] { query.open(); }).empty());
    CHECK(!query.active());
    CHECK(query.recordCount() == 0);
    CHECK(connection.connected());
}

TEST_CASE("closing the connection ends its query") {
    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(database().file, kPassword));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    query.open();
    CHECK(query.recordCount() == 5);
    connection.close();
    // Closing the connection closes the query it serves: not active, eof set, no rows.
    CHECK(!query.active());
    CHECK(query.eof());
    CHECK(query.recordCount() == 0);
    // Reconnecting does not bring the old result back; opening the query again does.
    connection.open();
    CHECK(!query.active());
    query.open();
    CHECK(query.recordCount() == 5);
}

TEST_CASE("300,000 rows, each read once in its place") {
    const int rows = 300000;
    fixture::TempDir dir;
    const std::string file = dir / "many.mdb";
    // photoTable(n) gives record k the fFoto value "pic" + k, which is what the loop at 721
    // expects.
    jetfixture::write(file, {jetfixture::photoTable(rows)});

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(file, ""));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");
    query.open();
    CHECK(query.recordCount() == rows);
    int seen = 0;
    for (query.first(); !query.eof(); query.next()) {
        ++seen;
        // Both the position and the value are checked for each record. FAIL ends the test case at
        // the first mismatch, so one bad row is reported once rather than 300,000 times.
        if (query.recNo() != seen || query.fieldAsString("fFoto") != "pic" + std::to_string(seen))
            FAIL("row " << seen << " reads " << query.fieldAsString("fFoto"));
    }
    CHECK(seen == rows);
}

// What Access leaves in a file until it is compacted: deleted rows, rows that moved when they grew, deleted
// tables. Every live row is read once, in its place; nothing deleted is read.
TEST_CASE("what Access leaves behind until a file is compacted is passed over") {
    using Indices = std::vector<std::size_t>;
    // Rows 0, 3, 6, … are moved. Rows 1, 8, 15, … are erased except for multiples of three, so no
    // row is both moved and erased. For example, 15 is skipped and stays moved.
    Indices everyThird, everySeventh;
    for (std::size_t i = 0; i < 3000; i += 3)
        everyThird.push_back(i);
    for (std::size_t i = 1; i < 3000; i += 7)
        if (i % 3 != 0)
            everySeventh.push_back(i);
    const struct {
        const char* name;
        int rows;
        Indices erased;
        Indices moved;
        bool droppedTableFirst; // an older tFoto, deleted, stands before the live one
    } cases[] = {
        {"a row deleted with the delete flag alone", 5, Indices{1}, Indices{}, false},
        {"a row that moved to another page", 5, Indices{}, Indices{2}, false},
        {"the first row moved, the last deleted", 5, Indices{4}, Indices{0}, false},
        {"many moved and deleted over many pages", 3000, everySeventh, everyThird, false},
        {"a deleted table of the same name before the live one", 5, Indices{}, Indices{}, true},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            jetwrite::Table photos = jetfixture::photoTable(std::size_t(c.rows));
            photos.erasedRows = c.erased;
            photos.movedRows = c.moved;
            std::vector<std::string> expected;
            // Moved rows are expected in their original place: only erased rows are left out, and
            // the rest keep their order from "pic1" upward.
            for (int i = 0; i < c.rows; ++i)
                if (std::find(c.erased.begin(), c.erased.end(), std::size_t(i)) == c.erased.end())
                    expected.push_back("pic" + std::to_string(i + 1));
            std::vector<jetwrite::Table> tables;
            // The dropped table has the same name and its own rows old1 to old3. None of them may
            // show up in the result, and the name may appear only once at 785.
            if (c.droppedTableFirst) {
                jetwrite::Table old = jetfixture::photoTable(3);
                old.rows = {{"1", "old1"}, {"2", "old2"}, {"3", "old3"}};
                old.dropped = true;
                tables.push_back(old);
            }
            tables.push_back(photos);
            // The main user's row was changed: the old one deleted, the new one written after it.
            jetwrite::Table users;
            users.name = "tUser";
            users.columns = {
                {"uId", ColumnType::Long}, {"sMain", ColumnType::Integer}, {"uLogo", ColumnType::Text}};
            // Two rows share uId 1 and sMain 1, and the first is erased. So the WHERE query at 792
            // must find only the second row, with "logo.gif".
            users.rows = {{"1", "1", "old-logo.gif"}, {"1", "1", "logo.gif"}};
            users.erasedRows = {0};
            tables.push_back(users);
            fixture::TempDir dir;
            const std::string file = dir / "leftBehind.mdb";
            jetfixture::write(file, tables);

            jet::Connection connection;
            connection.setConnectionString(jet::buildConnectionString(file, ""));
            // Opened explicitly here because tableNames is called before any query connects.
            connection.open();
            const std::vector<std::string> names = connection.tableNames();
            CHECK(std::count(names.begin(), names.end(), "tFoto") == 1);
            jet::Query query("tFoto", connection);
            query.setSql("SELECT * FROM tFoto");
            query.open();
            CHECK(query.recordCount() == int(expected.size()));
            CHECK(columnOf(query, "fFoto") == join(expected));
            query.close();
            query.setSql("SELECT * FROM tUser WHERE sMain=1");
            query.open();
            CHECK(columnOf(query, "uLogo") == "logo.gif");
        }
    }
}

TEST_CASE("a damaged table is read without a word on the terminal") {
    // The first row of tFoto's last data page claims more columns than the row has bytes: it cannot be split,
    // and only the error says so.
    fixture::TempDir dir;
    const std::string file = dir / "damaged.mdb";
    jetfixture::write(file, {jetfixture::photoTable(2000)});
    std::string bytes = jetfixture::readBytes(file);
    const std::size_t pages = bytes.size() / jetfixture::kPageSize;
    std::size_t definition = 0, lastData = 0;
    // Takes the first page of type 0x02 from page 3 on. The loop stops as soon as it finds one.
    for (std::size_t page = 3; page < pages && definition == 0; ++page)
        if (bytes[page * jetfixture::kPageSize] == 0x02)
            definition = page;
    for (std::size_t page = 3; page < pages; ++page) {
        const char* p = bytes.data() + page * jetfixture::kPageSize;
        // The last data page whose owner field, bytes 4 and 5, names that definition page.
        if (p[0] == 0x01 && std::uint32_t(std::uint8_t(p[4]) | std::uint8_t(p[5]) << 8) == definition)
            lastData = page;
    }
    REQUIRE((definition != 0 && lastData != 0));
    // The row offset table follows the row count at 12; a Jet 4 row starts with its column count.
    const std::size_t page = lastData * jetfixture::kPageSize;
    // The first entry of the row offset table sits at 14. Only its low 13 bits hold the row's
    // start, hence & 0x1F on the high byte, the same as a 0x1FFF mask.
    const std::size_t firstRow = std::uint8_t(bytes[page + 14]) | (std::uint8_t(bytes[page + 15]) & 0x1F)
                                                                      << 8;
    // The row's 2-byte column count becomes 0xFFFF (65,535), far more than the row's bytes can
    // hold.
    bytes[page + firstRow] = char(0xFF);
    bytes[page + firstRow + 1] = char(0xFF);
    jetfixture::writeBytes(file, bytes);

    jet::Connection connection;
    connection.setConnectionString(jet::buildConnectionString(file, ""));
    jet::Query query("tFoto", connection);
    query.setSql("SELECT * FROM tFoto");

    // What reaches file descriptor 2 while the query opens goes to a file we read back.
    const std::string stderrFile = dir / "stderr.txt";
    // File descriptor 2 is saved with dup so it can be put back. Without the restore at 837,
    // doctest's own later output would go into the file.
    const int saved = ::dup(2);
    const int sink = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    REQUIRE((saved >= 0 && sink >= 0));
    ::dup2(sink, 2);
    // Only the open runs while stderr points at the file, so anything written there comes from the
    // query.
    const std::string error = errorOf([&] { query.open(); });
    ::dup2(saved, 2);
    ::close(saved);
    ::close(sink);

    CHECK_MESSAGE(error.rfind("Table 'tFoto' is damaged: ", 0) == 0, error);
    // Only the one row whose column count was changed is lost, so the message reports the other
    // 1,999.
    CHECK_MESSAGE(error.find("1999 of its 2000 rows can be read") != std::string::npos, error);
    // The redirected stderr must have received no bytes at all.
    CHECK(jetfixture::readBytes(stderrFile) == "");
    CHECK(!query.active());
}
