/*
 * Parses the line-based description into a Description. parseDescription reads one keyword per
 * line and dispatches on it, attaching columns and rows to the most recent table. It records the
 * source line of each table, column and row in vectors kept parallel to tables. A generate line
 * replaces explicit rows with a pattern lambda in which {n} becomes the 1-based row number. lineOf
 * later maps a WriteError's table, row and column indices back through those vectors to a line
 * number.
 */
#include "descriptionFile.h"

#include <charconv>
#include <cmath>

namespace jetwrite {
namespace {

constexpr int kDefaultTextSize = 50; // what Access gives a new text field

// Uppercases ASCII letters only; any other byte passes through unchanged, so type names match
// case-insensitively only in ASCII.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return s;
}

// Strips only spaces and tabs, at both ends; a string of nothing but those gives an empty string.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Keeps empty fields: "a\t\tb" gives three fields with an empty middle one, and "" gives a single
// empty field.
std::vector<std::string> split(const std::string& s, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = s.find(separator, start);
        out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        start = end + 1;
    }
}

// Unlike split, a run of spaces and tabs counts as one separator, and no empty words are produced.
std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Succeeds only when the whole text is consumed without overflow, so "12x", " 12" and "" all fail;
// for an unsigned T, from_chars does not accept a leading minus.
template <typename T> bool parseNumber(const std::string& text, T& out, int base = 10) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
    return !text.empty() && ec == std::errc() && ptr == end;
}

// Uses the same whole-text rule for a double and also rejects inf and nan, which from_chars would
// otherwise accept.
bool parseDays(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(out);
}

bool parseColumnType(const std::string& word, ColumnType& type) {
    const std::string w = upper(word);
    static const std::pair<const char*, ColumnType> kTypes[] = {
        {"TEXT", ColumnType::Text},       {"MEMO", ColumnType::Memo}, {"LONG", ColumnType::Long},
        {"INTEGER", ColumnType::Integer}, {"BYTE", ColumnType::Byte}, {"YESNO", ColumnType::YesNo},
    };
    for (const auto& [name, t] : kTypes) {
        if (w == name) {
            type = t;
            return true;
        }
    }
    return false;
}

// "NAME TYPE" or "NAME TEXT SIZE"; the name is everything before the type, so it may hold spaces.
Column parseColumn(const std::string& rest, std::size_t line) {
    const std::vector<std::string> w = words(rest);
    Column column;
    std::size_t typeWord = 0;
    // The TEXT SIZE form is tried first. For "Full Name TEXT 80" the size is 80 and the type word
    // is index 2. If the word after TEXT is not a number, the line is rejected rather than read as
    // NAME TYPE.
    if (w.size() >= 3 && upper(w[w.size() - 2]) == "TEXT" && parseColumnType(w[w.size() - 2], column.type)) {
        if (!parseNumber(w.back(), column.size))
            throw DescriptionError(line, "the TEXT size '" + w.back() + "' is not a number");
        typeWord = w.size() - 2;
    } else if (w.size() >= 2 && parseColumnType(w.back(), column.type)) {
        column.size = kDefaultTextSize;
        typeWord = w.size() - 1;
    } else {
        throw DescriptionError(line, "expected 'column NAME TYPE' with TYPE one of TEXT [SIZE], MEMO, LONG, "
                                     "INTEGER, BYTE, YESNO");
    }
    // The name is the text up to the type word, as written (inner spaces kept).
    std::size_t pos = 0;
    // Finds each word before the type in order, leaving pos just after the last name word. For "My
    // Field TEXT" the name stays "My  Field" with both spaces.
    for (std::size_t i = 0; i < typeWord; ++i)
        pos = rest.find(w[i], pos) + w[i].size();
    column.name = trim(rest.substr(0, pos));
    return column;
}

// Each tab-separated field is unescaped, and its errors are rethrown with the line number. The
// number of values must equal the column count exactly.
Row parseValues(const std::string& rest, std::size_t columns, std::size_t line) {
    Row row;
    for (const std::string& field : split(rest, '\t')) {
        try {
            row.push_back(unescapeValue(field));
        } catch (const std::invalid_argument& e) {
            throw DescriptionError(line, e.what());
        }
    }
    if (row.size() != columns)
        throw DescriptionError(line, "the row has " + std::to_string(row.size()) +
                                         " value(s), separated by tabs; the table has " +
                                         std::to_string(columns) + " column(s)");
    return row;
}

