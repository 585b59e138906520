// For the doctest tests: a failed CHECK on a listing or on a file's content shows both sides (the names,
// or the size and first bytes), where doctest alone would show "{?}".
#pragma once

#include <doctest/doctest.h>

#include <optional>
#include <string>
#include <vector>

namespace doctest {
template <> struct StringMaker<std::vector<std::string>> {
    static String convert(const std::vector<std::string>& names) {
        std::string text = "[";
        for (const std::string& name : names)
            text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
        text += "]";
        return String(text.c_str());
    }
};
template <> struct StringMaker<std::optional<std::string>> {
    static String convert(const std::optional<std::string>& content) {
        if (!content)
            return "(unreadable)";
        static const char kHex[] = "0123456789abcdef";
        std::string text = std::to_string(content->size()) + " bytes:";
        for (std::size_t i = 0; i < content->size() && i < 16; ++i) {
            const unsigned char byte = static_cast<unsigned char>((*content)[i]);
            text += ' ';
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
        return String(text.c_str());
    }
};
} // namespace doctest
