// Text as Jet 4 stores it: UTF-8 input checked and turned into UTF-16 code units, then written either in
// the "compressed" one-byte form (FF FE, then one byte per character) or as plain UTF-16LE.
#pragma once

#include "jetPage.h"

#include <optional>
#include <string>
#include <string_view>

namespace jetwrite {

// The UTF-16 code units of a UTF-8 string; std::nullopt when the bytes are not valid UTF-8 (overlong forms,
// surrogate code points and values above U+10FFFF count as invalid).
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);

// The stored bytes of a text value: the compressed form when every character is U+0001..U+00FF, UTF-16LE
// otherwise; empty text is zero bytes. Throws std::invalid_argument for the one value no reader could tell
// apart from compressed text (starting with U+FEFF and holding a character whose low byte is zero).
Bytes encodeText(const std::u16string& text);

} // namespace jetwrite
