// Files written by jetwrite, checked with mdbtools' own programs and with libmdb: every value comes back
// (limits, NULLs, Unicode, long memos), schema types and tables are what was asked for, large tables read
// completely, deleted rows stay hidden, the header carries the password and page key, and bad input is
// refused without touching an earlier file. libmdb must print no warning for any of these files.
#include "jetWriter.h"
#include "jet/format/jetHeader.h"
#include "mdbReader.h"
#include "mdbTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>

using jetwrite::Column;
using jetwrite::ColumnType;
using jetwrite::Options;
using jetwrite::Row;
using jetwrite::Table;
using Rows = std::vector<Row>;
using Tables = std::vector<Table>;

// Registering these types lets them be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Column)
Q_DECLARE_METATYPE(std::vector<Column>)
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(Tables)
Q_DECLARE_METATYPE(Options)
Q_DECLARE_METATYPE(std::vector<std::size_t>)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Every page of a written file is this size, so page p starts at byte p * kPage; header() checks
// that the file is a whole number of pages.
constexpr std::size_t kPage = 4096;
// WriteError reports this index when a refusal concerns no table, row or column; refusedInput
// compares against it.
constexpr std::size_t kNone = jetwrite::WriteError::kNone;

// `deleted` holds indices into `rows`, passed on as Table::deletedRows.
Table makeTable(const std::string& name, std::vector<Column> columns, Rows rows = {},
                std::vector<std::size_t> deleted = {}) {
    Table t;
    t.name = name;
    t.columns = std::move(columns);
    t.rows = std::move(rows);
    t.deletedRows = std::move(deleted);
    return t;
}

// rowCount rows of (LONG id, TEXT(50) "car<id>"), ids from 1.
Table generatedTable(const std::string& name, std::size_t rowCount) {
    // No rows are stored; rowCount and generateRow stand for them, with index i giving id i + 1.
    // So row 0 is (1, "car1"), and largeTables can check line r + 1 against id r + 1 without
    // keeping the rows.
    Table t = makeTable(name, {{"fId", ColumnType::Long}, {"fFoto", ColumnType::Text, 50}});
    t.rowCount = rowCount;
    t.generateRow = [](std::size_t i) { return Row{std::to_string(i + 1), "car" + std::to_string(i + 1)}; };
    return t;
}

// Counts bytes, not characters: repeat("語", 255) is 255 characters but 765 UTF-8 bytes, which is
// how "text filling its column" shows that limits count characters.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Renders a value for failure messages: NULL unquoted, otherwise quoted. Values over 60 bytes are
// cut to 60 with the full size appended, so a 9000-byte memo does not flood the log.
QByteArray shorten(const std::optional<std::string>& v) {
    if (!v)
        return "NULL";
    const QByteArray b = QByteArray::fromStdString(*v);
    return "\"" + (b.size() > 60 ? b.left(60) + "...(" + QByteArray::number(b.size()) + " bytes)" : b) + "\"";
}

// Empty when equal, else where the first difference is.
QByteArray firstDifference(const std::vector<Row>& actual, const std::vector<Row>& expected) {
    // Common rows are compared first: a differing value count, then the first differing value, is
    // reported before any difference in the number of rows.
    for (std::size_t r = 0; r < std::min(actual.size(), expected.size()); ++r) {
        if (actual[r].size() != expected[r].size())
            return "row " + QByteArray::number(qulonglong(r)) + ": " +
                   QByteArray::number(qulonglong(actual[r].size())) + " values, expected " +
                   QByteArray::number(qulonglong(expected[r].size()));
        for (std::size_t c = 0; c < actual[r].size(); ++c) {
            if (actual[r][c] != expected[r][c])
                return "row " + QByteArray::number(qulonglong(r)) + " column " +
                       QByteArray::number(qulonglong(c)) + ": " + shorten(actual[r][c]) + ", expected " +
                       shorten(expected[r][c]);
        }
    }
    // Reached only when all shared rows match, so a missing or extra row is reported last.
    if (actual.size() != expected.size())
        return QByteArray::number(qulonglong(actual.size())) + " rows, expected " +
               QByteArray::number(qulonglong(expected.size()));
    return {};
}

// What mdb-export prints for these rows: a header, text quoted with quotes doubled, NULL and empty text as
// nothing, numbers and yes/no as they are.
QByteArray exportText(const std::vector<Column>& columns, const std::vector<Row>& rows) {
    QByteArrayList header;
    for (const Column& c : columns)
        header << QByteArray::fromStdString(c.name);
    QByteArray out = header.join(',') + "\n";
    for (const Row& row : rows) {
        QByteArrayList fields;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Quoting follows the column type, not the value, so a text holding digits is still
            // quoted, while LONG, BYTE and YESNO never are.
            const bool quoted = columns[i].type == ColumnType::Text || columns[i].type == ColumnType::Memo;
            QByteArray v = row[i] ? QByteArray::fromStdString(*row[i]) : QByteArray();
            // Empty text is left unquoted, which makes it print the same as NULL.
            if (quoted && !v.isEmpty())
                v = "\"" + v.replace("\"", "\"\"") + "\"";
            fields << v;
        }
        out += fields.join(',') + "\n";
    }
    return out;
}

