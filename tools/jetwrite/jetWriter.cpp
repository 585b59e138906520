/*
 * Writes a whole Jet 4 file in a fixed order. First it checks the options and every table:
 * layouts, unique names and the row indices of the deleted, erased and moved lists. Page 0, page
 * 1, the catalog definition from page 2 and every table's definition pages are allocated next.
 * Then the catalog rows and each table's rows are streamed onto data, moved-row and LVAL pages,
 * recording their page numbers in a WrittenTable. Once all data is down, writeDefinition builds
 * the usage maps and fills the reserved definition pages. Page 1 and the header go last, and
 * commit() makes the file appear.
 */
#include "jetWriter.h"

#include "text/ascii.h"
#include "dataPage.h"
#include "headerPage.h"
#include "jetPage.h"
#include "longValueWriter.h"
#include "pageFile.h"
#include "tableLayout.h"
#include "usageMap.h"
#include "text/utf16.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <tuple>

namespace jetwrite {
namespace {

// Page 2 always holds the definition of the system catalog; readers find every other table through it.
constexpr std::uint32_t kCatalogPage = 2;
// Page 1 holds the global map of free pages; it is written last, once the file's final page count
// is known.
constexpr std::uint32_t kGlobalMapPage = 1;
// Ids and parent ids of the five fixed catalog rows built below: the three containers hang under
// the root, MSysDb under the databases container.
constexpr std::int32_t kRootContainer = 0x0F000000;
constexpr std::int32_t kTablesContainer = 0x0F000001;
constexpr std::int32_t kDatabasesContainer = 0x0F000002;
constexpr std::int32_t kRelationshipsContainer = 0x0F000003;
constexpr std::int32_t kDatabaseObject = 0x10000000;
constexpr std::int32_t kSystemObjectFlags = std::int32_t(0x80000000u);
constexpr int kObjectTable = 1;
constexpr int kObjectDatabase = 2;
constexpr int kObjectContainer = 3;
// Counted in UTF-16 code units, since checkOptions compares it with the size of the converted
// password.
constexpr std::size_t kPasswordCharacters = 20;

// Order matters: the object lambda in writeDatabase fills columns 0 to 5 and 7 by position, so Id,
// ParentId, Name, Type, the two dates and Flags must keep these places; every other column stays
// NULL.
std::vector<ColumnSpec> catalogColumns() {
    return {
        {"Id", JetType::Long, 0},
        {"ParentId", JetType::Long, 0},
        {"Name", JetType::Text, 255},
        {"Type", JetType::Integer, 0},
        {"DateCreate", JetType::DateTime, 0},
        {"DateUpdate", JetType::DateTime, 0},
        {"Owner", JetType::Binary, 0},
        {"Flags", JetType::Long, 0},
        {"Database", JetType::Memo, 0},
        {"Connect", JetType::Memo, 0},
        {"ForeignName", JetType::Text, 255},
        {"RmtInfoShort", JetType::Binary, 0},
        {"RmtInfoLong", JetType::Ole, 0},
        {"Lv", JetType::Ole, 0},
        {"LvProp", JetType::Ole, 0},
        {"LvModule", JetType::Ole, 0},
        {"LvExtra", JetType::Ole, 0},
    };
}

// A value outside the enum falls past the switch to the throw, which writeDatabase turns into a
// WriteError for that table.
JetType jetType(ColumnType type) {
    switch (type) {
    case ColumnType::Text:
        return JetType::Text;
    case ColumnType::Memo:
        return JetType::Memo;
    case ColumnType::Long:
        return JetType::Long;
    case ColumnType::Integer:
        return JetType::Integer;
    case ColumnType::Byte:
        return JetType::Byte;
    case ColumnType::YesNo:
        return JetType::Bool;
    }
    throw std::invalid_argument("unknown column type " + std::to_string(int(type)));
}

// Row kNone leaves the row out, giving "table tFoto"; row 3 gives "table tFoto, row index 3".
std::string where(const std::string& table, std::size_t row) {
    std::string w = "table " + table;
    if (row != WriteError::kNone)
        w += ", row index " + std::to_string(row);
    return w;
}

// With no table named, what() is the bare reason, as for option errors; otherwise it is prefixed
// by where(), e.g. "table tFoto, row index 3: reason".
[[noreturn]] void fail(const std::string& reason, std::size_t tableIndex = WriteError::kNone,
                       const std::string& table = {}, std::size_t row = WriteError::kNone,
                       std::size_t column = WriteError::kNone) {
    throw WriteError(reason, table.empty() ? reason : where(table, row) + ": " + reason, tableIndex, row,
                     column);
}

std::string dateText(double date) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, date);
    return std::string(buf, end);
}

