// The file operations on paths, for tests that lay out and check folders by path: each opens the directories
// that hold its paths and hands over to the layer's form on open directories, with the outcomes and reasons
// the layer gives ("rename(a, b): No such file or directory" where the target's directory is missing).
// Trailing separators are ignored, so a link to a directory is renamed itself.
#pragma once

#include "fsops/outcome.h"

#include <string>

namespace paths {

fsops::Outcome moveFileNoReplace(const std::string& from, const std::string& to);
fsops::Outcome copyFileReplace(const std::string& from, const std::string& to);
// Within one directory, or into a directory below the source's (which the layer refuses).
fsops::Outcome renameDirectoryNoReplace(const std::string& from, const std::string& to);
// Makes the directory and any missing parent; Done when it exists afterwards.
fsops::Outcome createPath(const std::string& path);
// Anything at all has the name (a file, a directory, a dangling link).
bool entryExists(const std::string& path);
// Entries directly in `dir`, or -1 when it cannot be read.
long countEntries(const std::string& dir);
fsops::Outcome syncDirectory(const std::string& path);

// The ways the moves and the directory rename fall back, on paths.
fsops::Outcome moveByLink(const std::string& from, const std::string& to);
fsops::Outcome moveByCopy(const std::string& from, const std::string& to);
fsops::Outcome renameDirectoryChecked(const std::string& from, const std::string& to);

} // namespace paths
