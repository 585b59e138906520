#include "connectionString.h"

#include "ascii.h"
#include "jetError.h"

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

// Key=Value pairs split by ';'. A key spells '=' as "=="; a value may be quoted with '"' or '\'', the quote
// doubled inside.
std::map<std::string, std::string> parsePairs(std::string_view s) {
    std::map<std::string, std::string> pairs;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        while (i < n && isBlank(s[i]))
            ++i;
        if (i == n)
            break;
        if (s[i] == ';') {
            ++i;
            continue;
        }
        std::string key;
        for (;;) {
            if (i == n || s[i] == ';')
                malformed("an entry has no '='");
            if (s[i] == '=') {
                if (i + 1 < n && s[i + 1] == '=') {
                    key += '=';
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            key += s[i++];
        }
        const std::string_view trimmedKey = trim(key);
        if (trimmedKey.empty())
            malformed("an entry has no name");

        while (i < n && isBlank(s[i]))
            ++i;
        std::string value;
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
            const char quote = s[i++];
            for (;;) {
                if (i == n)
                    malformed("a quoted value is not closed");
                if (s[i] == quote) {
                    if (i + 1 < n && s[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            while (i < n && isBlank(s[i]))
                ++i;
            if (i < n && s[i] != ';')
                malformed("text follows a quoted value");
        } else {
            const std::size_t start = i;
            while (i < n && s[i] != ';')
                ++i;
            value = std::string(trim(s.substr(start, i - start)));
        }
        if (i < n)
            ++i; // the ';'
        pairs[text::asciiLower(trimmedKey)] = std::move(value);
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
