/*
 * Carries out the last step of a run, the swap of Foto and FotoNew. It works either by two
 * directory renames or entry by entry, and turns each failure into a cleanup::Error that says
 * where the pictures now are. run picks the way. byEntries is built from makeDirectory,
 * removeDirectory and moveAll; each of them throws the same stopped Error on failure and leaves
 * the marker directories in place, so a new start can finish the swap.
 */
#include "cleanup/directorySwap.h"

#include "cleanup/cleanupError.h"
#include "fsops/entry.h"
#include "fsops/fileOps.h"

#include <vector>

namespace cleanup {

namespace {

// clang-format off
const char* const kRenamedBack = ". Foto-Old was renamed back to Foto; the pictures the database names are in FotoNew";
// clang-format on

Error stopped(const std::string& reason) {
    // Every failure of the entry-by-entry swap ends in this message, which tells the user that a
    // new start completes the job.
    return Error(
        "The swap stopped (" + reason +
        "). Nothing is lost: start the tool again once the cause is mended, and it finishes the swap");
}

} // namespace

// Foto-Old is taken as spelled on disk only when it exists. m_foto keeps the standard spelling
// when storedNames is false.
DirectorySwap::DirectorySwap(const fsops::Directory& base, const DataFolder& folder, bool storedNames)
    : m_base(base), m_folder(folder), m_foto(storedNames ? folder.foto.name() : folder.foto.wanted),
      m_fresh(folder.fotoNew.name()),
      m_old(folder.fotoOld.found() ? folder.fotoOld.onDisk : folder.fotoOld.wanted) {}

void DirectorySwap::run(Way way) {
    if (way == Way::Renames)
        byRenames();
    else
        byEntries();
}

void DirectorySwap::byRenames() {
    // The rename to Foto-Old uses the standard spelling, not m_old.
    const std::string& old = m_folder.fotoOld.wanted;
    const fsops::Outcome first = fsops::renameDirectoryAt(m_base, m_foto, old);
    // A Foto that is already gone is no failure, and the second rename still goes ahead.
    // first.ok() is then false, which keeps the code below from renaming anything back.
    if (!first.ok() && first.status != fsops::Status::SourceMissing)
        throw Error("Foto could not be renamed to Foto-Old (" + first.reason +
                    "). Nothing was swapped: the pictures the database names are in FotoNew");
    const fsops::Outcome second = fsops::renameDirectoryAt(m_base, m_fresh, m_foto);
    if (!second.ok()) {
        std::string message = "FotoNew could not be renamed to Foto (" + second.reason + ")";
        // Only a first rename that did happen is undone.
        if (first.ok()) {
            const fsops::Outcome back = fsops::renameDirectoryAt(m_base, old, m_foto);
            message += back.ok() ? kRenamedBack
                                 : ". Foto-Old could not be renamed back to Foto either (" + back.reason +
                                       "): the old pictures are in Foto-Old, the named ones in FotoNew";
        }
        throw Error(message);
    }
}

void DirectorySwap::byEntries() {
    // Foto into Foto-Old, then FotoNew into Foto: the same end as two renames. An empty directory marks which
    // half is under way, so a new start after a cut carries on where this one stopped.
    const std::string& emptying = m_folder.swapEmptying.wanted;
    const std::string& filling = m_folder.swapFilling.wanted;
    // The emptying half is skipped only when a trusted filling marker shows that Foto was already
    // emptied into Foto-Old; otherwise it runs again. The filling marker is made before the
    // emptying one is removed, so a marker exists at every cut until the swap ends.
    if (!(m_folder.swapInterrupted() && m_folder.swapFilling.isDirectory)) {
        makeDirectory(emptying);
        makeDirectory(m_old);
        moveAll(m_foto, m_old);
        makeDirectory(filling);
        removeDirectory(emptying);
    }
    // FotoNew is removed only once it is emptied, and the filling marker goes last, so a cut
    // anywhere in this half leaves that marker for a new start to resume from.
    makeDirectory(m_foto);
    moveAll(m_fresh, m_foto);
    removeDirectory(m_fresh);
    removeDirectory(filling);
}

void DirectorySwap::makeDirectory(const std::string& name) const {
    if (fsops::Outcome made = fsops::createDirectoryAt(m_base, name); !made.ok())
        throw stopped(made.reason);
}

void DirectorySwap::removeDirectory(const std::string& name) const {
    if (fsops::Outcome removed = fsops::removeDirectoryAt(m_base, name); !removed.ok())
        throw stopped(removed.reason);
}

void DirectorySwap::moveAll(const std::string& fromName, const std::string& toName) const {
    fsops::Directory from;
    fsops::Directory to;
    // No link is followed but the picture directory's, which the run judged before it began.
    auto links = [this](const std::string& name) {
        return name == m_foto && m_folder.foto.isLink ? fsops::Directory::Links::Followed
                                                      : fsops::Directory::Links::Refused;
    };
    if (fsops::Outcome opened = fsops::Directory::openAt(m_base, fromName, from, links(fromName));
        !opened.ok()) {
        // A source directory that is missing counts as already moved, so there is nothing to do.
        if (opened.status == fsops::Status::SourceMissing)
            return;
        throw stopped(opened.reason);
    }
    if (fsops::Outcome opened = fsops::Directory::openAt(m_base, toName, to, links(toName)); !opened.ok())
        throw stopped(opened.reason);
    // The listing is read whole before anything moves: a directory need not list consistently while it
    // changes.
    std::vector<std::string> names;
    if (fsops::Outcome listed = fsops::listEntries(from, names); !listed.ok())
        throw stopped(listed.reason);
    // An entry that vanished meanwhile is skipped. Any other failure stops the swap; when the move
    // gives no reason, the reason names the entry's path.
    for (const std::string& name : names)
        if (fsops::Outcome moved = fsops::moveTreeAt(from, name, to);
            !moved.ok() && moved.status != fsops::Status::SourceMissing)
            throw stopped(moved.reason.empty() ? "moving " + from.pathOf(name) : moved.reason);
}

} // namespace cleanup
