#include "text/ascii.h"

namespace text {

bool isAscii(std::string_view s) {
    // No early exit: names are short, and a loop without one is vectorised.
    unsigned char bits = 0;
    for (char c : s)
        bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

} // namespace text
