// The count of names beyond ASCII below a directory, the same on every platform; the listing is each
// platform's fileSystemProbe.cpp.
#include "fsops/fileSystemProbe.h"

#include "fsops/probeListing.h"

#include <algorithm>
#include <vector>

namespace fsops {
namespace {

// A byte at 0x80 or above marks the name; each byte of a multi-byte UTF-8 character is one, so a
// single such character is enough.
bool beyondAscii(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

// Lists dir, then descends into each subdirectory found, depth first; any listing or opening that
// fails stops the whole count with -1 and its reason. example gets the first path found, a name at
// this level before any from below.
long countBeyondAscii(const Directory& dir, std::string& example, std::string& reason) {
    long count = 0;
    std::vector<std::string> below;
    const Outcome listed = probe::eachName(dir, [&](std::string_view name, bool directory) {
        // count++ == 0 holds only for the first match at this level.
        if (beyondAscii(name) && count++ == 0)
            example = dir.pathOf(name);
        if (directory)
            below.emplace_back(name);
    });
    if (!listed.ok()) {
        reason = listed.reason;
        return -1;
    }
    for (const std::string& name : below) {
        Directory inner;
        if (const Outcome opened = Directory::openAt(dir, name, inner); !opened.ok()) {
            reason = opened.reason;
            return -1;
        }
        std::string innerExample;
        const long inside = countBeyondAscii(inner, innerExample, reason);
        if (inside < 0)
            return -1;
        // Only when nothing here or in an earlier subdirectory matched.
        if (count == 0 && inside > 0)
            example = innerExample;
        count += inside;
    }
    return count;
}

} // namespace

Outcome countNamesBeyondAscii(const Directory& dir, long& count, std::string& example) {
    std::string reason;
    example.clear();
    count = countBeyondAscii(dir, example, reason);
    if (count < 0)
        return {Status::Failed, reason, {}};
    return {Status::Done, {}, {}};
}

} // namespace fsops
