// Conversion between UTF-8 and UTF-16, the form Jet keeps text, passwords and names in. One rule for lone
// surrogates in both directions: they are never text. Reading UTF-16 turns each into U+FFFD, so a stored
// value always comes out, as valid UTF-8; writing refuses UTF-8 that would encode one (and any other
// invalid UTF-8), so nothing unreadable is ever stored.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Writes the UTF-8 form of a code point (at most U+10FFFF, not a surrogate) at p, which has room for 4 bytes;
// returns the end of what it wrote.
inline char* putUtf8(char32_t c, char* p) {
    if (c < 0x80) {
        *p++ = char(c);
    } else if (c < 0x800) {
        *p++ = char(0xC0 | (c >> 6));
        *p++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = char(0xE0 | (c >> 12));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    } else {
        *p++ = char(0xF0 | (c >> 18));
        *p++ = char(0x80 | ((c >> 12) & 0x3F));
        *p++ = char(0x80 | ((c >> 6) & 0x3F));
        *p++ = char(0x80 | (c & 0x3F));
    }
    return p;
}

inline void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += char(c);
        return;
    }
    char buffer[4];
    out.append(buffer, putUtf8(c, buffer));
}

inline bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u < 0xDC00;
}

inline bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u < 0xE000;
}

inline char32_t fromSurrogates(char16_t high, char16_t low) {
    return 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
}

// Turns UTF-16 code units into UTF-8 as they arrive, for text that comes in pieces (Jet's compressed form
// switches between one and two bytes a unit). A surrogate pair becomes its one character, a lone surrogate
// U+FFFD. Call finish() after the last unit. Appends to a string it does not own; single-threaded.
class Utf16Decoder {
public:
    explicit Utf16Decoder(std::string& out) : m_out(out) {}

    void put(char16_t unit) {
        if (isLowSurrogate(unit) && m_high != 0) {
            appendUtf8(fromSurrogates(m_high, unit), m_out);
            m_high = 0;
            return;
        }
        finish();
        if (isHighSurrogate(unit))
            m_high = unit;
        else if (isLowSurrogate(unit))
            appendUtf8(kReplacementCharacter, m_out);
        else
            appendUtf8(unit, m_out);
    }

    // A high surrogate still waiting for its low half becomes U+FFFD.
    void finish() {
        if (m_high != 0)
            appendUtf8(kReplacementCharacter, m_out);
        m_high = 0;
    }

private:
    std::string& m_out;
    char16_t m_high = 0;
};

// UTF-16 to UTF-8 with the decoder's rule.
std::string utf16ToUtf8(std::u16string_view utf16);

// The UTF-16 code units of a UTF-8 string; std::nullopt when the bytes are not valid UTF-8 (a truncated or
// stray sequence, an overlong form, a surrogate code point, a value above U+10FFFF).
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);

// The same into a buffer of its own: out has room for utf8.size() units (never more are written). Returns the
// number of units, or std::nullopt when the bytes are not valid UTF-8.
std::optional<std::size_t> utf8ToUtf16(std::string_view utf8, char16_t* out);

// The code points of a UTF-8 string into a buffer with room for utf8.size() of them, by the same rule.
// Returns their number, or std::nullopt when the bytes are not valid UTF-8.
std::optional<std::size_t> utf8ToCodePoints(std::string_view utf8, char32_t* out);

} // namespace text
