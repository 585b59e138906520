/*
 * Compares table and column names without regard to letter case. Pure ASCII names are lowered byte
 * by byte, and any other name goes through Qt's Unicode case folding. sameName compares ASCII
 * pairs in place, without building strings, and otherwise compares the two folded forms.
 */
#include "nameMatch.h"

#include <QString>

namespace jet {
namespace {

bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

std::string foldName(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            c = asciiLower(c);
        return out;
    }
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toCaseFolded().toStdString();
}

bool sameName(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        // With only ASCII letters lowered, names of different byte lengths can never match.
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i]))
                return false;
        return true;
    }
    return foldName(a) == foldName(b);
}

} // namespace jet
