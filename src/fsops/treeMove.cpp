// The tree move, for file systems that lose a directory's entries when it is renamed: one walk for every
// platform, over the operations on open directories, so each step is named relative to a directory the
// walk holds.
#include "fsops/treeMove.h"

#include "fsops/fileOps.h"

#include <vector>

namespace fsops {

Outcome moveTreeAt(const Directory& from, const std::string& name, const Directory& to) {
    const EntryKind kind = kindOf(from, name);
    if (kind == EntryKind::Unknown)
        if (Outcome there = treeMove::sourceThere(from, name); !there.ok())
            return there;
    if (kind != EntryKind::Directory) {
        Outcome moved = moveFileAt(from, name, to, name, kind);
        if (moved.status == Status::TargetExists && treeMove::sameContent(from, name, to, name))
            return removeEntryAt(from, name);
        return moved;
    }
    if (Outcome made = createDirectoryAt(to, name); !made.ok())
        return made;
    Directory inner;
    Directory innerTarget;
    if (Outcome opened = Directory::openAt(from, name, inner); !opened.ok())
        return {Status::Failed, opened.reason, {}};
    if (Outcome opened = Directory::openAt(to, name, innerTarget); !opened.ok())
        return {Status::Failed, opened.reason, {}};
    std::vector<std::string> children;
    if (Outcome listed = listEntries(inner, children); !listed.ok())
        return listed;
    for (const std::string& child : children) {
        Outcome moved = moveTreeAt(inner, child, innerTarget);
        if (!moved.ok())
            return moved;
    }
    return treeMove::removeEmptied(from, name, inner);
}

} // namespace fsops
