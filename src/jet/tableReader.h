// Reads the rows of one table and hands out the current row's values as text, for the system catalog and for
// queries. It reads the table's definition (columns with their types, numbers, places and sizes; the row
// count; the page map), walks the data pages the map names and the rows on each, skipping deleted rows and
// following a row that moved to another page when it grew, splits each row into its values (rowLayout.h)
// and reads memo and OLE values from their long-value pages. Damage that would make it loop, read past a page
// or repeat bytes ends in an error naming the table. Private to src/jet. Not copyable. Single-threaded.
#pragma once

#include "jet/jetError.h"
#include "jet/pageFile.h"
#include "jet/rowLayout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jet {

// The damage a file cut short leaves: a page the table needs lies past the end of the file.
class PastEndOfFile : public Error {
public:
    using Error::Error;
};

// The column types a table definition names.
enum ColumnType : std::uint8_t {
    kBoolean = 0x01,
    kByte = 0x02,
    kInteger = 0x03,
    kLong = 0x04,
    kMoney = 0x05,
    kFloat = 0x06,
    kDouble = 0x07,
    kDateTime = 0x08,
    kBinary = 0x09,
    kText = 0x0A,
    kOle = 0x0B,
    kMemo = 0x0C,
    kGuid = 0x0F,
    kDecimal = 0x10,
    kComplex = 0x12,
};

class TableReader {
public:
    // Reads the definition on definitionPage. Throws jet::Error "Table '<name>' is damaged: <reason>", as
    // PastEndOfFile when the definition or a page map lies past the end of the file.
    TableReader(const PageFile& file, const std::string& name, std::uint32_t definitionPage);
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    const std::string& name() const { return m_name; }
    const std::vector<std::string>& columnNames() const { return m_columnNames; }
    // The type byte of a column, in the order of columnNames().
    std::uint8_t columnType(std::size_t column) const { return m_columns[column].type; }
    // The row count the definition records (deleted rows not counted).
    std::uint32_t recordedRows() const { return m_recordedRows; }
    std::size_t rowsRead() const { return m_rowsRead; }

    // Moves to the next row that is not deleted, in the order of the table's pages and of the rows on each,
    // following a row that was moved to another page; false at the end. Throws jet::Error when the row shares
    // bytes with another row of its page, its values share bytes with each other, or a moved row cannot be
    // found where its page says.
    bool next();
    // Whether the current row was reached through the pointer left where it first stood.
    bool rowMoved() const { return m_rowMoved; }

    // The current row's value: NULL as nothing, text as UTF-8, numbers in C notation, yes/no as -1/0, memo
    // text whole, OLE and binary data as their bytes. Throws jet::Error when a long value cannot be found.
    void appendText(std::size_t column, std::string& out);
    // Whether the current row's value is NULL (a yes/no value never is).
    bool isNull(std::size_t column) const;

    // Whether the column holds numbers (integers, yes/no, currency, reals, dates, decimals).
    bool isNumeric(std::size_t column) const;
    // Whether the current row's value equals the number; NULL equals nothing.
    bool equals(std::size_t column, std::int64_t value) const;
    // The value of an integer column; std::nullopt for NULL or a column of another type.
    std::optional<std::int64_t> integer(std::size_t column) const;

    // Whether the table's page map names a page at or past pageCount (a truncated file).
    bool pageMapReachesPast(std::uint32_t pageCount);

    Error damaged(const std::string& reason) const;
    PastEndOfFile pastEnd(const std::string& reason) const;

private:
    struct Column {
        std::string name;
        std::uint8_t type = 0;
        ColumnPlace place;
        int scale = 0; // decimal places of a decimal column
    };
    struct Bytes {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
    };

    std::vector<unsigned char> readDefinition(std::uint32_t definitionPage);
    void readColumns(const std::vector<unsigned char>& definition);
    void readUsageMap(std::uint32_t pointer);
    // The next page the table's page map names, past `page`; 0 at the end, or when the map cannot be read
    // (then `unreadable` is set).
    std::uint32_t mapPageAfter(std::uint32_t page, bool& unreadable);
    bool nextDataPage();
    // Reads `page` into m_page unless it is there already; false when it cannot be read.
    bool loadPage(std::uint32_t page);
    bool isOwnDataPage() const;
    unsigned rowsOnPage(const unsigned char* page) const;
    // The place [start, start + length) of a row of the page, with the flags of its entry; false when the
    // entry names no place inside the page.
    bool rowPlace(const unsigned char* page, unsigned row, std::size_t& start, std::size_t& length,
                  unsigned& flags) const;
    // Where a moved row's data lies: follows the pointer at [start, start + length) of the current page to
    // the row it names, and leaves that row's page in m_page.
    void followMovedRow(std::size_t& start, std::size_t& length);
    void checkRowSpace(std::size_t start, std::size_t length, bool onWalkedPage);
    std::optional<Bytes> value(std::size_t index) const;
    void appendLongValue(const Bytes& header, std::string& out);
    Bytes longValueRow(std::uint32_t pageRow);
    void appendStoredText(const unsigned char* data, std::size_t size, std::string& out) const;

    const PageFile& m_file;
    std::uint32_t m_pageCount;
    std::size_t m_pageSize;
    std::size_t m_rowCountOffset; // where a data page keeps its row count; the row offsets follow
    std::string m_name;
    std::uint32_t m_definitionPage;
    std::vector<Column> m_columns;
    std::vector<std::string> m_columnNames;
    std::uint32_t m_recordedRows = 0;
    std::vector<unsigned char> m_usageMap;
    std::size_t m_rowsRead = 0;
    std::uint64_t m_longValueBytes = 0; // long-value rows read so far
    std::uint32_t m_dataPage = 0;       // the data page being walked; 0 before the first
    unsigned m_rowsOnDataPage = 0;      // its row count
    unsigned m_nextRow = 0;             // the next of its rows to look at
    std::uint32_t m_loadedPage = 0;     // the page in m_page; 0 when none
    bool m_ended = false;
    bool m_rowMoved = false;
    std::vector<unsigned char> m_page;     // the data page of the current row
    std::vector<unsigned char> m_longPage; // a long-value page, or a page of the definition or map
    std::uint32_t m_mapBitsPage = 0;       // a page map kept on pages of its own: the page whose bits
    std::vector<unsigned char> m_mapBits;  // are these
    std::optional<RowLayout> m_layout;
    std::size_t m_rowStart = 0;                                    // where the current row lies in m_page
    std::vector<ValuePlace> m_values;                              // its values, from m_rowStart
    std::vector<std::pair<std::size_t, std::size_t>> m_rowsOnPage; // [start, end) of the walked page's rows
};

} // namespace jet
