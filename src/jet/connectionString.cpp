#include "jet/connectionString.h"

#include "text/ascii.h"
#include "jet/jetError.h"

#include <map>
#include <string_view>

namespace jet {
namespace {

using text::isBlank;

constexpr std::string_view kDataSourceKey = "data source";
constexpr std::string_view kPasswordKey = "jet oledb:database password";

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Unquoted, a value ends at ';' and loses its surrounding blanks, a leading quote would start a quoted value,
// and a leading '=' would read as the key's "==".
std::string quoteValue(std::string_view value) {
    const bool needsQuotes =
        value.find_first_of(";\"'") != std::string_view::npos ||
        (!value.empty() && (isBlank(value.front()) || isBlank(value.back()) || value.front() == '='));
    if (!needsQuotes)
        return std::string(value);
    if (value.find('"') != std::string_view::npos && value.find('\'') == std::string_view::npos)
        return "'" + std::string(value) + "'";
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    out += '"';
    return out;
}

[[noreturn]] void malformed(const char* reason) {
    throw Error(std::string("The connection string is not valid: ") + reason);
}

// Reads "Key=Value" entries split by ';' from the start. A key spells '=' as "=="; a value may be quoted with
// '"' or '\'', the quote doubled inside.
class PairReader {
public:
    explicit PairReader(std::string_view s) : m_s(s) {}

    // Skips blanks and empty entries; false at the end of the string.
    bool nextEntry() {
        for (;;) {
            skipBlanks();
            if (m_i == m_s.size())
                return false;
            if (m_s[m_i] != ';')
                return true;
            ++m_i;
        }
    }

    // The key in lower case, without its surrounding blanks; reads up to and past its '='.
    std::string key() {
        std::string key;
        for (;;) {
            if (m_i == m_s.size() || m_s[m_i] == ';')
                malformed("an entry has no '='");
            if (m_s[m_i] == '=') {
                if (next() == '=') {
                    key += '=';
                    m_i += 2;
                    continue;
                }
                ++m_i;
                break;
            }
            key += m_s[m_i++];
        }
        const std::string_view trimmed = trim(key);
        if (trimmed.empty())
            malformed("an entry has no name");
        return text::asciiLower(trimmed);
    }

    // The value; reads up to and past the ';' that ends the entry.
    std::string value() {
        skipBlanks();
        std::string value;
        if (m_i < m_s.size() && (m_s[m_i] == '"' || m_s[m_i] == '\'')) {
            value = quoted();
            skipBlanks();
            if (m_i < m_s.size() && m_s[m_i] != ';')
                malformed("text follows a quoted value");
        } else {
            const std::size_t start = m_i;
            while (m_i < m_s.size() && m_s[m_i] != ';')
                ++m_i;
            value = std::string(trim(m_s.substr(start, m_i - start)));
        }
        if (m_i < m_s.size())
            ++m_i; // the ';'
        return value;
    }

private:
    void skipBlanks() {
        while (m_i < m_s.size() && isBlank(m_s[m_i]))
            ++m_i;
    }

    // The character after the current one; NUL at the end.
    char next() const { return m_i + 1 < m_s.size() ? m_s[m_i + 1] : '\0'; }

    std::string quoted() {
        const char quote = m_s[m_i++];
        std::string value;
        for (;;) {
            if (m_i == m_s.size())
                malformed("a quoted value is not closed");
            if (m_s[m_i] == quote) {
                if (next() == quote) {
                    value += quote;
                    m_i += 2;
                    continue;
                }
                ++m_i;
                return value;
            }
            value += m_s[m_i++];
        }
    }

    std::string_view m_s;
    std::size_t m_i = 0;
};

std::map<std::string, std::string> parsePairs(std::string_view s) {
    std::map<std::string, std::string> pairs;
    PairReader reader(s);
    while (reader.nextEntry()) {
        std::string key = reader.key();
        pairs[std::move(key)] = reader.value();
    }
    return pairs;
}

} // namespace

std::string buildConnectionString(const std::string& dataSource, const std::string& password) {
    const std::string_view pattern = kConnectionTemplate;
    const std::string values[2] = {quoteValue(dataSource), quoteValue(password)};
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && next < 2) {
            out += values[next++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

ConnectionParams parseConnectionString(const std::string& connectionString) {
    auto pairs = parsePairs(connectionString);
    ConnectionParams params;
    if (auto it = pairs.find(std::string(kDataSourceKey)); it != pairs.end())
        params.dataSource = std::move(it->second);
    if (params.dataSource.empty())
        throw Error("The connection string names no data source");
    if (auto it = pairs.find(std::string(kPasswordKey)); it != pairs.end())
        params.password = std::move(it->second);
    return params;
}

} // namespace jet