// Filled in two phases: allocateDefinition fills definitionPages before any row is written,
// writeRows the rest; writeDefinition reads all of it.
struct WrittenTable {
    std::vector<std::uint32_t> definitionPages;
    std::vector<std::uint32_t> dataPages;
    std::vector<std::vector<std::uint32_t>> longValuePages; // per long-value column
    // Only None and Moved rows count; Deleted and Erased rows are on the pages but left out.
    std::uint32_t rowCount = 0;                             // rows not deleted
};

using RowSource = std::function<Row(std::size_t)>;

using RowFlags = DataPage::Flags;

// Where moved rows put their data: pages of the table of their own, filled as the rows come.
class MovedRows {
public:
    // Moved rows share the table's owner, and their pages go into out.dataPages, so the table's
    // usage map covers them too.
    MovedRows(std::uint32_t owner, PageFile& file, WrittenTable& out)
        : m_page(owner), m_file(file), m_out(out) {}

    // Stores the row's data and returns the pointer its place holds: the row number, then the page.
    Bytes place(const Bytes& row) {
        // Same rotation as writeRows: when no page is open or the row does not fit, the current
        // page is written first and a fresh one is allocated.
        if (!m_open || !m_page.fits(row.size())) {
            flush();
            m_page.clear();
            m_pageNumber = m_file.allocate();
            m_out.dataPages.push_back(m_pageNumber);
            m_open = true;
        }
        // The copy at the moved place carries the Erased flag. The returned pointer is four bytes:
        // row number, then the page's low three bytes. For example, row 2 on page 0x105 gives 02
        // 05 01 00.
        const unsigned number = m_page.add(row.data(), row.size(), RowFlags::Erased);
        return {std::uint8_t(number), std::uint8_t(m_pageNumber), std::uint8_t(m_pageNumber >> 8),
                std::uint8_t(m_pageNumber >> 16)};
    }

    void flush() {
        if (m_open)
            m_file.write(m_pageNumber, m_page.page());
        m_open = false;
    }

private:
    DataPage m_page;
    PageFile& m_file;
    WrittenTable& m_out;
    std::uint32_t m_pageNumber = 0;
    bool m_open = false;
};

