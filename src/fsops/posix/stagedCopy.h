// How a copy is written: the data goes to a new file in the target's directory, one with no name where the
// file system offers that (O_TMPFILE) or one of kTempPrefix and a random part, gets the source's attributes
// where they can be kept, and is flushed; only then does it take its name, by a rename that replaces or a
// link that never does. Internal to src/fsops/posix.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/directory.h"
#include "fsops/outcome.h"
#include "fsops/stagedFile.h"

#include <string>
#include <vector>

#include <sys/stat.h>

namespace fsops::posix {

// Twelve letters and digits from the system's random source.
std::string randomSuffix();

// Who a copy belongs to: the caller (a copy), or whoever owned the source (a move, where root may say so).
enum class Ownership { Ours, Source };

// A copy while it is written: a file with no name yet, or one under a name of kTempPrefix and a random part
// where the file system has no unnamed files.
struct Temporary {
    Descriptor unnamed; // open until it is given a name
    StagedFile named;   // closed once written, removed unless placed
    bool isUnnamed() const { return bool(unnamed); }
};

// Writes a complete copy of the open source `in` into a new temporary file in `dir`, to become `targetName`
// there, noting in `lost` the attributes the file system cannot keep. On failure nothing is left behind.
bool writeTemporaryCopy(int in, const struct stat& source, Ownership owner, const std::string& from,
                        const Directory& dir, const std::string& targetName, Temporary& temp,
                        std::string& reason, std::vector<LostAttribute>& lost);

// Gives an unnamed temporary the name `name` in `dir`; never replaces (EEXIST), errno set on failure.
bool nameUnnamed(const Temporary& temp, const Directory& dir, const std::string& name);

// Puts a whole temporary copy in place under `toName` in `dir`, replacing what has that name: an unnamed one
// gets a name of its own first, since only rename() replaces atomically. Nothing is left on failure.
Outcome replaceWithTemporary(Temporary& temp, const Directory& dir, const std::string& toName);

} // namespace fsops::posix
