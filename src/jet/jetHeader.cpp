/*
 * Decodes and encodes page 0 of a Jet file: the signature and version byte are in the clear, the
 * region from 0x18 is masked by RC4 under a fixed four-byte key, and the Jet 4 password is also
 * XORed with bytes of the creation date. decodeHeader works on a private copy and leaves the
 * caller's bytes untouched; encodeJet4Header writes into the caller's page and stores the date
 * before it derives the password mask from it. Both rely on rc4Apply starting from fresh state on
 * each call, so one call both masks and unmasks.
 */
#include "jetHeader.h"

#include "utf16.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace jet {
namespace {

constexpr std::size_t kMaskStart = 0x18;
constexpr std::size_t kMaskLengthJet4 = 128;
constexpr std::size_t kMaskLengthJet3 = 126;
constexpr std::size_t kCodePageOffset = 0x3C;
constexpr std::size_t kPageKeyOffset = 0x3E;
constexpr std::size_t kPasswordOffset = 0x42;
constexpr std::size_t kPasswordBytesJet4 = 40;
constexpr std::size_t kPasswordBytesJet3 = 20;
constexpr std::size_t kDateOffset = 0x72;
constexpr std::uint8_t kHeaderMaskKey[4] = {0xc7, 0xda, 0x39, 0x6b};
constexpr char kJetName[] = "Standard Jet DB";
constexpr char kAceName[] = "Standard ACE DB";

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void applyHeaderMask(std::uint8_t* page0, std::size_t length) {
    rc4Apply(kHeaderMaskKey, sizeof kHeaderMaskKey, page0 + kMaskStart, length);
}

// The second mask over the Jet 4 password: the creation date's whole part, little-endian, repeated.
std::array<std::uint8_t, 4> dateMask(double date) {
    // Only finite values strictly inside the int32 range are cast, truncating toward zero; any
    // other date gives a zero mask. Example: 36526.75 becomes 36526 = 0x8EAE, so the mask is AE 8E
    // 00 00.
    std::int32_t whole = 0;
    if (std::isfinite(date) && date > double(std::numeric_limits<std::int32_t>::min()) &&
        date < double(std::numeric_limits<std::int32_t>::max()))
        whole = static_cast<std::int32_t>(date);
    auto u = static_cast<std::uint32_t>(whole);
    return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}

// The Jet 4 password field: UTF-16LE code units, cut at the first zero one.
std::string passwordText(const std::uint8_t* p, std::size_t units) {
    std::u16string password;
    // Units are built low byte first; the loop ends at the first unit whose two bytes are both
    // zero, or after `units` units, so a full 20-unit password needs no terminator.
    for (std::size_t i = 0; i < units && (p[2 * i] | p[2 * i + 1]) != 0; ++i)
        password += char16_t(p[2 * i] | p[2 * i + 1] << 8);
    return text::utf16ToUtf8(password);
}

} // namespace

void rc4Apply(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* data, std::size_t length) {
    std::uint8_t s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = std::uint8_t(i);
    // The permutation is built anew from the key on every call, which is why applying it twice
    // with the same key restores the data.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % keyLength]) & 0xFF;
        std::swap(s[i], s[j]);
    }
    // The keystream byte at position n depends only on n, so masking 126 bytes yields the same
    // first 126 bytes as masking 128.
    for (std::size_t n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= s[(s[i] + s[j]) & 0xFF];
    }
}

