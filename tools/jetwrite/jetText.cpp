#include "jetText.h"

#include <stdexcept>

namespace jetwrite {

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t n = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (b < 0x80) {
            n = 1;
            c = b;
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
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += n;
    }
    return out;
}

Bytes encodeText(const std::u16string& text) {
    Bytes out;
    bool compressible = true;
    for (char16_t u : text)
        compressible = compressible && u >= 0x01 && u <= 0xFF;
    if (compressible) {
        if (text.empty())
            return out;
        out.reserve(text.size() + 2);
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (char16_t u : text)
            out.push_back(std::uint8_t(u));
        return out;
    }
    out.reserve(text.size() * 2 + 3);
    if (text.front() == 0xFEFF) {
        // Plain UTF-16 starting FF FE would be read as compressed text. Compressed text may switch to
        // two-byte units with a zero byte, and that switch is only ambiguous for units with a zero low byte.
        for (char16_t u : text) {
            if ((u & 0xFF) == 0)
                throw std::invalid_argument(
                    "text starting with U+FEFF cannot hold a character whose low byte is "
                    "zero");
        }
        out.push_back(0xFF);
        out.push_back(0xFE);
        out.push_back(0x00);
    }
    for (char16_t u : text) {
        out.push_back(std::uint8_t(u));
        out.push_back(std::uint8_t(u >> 8));
    }
    return out;
}

} // namespace jetwrite
