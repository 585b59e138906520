// Names compared without regard to letter case or Unicode normalisation: table and column names in the
// database layer, file names in the picture directory's index. Two names match when their folded forms are
// equal; a name spelled with decomposed accents (NFD, as folders copied from a Mac hold them) folds like the
// same name precomposed (NFC). Pure functions over UTF-8, safe from any thread. The ASCII helpers they build
// on (text::isAscii, text::asciiLower) come with this header.
#pragma once

#include "text/ascii.h"

#include <string>
#include <string_view>

namespace text {

// NFC-normalised, Unicode case-folded, NFC-normalised again: the form two matching names share. The
// folding is the simple one (one code point to one): ß and SS differ, the dotted capital I keeps its dot, and
// no language's rules apply, so a name folds alike on every platform and in every locale. ASCII
// names take a fast path (A-Z lowered, nothing else changes). Bytes that are not valid UTF-8 come back
// unchanged: such a name has no letters we could know and matches by its exact bytes only.
std::string foldCase(std::string_view utf8);

// NFC-normalised; ASCII and bytes that are not valid UTF-8 come back unchanged.
std::string toNfc(std::string_view utf8);

// Whether the two fold alike; two ASCII names are compared in place, without building their folded forms.
bool equalFolded(std::string_view a, std::string_view b);

// The version of the Unicode Character Database the folding and normalisation tables were built from.
const char* unicodeVersion();

} // namespace text
