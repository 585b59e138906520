// A UTF-8 path as Windows' wide-character APIs take it, for every layer that opens files on Windows: made
// absolute, with backslashes, and given the "\\?\" prefix ("\\?\UNC\" for a share), so neither the length
// limit of 260 nor the shell's rules for names ending in a dot or a space apply. Windows only.
#pragma once

#include <string>

namespace text {

// Empty when the bytes are not valid UTF-8 (or the path is empty). A path that has the prefix already is
// only given backslashes.
std::wstring widePath(const std::string& utf8);

} // namespace text
