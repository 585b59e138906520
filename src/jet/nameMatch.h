// Table and column names match without regard to letter case, as Jet matches them: Unicode case folding over
// UTF-8 names (so "ÚDAJE" finds "údaje", not only ASCII letters as libmdb does).
#pragma once

#include <string>
#include <string_view>

namespace jet {

// The case-folded form of a UTF-8 name; two names match when their folded forms are equal.
std::string foldName(std::string_view utf8);

bool sameName(std::string_view a, std::string_view b);

} // namespace jet
