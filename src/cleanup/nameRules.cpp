#include "cleanup/nameRules.h"

#include "fsops/entry.h"
#include "fsops/fileOps.h"
#include "fsops/fileSystemProbe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cleanup {

static_assert(std::string_view(fsops::kTempPrefix).starts_with(kOwnPrefix));
static_assert(std::string_view(fsops::kProbePrefix).starts_with(kOwnPrefix));
static_assert(std::string_view(kSwapEmptyingMarker).starts_with(kOwnPrefix));
static_assert(std::string_view(kSwapFillingMarker).starts_with(kOwnPrefix));

bool isPlainFileName(std::string_view name) {
    if (name == "." || name == "..")
        return false;
    // A byte at a time, without a search of the three for each: every record's name is checked.
    for (const char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

bool fitsFileSystem(std::string_view name) {
    // The limit of one name is none here: NTFS and exFAT hold 255 UTF-16 characters, up to 765 bytes of
    // UTF-8, and FUSE passes names of up to 1024 bytes.
    return name.size() <= fsops::kPathLimit;
}

bool windowsCanHold(std::string_view name) {
    return std::none_of(name.begin(), name.end(), [](char c) {
        return (unsigned char)c < 0x20 || std::string_view("\"*:<>?|").find(c) != std::string_view::npos;
    });
}

bool systemCanOpen(std::string_view name) {
#ifdef _WIN32
    return windowsCanHold(name);
#else
    (void)name;
    return true;
#endif
}

bool worthAskingFor(std::string_view name, std::size_t longestListed, bool windowsVolume) {
    if (!fitsFileSystem(name) || (name.size() > fsops::kNameLimit && longestListed <= fsops::kNameLimit))
        return false;
    return !windowsVolume || windowsCanHold(name);
}

bool hasControlCharacters(std::string_view text) {
    // Eight bytes at a step: every log line is checked.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t del = word ^ (0x7f * kOnes);
        if ((((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del)) & kHigh)
            return true;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f)
            return true;
    return false;
}

std::string printable(std::string_view text) {
    if (!hasControlCharacters(text))
        return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace cleanup