// An unreadable file gives an empty array, so the comparisons that follow fail instead of
// throwing.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Offsets of rows on the data pages of the table whose definition is on definitionPage, read from the raw
// (unencrypted) file.
std::vector<std::uint16_t> rowOffsets(const QByteArray& file, std::uint32_t definitionPage) {
    // Pages are scanned from 1 while a whole page fits in the file, so a trailing partial page is
    // ignored.
    std::vector<std::uint16_t> offsets;
    const auto* d = reinterpret_cast<const std::uint8_t*>(file.constData());
    for (std::size_t p = 1; (p + 1) * kPage <= std::size_t(file.size()); ++p) {
        const std::uint8_t* page = d + p * kPage;
        const std::uint32_t owner = page[4] | page[5] << 8 | page[6] << 16 | std::uint32_t(page[7]) << 24;
        // A page is kept when its first byte is 0x01 and its bytes 4..7, read little-endian, equal
        // definitionPage.
        if (page[0] != 0x01 || owner != definitionPage)
            continue;
        // Bytes 12..13 give the entry count, and the two-byte offsets follow from byte 14. Deleted
        // entries are included, so the flag bits stay visible.
        const unsigned rows = page[12] | page[13] << 8;
        for (unsigned r = 0; r < rows; ++r)
            offsets.push_back(std::uint16_t(page[14 + 2 * r] | page[15 + 2 * r] << 8));
    }
    return offsets;
}

// The page of the table's definition, as the catalog gives it; 0 when the catalog cannot be read.
std::uint32_t definitionPageOf(const QString& file, const QByteArray& table) {
    // The catalog is read through mdb-export as CSV, whose first field is taken as the page number
    // of the matching row.
    const mdbtools::Run catalog = mdbtools::run("mdb-export", {file, "MSysObjects"});
    if (!catalog.clean())
        return 0;
    std::uint32_t definitionPage = 0;
    for (const QByteArray& line : catalog.out.split('\n')) {
        // The name must appear as a whole quoted field, so "t" does not match a row naming
        // "tFoto". If several lines match, the last one wins, and a first field that is not a
        // number yields 0.
        if (line.contains(",\"" + table + "\","))
            definitionPage = line.left(line.indexOf(',')).toUInt();
    }
    return definitionPage;
}

} // namespace

// Every test writes into the one temporary directory and reuses a file name per test, so each data
// row overwrites the previous row's file.
class JetWriterTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void valuesReadBack_data();
    void valuesReadBack();
    void schemaTypes_data();
    void schemaTypes();
    void tablesListed_data();
    void tablesListed();
    void largeTables_data();
    void largeTables();
    void deletedRows_data();
    void deletedRows();
    void rowsAccessLeavesBehind_data();
    void rowsAccessLeavesBehind();
    void header_data();
    void header();
    void refusedInput_data();
    void refusedInput();
    void unwritableTarget();

private:
    // Created once for the whole run and removed with its contents when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void JetWriterTest::initTestCase() {
    // Without the directory no test can write, so the whole run stops here.
    QVERIFY(m_dir.isValid());
    // libmdb in this process reads these too.
    for (const char* name : {"MDBPATH", "MDBICONV", "MDB_JET3_CHARSET", "MDBOPTS"})
        qunsetenv(name);
}

