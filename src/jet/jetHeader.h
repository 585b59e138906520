// Page 0 of a Jet file: recognising the format and reading (or, for our writer, writing) the masked header
// fields: code page, page encryption key, database password and creation date.
#pragma once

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
    int version = 1;             // the byte at 0x14
    std::uint16_t codePage = 0;
    std::uint32_t pageKey = 0;   // 0: pages are not encrypted
    std::string password;        // UTF-8, cut at the first NUL; empty: no password
    double creationDate = 0;
};

inline constexpr std::size_t kHeaderBytes = 0x98; // what decodeHeader needs of page 0

// Reads the header from the first bytes of the file. std::nullopt when the bytes are too few or do not carry
// the Jet signature (00 01 00 00 and "Standard Jet DB" / "Standard ACE DB").
std::optional<HeaderInfo> decodeHeader(const std::uint8_t* data, std::size_t size);

// Writes the signature, version 1 and the masked fields of a Jet 4 page 0 (size >= kHeaderBytes). Throws
// std::invalid_argument when the password has more than 20 UTF-16 code units.
void encodeJet4Header(std::uint8_t* page0, std::size_t size, std::uint16_t codePage, std::uint32_t pageKey,
                      const std::string& passwordUtf8, double creationDate);

} // namespace jet
