// Page 0 of a Jet file: recognising the format, the fixed mask over its fields, and reading them (code page,
// page encryption key, database password, creation date). The database layer decodes it; the writer in
// tools/jetwrite encodes a Jet 4 page 0 from the same facts, and both use the RC4 that masks and encrypts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace jet {

// RC4 over data in place (encrypting and decrypting are the same).
void rc4Apply(const std::uint8_t* key, std::size_t keyLength, std::uint8_t* data, std::size_t length);

enum class FileFormat { Jet3, Jet4, Ace };

struct HeaderInfo {
    FileFormat format = FileFormat::Jet4;
    int version = 1; // the byte at 0x14
    std::uint16_t codePage = 0;
    std::uint32_t pageKey = 0; // 0: pages are not encrypted
    std::string password;      // UTF-8, cut at the first NUL; empty: no password
    double creationDate = 0;
};

inline constexpr std::size_t kHeaderBytes = 0x98; // what decodeHeader needs of page 0

// Where page 0 keeps what it holds. The signature (00 01 00 00, then the engine name with its NUL) and the
// version byte are in the clear; the fields from kHeaderMaskStart on are masked.
inline constexpr std::size_t kEngineNameOffset = 4;
inline constexpr char kJetEngineName[] = "Standard Jet DB";
inline constexpr char kAceEngineName[] = "Standard ACE DB";
inline constexpr std::size_t kVersionOffset = 0x14;
inline constexpr std::size_t kHeaderMaskStart = 0x18;
inline constexpr std::size_t kHeaderMaskLengthJet4 = 128;
inline constexpr std::size_t kHeaderMaskLengthJet3 = 126;
inline constexpr std::size_t kCodePageOffset = 0x3C;
inline constexpr std::size_t kPageKeyOffset = 0x3E;
inline constexpr std::size_t kPasswordOffset = 0x42;
inline constexpr std::size_t kPasswordBytesJet4 = 40; // 20 UTF-16LE code units
inline constexpr std::size_t kPasswordBytesJet3 = 20; // 8-bit text
inline constexpr std::size_t kDateOffset = 0x72;

// XORs the fixed key stream over the first `length` bytes of the masked region (kHeaderMaskLengthJet4 or
// ...Jet3); masking and unmasking are the same.
void applyHeaderMask(std::uint8_t* page0, std::size_t length);

// The second mask over the Jet 4 password: the creation date's whole part, little-endian; password byte i
// is XORed with mask[i % 4].
std::array<std::uint8_t, 4> passwordDateMask(double creationDate);

// Reads the header from the first bytes of the file. std::nullopt when the bytes are too few or do not carry
// the Jet signature (00 01 00 00 and "Standard Jet DB" / "Standard ACE DB").
std::optional<HeaderInfo> decodeHeader(const std::uint8_t* data, std::size_t size);

} // namespace jet
