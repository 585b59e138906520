// How the Windows layer copies a file: the data goes to a new temporary file (kTempPrefix and a random part)
// in the target's directory, gets the source's modification time and is flushed; only then does it take its
// name. Internal to src/fsops/windows.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <string>

#include <windows.h>

namespace fsops::windows {

// A staged copy: the temporary file in the target directory and its name. The handle has DELETE, so the
// copy is renamed and, on failure, removed through it.
struct Staged {
    Descriptor file;
    std::string name;
};

// Copies the open source into a new temporary file in `to` and flushes it; false with reason on failure
// (nothing left behind).
bool stageCopy(HANDLE source, const std::string& sourcePath, const Directory& to, Staged& out,
               std::string& reason);

// Moves the file `name` of `from` to another volume as `toName` of `to`: a staged copy, flushed, given the
// target name without replacing; the source is removed only then, through the handle that read it.
Outcome moveAcrossVolumes(const Directory& from, const std::string& name, const Directory& to,
                          const std::string& toName);

} // namespace fsops::windows