// The expected column differs from the input only for YESNO, whose spellings come back as 1 or 0.
void JetWriterTest::valuesReadBack_data() {
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<std::vector<Column>>("columns");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<Rows>("expected"); // empty: the rows as given

    const std::vector<Column> numbers = {
        {"a", ColumnType::Long}, {"b", ColumnType::Integer}, {"c", ColumnType::Byte}};
    QTest::newRow("LONG, INTEGER and BYTE at their limits") << "t" << numbers
                                                            << Rows{{"-2147483648", "-32768", "0"},
                                                                    {"2147483647", "32767", "255"},
                                                                    {"0", "0", "1"},
                                                                    {"-1", "-1", "128"}}
                                                            << Rows{};

    // Case is ignored: yes, TRUE, 1 and -1 read back as 1; no, false and 0 read back as 0.
    QTest::newRow("YESNO spellings")
        << "t" << std::vector<Column>{{"ok", ColumnType::YesNo}, {"n", ColumnType::Long}}
        << Rows{{"yes", "1"}, {"TRUE", "2"}, {"1", "3"}, {"-1", "4"}, {"no", "5"}, {"false", "6"}, {"0", "7"}}
        << Rows{{"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "4"}, {"0", "5"}, {"0", "6"}, {"0", "7"}};

    const std::vector<Column> everyType = {{"t", ColumnType::Text, 20}, {"m", ColumnType::Memo},
                                           {"l", ColumnType::Long},     {"i", ColumnType::Integer},
                                           {"b", ColumnType::Byte},     {"y", ColumnType::YesNo}};
    // YESNO has no NULL, so that column holds 0 or 1 in every row; a NULL there is a refusal
    // tested in refusedInput.
    QTest::newRow("NULL in every type that has one")
        << "t" << everyType
        << Rows{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0"},
                {"x", "memo", "1", "2", "3", "1"},
                {std::nullopt, "memo", std::nullopt, "2", std::nullopt, "1"},
                {"x", std::nullopt, "1", std::nullopt, "3", "0"}}
        << Rows{};
    // MdbReader must tell "" from NULL, even though mdb-export prints both as nothing.
    QTest::newRow("empty text and memo are not NULL")
        << "t" << std::vector<Column>{{"t", ColumnType::Text, 10}, {"m", ColumnType::Memo}} << Rows{{"", ""}}
        << Rows{};

    QTest::newRow("Czech, Cyrillic and Japanese text")
        << "t" << std::vector<Column>{{"t", ColumnType::Text, 100}, {"m", ColumnType::Memo}}
        << Rows{{"Příliš žluťoučký kůň úpěl ďábelské ódy", "Šíleně žluťoučký kůň"},
                {"Съешь же ещё этих мягких французских булок", "да выпей чаю"},
                {"いろはにほへと ちりぬるを", "わかよたれそ つねならむ"},
                {"mixed: žluť / Ёж / 日本 / plain", "ASCII only"}}
        << Rows{};
    QTest::newRow("Latin-1 text kept in one byte a character")
        << "t" << std::vector<Column>{{"t", ColumnType::Text, 50}, {"m", ColumnType::Memo}}
        << Rows{{"Grüße, café, ½ ÿ ©", "àéîõü ÀÉÎÕÜ ß"}} << Rows{};
    QTest::newRow("text starting with a byte order mark")
        << "t" << std::vector<Column>{{"t", ColumnType::Text, 10}, {"m", ColumnType::Memo}}
        << Rows{{"\xEF\xBB\xBFžluť", "\xEF\xBB\xBFЖ"}, {"\xEF\xBB\xBF", "\uFEFFabc"}} << Rows{};
    QTest::newRow("text filling its column") << "t"
                                             << std::vector<Column>{{"a", ColumnType::Text, 255},
                                                                    {"j", ColumnType::Text, 255},
                                                                    {"one", ColumnType::Text, 1}}
                                             << Rows{{repeat("x", 255), repeat("語", 255), "z"}} << Rows{};
    QTest::newRow("tabs, line breaks, quotes and backslashes")
        << "t" << std::vector<Column>{{"t", ColumnType::Text, 50}, {"m", ColumnType::Memo}}
        << Rows{{"a\tb\nc\r\n\"q\" \\ end", "line 1\nline 2\r\n\ttabbed \"quoted\" back\\slash"}} << Rows{};

    // These memos are 3500 bytes and 1800 characters (3600 UTF-8 bytes), below the 4080 bytes a
    // row holds according to refusedInput.
    QTest::newRow("a memo of a few KiB stays in its row")
        << "t" << std::vector<Column>{{"id", ColumnType::Long}, {"m", ColumnType::Memo}}
        << Rows{{"1", repeat("abcdefghij", 350)}, {"2", repeat("Жё", 900)}} << Rows{};
    // Rows that could not fit in a page with their memos inline: 9000 bytes alone exceed 4080, and
    // the first row's 5500 bytes of memo do too. A NULL memo beside a 5000-byte one is also
    // covered.
    QTest::newRow("memos too big for one row move to LVAL pages")
        << "t"
        << std::vector<Column>{{"a", ColumnType::Memo}, {"b", ColumnType::Memo}, {"c", ColumnType::Text, 10}}
        << Rows{{repeat("a", 3000), repeat("b", 2500), "one page"},
                {repeat("c", 9000), "short", "chain"},
                {repeat("Жизнь ", 1200), repeat("ж", 4000), "Cyrillic"},
                {std::nullopt, repeat("d", 5000), "after"}}
        << Rows{};

    // 3000 rows, enough that they cannot share one data page.
    Rows many;
    for (int i = 0; i < 3000; ++i)
        many.push_back({std::to_string(i), "row number " + std::to_string(i)});
    QTest::newRow("rows over many data pages")
        << "t" << std::vector<Column>{{"id", ColumnType::Long}, {"name", ColumnType::Text, 30}} << many
        << Rows{};

    QTest::newRow("only YESNO columns")
        << "t"
        << std::vector<Column>{{"a", ColumnType::YesNo}, {"b", ColumnType::YesNo}, {"c", ColumnType::YesNo}}
        << Rows{{"1", "0", "1"}, {"0", "1", "0"}} << Rows{};
    QTest::newRow("only variable-length columns")
        << "t" << std::vector<Column>{{"a", ColumnType::Text, 5}, {"b", ColumnType::Memo}}
        << Rows{{"abc", "def"}, {std::nullopt, "x"}, {"y", std::nullopt}} << Rows{};

    // 255 BYTE columns whose values are i % 256, that is 1..255. The long column names make the
    // table definition too big for one page.
    std::vector<Column> wide;
    Row wideRow;
    for (int i = 1; i <= 255; ++i) {
        wide.push_back({"column number " + std::to_string(i), ColumnType::Byte});
        wideRow.push_back(std::to_string(i % 256));
    }
    QTest::newRow("255 columns: a definition over several pages")
        << "wide" << wide << Rows{wideRow} << Rows{};

    QTest::newRow("non-ASCII table and column names")
        << "Umsätze Příjmení"
        << std::vector<Column>{{"Jméno", ColumnType::Text, 20},
                               {"Фамилия", ColumnType::Text, 20},
                               {"名前", ColumnType::Long}}
        << Rows{{"Jiří", "Иванов", "7"}} << Rows{};
}

// Each table is read back twice: in process through MdbReader (libmdb), and through the mdb-export
// program, whose text must match exportText exactly.
void JetWriterTest::valuesReadBack() {
    QFETCH(QString, tableName);
    QFETCH(std::vector<Column>, columns);
    QFETCH(Rows, rows);
    QFETCH(Rows, expected);
    // An empty expected column means the rows must come back exactly as written.
    if (expected.empty())
        expected = rows;

    const QString file = path("values.mdb");
    const std::string name = tableName.toStdString();
    jetwrite::writeDatabase(file.toStdString(), {makeTable(name, columns, rows)});

    MdbReader reader(file.toStdString());
    QVERIFY(reader.isOpen());
    const auto read = reader.rows(name);
    QVERIFY(read);
    const QByteArray difference = firstDifference(*read, expected);
    QVERIFY2(difference.isEmpty(), difference.constData());
    // Row counts compare with the input, which has the same length as expected in every data row.
    QCOMPARE(reader.facts(name).rowCount, long(rows.size()));

    const mdbtools::Run exported = mdbtools::run("mdb-export", {file, tableName});
    // describe() gives the failure text, shown only when the run is not clean.
    QVERIFY2(exported.clean(), exported.describe().constData());
    QCOMPARE(exported.out, exportText(columns, expected));
}

void JetWriterTest::schemaTypes_data() {
    QTest::addColumn<Column>("column");
    QTest::addColumn<QString>("shown");

    // The second column is what mdb-schema prints as the column's type.
    QTest::newRow("TEXT 1") << Column{"c", ColumnType::Text, 1} << "Text (1)";
    QTest::newRow("TEXT 50") << Column{"c", ColumnType::Text, 50} << "Text (50)";
    QTest::newRow("TEXT 255") << Column{"c", ColumnType::Text, 255} << "Text (255)";
    QTest::newRow("MEMO") << Column{"c", ColumnType::Memo} << "Memo/Hyperlink (255)";
    QTest::newRow("LONG") << Column{"c", ColumnType::Long} << "Long Integer";
    QTest::newRow("INTEGER") << Column{"c", ColumnType::Integer} << "Integer";
    QTest::newRow("BYTE") << Column{"c", ColumnType::Byte} << "Byte";
    QTest::newRow("YESNO") << Column{"c", ColumnType::YesNo} << "Boolean";
}

// The column under test sits between two fixed ones, so the lines before and after it must also
// match, in this order.
void JetWriterTest::schemaTypes() {
    QFETCH(Column, column);
    QFETCH(QString, shown);

    const QString file = path("schema.mdb");
    const std::vector<Column> columns = {
        {"before", ColumnType::Long}, column, {"after", ColumnType::Text, 7}};
    jetwrite::writeDatabase(file.toStdString(), {makeTable("t", columns)});

    const mdbtools::Run schema = mdbtools::run("mdb-schema", {file});
    QVERIFY2(schema.clean(), schema.describe().constData());
    const QString text = QString::fromUtf8(schema.out);
    // The column lines of the table, in order: "\t[name]\t\t\tType,".
    QStringList lines;
    // Only lines starting with a tab and a bracket are column lines. simplified() collapses their
    // tabs and remove(',') drops the separator, so "\t[before]\t\t\tLong Integer," becomes
    // "[before] Long Integer".
    for (const QString& line : text.split('\n')) {
        if (line.startsWith("\t["))
            lines << line.simplified().remove(',');
    }
    // mdb-schema adds NOT NULL to Boolean columns alone.
    QCOMPARE(lines,
             (QStringList{"[before] Long Integer", "[c] " + shown + (shown == "Boolean" ? " NOT NULL" : ""),
                          "[after] Text (7)"}));
}

void JetWriterTest::tablesListed_data() {
    QTest::addColumn<QStringList>("names");

    QTest::newRow("one table") << QStringList{"tFoto"};
    QTest::newRow("several tables keep their order") << QStringList{"tUser", "tFoto", "tArea", "aLast"};
    QTest::newRow("names with spaces and accents") << QStringList{"Umsätze", "Order Details", "Фото"};
    // With no user table, mdb-tables -S lists only MSysObjects.
    QTest::newRow("no user table") << QStringList{};
}

void JetWriterTest::tablesListed() {
    QFETCH(QStringList, names);

    Tables tables;
    for (const QString& n : names)
        tables.push_back(makeTable(n.toStdString(), {{"id", ColumnType::Long}}, {{"1"}}));
    const QString file = path("tables.mdb");
    jetwrite::writeDatabase(file.toStdString(), tables);

    // -1 prints one name a line; -S adds system tables, of which MSysObjects must be the only one
    // and must come first.
    const mdbtools::Run listed = mdbtools::run("mdb-tables", {"-1", file});
    QVERIFY2(listed.clean(), listed.describe().constData());
    QCOMPARE(QString::fromUtf8(listed.out).split('\n', Qt::SkipEmptyParts), names);
    const mdbtools::Run withSystem = mdbtools::run("mdb-tables", {"-1", "-S", file});
    QVERIFY2(withSystem.clean(), withSystem.describe().constData());
    QCOMPARE(QString::fromUtf8(withSystem.out).split('\n', Qt::SkipEmptyParts),
             QStringList{"MSysObjects"} + names);

    MdbReader reader(file.toStdString());
    std::vector<std::string> expected;
    for (const QString& n : names)
        expected.push_back(n.toStdString());
    QCOMPARE(reader.userTables(), expected);
}

void JetWriterTest::largeTables_data() {
    QTest::addColumn<std::vector<std::size_t>>("rowCounts");
    // One expected usage-map type per table, in the same order as rowCounts.
    QTest::addColumn<std::vector<int>>("mapTypes"); // 0 inline usage map, 1 reference map

    QTest::newRow("small table: inline map") << std::vector<std::size_t>{10} << std::vector<int>{0};
    QTest::newRow("empty table") << std::vector<std::size_t>{0} << std::vector<int>{0};
    QTest::newRow("300,000 rows: reference map") << std::vector<std::size_t>{300000} << std::vector<int>{1};
    // Checks that a table's map type is chosen per table, not carried over from the large table
    // written before it.
    QTest::newRow("small table after a large one")
        << std::vector<std::size_t>{300000, 5} << std::vector<int>{1, 0};
}

void JetWriterTest::largeTables() {
    QFETCH(std::vector<std::size_t>, rowCounts);
    QFETCH(std::vector<int>, mapTypes);

    Tables tables;
    for (std::size_t i = 0; i < rowCounts.size(); ++i)
        tables.push_back(generatedTable("t" + std::to_string(i), rowCounts[i]));
    const QString file = path("large.mdb");
    jetwrite::writeDatabase(file.toStdString(), tables);

    MdbReader reader(file.toStdString());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const MdbReader::TableFacts facts = reader.facts(tables[i].name);
        QCOMPARE(facts.rowCount, long(rowCounts[i]));
        QCOMPARE(facts.usageMapType, mapTypes[i]);

        const mdbtools::Run exported =
            mdbtools::run("mdb-export", {file, QString::fromStdString(tables[i].name)});
        QVERIFY2(exported.clean(), exported.describe().constData());
        const QList<QByteArray> lines = exported.out.split('\n');
        QCOMPARE(std::size_t(lines.size()), rowCounts[i] + 2); // the header, and nothing after the last \n
        for (std::size_t r = 0; r < rowCounts[i]; ++r) {
            const QByteArray id = QByteArray::number(qulonglong(r + 1));
            // Rows must come back in writing order: line r + 1 holds id r + 1 and "car" followed
            // by the same number.
            if (lines[qsizetype(r + 1)] != id + ",\"car" + id + "\"")
                QFAIL(("row " + id + " reads " + lines[qsizetype(r + 1)]).constData());
        }
    }
}

void JetWriterTest::deletedRows_data() {
    QTest::addColumn<std::size_t>("rowCount");
    QTest::addColumn<std::vector<std::size_t>>("deleted");

    QTest::newRow("no row deleted") << std::size_t(5) << std::vector<std::size_t>{};
    QTest::newRow("the first row") << std::size_t(5) << std::vector<std::size_t>{0};
    QTest::newRow("the last row") << std::size_t(5) << std::vector<std::size_t>{4};
    QTest::newRow("rows in the middle") << std::size_t(5) << std::vector<std::size_t>{1, 3};
    // All three rows are deleted: the export is only the header, and the row count is 0.
    QTest::newRow("every row") << std::size_t(3) << std::vector<std::size_t>{0, 1, 2};
    std::vector<std::size_t> everyOther;
    for (std::size_t i = 0; i < 2000; i += 2)
        everyOther.push_back(i);
    // 1000 of 2000 rows deleted, indices 0, 2, 4 and so on, spread over several data pages.
    QTest::newRow("every other row over several pages") << std::size_t(2000) << everyOther;
}

void JetWriterTest::deletedRows() {
    QFETCH(std::size_t, rowCount);
    QFETCH(std::vector<std::size_t>, deleted);

    const std::vector<Column> columns = {{"id", ColumnType::Long}, {"name", ColumnType::Text, 20}};
    Rows rows, live;
    for (std::size_t i = 0; i < rowCount; ++i) {
        rows.push_back({std::to_string(i), "row " + std::to_string(i)});
        // live is what a reader must see: the rows whose index is not in deleted, in order.
        if (std::find(deleted.begin(), deleted.end(), i) == deleted.end())
            live.push_back(rows.back());
    }
    const QString file = path("deleted.mdb");
    jetwrite::writeDatabase(file.toStdString(), {makeTable("t", columns, rows, deleted)});

    const mdbtools::Run exported = mdbtools::run("mdb-export", {file, "t"});
    QVERIFY2(exported.clean(), exported.describe().constData());
    QCOMPARE(exported.out, exportText(columns, live));
    MdbReader reader(file.toStdString());
    QCOMPARE(reader.facts("t").rowCount, long(live.size()));

    // Access leaves a deleted row in place with both flag bits set in its offset.
    const std::uint32_t definitionPage = definitionPageOf(file, "t");
    // 0 means the catalog could not be read, and page 2 holds the catalog's own definition, so a
    // user table's definition must lie past it.
    QVERIFY(definitionPage > 2);
    const std::vector<std::uint16_t> offsets = rowOffsets(readFile(file), definitionPage);
    // Every row, deleted or not, still has an entry on the data pages.
    QCOMPARE(offsets.size(), rowCount);
    std::size_t flagged = 0;
    for (std::uint16_t o : offsets)
        flagged += (o & 0xC000) == 0xC000 ? 1 : 0;
    QCOMPARE(flagged, deleted.size());
}

// Indices are positions among the rowCount rows.
void JetWriterTest::rowsAccessLeavesBehind_data() {
    QTest::addColumn<std::size_t>("rowCount");
    QTest::addColumn<std::vector<std::size_t>>("erased");
    QTest::addColumn<std::vector<std::size_t>>("moved");

    QTest::newRow("one row erased") << std::size_t(4) << std::vector<std::size_t>{1}
                                    << std::vector<std::size_t>{};
    QTest::newRow("one row moved") << std::size_t(4) << std::vector<std::size_t>{}
                                   << std::vector<std::size_t>{2};
    QTest::newRow("the first row moved, the last erased")
        << std::size_t(4) << std::vector<std::size_t>{3} << std::vector<std::size_t>{0};
    std::vector<std::size_t> everyThird, everyFifth;
    for (std::size_t i = 0; i < 3000; i += 3)
        everyThird.push_back(i);
    for (std::size_t i = 1; i < 3000; i += 5)
        if (i % 3 != 0)
            everyFifth.push_back(i);
    // Moved rows are 0, 3, 6 and so on; erased rows are 1, 6, 11 and so on, minus multiples of 3,
    // so 6 is only moved and no row is both.
    QTest::newRow("many moved over several pages, some erased")
        << std::size_t(3000) << everyFifth << everyThird;
}

// A moved row's place holds 4 bytes, flagged 0x4000: the row number and 3-byte page of its data, which lies
// on a page of the same table flagged 0x8000, so a walk over the pages meets it only through the pointer. An
// erased row carries 0x8000 alone. The definition counts the live rows, moved ones included.
void JetWriterTest::rowsAccessLeavesBehind() {
    QFETCH(std::size_t, rowCount);
    QFETCH(std::vector<std::size_t>, erased);
    QFETCH(std::vector<std::size_t>, moved);

    const std::vector<Column> columns = {{"id", ColumnType::Long}, {"name", ColumnType::Text, 20}};
    Table table = makeTable("t", columns);
    for (std::size_t i = 0; i < rowCount; ++i)
        table.rows.push_back({std::to_string(i), "row " + std::to_string(i)});
    table.erasedRows = erased;
    table.movedRows = moved;
    const QString file = path("leftBehind.mdb");
    jetwrite::writeDatabase(file.toStdString(), {table});

    const QByteArray bytes = readFile(file);
    const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    MdbReader reader(file.toStdString());
    // Moved rows still count as live: with 4 rows and one erased, the count is 3.
    QCOMPARE(reader.facts("t").rowCount, long(rowCount - erased.size()));
    const std::uint32_t definitionPage = definitionPageOf(file, "t");
    QVERIFY(definitionPage > 2);
    // The two-byte entry of `row` in the offset table of `page`, read straight from the raw file.
    auto offsetOf = [&](std::uint32_t page, unsigned row) {
        const std::uint8_t* p = d + std::size_t(page) * kPage + 14 + 2 * row;
        return std::uint16_t(p[0] | p[1] << 8);
    };
    std::size_t pointers = 0, erasedSeen = 0, targets = 0;
    for (std::size_t p = 1; (p + 1) * kPage <= std::size_t(bytes.size()); ++p) {
        const std::uint8_t* page = d + p * kPage;
        const std::uint32_t owner = page[4] | page[5] << 8 | page[6] << 16 | std::uint32_t(page[7]) << 24;
        if (page[0] != 0x01 || owner != definitionPage)
            continue;
        const unsigned rows = page[12] | page[13] << 8;
        for (unsigned r = 0; r < rows; ++r) {
            const std::uint16_t offset = offsetOf(std::uint32_t(p), r);
            // Erased rows and the targets of moved rows both carry 0x8000 alone, so this count
            // reaches erased + moved.
            if ((offset & 0xC000) == 0x8000)
                ++erasedSeen;
            if ((offset & 0xC000) != 0x4000)
                continue;
            ++pointers;
            // The low 13 bits of the entry locate the 4-byte pointer within its page.
            const std::uint8_t* pointer = page + (offset & 0x1FFF);
            const std::uint32_t target = pointer[1] | pointer[2] << 8 | pointer[3] << 16;
            const std::uint8_t* targetPage = d + std::size_t(target) * kPage;
            // The target page must lie inside the file and past the catalog's page 2 before it is
            // read.
            QVERIFY(target > 2 && (target + 1) * kPage <= std::size_t(bytes.size()));
            QCOMPARE(int(targetPage[0]), 0x01);
            QCOMPARE(std::uint32_t(targetPage[4] | targetPage[5] << 8), definitionPage);
            // The entry the pointer names on the target page must be flagged as hidden.
            QCOMPARE(offsetOf(target, pointer[0]) & 0xC000, 0x8000);
            ++targets;
        }
    }
    QCOMPARE(pointers, moved.size());
    QCOMPARE(targets, moved.size());
    // A moved row counts once here through its target, while its pointer entry (0x4000) does not
    // count.
    QCOMPARE(erasedSeen, erased.size() + moved.size());
}

void JetWriterTest::header_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<quint32>("pageKey");
    QTest::addColumn<int>("codePage");
    QTest::addColumn<double>("creationDate");

    // A page key of 0 leaves the pages unencrypted, and an empty password sets none.
    QTest::newRow("no password, pages in the clear") << "" << 0u << 1252 << 45000.5;
    QTest::newRow("ten-digit password") << "1234567890" << 0u << 1252 << 45000.5;
    QTest::newRow("twenty characters, the most Jet 4 holds")
        << "abcdefghijABCDEFGHIJ" << 0u << 1252 << 45000.5;
    QTest::newRow("Czech password") << "žluťoučký kůň" << 0u << 1250 << 44927.0;
    QTest::newRow("encrypted pages") << "" << 0x1234abcdu << 1252 << 45000.5;
    QTest::newRow("page key with every bit set") << "" << 0xffffffffu << 1252 << 45000.5;
    QTest::newRow("password and encrypted pages") << "1234567890" << 0x00000001u << 1252 << 36526.75;
    QTest::newRow("creation date in 1900") << "secret" << 0u << 1252 << 1.5;
}

