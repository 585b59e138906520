// Text as Jet 4 stores it: UTF-16 code units (text::utf8ToUtf16 makes them from checked UTF-8) written either
// in the "compressed" one-byte form (FF FE, then one byte per character) or as plain UTF-16LE.
#pragma once

#include "jetPage.h"

#include <string>

namespace jetwrite {

// The stored bytes of a text value: the compressed form when every character is U+0001..U+00FF, UTF-16LE
// otherwise; empty text is zero bytes. Throws std::invalid_argument for the one value no reader could tell
// apart from compressed text (starting with U+FEFF and holding a character whose low byte is zero).
Bytes encodeText(const std::u16string& text);

} // namespace jetwrite
