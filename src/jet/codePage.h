// Jet 3 keeps text as 8-bit characters in the code page its header names: the Windows code pages of the
// alphabets written with one byte a character (874, 1250-1258). Private to src/jet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jet {

bool knownCodePage(std::uint16_t codePage);

// Appends the text as UTF-8. A code page not in the list is read as 1252, the one Access writes by default.
void appendCodePageText(std::uint16_t codePage, const unsigned char* data, std::size_t size,
                        std::string& out);

} // namespace jet
