// The one thing the count of names beyond ASCII asks of each platform: a directory's names, and which of them
// are directories to go down into. Internal to src/fsops.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <functional>
#include <string_view>

namespace fsops::probe {

// Calls `visit` with every name in `dir` but "." and "..", and whether it is a directory (a link to one, a
// junction too, is not). Failed, with the call and the system's reason, when `dir` cannot be read to its end.
Outcome eachName(const Directory& dir,
                 const std::function<void(std::string_view name, bool directory)>& visit);

} // namespace fsops::probe
