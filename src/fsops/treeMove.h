// What the tree move (moveTreeAt, the walk itself in treeMove.cpp, shared by every platform) asks of the
// platform beside the public operations. Internal to src/fsops.
#pragma once

#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <string>

namespace fsops::treeMove {

// SourceMissing, in the system's words, when nothing has `name` in `dir`; Done otherwise.
Outcome sourceThere(const Directory& dir, const std::string& name);

// Whether two entries hold the same: files with equal bytes, or links with equal targets. A move cut off
// after the copy was placed leaves such a pair.
bool sameContent(const Directory& a, const std::string& aName, const Directory& b, const std::string& bName);

// Removes the directory `name` in `parent`, which the walk has emptied and holds open as `emptied` (closed
// here); an entry that holds anything is refused.
Outcome removeEmptied(const Directory& parent, const std::string& name, Directory& emptied);

} // namespace fsops::treeMove
