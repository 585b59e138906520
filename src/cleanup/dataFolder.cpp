/*
 * Finds the data folder's fixed entries from a single listing of the folder, and words the log
 * note for a name found in other letter case or matched by several entries. findDataFolder builds
 * a NameIndex of the base once. locate then fills each FixedName from that index: its spelling on
 * disk or its rivals, whether it is a directory, a file or a link, and for a link its target and
 * owner.
 */
#include "cleanup/dataFolder.h"

#include "fsops/entry.h"
#include "fsops/fileOps.h"
#include "fsops/nameIndex.h"

namespace cleanup {

namespace {

// Every field locate sets is reset first, so a FixedName located a second time keeps nothing from
// an earlier listing.
void locate(const fsops::NameIndex& listing, const std::string& base, FixedName& name) {
    name.onDisk.clear();
    name.rivals.clear();
    const fsops::NameIndex::Found found = listing.find(name.wanted);
    // On an ambiguous match onDisk stays empty and rivals collects each entry whose folded name
    // equals the folded wanted name. found() is then false, so every kind below stays false.
    if (found.match == fsops::NameIndex::Match::Ambiguous) {
        const std::string key = fsops::NameIndex::fold(name.wanted);
        for (fsops::NameIndex::Id id = 0; id < listing.size(); ++id)
            if (fsops::NameIndex::fold(listing.name(id)) == key)
                name.rivals.emplace_back(listing.name(id));
    } else if (found.match != fsops::NameIndex::Match::None) {
        name.onDisk = std::string(listing.name(found.id));
    }
    name.isDirectory = name.found() && fsops::directoryExists(base + name.onDisk);
    name.isFile = name.found() && fsops::fileExists(base + name.onDisk);
    name.isLink = false;
    name.linkTarget.clear();
    name.linkOwner = {};
    fsops::Entry entry;
    // Only a link that examine reports sets isLink. An examine that fails leaves the entry counted
    // as no link.
    if (name.found() && fsops::examine(base + name.onDisk, entry).ok() &&
        entry.kind == fsops::EntryKind::Link) {
        name.isLink = true;
        name.linkOwner = entry.owner;
        // A link whose target cannot be read is shown with none.
        fsops::linkTarget(base + name.onDisk, name.linkTarget);
    }
}

} // namespace

bool findDataFolder(const std::string& base, DataFolder& out, std::string& reason) {
    out.base = base;
    fsops::NameIndex listing;
    if (const fsops::Outcome listed = listing.build(base); !listed.ok()) {
        reason = listed.reason;
        return false;
    }
    // All six names are located in the same listing, so they agree with one another about what the
    // folder held.
    for (FixedName* name :
         {&out.foto, &out.fotoNew, &out.fotoOld, &out.database, &out.swapEmptying, &out.swapFilling})
        locate(listing, base, *name);
    return true;
}

// The ambiguous case comes first; an ambiguous name has no onDisk, so otherSpelling() is false for
// it. Rivals are joined with ", ", for example "foto, FOTO".
std::string spellingNote(const DataFolder& folder, const FixedName& name) {
    if (name.ambiguous()) {
        std::string list;
        for (const std::string& rival : name.rivals)
            list += (list.empty() ? "" : ", ") + rival;
        return "Several entries in " + folder.shownBase() + " match " + name.wanted +
               " without regard to letter case (" + list +
               "): rename all but one, then start the tool again.";
    }
    if (name.otherSpelling())
        return "Using " + folder.pathOf(name) + " as " + name.wanted +
               " (the same name in other letter case).";
    return {};
}

} // namespace cleanup
