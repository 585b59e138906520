// ASCII character classes the parsers and name checks share. They look at bytes only, so UTF-8 text passes
// through them with its non-ASCII characters untouched, whatever the process locale.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Space, tab, line feed, carriage return, form feed and vertical tab.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether every byte is below 0x80.
bool isAscii(std::string_view s);

// The text with A-Z turned into a-z; every other byte as it was.
std::string asciiLower(std::string_view s);

} // namespace text
