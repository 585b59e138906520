/*
 * Inspects a data folder before and during a run. It holds the folder's lock, finds and judges the
 * fixed entries, logs what the user must know, opens Foto and FotoNew and lists them into the
 * resolver's name indexes. The listing may run on a thread of its own through startListing;
 * listPictures takes that result or lists on the calling thread, and refresh later lists again
 * only what changed. The handles m_baseDir, m_foto and m_fotoNew are shared by these steps, so
 * openDirectories comes before any listing. findFolder comes before reportFolder, because
 * reportFolder logs the note that judgeSwapMarkers records.
 */
#include "cleanup/inspection.h"

#include "cleanup/cleanupError.h"
#include "cleanup/nameRules.h"
#include "fsops/entry.h"
#include "fsops/fileOps.h"
#include "fsops/fileSystemProbe.h"

#include <system_error>
#include <tuple>

namespace cleanup {

namespace {

// clang-format off
const char* const kSharedLockTail = "): the lock keeps off a second Nimbrel that works through this mount, not one on another computer or another mount of the share. Make sure no other Nimbrel works on it.";
const char* const kOtherProgramTail = ". Start stays disabled until it lets go of it (the README says how to find and end it).";
const char* const kLinkRefusedTail = ": the tool never works through a link there. Remove the link, then start the tool again; nothing was moved.";
const char* const kFotoLinkRefusedTail = ": the tool follows it only when the link and the directory it leads to belong to you or to root. Put the directory itself in its place, then start the tool again; nothing was moved.";
const char* const kResumeSwapLine = "An earlier run was cut off while it swapped the directories one entry at a time; Start finishes the swap.";
const char* const kFotoOldInTheWayLine = "Foto-Old exists: move it away first, Start will not swap the directories while it is there.";
// clang-format on

std::string linkShown(const FixedName& name) {
    return "\"" + printable(name.linkTarget) + "\"";
}

// Lists `dir` into `index`, its identity recorded first so that a change made meanwhile shows later; not
// Done when the system cannot say what the directory is, or it cannot be listed.
fsops::Outcome identifyAndList(const fsops::Directory& dir, fsops::Directory::Identity& identity,
                               fsops::NameIndex& index) {
    // The identity is taken before the listing rather than after it.
    fsops::Outcome outcome = dir.identity(identity);
    if (outcome.ok())
        outcome = index.build(dir);
    return outcome;
}

} // namespace

Inspection::Inspection(std::string base, Report::Log log, Report::PathLog pathLog)
    : m_base(std::move(base)), m_report(std::move(log), std::move(pathLog)) {
    // The base is set at once, so pathOf and shownBase work even before findFolder.
    m_folder.base = m_base;
}

bool Inspection::findFolder() {
    std::string reason;
    const bool found = findDataFolder(m_base, m_folder, reason);
    // The picture directory's path goes to the report even when the folder cannot be read. In that
    // case it is normally the standard spelling, because nothing was found.
    m_report.setPictureDirectory(m_folder.pathOf(m_folder.foto) + kPathSeparator);
    if (found) {
        // Markers are judged only after a successful listing, since judging reads the entries that
        // were found.
        judgeSwapMarkers();
        return true;
    }
    m_report.line("The folder " + m_folder.shownBase() + " cannot be read: " + reason);
    return false;
}

bool Inspection::lockFolder() {
    // Failed is the starting value, so an acquire that leaves state unchanged is treated as a
    // failed lock.
    fsops::DirectoryLock::State state = fsops::DirectoryLock::State::Failed;
    const std::string reason = m_lock.acquire(m_base, state).reason;
    // Only Busy returns false. A lock that is unsupported or fails is logged, and the work goes
    // on.
    switch (state) {
    case fsops::DirectoryLock::State::Held:
        if (const std::string shared = m_lock.sharedFileSystem(); !shared.empty())
            m_report.line("This folder is on a network share (" + shared + kSharedLockTail);
        return true;
    case fsops::DirectoryLock::State::Busy: {
        const fsops::DirectoryLock::Holder& holder = m_lock.holder();
        // A pid above zero names a known process. With no pid the holder is taken to be another
        // instance of this tool, the same rule lockedByNimbrel() applies.
        const std::string who = holder.pid > 0 ? "process " + std::to_string(holder.pid) + " (" +
                                                     printable(holder.command) + "), user " + holder.user
                                               : std::string();
        // With no pid only this line is logged. A known holder that is this tool gets both lines,
        // and another program gets only its own line.
        if (holder.pid <= 0 || holder.isNimbrel)
            m_report.line("Another Nimbrel is working on this folder");
        if (holder.pid > 0 && holder.isNimbrel)
            m_report.line("It is " + who + ". Start stays disabled until it ends.");
        else if (holder.pid > 0)
            m_report.line("Another program holds this folder's lock: " + who + kOtherProgramTail);
        return false;
    }
    case fsops::DirectoryLock::State::Unsupported:
        m_report.line("This file system keeps no locks (" + reason +
                      "): make sure no other Nimbrel works on this folder at the same time.");
        return true;
    case fsops::DirectoryLock::State::Failed:
        m_report.line("The folder could not be locked against a second Nimbrel (" + reason + ").");
        return true;
    }
    // Reached only when state holds a value outside the four cases.
    return true;
}

bool Inspection::lockedByNimbrel() const {
    const fsops::DirectoryLock::Holder& holder = m_lock.holder();
    return holder.pid <= 0 || holder.isNimbrel;
}

// The reason is recorded, not logged; reportFolder or logIgnoredMarkersOnce logs it. Found markers
// are joined with " and ", giving two paths when both exist.
void Inspection::ignoreSwapMarkers(const std::string& why) {
    m_folder.swapMarkersTrusted = false;
    std::string names;
    for (const FixedName* marker : {&m_folder.swapEmptying, &m_folder.swapFilling})
        if (marker->found())
            names += (names.empty() ? "" : " and ") + m_folder.pathOf(*marker);
    m_ignoredMarkers = "Ignored " + names +
                       ": such an entry marks a swap of the directories made one entry at a time, cut off, " +
                       why + ". It is left as it is and moves nothing.";
}

void Inspection::logIgnoredMarkersOnce() {
    // A note equal to the last one logged is not logged again.
    if (m_ignoredMarkers != m_loggedMarkers)
        m_report.line(m_ignoredMarkers);
    m_loggedMarkers = m_ignoredMarkers;
}

void Inspection::judgeSwapMarkers() {
    // The judgement starts untrusted and with no note, so a second call judges afresh.
    m_folder.swapMarkersTrusted = false;
    m_ignoredMarkers.clear();
    if (!m_folder.swapMarked())
        return;
    const FixedName& emptying = m_folder.swapEmptying;
    const FixedName& filling = m_folder.swapFilling;
    auto realDirectory = [](const FixedName& name) { return name.isDirectory && !name.isLink; };
    // One marker that exists but is a file or a link is enough to ignore both markers.
    for (const FixedName* marker : {&emptying, &filling})
        if (marker->found() && !realDirectory(*marker))
            return ignoreSwapMarkers("but this one is not a directory the tool would have made");
    // Only a FUSE driver loses a renamed directory's contents; elsewhere the swap is two renames and leaves
    // no marker behind.
    fsops::Directory base;
    // A base that cannot be opened is treated like a file system that is not FUSE.
    if (!fsops::Directory::open(m_base, base).ok() || !fsops::isFuseMount(base))
        return ignoreSwapMarkers("and this file system swaps directories by renaming them");
    // The swap makes Foto-Old before it empties Foto into it, and removes FotoNew only once Foto is filled.
    if (!realDirectory(m_folder.fotoOld) || (!filling.found() && !realDirectory(m_folder.fotoNew)))
        return ignoreSwapMarkers("but the folder does not show such a swap under way");
    m_folder.swapMarkersTrusted = true;
}

std::vector<std::string> Inspection::linkRefusals() const {
    std::vector<std::string> refusals;
    // FotoNew and Foto-Old are refused whenever they are links, whatever they lead to.
    for (const FixedName* name : {&m_folder.fotoNew, &m_folder.fotoOld})
        if (name->isLink)
            refusals.push_back(name->wanted + " (" + m_folder.pathOf(*name) + ") is a symbolic link to " +
                               linkShown(*name) + kLinkRefusedTail);
    const FixedName& foto = m_folder.foto;
    if (!foto.isLink)
        return refusals;
    // A link or directory the tool may follow belongs to the user running it or to root: anything else may
    // have been put there, or be changed at any moment, by someone who wants the tool to work on other files.
    fsops::Entry target;
    // When leadsSomewhere is false the link leads nowhere, and only the link's owner is judged.
    const bool leadsSomewhere =
        fsops::examine(m_folder.pathOf(foto), target, fsops::Directory::Links::Followed).ok();
    // The link's owner is judged first, so Foto gets at most one refusal.
    if (!foto.linkOwner.trusted())
        refusals.push_back("Foto (" + m_folder.pathOf(foto) + ") is a symbolic link to " + linkShown(foto) +
                           " owned by " + foto.linkOwner.name() + kFotoLinkRefusedTail);
    else if (leadsSomewhere && !target.owner.trusted())
        refusals.push_back("Foto (" + m_folder.pathOf(foto) + ") is a symbolic link to " + linkShown(foto) +
                           ", a directory owned by " + target.owner.name() + kFotoLinkRefusedTail);
    return refusals;
}

bool Inspection::reportFolder() {
    bool usable = true;
    // An ambiguous database name is noted but leaves the folder usable. For any of the three
    // directories, ambiguity makes it unusable.
    for (const FixedName* name : {&m_folder.foto, &m_folder.fotoNew, &m_folder.fotoOld, &m_folder.database}) {
        const std::string note = spellingNote(m_folder, *name);
        if (!note.empty())
            m_report.line(note);
        if (name->ambiguous() && name != &m_folder.database)
            usable = false;
    }
    for (const std::string& refusal : linkRefusals()) {
        m_report.line(refusal);
        usable = false;
    }
    if (!m_ignoredMarkers.empty())
        m_report.line(m_ignoredMarkers);
    // The note counts as logged even when it is empty, so logIgnoredMarkersOnce does not repeat
    // it.
    m_loggedMarkers = m_ignoredMarkers;
    // A FotoNew that is a link gets no line here; it was refused above.
    if (m_folder.fotoNew.isDirectory && !m_folder.fotoNew.isLink)
        m_report.line("FotoNew exists: an earlier run did not finish; Start finishes it.");
    // A swap to resume replaces the Foto-Old warning, because Foto-Old is meant to exist during
    // such a swap.
    if (m_folder.swapInterrupted())
        m_report.line(kResumeSwapLine);
    else if (m_folder.foto.isDirectory && m_folder.fotoOld.found())
        m_report.line(kFotoOldInTheWayLine);
    // Nothing is left to tidy only when neither Foto nor FotoNew is a directory, Foto is not
    // ambiguous (that case was reported already), and no swap is to be resumed. A FotoNew alone
    // still leaves work to do.
    if (!m_folder.foto.isDirectory && !m_folder.fotoNew.isDirectory && !m_folder.foto.ambiguous() &&
        !m_folder.swapInterrupted()) {
        m_report.line("Directory Foto not found in " + m_folder.shownBase() + ": nothing to tidy.");
        usable = false;
    }
    return usable;
}

void Inspection::rememberDatabase() {
    // A database that cannot be read here will not open either; the open then says why.
    m_database.take(m_folder.pathOf(m_folder.database));
}

bool Inspection::databaseChanged() const {
    // False until rememberDatabase has taken the database. After that it is true when the file at
    // that path is no longer the same as the one taken.
    return m_database.taken() && !m_database.sameAs(m_folder.pathOf(m_folder.database));
}

void Inspection::openFoto() {
    // Foto is followed only as the link that was judged: the link and what it leads to are checked again
    // through what was opened, so a link put in its place since is refused.
    const fsops::Directory::Links links =
        m_folder.foto.isLink ? fsops::Directory::Links::Followed : fsops::Directory::Links::Refused;
    // Foto is opened relative to m_baseDir, so openDirectories must open the base first.
    if (fsops::Outcome opened = fsops::Directory::openAt(m_baseDir, m_folder.foto.name(), m_foto, links);
        !opened.ok())
        throw Error("The picture directory cannot be opened (" + opened.reason + ")");
    fsops::Entry link;
    fsops::Entry target;
    // These checks come after the open, and the target is checked through the opened handle. The
    // entry must still be a link with a trusted owner, and the directory opened must have a
    // trusted owner too. On failure m_foto is closed, so no later step works through it.
    if (m_folder.foto.isLink && (!fsops::examineAt(m_baseDir, m_folder.foto.name(), link).ok() ||
                                 link.kind != fsops::EntryKind::Link || !link.owner.trusted() ||
                                 !fsops::examine(m_foto, target).ok() || !target.owner.trusted())) {
        m_foto.close();
        throw Error(
            "Foto (" + m_folder.pathOf(m_folder.foto) +
            ") changed while it was opened: it is no longer the link the tool found. Nothing was moved");
    }
}

void Inspection::openDirectories() {
    if (fsops::Outcome opened = fsops::Directory::open(m_base, m_baseDir); !opened.ok())
        throw Error("The folder " + m_folder.shownBase() + " cannot be opened (" + opened.reason + ")");
    // Both handles are closed before they are opened again, so a directory that is no longer there
    // stays closed rather than kept from an earlier call.
    m_foto.close();
    m_fotoNew.close();
    if (m_folder.foto.isDirectory)
        openFoto();
    if (m_folder.fotoNew.isDirectory)
        if (fsops::Outcome opened = fsops::Directory::openAt(m_baseDir, m_folder.fotoNew.name(), m_fotoNew);
            !opened.ok())
            throw Error("FotoNew cannot be opened (" + opened.reason + ")");
}

void Inspection::makeFotoNew() {
    FixedName& fotoNew = m_folder.fotoNew;
    // Once FotoNew is created it counts as a directory with the standard spelling on disk, so
    // later name() calls and removeFotoNew use the name just made.
    const fsops::Outcome created = fsops::createDirectoryAt(m_baseDir, fotoNew.name());
    if (!created.ok())
        throw Error("Unable to create directory " + m_folder.pathOf(fotoNew) + kPathSeparator + " (" +
                    created.reason + ")");
    fotoNew.isDirectory = true;
    fotoNew.onDisk = fotoNew.wanted;
    if (fsops::Outcome opened = fsops::Directory::openAt(m_baseDir, fotoNew.name(), m_fotoNew); !opened.ok())
        throw Error("FotoNew cannot be opened (" + opened.reason + ")");
}

fsops::Outcome Inspection::removeFotoNew() {
    // The handle is closed before the removal. isDirectory stays true when the removal fails, so
    // FotoNew still counts as present.
    m_fotoNew.close();
    fsops::Outcome removed = fsops::removeDirectoryAt(m_baseDir, m_folder.fotoNew.name());
    if (removed.ok())
        m_folder.fotoNew.isDirectory = false;
    return removed;
}

void Inspection::closeDirectories() {
    m_foto.close();
    m_fotoNew.close();
}

// Called without an object and working only on the two handles it is given, so it can run on
// another thread. A closed directory is skipped and leaves its index empty. The first failure
// stops the listing and leaves the rest unlisted.
Inspection::Listing Inspection::list(const fsops::Directory& foto, const fsops::Directory& fotoNew) {
    Listing listing;
    for (auto [dir, index, listed] : {std::tuple{&foto, &listing.foto, &listing.fotoListed},
                                      std::tuple{&fotoNew, &listing.fotoNew, &listing.fotoNewListed}}) {
        if (!dir->isOpen())
            continue;
        if (const fsops::Outcome done = identifyAndList(*dir, *listed, *index); !done.ok()) {
            listing.failure = "Could not list " + dir->path() + ": " + done.reason;
            return listing;
        }
    }
    return listing;
}

void Inspection::startListing() {
    // Replacing a future that std::async returned blocks until that listing ends, so the handles
    // are not reopened while another thread still reads them.
    m_pendingListing = {}; // waits for one begun before
    try {
        openDirectories();
    } catch (const Error&) {
        return; // listPictures() tries again, and says why it cannot
    }
    try {
        // The handles are passed by reference. The thread reads m_foto and m_fotoNew, so they must
        // stay open and untouched until listPictures takes the result.
        m_pendingListing =
            std::async(std::launch::async, &Inspection::list, std::cref(m_foto), std::cref(m_fotoNew));
    } catch (const std::system_error&) {
        // No thread: listPictures() lists on this one.
    }
}

bool Inspection::listPictures() {
    m_listed = false;
    // Indexes and identities are cleared first, so a failed listing leaves nothing of an earlier
    // one, and m_listed stays false.
    m_resolver.foto().clear();
    m_resolver.fotoNew().clear();
    m_fotoListed = {};
    m_fotoNewListed = {};
    // The future is valid only after startListing launched a thread. get() makes it invalid, so a
    // second call lists on this thread.
    if (m_pendingListing.valid()) {
        takeListing(m_pendingListing.get());
    } else {
        try {
            openDirectories();
        } catch (const Error& error) {
            m_report.line(error.what());
            return false;
        }
        takeListing(list(m_foto, m_fotoNew));
    }
    return m_listed;
}

void Inspection::takeListing(Listing listing) {
    // On failure the resolver's indexes stay cleared and m_listed stays false.
    if (!listing.failure.empty()) {
        m_report.line(listing.failure);
        return;
    }
    m_resolver.foto() = std::move(listing.foto);
    m_resolver.fotoNew() = std::move(listing.fotoNew);
    m_fotoListed = listing.fotoListed;
    m_fotoNewListed = listing.fotoNewListed;
    m_listed = true;
}

bool Inspection::directoryChanged(const fsops::Directory& dir,
                                  const fsops::Directory::Identity& listed) const {
    fsops::Directory::Identity now;
    // A closed directory, or one whose identity cannot be read, counts as changed.
    return !dir.isOpen() || !dir.identity(now).ok() || !(now == listed);
}

void Inspection::listAgainDuringRun() {
    // With m_listed false, refresh lists both directories again whatever their identity.
    m_listed = false;
    refresh(true);
}

void Inspection::refresh(bool duringRun) {
    fsops::NameIndex& fotoIndex = m_resolver.foto();
    // With Foto closed, Foto counts as changed only while its index still holds entries.
    const bool fotoChanged =
        !m_foto.isOpen() ? fotoIndex.size() != 0 : directoryChanged(m_foto, m_fotoListed);
    if (!m_listed || fotoChanged) {
        // The note is logged only for a change found after a listing, not when a new listing is
        // forced.
        if (m_listed && m_foto.isOpen())
            m_report.line("Foto changed since the tool started: it was listed again.");
        // What the preview found refers to the old listing's entries.
        m_resolver.forgetPreviewed();
        fotoIndex.clear();
        if (m_foto.isOpen()) {
            if (const fsops::Outcome done = identifyAndList(m_foto, m_fotoListed, fotoIndex); !done.ok())
                throw Error("The picture directory could not be listed (" + done.reason +
                            "): nothing was moved");
        }
    }
    if (!m_listed || directoryChanged(m_fotoNew, m_fotoNewListed)) {
        // The former index is kept so that, during a run, the claims made on its entries can be
        // carried over to the new one.
        fsops::NameIndex before = std::move(m_resolver.fotoNew());
        m_resolver.fotoNew().clear();
        if (const fsops::Outcome done = identifyAndList(m_fotoNew, m_fotoNewListed, m_resolver.fotoNew());
            !done.ok())
            throw Error("FotoNew could not be listed (" + done.reason + "): nothing was moved");
        if (duringRun)
            m_resolver.carryClaims(before);
    }
    m_listed = true;
}

bool Inspection::sameFileInBoth(const std::string& name) const {
    return fsops::sameFileAt(m_foto, m_fotoNew, name);
}

} // namespace cleanup