// The search resumes after the inserted text, so the replacement is never rescanned; "a{n}{n}"
// with "12" becomes "a1212".
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

} // namespace

// Only a field that is exactly "\N" is NULL. An empty field is an empty string, and \N inside a
// longer field is an unknown escape.
std::optional<std::string> unescapeValue(const std::string& field) {
    if (field == "\\N")
        return std::nullopt;
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        // A trailing backslash has no character to escape.
        if (i + 1 == field.size())
            throw std::invalid_argument("a value ends in a lone backslash (write \\\\ for one)");
        switch (field[++i]) {
        case 't':
            out += '\t';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            throw std::invalid_argument(std::string("unknown escape \\") + field[i] +
                                        " (known: \\t \\n \\r \\\\, and \\N alone for NULL)");
        }
    }
    return out;
}

std::size_t Description::lineOf(const WriteError& error) const {
    const std::size_t t = error.tableIndex();
    // An error without a table, or with a table index beyond the parsed tables, has no line and
    // gives 0.
    if (t == WriteError::kNone || t >= tables.size())
        return 0;
    const std::vector<std::size_t>& rows = rowLines[t];
    const std::size_t r = error.rowIndex();
    // A generated table's row lines hold only the generate line, so every row error points there,
    // whatever its index.
    if (r != WriteError::kNone && tables[t].generateRow && !rows.empty())
        return rows.front();
    if (r != WriteError::kNone && r < rows.size())
        return rows[r];
    const std::size_t c = error.columnIndex();
    // A column line is used only when the error names no row; a row index beyond the recorded rows
    // falls through to the table's line.
    if (r == WriteError::kNone && c < columnLines[t].size())
        return columnLines[t][c];
    return tableLines[t];
}