// Every option must come back from decodeHeader as written, and mdb-export must still read the
// table whatever the password and encryption.
void JetWriterTest::header() {
    QFETCH(QString, password);
    QFETCH(quint32, pageKey);
    QFETCH(int, codePage);
    QFETCH(double, creationDate);

    Options options;
    options.password = password.toStdString();
    options.pageKey = pageKey;
    options.codePage = std::uint16_t(codePage);
    options.creationDate = creationDate;
    const std::vector<Column> columns = {{"id", ColumnType::Long}, {"name", ColumnType::Text, 20}};
    const Rows rows = {{"1", "hello"}, {"2", "světe"}};
    const QString file = path("header.mdb");
    jetwrite::writeDatabase(file.toStdString(), {makeTable("t", columns, rows)}, options);

    const QByteArray bytes = readFile(file);
    QVERIFY(bytes.size() % qsizetype(kPage) == 0);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto info = jet::decodeHeader(data, std::size_t(bytes.size()));
    QVERIFY(info);
    QCOMPARE(info->format, jet::FileFormat::Jet4);
    QCOMPARE(QString::fromStdString(info->password), password);
    QCOMPARE(info->pageKey, pageKey);
    QCOMPARE(int(info->codePage), codePage);
    QCOMPARE(info->creationDate, creationDate);

    // Page 2 (the catalog's definition) in the clear starts 02 01; encrypted, only after decryption.
    std::uint8_t page2[kPage];
    std::memcpy(page2, data + 2 * kPage, kPage);
    if (pageKey != 0) {
        // Page 2's key is the page key XORed with the page number, passed to RC4 as 4
        // little-endian bytes. Applying RC4 again undoes the encryption, so page2 becomes the
        // decrypted page.
        const std::uint32_t key = pageKey ^ 2u;
        const std::uint8_t keyBytes[4] = {std::uint8_t(key), std::uint8_t(key >> 8), std::uint8_t(key >> 16),
                                          std::uint8_t(key >> 24)};
        jet::rc4Apply(keyBytes, 4, page2, kPage);
        // A decrypted page equal to the stored one would mean the page had not been encrypted.
        QVERIFY(std::memcmp(page2, data + 2 * kPage, kPage) != 0);
    }
    QCOMPARE(int(page2[0]), 0x02);
    QCOMPARE(int(page2[1]), 0x01);
    QCOMPARE(std::memcmp(page2 + 12, "\x59\x06\0\0", 4), 0);

    const mdbtools::Run exported = mdbtools::run("mdb-export", {file, "t"});
    QVERIFY2(exported.clean(), exported.describe().constData());
    QCOMPARE(exported.out, exportText(columns, rows));
}

