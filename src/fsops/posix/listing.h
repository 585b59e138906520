// The one listing of a directory in the POSIX files of the file layer: readdir() on a descriptor of its own,
// so the Directory's stays where it is. Internal to src/fsops/posix.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <functional>
#include <string_view>

namespace fsops::posix {

// Calls `visit` with every name in `dir` but "." and "..", and what the listing says the entry is (Unknown
// where the file system's listing does not say). Failed, with "opendir(path)" or "readdir(path)" and the
// system's reason, when the directory cannot be read to its end; the names visited until then stand.
Outcome eachEntry(const Directory& dir,
                  const std::function<void(std::string_view name, EntryKind kind)>& visit);

} // namespace fsops::posix