// Streams rows onto data pages, so a generated table never has to be held in memory.
void writeRows(const TableLayout& layout, std::size_t count, const RowSource& rowAt,
               const std::vector<RowFlags>& marks, std::size_t tableIndex, PageFile& file,
               WrittenTable& out) {
    // The first definition page is the table's owner on every data page; it is also the Id of the
    // table's catalog row.
    const std::uint32_t owner = out.definitionPages.front();
    std::vector<std::unique_ptr<LongValueWriter>> longValues;
    // Maps a column index to its LongValueWriter; entries of columns that are not long values stay
    // 0.
    std::vector<std::size_t> writerOf(layout.columns().size(), 0);
    for (std::size_t k = 0; k < layout.longValueColumns().size(); ++k) {
        writerOf[layout.longValueColumns()[k]] = k;
        longValues.push_back(std::make_unique<LongValueWriter>(file));
    }
    // packRow calls this for each value it sends out of the row; it captures longValues by
    // reference, so it must not outlive this call.
    const TableLayout::LongValueStore store = [&](std::size_t column, const Bytes& data) {
        return longValues[writerOf[column]]->store(data);
    };

    DataPage page(owner);
    MovedRows moved(owner, file, out);
    std::uint32_t pageNumber = 0;
    bool open = false;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes row;
        try {
            row = layout.packRow(rowAt(i), store);
        } catch (const LayoutError& e) {
            // The row index and the layout's column index travel with the error, so the caller can
            // point at the offending value.
            fail(e.what(), tableIndex, layout.name(), i, e.column());
        }
        // When the flag list is shorter than count, the row is treated as live.
        const RowFlags flags = i < marks.size() ? marks[i] : RowFlags::None;
        // The row's data goes first to a page of MovedRows, and its own place then holds only the
        // four-byte pointer, marked Moved.
        if (flags == RowFlags::Moved)
            row = moved.place(row);
        // A new data page is opened when none is open or the row does not fit; the full one is
        // written before the allocation.
        if (!open || !page.fits(row.size())) {
            if (open)
                file.write(pageNumber, page.page());
            page.clear();
            pageNumber = file.allocate();
            out.dataPages.push_back(pageNumber);
            open = true;
        }
        page.add(row.data(), row.size(), flags);
        if (flags == RowFlags::None || flags == RowFlags::Moved)
            ++out.rowCount;
    }
    // Order matters: the last data page, the moved-row page and then each LVAL writer are flushed.
    // Writers are finished in column order, so longValuePages[k] belongs to longValueColumns()[k].
    if (open)
        file.write(pageNumber, page.page());
    moved.flush();
    for (auto& writer : longValues) {
        writer->finish();
        out.longValuePages.push_back(writer->pages());
    }
}

// Usage map rows go onto pages of their own, the way Access keeps them.
class MapPages {
public:
    // Map rows of all tables share these pages in the order they are placed; place returns the
    // page-and-row pointer the definition stores.
    explicit MapPages(PageFile& file) : m_file(file) {}

    std::uint32_t place(const Bytes& row) {
        if (!m_open || !m_page.fits(row.size())) {
            flush();
            m_page.clear();
            m_pageNumber = m_file.allocate();
            m_open = true;
        }
        return pageRow(m_pageNumber, m_page.add(row.data(), row.size()));
    }

    void flush() {
        if (m_open)
            m_file.write(m_pageNumber, m_page.page());
        m_open = false;
    }

private:
    PageFile& m_file;
    // Owner 0: these pages belong to no table.
    DataPage m_page{0};
    std::uint32_t m_pageNumber = 0;
    bool m_open = false;
};

// The free map covers only the last page, the one that may still have room; no pages gives an
// empty map.
std::vector<std::uint32_t> lastPage(const std::vector<std::uint32_t>& pages) {
    if (pages.empty())
        return {};
    return {pages.back()};
}

// Places the used and free maps for the table's data, then a pair per long-value column, then
// fills the definition pages allocated earlier. These must be as many as layout.definitionPages
// returns.
void writeDefinition(const TableLayout& layout, const WrittenTable& written, PageFile& file, MapPages& maps) {
    TableLayout::DefinitionFacts facts;
    facts.rowCount = written.rowCount;
    facts.usedMap = maps.place(buildUsageMap(written.dataPages, file));
    facts.freeMap = maps.place(buildUsageMap(lastPage(written.dataPages), file));
    for (std::size_t k = 0; k < layout.longValueColumns().size(); ++k) {
        const std::vector<std::uint32_t> none;
        // A long-value column with no recorded pages gets maps built from an empty page list.
        const auto& pages = k < written.longValuePages.size() ? written.longValuePages[k] : none;
        TableLayout::LongValueMaps m;
        m.usedMap = maps.place(buildUsageMap(pages, file));
        m.freeMap = maps.place(buildUsageMap(lastPage(pages), file));
        facts.longValueMaps.push_back(m);
    }
    const std::vector<Page> pages = layout.definitionPages(facts, written.definitionPages);
    for (std::size_t i = 0; i < pages.size(); ++i)
        file.write(written.definitionPages[i], pages[i]);
}

