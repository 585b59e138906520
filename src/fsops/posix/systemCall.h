// What the POSIX files of the file layer share: a failed call in words, the one translation of errno into a
// Status, and the few questions about an entry every operation asks. Internal to src/fsops/posix.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <string>

namespace fsops::posix {

// "call(path): system reason" and "call(from, to): system reason".
std::string because(const char* call, const std::string& path, int err);
std::string because(const char* call, const std::string& from, const std::string& to, int err);
// For what the layer itself refuses, where no call failed: "operation(from, to): why".
std::string refused(const char* operation, const std::string& from, const std::string& to, const char* why);

Outcome done();
Outcome outcome(Status status, std::string reason);
// The status a failed call's errno stands for: ENOENT SourceMissing, EEXIST TargetExists, anything else
// Failed.
Status statusOf(int err);
// A failed call as an Outcome with that status.
Outcome failed(const char* call, const std::string& path, int err);

// The RENAME_NOREPLACE flag (or copy_file_range) is refused this way by file systems and kernels without it.
bool flagRefused(int err);
// link() reports a file system without hard links (FAT, some network and FUSE file systems) this way.
bool noHardLinks(int err);
// How file systems that cannot store an attribute (FAT's permission bits, an owner on a FUSE mount) refuse to
// set it. The data is what matters; the attribute is kept where it can be.
bool attributeUnsupported(int err);

// Nothing has `name` in `dir` (lstat says ENOENT); existsAt: lstat succeeds.
bool missingAt(const Directory& dir, const std::string& name);
bool existsAt(const Directory& dir, const std::string& name);

// The one place where a failed call on a source entry becomes an outcome: a taken name is TargetExists, and
// ENOENT is SourceMissing only when the source is really gone (it also means the target's directory is).
Outcome failureOf(int err, std::string reason, const Directory& sourceDir, const std::string& sourceName);

} // namespace fsops::posix
