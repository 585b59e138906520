#include "text/utf16.h"

namespace text {

// Written in place rather than through Utf16Decoder: names are folded by the million, and appending byte by
// byte costs a third of the conversion.
std::string utf16ToUtf8(std::u16string_view utf16) {
    // A unit gives at most 3 bytes; a pair, 4 for its two.
    std::string out(3 * utf16.size(), '\0');
    char* p = out.data();
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1]))
            p = putUtf8(fromSurrogates(unit, utf16[++i]), p);
        else if (isHighSurrogate(unit) || isLowSurrogate(unit))
            p = putUtf8(kReplacementCharacter, p);
        else
            p = putUtf8(unit, p);
    }
    out.resize(std::size_t(p - out.data()));
    return out;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
    std::u16string out(utf8.size(), u'\0');
    const auto units = utf8ToUtf16(utf8, out.data());
    if (!units)
        return std::nullopt;
    out.resize(*units);
    return out;
}

namespace {

// The code point of the UTF-8 sequence at utf8[i], moving i past it; std::nullopt when the bytes there are
// not valid UTF-8.
inline std::optional<char32_t> nextCodePoint(std::string_view utf8, std::size_t& i) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t n = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
        ++i;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + n > utf8.size())
        return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(utf8[i + k]);
        if ((cont & 0xC0) != 0x80)
            return std::nullopt;
        c = c << 6 | (cont & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))
        return std::nullopt;
    i += n;
    return c;
}

} // namespace

// Every sequence of n bytes gives at most n units, so out never needs more room than the input has bytes.
std::optional<std::size_t> utf8ToUtf16(std::string_view utf8, char16_t* out) {
    char16_t* const begin = out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = nextCodePoint(utf8, i);
        if (!c)
            return std::nullopt;
        if (*c >= 0x10000) {
            *c -= 0x10000;
            *out++ = char16_t(0xD800 + (*c >> 10));
            *out++ = char16_t(0xDC00 + (*c & 0x3FF));
        } else {
            *out++ = char16_t(*c);
        }
    }
    return std::size_t(out - begin);
}

std::optional<std::size_t> utf8ToCodePoints(std::string_view utf8, char32_t* out) {
    char32_t* const begin = out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = nextCodePoint(utf8, i);
        if (!c)
            return std::nullopt;
        *out++ = *c;
    }
    return std::size_t(out - begin);
}

} // namespace text