void JetWriterTest::refusedInput_data() {
    QTest::addColumn<Tables>("tables");
    QTest::addColumn<Options>("options");
    // The three index columns hold kNone where the refusal concerns no table, row or column.
    QTest::addColumn<QString>("reason"); // a part of WriteError::reason()
    QTest::addColumn<std::size_t>("tableIndex");
    QTest::addColumn<std::size_t>("rowIndex");
    QTest::addColumn<std::size_t>("columnIndex");

    const std::vector<Column> idName = {{"id", ColumnType::Long}, {"name", ColumnType::Text, 3}};
    auto one = [&](Rows rows) { return Tables{makeTable("t", idName, std::move(rows))}; };
    auto single = [](ColumnType type, Row row) {
        return Tables{makeTable("t", {{"c", type, 10}}, {std::move(row)})};
    };
    const Options plain;

    QTest::newRow("LONG above its range") << single(ColumnType::Long, {"2147483648"}) << plain
                                          << "'2147483648' is not a whole number in -2147483648..2147483647"
                                          << std::size_t(0) << std::size_t(0) << std::size_t(0);
    QTest::newRow("INTEGER below its range")
        << single(ColumnType::Integer, {"-32769"}) << plain << "not a whole number in -32768..32767"
        << std::size_t(0) << std::size_t(0) << std::size_t(0);
    QTest::newRow("BYTE below zero") << single(ColumnType::Byte, {"-1"}) << plain
                                     << "not a whole number in 0..255" << std::size_t(0) << std::size_t(0)
                                     << std::size_t(0);
    QTest::newRow("a number with trailing text")
        << one({{"1", "ok"}, {"12a", "no"}}) << plain << "'12a' is not a whole number" << std::size_t(0)
        << std::size_t(1) << std::size_t(0);
    QTest::newRow("text longer than its column")
        << one({{"1", "abcd"}}) << plain << "the text has 4 characters; the column holds 3" << std::size_t(0)
        << std::size_t(0) << std::size_t(1);
    // "žlu" is 3 characters in 4 bytes and is accepted; "žluť" is refused as 4 characters, at row
    // 1.
    QTest::newRow("text counted in characters, not bytes")
        << one({{"1", "žlu"}, {"2", "žluť"}}) << plain << "the text has 4 characters" << std::size_t(0)
        << std::size_t(1) << std::size_t(1);
    QTest::newRow("YESNO cannot be NULL")
        << single(ColumnType::YesNo, {std::nullopt}) << plain << "a YESNO value cannot be NULL"
        << std::size_t(0) << std::size_t(0) << std::size_t(0);
    QTest::newRow("YESNO takes no other word")
        << single(ColumnType::YesNo, {"maybe"}) << plain << "'maybe' is not a yes/no value" << std::size_t(0)
        << std::size_t(0) << std::size_t(0);
    QTest::newRow("text that is not UTF-8") << one({{"1", "a\xff"}}) << plain << "not valid UTF-8"
                                            << std::size_t(0) << std::size_t(0) << std::size_t(1);
    QTest::newRow("a byte order mark before a character no reader could tell apart")
        << one({{"1", "\xEF\xBB\xBF\xC4\x80"}}) << plain << "text starting with U+FEFF cannot hold"
        << std::size_t(0) << std::size_t(0) << std::size_t(1);
    // The row is refused as a whole, so the column index is kNone.
    QTest::newRow("a row with a value missing")
        << one({{"1", "ab"}, {"2"}}) << plain << "the row has 1 value(s); table t has 2 column(s)"
        << std::size_t(0) << std::size_t(1) << kNone;
    std::vector<Column> wideText;
    for (int i = 0; i < 9; ++i)
        wideText.push_back({"c" + std::to_string(i), ColumnType::Text, 255});
    // Nine columns each filled with 255 characters beyond one byte exceed the row limit together.
    QTest::newRow("the row is bigger than a page")
        << Tables{makeTable("t", wideText, {Row(9, repeat("語", 255))})} << plain
        << "a row holds at most 4080" << std::size_t(0) << std::size_t(0) << kNone;
    std::vector<Column> wideWithMemo = wideText;
    wideWithMemo.push_back({"memo", ColumnType::Memo});
    Row wideRowEmptyMemo(9, repeat("語", 255));
    wideRowEmptyMemo.push_back("");
    // An empty memo adds nothing that would let the rest fit, so the row is still refused.
    QTest::newRow("a row too big although its memo is empty")
        << Tables{makeTable("t", wideWithMemo, {wideRowEmptyMemo})} << plain << "a row holds at most 4080"
        << std::size_t(0) << std::size_t(0) << kNone;
    QTest::newRow("TEXT size 0") << Tables{makeTable("t", {{"c", ColumnType::Text, 0}})} << plain
                                 << "a TEXT size is 1..255, not 0" << std::size_t(0) << kNone
                                 << std::size_t(0);
    QTest::newRow("TEXT size 256") << Tables{makeTable(
                                          "t", {{"id", ColumnType::Long}, {"c", ColumnType::Text, 256}})}
                                   << plain << "a TEXT size is 1..255, not 256" << std::size_t(0) << kNone
                                   << std::size_t(1);
    // Column names are compared ignoring case; the second of the pair, index 1, is the one
    // reported.
    QTest::newRow("column names equal but for case")
        << Tables{makeTable("t", {{"Name", ColumnType::Long}, {"NAME", ColumnType::Long}})} << plain
        << "two columns named 'NAME'" << std::size_t(0) << kNone << std::size_t(1);
    QTest::newRow("a column name with a dot")
        << Tables{makeTable("t", {{"a.b", ColumnType::Long}})} << plain
        << "the column name 'a.b' holds one of" << std::size_t(0) << kNone << std::size_t(0);
    QTest::newRow("a table name starting with a space")
        << Tables{makeTable(" t", {{"a", ColumnType::Long}})} << plain << "starts with a space"
        << std::size_t(0) << kNone << kNone;
    QTest::newRow("a table without columns")
        << Tables{makeTable("t", {})} << plain << "has no columns" << std::size_t(0) << kNone << kNone;
    QTest::newRow("an unknown column type")
        << Tables{makeTable("t", {{"c", static_cast<ColumnType>(42)}})} << plain << "unknown column type 42"
        << std::size_t(0) << kNone << kNone;
    // Table names are compared ignoring case too, and the second table (index 1) is refused.
    QTest::newRow("two tables of one name")
        << Tables{makeTable("tFoto", idName), makeTable("TFOTO", idName)} << plain
        << "a table of this name is already in the database" << std::size_t(1) << kNone << kNone;
    // The catalog's own name is taken, whatever its case.
    QTest::newRow("a table named like the catalog")
        << Tables{makeTable("msysobjects", idName)} << plain << "a table of this name is already"
        << std::size_t(0) << kNone << kNone;
    // With one row, deleted index 1 is past the end and is reported as the row index.
    QTest::newRow("a deleted row past the last row")
        << Tables{makeTable("t", idName, {{"1", "a"}}, {1})} << plain
        << "the deleted row index 1 is past the last row" << std::size_t(0) << std::size_t(1) << kNone;
    Table generated = generatedTable("g", 100);
    // Only row 57 of the generated table is bad, so a refusal can come from a generated row,
    // reported as table 1, row 57, column 0.
    generated.generateRow = [](std::size_t i) { return Row{i == 57 ? "x" : "1", "ok"}; };
    QTest::newRow("a bad generated row")
        << Tables{makeTable("t", idName), generated} << plain << "'x' is not a whole" << std::size_t(1)
        << std::size_t(57) << std::size_t(0);
    Options longPassword;
    longPassword.password = "123456789012345678901";
    // The password length is checked apart from any table, so every index is kNone.
    QTest::newRow("a password of 21 characters")
        << one({}) << longPassword << "the password has 21 characters; Jet 4 holds at most 20" << kNone
        << kNone << kNone;
}

