#include "jetText.h"

#include <stdexcept>

namespace jetwrite {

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
