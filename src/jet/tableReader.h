// Reads the rows of one table and hands out the current row's values as text, for the system catalog and for
// queries. libmdb reads the table's definition and splits a row into its values; the reader walks the pages
// and rows itself, because libmdb 1.0 takes a deleted row for a live one and skips a row that moved to
// another page when it grew. Before a table reaches libmdb the reader checks what libmdb would trip over: a
// definition or page map outside the file, a missing page map, a long value outside the file. Private to
// src/jet. Not copyable: it owns the libmdb table. Single-threaded.
#pragma once

#include "jetError.h"
#include "mdbHandle.h"
#include "outputCapture.h"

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

class TableReader {
public:
    // Reads the definition on definitionPage. Throws jet::Error "Table '<name>' is damaged: <reason>", as
    // PastEndOfFile when the definition or a page map lies past the end of the file.
    TableReader(MdbHandle* mdb, std::uint32_t pageCount, const std::string& name,
                std::uint32_t definitionPage);
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    const std::string& name() const { return m_name; }
    const std::vector<std::string>& columnNames() const { return m_columnNames; }
    // The row count the definition records (deleted rows not counted).
    std::uint32_t recordedRows() const;
    std::size_t rowsRead() const { return m_rowsRead; }

    // Moves to the next row that is not deleted, in the order of the table's pages and of the rows on each,
    // following a row that was moved to another page; false at the end. Throws jet::Error when the row shares
    // bytes with another row of its page, its values share bytes with each other, or a moved row cannot be
    // found where its page says.
    bool next();

    // The current row's value: NULL as nothing, text as UTF-8, numbers in C notation, yes/no as -1/0, memo
    // text whole, OLE and binary data as their bytes. Throws jet::Error when a long value cannot be found.
    void appendText(std::size_t column, std::string& out);

    // Whether the column holds numbers (integers, yes/no, currency, reals, dates, decimals).
    bool isNumeric(std::size_t column) const;
    // Whether the current row's value equals the number; NULL equals nothing.
    bool equals(std::size_t column, std::int64_t value) const;
    // The value of an integer column; std::nullopt for NULL or a column of another type.
    std::optional<std::int64_t> integer(std::size_t column) const;

    // Whether the table's page map names a page at or past pageCount (a truncated file).
    bool pageMapReachesPast(std::uint32_t pageCount);

    // The error for this table; the detail comes first, then what libmdb said, if it said anything.
    Error damaged(const std::string& reason);
    PastEndOfFile pastEnd(const std::string& reason);

private:
    struct Field {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
    };
    // The next page the table's page map names, past `page`; 0 at the end, or when the map cannot be read
    // (then `unreadable` is set).
    std::uint32_t mapPageAfter(std::uint32_t page, bool& unreadable);
    bool nextDataPage();
    // Reads `page` into libmdb's page buffer unless it is there already; false when it cannot be read.
    bool loadPage(std::uint32_t page);
    bool isOwnDataPage() const;
    unsigned rowsOnPage() const;
    // Where a moved row's data lies: follows the pointer at [start, start + length) of the current page to
    // the row it names, and leaves that row's page in the buffer.
    void followMovedRow(int& start, std::size_t& length);
    bool crackRow(int start, std::size_t length);
    void checkRowSpace(std::size_t start, std::size_t length, bool onWalkedPage);
    MdbColumn* column(std::size_t index) const;
    std::optional<Field> field(std::size_t index) const;
    bool boolValue(std::size_t index) const;
    int decimalScale(std::size_t index) const;
    void appendLongValue(const Field& header, std::string& out);
    Field longValueRow(std::uint32_t pageRow);
    void appendText8(const unsigned char* data, std::size_t size, std::string& out);

    OutputCapture m_capture; // first: every libmdb call the reader makes is captured
    MdbHandle* m_mdb;
    std::uint32_t m_pageCount;
    std::string m_name;
    MdbCatalogEntry m_entry{};
    MdbTablePtr m_table;
    std::vector<std::string> m_columnNames;
    std::size_t m_rowsRead = 0;
    std::uint64_t m_longValueBytes = 0; // long-value rows read so far
    std::uint32_t m_dataPage = 0;       // the data page being walked; 0 before the first
    unsigned m_rowsOnDataPage = 0;      // its row count
    unsigned m_nextRow = 0;             // the next of its rows to look at
    std::uint32_t m_loadedPage = 0;     // the page in libmdb's page buffer; 0 when unknown
    bool m_ended = false;
    std::uint32_t m_mapBitsPage = 0;      // a page map kept on pages of its own: the page whose bits
    std::vector<unsigned char> m_mapBits; // are these
    std::vector<MdbField> m_fields;
    std::vector<std::pair<std::size_t, std::size_t>> m_rowsOnPage; // [start, end) of the walked page's rows
    std::vector<char> m_convertBuffer;
};

} // namespace jet