void JetWriterTest::refusedInput() {
    QFETCH(Tables, tables);
    QFETCH(Options, options);
    QFETCH(QString, reason);
    QFETCH(std::size_t, tableIndex);
    QFETCH(std::size_t, rowIndex);
    QFETCH(std::size_t, columnIndex);

    QTemporaryDir dir;
    const QString file = dir.filePath("old.mdb");
    // A valid file is written first, so the test can show that a refused write leaves it
    // untouched.
    jetwrite::writeDatabase(file.toStdString(), {makeTable("kept", {{"id", ColumnType::Long}}, {{"1"}})});
    const QByteArray before = readFile(file);

    try {
        jetwrite::writeDatabase(file.toStdString(), tables, options);
        QFAIL("writeDatabase accepted the input");
    } catch (const jetwrite::WriteError& e) {
        QVERIFY2(QString::fromStdString(e.reason()).contains(reason), e.what());
        QCOMPARE(e.tableIndex(), tableIndex);
        QCOMPARE(e.rowIndex(), rowIndex);
        QCOMPARE(e.columnIndex(), columnIndex);
        // When a table is involved, the message must also name it.
        if (tableIndex != kNone)
            QVERIFY2(QString::fromUtf8(e.what()).contains(QString::fromStdString(tables[tableIndex].name)),
                     e.what());
    }
    QCOMPARE(readFile(file), before);
    // A directory of its own for each row means this listing proves the refused write left no
    // other file behind, hidden ones included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.mdb"});
}

void JetWriterTest::unwritableTarget() {
    const std::string target = path("missing-directory/x.mdb").toStdString();
    // The WriteError handler comes first, so a WriteError fails the test even if it is also a
    // runtime_error. Otherwise the message must name the path and give the system's text for a
    // missing directory.
    try {
        jetwrite::writeDatabase(target, {makeTable("t", {{"id", ColumnType::Long}})});
        QFAIL("writeDatabase wrote into a missing directory");
    } catch (const jetwrite::WriteError& e) {
        QFAIL(e.what());
    } catch (const std::runtime_error& e) {
        QVERIFY2(std::string(e.what()).find("missing-directory/x.mdb") != std::string::npos, e.what());
        QVERIFY2(std::string(e.what()).find("No such file or directory") != std::string::npos, e.what());
    }
}

// Creates a core application without a GUI and runs every slot in declaration order.
QTEST_GUILESS_MAIN(JetWriterTest)
#include "jetWriterTest.moc"
