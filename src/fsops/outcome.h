// How the file layer answers: every operation that can fail gives an Outcome, whose status says what happened
// and whose reason says why in the system's words ("call(path): reason"); values come back beside it, through
// the caller's out-parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fsops {

enum class Status {
    Done,          // the operation happened
    SourceMissing, // nothing to move, copy, open or examine (ENOENT on the source)
    TargetExists,  // the target name is taken; nothing was changed
    SameFile,      // copy: source and target are the same file; nothing was changed
    Failed,        // any other failure; see reason
};

// What a copy keeps of its file besides the data, where the file system can.
enum class Attribute : std::uint8_t { Owner, PermissionBits, ModificationTime };

// An attribute a copy could not keep, and the system's answer ("fchmod(path): Function not implemented").
struct LostAttribute {
    Attribute attribute;
    std::string reason;
    bool operator==(const LostAttribute&) const = default;
};

struct Outcome {
    Status status = Status::Failed;
    std::string reason; // empty unless status is Failed (may also explain TargetExists / SourceMissing)
    // Done, but the file system would not keep some of the file's attributes on a copy, each at most once.
    // The data is whole and flushed.
    std::vector<LostAttribute> lostAttributes;
    bool ok() const { return status == Status::Done; }
};

} // namespace fsops