Description parseDescription(std::istream& in) {
    Description d;
    bool havePassword = false;
    bool haveKey = false;
    std::string text;
    // Lines are numbered from 1, and blank and comment lines count too.
    for (std::size_t line = 1; std::getline(in, text); ++line) {
        // Drops the CR of CRLF files so that neither the keyword nor the last value carries it.
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        // A comment needs '#' in the first column; a line of only spaces and tabs is blank.
        if (trim(text).empty() || text.front() == '#')
            continue;
        if (text.front() == ' ' || text.front() == '\t')
            throw DescriptionError(line, "a line starts with a space or tab; keywords start the line");
        // Either a space or a tab ends the keyword, so "row\ta\tb" yields the values "a" and "b".
        const std::size_t cut = text.find_first_of(" \t");
        const std::string keyword = text.substr(0, cut);
        // One separator after the keyword; the rest is taken as written (row values may start with a space).
        const std::string rest = cut == std::string::npos ? std::string() : text.substr(cut + 1);

        if (keyword == "password") {
            if (havePassword)
                throw DescriptionError(line, "a second password line");
            if (rest.empty())
                throw DescriptionError(line, "expected 'password TEXT'");
            // The password is stored as written, so surrounding spaces become part of it.
            d.options.password = rest;
            havePassword = true;
        } else if (keyword == "encrypt") {
            const std::string v = trim(rest);
            std::uint32_t key = 0;
            // "0x" alone is too short to count as hex and then fails as a decimal number. Zero is
            // rejected in either base.
            const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
            if (haveKey)
                throw DescriptionError(line, "a second encrypt line");
            if (!(hex ? parseNumber(v.substr(2), key, 16) : parseNumber(v, key)) || key == 0)
                throw DescriptionError(line,
                                       "expected 'encrypt KEY' with KEY a non-zero 32-bit number (decimal "
                                       "or 0x hex)");
            d.options.pageKey = key;
            haveKey = true;
        } else if (keyword == "codepage") {
            // Unlike password and encrypt, codepage and created may appear more than once, and the
            // last line wins. A number that does not fit the field's type fails here.
            if (!parseNumber(trim(rest), d.options.codePage))
                throw DescriptionError(line, "expected 'codepage NUMBER' (0..65535)");
        } else if (keyword == "created") {
            double days = 0;
            if (!parseDays(trim(rest), days))
                throw DescriptionError(line, "expected 'created DAYS' (days since 1899-12-30, e.g. 45000.5)");
            d.options.creationDate = days;
        } else if (keyword == "table") {
            Table t;
            // Each table line pushes an entry onto tables and onto each of the three line vectors,
            // keeping all four the same length for lineOf. Duplicate table names are not checked.
            t.name = trim(rest);
            if (t.name.empty())
                throw DescriptionError(line, "expected 'table NAME'");
            d.tables.push_back(std::move(t));
            d.tableLines.push_back(line);
            d.columnLines.emplace_back();
            d.rowLines.emplace_back();
        } else if (keyword == "dropped") {
            if (d.tables.empty())
                throw DescriptionError(line, "'dropped' before any 'table' line");
            if (!trim(rest).empty())
                throw DescriptionError(line, "'dropped' takes no arguments");
            // Marks only the most recent table; repeating the line changes nothing.
            d.tables.back().dropped = true;
        } else if (keyword == "column" || keyword == "row" || keyword == "deleted" || keyword == "erased" ||
                   keyword == "moved" || keyword == "generate") {
            if (d.tables.empty())
                throw DescriptionError(line, "'" + keyword + "' before any 'table' line");
            Table& t = d.tables.back();
            std::vector<std::size_t>& lines = d.rowLines.back();
            if (keyword == "column") {
                // Columns close once the table has a row or a generate line, because each row's
                // value count was checked against the columns at that moment.
                if (!lines.empty())
                    throw DescriptionError(line, "a column after the table's first row");
                t.columns.push_back(parseColumn(rest, line));
                d.columnLines.back().push_back(line);
                continue;
            }
            if (t.columns.empty())
                throw DescriptionError(line, "a row before the table's columns");
            // Checked before the generate branch, so a second generate line also gets this
            // message.
            if (t.generateRow)
                throw DescriptionError(line, "a table with a generate line takes no other rows");
            if (keyword == "generate") {
                if (!lines.empty())
                    throw DescriptionError(line, "a table with rows takes no generate line");
                const std::size_t tab = rest.find('\t');
                std::size_t count = 0;
                if (tab == std::string::npos || !parseNumber(trim(rest.substr(0, tab)), count))
                    throw DescriptionError(line,
                                           "expected 'generate COUNT<TAB>VALUES' ({n} in a value is the "
                                           "row number, 1..COUNT)");
                // The pattern is parsed once, and its values are checked against the column count
                // like any row.
                const Row pattern = parseValues(rest.substr(tab + 1), t.columns.size(), line);
                t.rowCount = count;
                // The lambda copies the pattern for each call. It receives a 0-based index and
                // writes i+1, so row 0 gets "1"; NULL values stay NULL.
                t.generateRow = [pattern](std::size_t i) {
                    Row r = pattern;
                    const std::string n = std::to_string(i + 1);
                    for (auto& v : r) {
                        if (v)
                            v = replaceAll(*v, "{n}", n);
                    }
                    return r;
                };
                lines.push_back(line);
                continue;
            }
            // Each marker list records the index the row is about to take, so a deleted line after
            // two rows records 2.
            if (keyword == "deleted")
                t.deletedRows.push_back(t.rows.size());
            else if (keyword == "erased")
                t.erasedRows.push_back(t.rows.size());
            else if (keyword == "moved")
                t.movedRows.push_back(t.rows.size());
            t.rows.push_back(parseValues(rest, t.columns.size(), line));
            lines.push_back(line);
        } else {
            throw DescriptionError(line,
                                   "unknown keyword '" + keyword +
                                       "' (known: password, encrypt, codepage, created, table, dropped, "
                                       "column, row, deleted, erased, moved, generate; # starts a comment)");
        }
    }
    // The end of the stream or a failed getline ends the loop normally; only bad() means a read
    // error, which has no line to report, so it uses 0.
    if (in.bad())
        throw DescriptionError(0, "the description could not be read");
    // Checked only at the end, because a table's columns may come on any later line before its
    // first row.
    for (std::size_t t = 0; t < d.tables.size(); ++t) {
        if (d.tables[t].columns.empty())
            throw DescriptionError(d.tableLines[t], "table " + d.tables[t].name + " has no columns");
    }
    return d;
}

} // namespace jetwrite
