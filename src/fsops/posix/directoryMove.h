// Renaming a directory between two open directories, for the operations on paths. Internal to
// src/fsops/posix.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <string>

namespace fsops::posix {

// renameat2(RENAME_NOREPLACE), falling back to renameDirectoryChecked's way where the flag is refused.
Outcome renameDirectoryBetween(const Directory& fromDir, const std::string& from, const Directory& toDir,
                               const std::string& to);
// Checks that nothing has the target name, then rename()s.
Outcome renameDirectoryCheckedBetween(const Directory& fromDir, const std::string& from,
                                      const Directory& toDir, const std::string& to);

} // namespace fsops::posix