std::optional<HeaderInfo> decodeHeader(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes)
        return std::nullopt;
    if (data[0] != 0 || data[1] != 1 || data[2] != 0 || data[3] != 0)
        return std::nullopt;
    // sizeof counts the terminating NUL, so the 16 bytes from offset 4 must match, ending just
    // before the version byte at 0x14.
    const bool jet = std::memcmp(data + 4, kJetName, sizeof kJetName) == 0;
    const bool ace = std::memcmp(data + 4, kAceName, sizeof kAceName) == 0;
    if (!jet && !ace)
        return std::nullopt;

    HeaderInfo info;
    info.version = data[0x14];
    // Any version byte other than 0 or 1 is taken as ACE.
    info.format = info.version == 0   ? FileFormat::Jet3
                  : info.version == 1 ? FileFormat::Jet4
                                      : FileFormat::Ace;

    std::uint8_t page[kHeaderBytes];
    std::memcpy(page, data, kHeaderBytes);
    applyHeaderMask(page, info.format == FileFormat::Jet3 ? kMaskLengthJet3 : kMaskLengthJet4);

    info.codePage = std::uint16_t(page[kCodePageOffset] | page[kCodePageOffset + 1] << 8);
    info.pageKey = readU32(page + kPageKeyOffset);
    if (info.format == FileFormat::Jet3) {
        // 8-bit text; the digits and letters of real passwords are ASCII, anything above is taken as Latin-1.
        for (std::size_t i = 0; i < kPasswordBytesJet3 && page[kPasswordOffset + i] != 0; ++i)
            text::appendUtf8(page[kPasswordOffset + i], info.password);
    } else if (info.format == FileFormat::Jet4) {
        // The date is read first because the password's second mask comes from it; its eight bytes
        // are copied as they stand into the double.
        std::memcpy(&info.creationDate, page + kDateOffset, sizeof info.creationDate);
        const auto mask = dateMask(info.creationDate);
        std::uint8_t pw[kPasswordBytesJet4];
        for (std::size_t i = 0; i < kPasswordBytesJet4; ++i)
            pw[i] = page[kPasswordOffset + i] ^ mask[i % 4];
        info.password = passwordText(pw, kPasswordBytesJet4 / 2);
    }
    // ACE: the 0x42 field is not a Jet password; such files are refused before it matters.
    return info;
}

void encodeJet4Header(std::uint8_t* page0, std::size_t size, std::uint16_t codePage, std::uint32_t pageKey,
                      const std::string& passwordUtf8, double creationDate) {
    if (size < kHeaderBytes)
        throw std::invalid_argument("page 0 is too small for a Jet 4 header");
    const auto units = text::utf8ToUtf16(passwordUtf8);
    if (!units)
        throw std::invalid_argument("the password is not valid UTF-8");
    const std::u16string& pw = *units;
    if (pw.size() > kPasswordBytesJet4 / 2)
        throw std::invalid_argument("a Jet 4 password holds at most 20 characters");

    page0[0] = 0;
    page0[1] = 1;
    page0[2] = 0;
    page0[3] = 0;
    std::memcpy(page0 + 4, kJetName, sizeof kJetName);
    page0[0x14] = 1;

    // The masked region is written in the clear first, then masked as a whole.
    applyHeaderMask(page0, kMaskLengthJet4);
    // Bytes of the region not written below are XORed by the same keystream twice and come out as
    // they went in; only the written fields end up masked.
    page0[kCodePageOffset] = std::uint8_t(codePage);
    page0[kCodePageOffset + 1] = std::uint8_t(codePage >> 8);
    for (int i = 0; i < 4; ++i)
        page0[kPageKeyOffset + i] = std::uint8_t(pageKey >> (8 * i));
    std::memcpy(page0 + kDateOffset, &creationDate, sizeof creationDate);
    // The mask comes from the date just stored, so decodeHeader, reading that date back, derives
    // the same four bytes.
    const auto mask = dateMask(creationDate);
    for (std::size_t i = 0; i < kPasswordBytesJet4; ++i) {
        std::uint8_t b = 0;
        if (i / 2 < pw.size())
            b = std::uint8_t(i % 2 == 0 ? pw[i / 2] : pw[i / 2] >> 8);
        page0[kPasswordOffset + i] = std::uint8_t(b ^ mask[i % 4]);
    }
    applyHeaderMask(page0, kMaskLengthJet4);
}

} // namespace jet
