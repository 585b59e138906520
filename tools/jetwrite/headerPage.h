// Page 0 of the Jet 4 files the writer makes: the signature, version 1, and the masked fields (code page,
// page key, the password under its date mask, the creation date and the sort order Access records there).
#pragma once

#include "jetPage.h"

#include <cstdint>
#include <string>

namespace jetwrite {

// Throws std::invalid_argument when the password is not valid UTF-8 or has more than 20 UTF-16 code units.
Page encodeJet4Header(std::uint16_t codePage, std::uint32_t pageKey, const std::string& passwordUtf8,
                      double creationDate);

} // namespace jetwrite