// Run for every table before any rows, so definitions take low page numbers; the catalog's is
// allocated first and lands on page 2.
void allocateDefinition(const TableLayout& layout, PageFile& file, WrittenTable& out) {
    for (std::size_t i = 0; i < layout.definitionPageCount(); ++i)
        out.definitionPages.push_back(file.allocate());
}

// Runs before the output file is opened, so a bad password or date never creates a temporary file.
void checkOptions(const Options& options) {
    const auto password = text::utf8ToUtf16(options.password);
    if (!password)
        fail("the password is not valid UTF-8");
    if (password->size() > kPasswordCharacters)
        fail("the password has " + std::to_string(password->size()) + " characters; Jet 4 holds at most 20");
    if (!std::isfinite(options.creationDate))
        fail("the creation date is not a number");
}

} // namespace

WriteError::WriteError(const std::string& reason, const std::string& what, std::size_t tableIndex,
                       std::size_t rowIndex, std::size_t columnIndex)
    : std::runtime_error(what), m_reason(reason), m_tableIndex(tableIndex), m_rowIndex(rowIndex),
      m_columnIndex(columnIndex) {}

void writeDatabase(const std::string& path, const std::vector<Table>& tables, const Options& options) {
    checkOptions(options);

    // The catalog is a TableLayout like any other and is written by the same writeRows and
    // writeDefinition.
    const TableLayout catalog("MSysObjects", catalogColumns(), true);
    std::vector<TableLayout> layouts;
    // Names are compared ASCII-lowercased, and the catalog's own name is taken from the start, so
    // a user table can't be named "msysobjects" in any case.
    std::vector<std::string> names = {text::asciiLower(catalog.name())};
    std::vector<std::vector<RowFlags>> marks;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const Table& table = tables[t];
        std::vector<ColumnSpec> specs;
        // Layout and type errors become WriteErrors for table t, keeping the column index when the
        // layout gives one.
        try {
            for (const Column& c : table.columns)
                specs.push_back({c.name, jetType(c.type), c.size});
            layouts.emplace_back(table.name, std::move(specs));
        } catch (const LayoutError& e) {
            fail(e.what(), t, table.name, WriteError::kNone, e.column());
        } catch (const std::invalid_argument& e) {
            fail(e.what(), t, table.name);
        }
        // A dropped table's name is free for a live one, as in Access.
        if (!table.dropped) {
            const std::string key = text::asciiLower(table.name);
            for (const std::string& n : names) {
                if (n == key)
                    fail("a table of this name is already in the database", t, table.name);
            }
            names.push_back(key);
        }

        // A generated table's row count comes from rowCount; otherwise rows.size() is used, and
        // the same count bounds the index lists below.
        const std::size_t count = table.generateRow ? table.rowCount : table.rows.size();
        std::vector<RowFlags> flags(count, RowFlags::None);
        // The lists are applied in this order, so an index in several lists keeps the last flag:
        // deleted and moved gives Moved.
        for (const auto& [indices, flag, kind] :
             {std::tuple{&table.deletedRows, RowFlags::Deleted, "deleted"},
              std::tuple{&table.erasedRows, RowFlags::Erased, "erased"},
              std::tuple{&table.movedRows, RowFlags::Moved, "moved"}}) {
            for (std::size_t index : *indices) {
                // An index at or past count fails, naming the index as the row.
                if (index >= count)
                    fail(std::string("the ") + kind + " row index " + std::to_string(index) +
                             " is past the last row",
                         t, table.name, index);
                flags[index] = flag;
            }
        }
        marks.push_back(std::move(flags));
    }

    PageFile file(path, options.pageKey);
    const std::uint32_t headerPageNumber = file.allocate();
    const std::uint32_t globalMapPage = file.allocate();
    // Relies on allocate() numbering pages 0, 1, 2, … in call order.
    if (headerPageNumber != 0 || globalMapPage != kGlobalMapPage)
        throw std::logic_error("jetwrite: pages 0 and 1 must come first");
    WrittenTable catalogWritten;
    allocateDefinition(catalog, file, catalogWritten);
    if (catalogWritten.definitionPages.front() != kCatalogPage)
        throw std::logic_error("jetwrite: the catalog definition must start on page 2");
    std::vector<WrittenTable> written(tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t)
        allocateDefinition(layouts[t], file, written[t]);

    // The catalog: the containers Access always has, the catalog itself, then one row per user table whose
    // Id is the page of its definition.
    const std::string date = dateText(options.creationDate);
    // Builds a catalog row by column position; columns it does not set stay NULL.
    auto object = [&](std::int32_t id, std::int32_t parent, const std::string& name, int type,
                      std::int32_t flags) {
        Row r(catalog.columns().size());
        r[0] = std::to_string(id);
        r[1] = std::to_string(parent);
        r[2] = name;
        r[3] = std::to_string(type);
        r[4] = date;
        r[5] = date;
        r[7] = std::to_string(flags);
        return r;
    };
    // The catalog's own row has Id 2, the page of its definition, like every user table's row.
    std::vector<Row> objects = {
        object(kTablesContainer, kRootContainer, "Tables", kObjectContainer, kSystemObjectFlags),
        object(kDatabasesContainer, kRootContainer, "Databases", kObjectContainer, kSystemObjectFlags),
        object(kRelationshipsContainer, kRootContainer, "Relationships", kObjectContainer,
               kSystemObjectFlags),
        object(kDatabaseObject, kDatabasesContainer, "MSysDb", kObjectDatabase, kSystemObjectFlags),
        object(std::int32_t(kCatalogPage), kTablesContainer, "MSysObjects", kObjectTable, kSystemObjectFlags),
    };
    // The system rows are live; user rows follow in the order of tables, and a dropped table's row
    // is Erased, so it is not counted.
    std::vector<RowFlags> objectFlags(objects.size(), RowFlags::None);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        objects.push_back(object(std::int32_t(written[t].definitionPages.front()), kTablesContainer,
                                 tables[t].name, kObjectTable, 0));
        objectFlags.push_back(tables[t].dropped ? RowFlags::Erased : RowFlags::None);
    }
    // The catalog's rows are written first, with no table index, since its errors belong to no
    // user table.
    writeRows(
        catalog, objects.size(), [&](std::size_t i) { return objects[i]; }, objectFlags, WriteError::kNone,
        file, catalogWritten);

    for (std::size_t t = 0; t < tables.size(); ++t) {
        const Table& table = tables[t];
        // Generated rows are packed one at a time from the caller's function and never stored in a
        // vector.
        if (table.generateRow)
            writeRows(layouts[t], table.rowCount, table.generateRow, marks[t], t, file, written[t]);
        else
            writeRows(
                layouts[t], table.rows.size(), [&](std::size_t i) { return table.rows[i]; }, marks[t], t,
                file, written[t]);
    }

    // Maps are built only after every data and LVAL page exists, so each map sees its table's full
    // page list; map pages are allocated after all of them.
    MapPages maps(file);
    writeDefinition(catalog, catalogWritten, file, maps);
    for (std::size_t t = 0; t < tables.size(); ++t)
        writeDefinition(layouts[t], written[t], file, maps);
    // Flushed before page 1 is built, so MapPages allocates nothing after the page count is read.
    maps.flush();

    // Page 1 last: its map of free pages depends on how many pages the file has in the end.
    DataPage global(kGlobalMapPage);
    // Uses the final page count.
    const Bytes freePages = buildFreePageMap(file.pageCount());
    const Bytes empty = buildUsageMap({}, file);
    global.add(freePages.data(), freePages.size());
    global.add(empty.data(), empty.size());
    file.write(kGlobalMapPage, global.page());
    // Page 0 is written last; PageFile never encrypts it.
    file.write(headerPageNumber,
               encodeJet4Header(options.codePage, options.pageKey, options.password, options.creationDate));
    // Throws if any allocated page was never written; otherwise the temporary file replaces the
    // one at path.
    file.commit();
}

} // namespace jetwrite
