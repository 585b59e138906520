#include "cleanup/cleanupRun.h"

#include "cleanup/directorySwap.h"
#include "fsops/entry.h"
#include "fsops/fileOps.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <tuple>

namespace cleanup {

namespace {

using fsops::NameIndex;

// Marks on the picture directory's entries. A run marks what it moved and what it had to leave; a preview
// marks what a run would move and leave, and clears its marks at the end.
constexpr std::uint8_t kMoved = 1;   // in FotoNew now
constexpr std::uint8_t kLeft = 2;    // stays in Foto: FotoNew already holds a file of its name
constexpr std::uint8_t kGone = 4;    // listed, but no longer there
constexpr std::uint8_t kClaimed = 8; // preview: would be moved
constexpr std::uint8_t kClaimedLeft = 16;

// No system call takes a longer name, so such a picture is simply not there. The limit of one name is none
// here: NTFS and exFAT hold 255 UTF-16 characters, up to 765 bytes of UTF-8, and FUSE passes names of up to
// 1024 bytes.
bool fitsFileSystem(const std::string& fileName) {
    return fileName.size() <= fsops::kPathLimit;
}

// A byte below 0x20 or equal to 0x7f, eight bytes at a step: every log line is checked.
bool hasControlCharacters(std::string_view text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t del = word ^ (0x7f * kOnes);
        if ((((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del)) & kHigh)
            return true;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f)
            return true;
    return false;
}

int level(NameIndex::Match match) {
    return static_cast<int>(match);
}

const char* recordLine(Picture which) {
    return which == Picture::Small ? "Copy small from: " : "Copy big from: ";
}

const char* userLine(Picture which) {
    return which == Picture::Logo ? "Copy logo from: " : "Copy area from: ";
}

std::string linkShown(const FixedName& name) {
    return "\"" + printable(name.linkTarget) + "\"";
}

} // namespace

std::string counted(long count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? singular : plural);
}

std::string printable(std::string_view text) {
    if (!hasControlCharacters(text))
        return std::string(text);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

bool isPlainFileName(std::string_view name) {
    return name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Where a name leads: to a file in Foto to take, to a file that stays in Foto because FotoNew already holds
// one of its name, to FotoNew alone (moved by an earlier run or an earlier record), or nowhere.
struct Run::Resolution {
    enum class Kind { Take, Left, Already, Ambiguous, NotFound };
    Kind kind = Kind::NotFound;
    NameIndex::Id id = NameIndex::kNone;
    bool takenByDirectory = false; // Left: what FotoNew holds under the name is a directory
};

Run::Run(std::string base, Log log) : m_base(std::move(base)), m_log(std::move(log)) {
    m_folder.base = m_base;
}

void Run::log(std::string_view message) const {
    if (hasControlCharacters(message))
        m_log(printable(message));
    else
        m_log(message);
}

void Run::logPath(const char* prefix, std::string_view name) const {
    // One buffer for every such line: at a million pictures the allocations would add up.
    m_line.assign(prefix).append(m_fotoPrefix).append(name);
    // The prefixes are the tool's own and the folder's path is checked once: only the name is left to check.
    if (m_fotoPrefixPrintable && !hasControlCharacters(name))
        m_log(m_line);
    else
        log(m_line);
}

bool Run::findFolder() {
    std::string reason;
    const bool found = findDataFolder(m_base, m_folder, reason);
    m_fotoPrefix = m_folder.pathOf(m_folder.foto) + kPathSeparator;
    m_fotoPrefixPrintable = !hasControlCharacters(m_fotoPrefix);
    if (found) {
        judgeSwapMarkers();
        return true;
    }
    log("The folder " + m_folder.shownBase() + " cannot be read: " + reason);
    return false;
}

bool Run::lockFolder() {
    std::string reason;
    switch (m_lock.acquire(m_base, reason)) {
    case fsops::DirectoryLock::State::Held:
        if (const std::string shared = m_lock.sharedFileSystem(); !shared.empty())
            log("This folder is on a network share (" + shared +
                "): the lock keeps off a second Nimbrel that works through this mount, not one on another "
                "computer or another mount of the share. Make sure no other Nimbrel works on it.");
        return true;
    case fsops::DirectoryLock::State::Busy: {
        const fsops::DirectoryLock::Holder& holder = m_lock.holder();
        const std::string who = holder.pid > 0 ? "process " + std::to_string(holder.pid) + " (" +
                                                     printable(holder.command) + "), user " + holder.user
                                               : std::string();
        if (holder.pid <= 0 || holder.isNimbrel)
            log("Another Nimbrel is working on this folder");
        if (holder.pid > 0 && holder.isNimbrel)
            log("It is " + who + ". Start stays disabled until it ends.");
        else if (holder.pid > 0)
            log("Another program holds this folder's lock: " + who +
                ". Start stays disabled until it lets go of it (the README says how to find and end it).");
        return false;
    }
    case fsops::DirectoryLock::State::Unsupported:
        log("This file system keeps no locks (" + reason +
            "): make sure no other Nimbrel works on this folder at the same time.");
        return true;
    case fsops::DirectoryLock::State::Failed:
        log("The folder could not be locked against a second Nimbrel (" + reason + ").");
        return true;
    }
    return true;
}

bool Run::lockedByNimbrel() const {
    const fsops::DirectoryLock::Holder& holder = m_lock.holder();
    return holder.pid <= 0 || holder.isNimbrel;
}

void Run::ignoreSwapMarkers(const std::string& why) {
    m_folder.swapMarkersTrusted = false;
    std::string names;
    for (const FixedName* marker : {&m_folder.swapEmptying, &m_folder.swapFilling})
        if (marker->found())
            names += (names.empty() ? "" : " and ") + m_folder.pathOf(*marker);
    m_ignoredMarkers = "Ignored " + names +
                       ": such an entry marks a swap of the directories made one entry at a time, cut off, " +
                       why + ". It is left as it is and moves nothing.";
}

void Run::judgeSwapMarkers() {
    m_folder.swapMarkersTrusted = false;
    m_ignoredMarkers.clear();
    if (!m_folder.swapMarked())
        return;
    const FixedName& emptying = m_folder.swapEmptying;
    const FixedName& filling = m_folder.swapFilling;
    auto realDirectory = [](const FixedName& name) { return name.isDirectory && !name.isLink; };
    for (const FixedName* marker : {&emptying, &filling})
        if (marker->found() && !realDirectory(*marker))
            return ignoreSwapMarkers("but this one is not a directory the tool would have made");
    // Only a FUSE driver loses a renamed directory's contents; elsewhere the swap is two renames and leaves
    // no marker behind.
    fsops::Directory base;
    if (!fsops::Directory::open(m_base, base).ok() || !fsops::isFuseMount(base))
        return ignoreSwapMarkers("and this file system swaps directories by renaming them");
    // The swap makes Foto-Old before it empties Foto into it, and removes FotoNew only once Foto is filled.
    if (!realDirectory(m_folder.fotoOld) || (!filling.found() && !realDirectory(m_folder.fotoNew)))
        return ignoreSwapMarkers("but the folder does not show such a swap under way");
    m_folder.swapMarkersTrusted = true;
}

std::vector<std::string> Run::linkRefusals() const {
    std::vector<std::string> refusals;
    for (const FixedName* name : {&m_folder.fotoNew, &m_folder.fotoOld})
        if (name->isLink)
            refusals.push_back(name->wanted + " (" + m_folder.pathOf(*name) + ") is a symbolic link to " +
                               linkShown(*name) +
                               ": the tool never works through a link there. Remove the link, then start "
                               "the tool again; nothing was moved.");
    const FixedName& foto = m_folder.foto;
    if (!foto.isLink)
        return refusals;
    // A link or directory the tool may follow belongs to the user running it or to root: anything else may
    // have been put there, or be changed at any moment, by someone who wants the tool to work on other files.
    fsops::Entry target;
    const bool leadsSomewhere =
        fsops::examine(m_folder.pathOf(foto), target, fsops::Directory::Links::Followed).ok();
    if (!foto.linkOwner.trusted())
        refusals.push_back(
            "Foto (" + m_folder.pathOf(foto) + ") is a symbolic link to " + linkShown(foto) + " owned by " +
            foto.linkOwner.name() +
            ": the tool follows it only when the link and the directory it leads to belong to "
            "you or to root. Put the directory itself in its place, then start the tool again; "
            "nothing was moved.");
    else if (leadsSomewhere && !target.owner.trusted())
        refusals.push_back(
            "Foto (" + m_folder.pathOf(foto) + ") is a symbolic link to " + linkShown(foto) +
            ", a directory owned by " + target.owner.name() +
            ": the tool follows it only when the link and the directory it leads to belong to "
            "you or to root. Put the directory itself in its place, then start the tool again; "
            "nothing was moved.");
    return refusals;
}

bool Run::reportFolder() {
    bool usable = true;
    for (const FixedName* name : {&m_folder.foto, &m_folder.fotoNew, &m_folder.fotoOld, &m_folder.database}) {
        const std::string note = spellingNote(m_folder, *name);
        if (!note.empty())
            log(note);
        if (name->ambiguous() && name != &m_folder.database)
            usable = false;
    }
    for (const std::string& refusal : linkRefusals()) {
        log(refusal);
        usable = false;
    }
    if (!m_ignoredMarkers.empty())
        log(m_ignoredMarkers);
    m_loggedMarkers = m_ignoredMarkers;
    if (m_folder.fotoNew.isDirectory && !m_folder.fotoNew.isLink)
        log("FotoNew exists: an earlier run did not finish; Start finishes it.");
    if (m_folder.swapInterrupted())
        log("An earlier run was cut off while it swapped the directories one entry at a time; Start finishes "
            "the "
            "swap.");
    else if (m_folder.foto.isDirectory && m_folder.fotoOld.found())
        log("Foto-Old exists: move it away first, Start will not swap the directories while it is there.");
    if (!m_folder.foto.isDirectory && !m_folder.fotoNew.isDirectory && !m_folder.foto.ambiguous() &&
        !m_folder.swapInterrupted()) {
        log("Directory Foto not found in " + m_folder.shownBase() + ": nothing to tidy.");
        usable = false;
    }
    return usable;
}

void Run::rememberDatabase() {
    // A database that cannot be read here will not open either; the open then says why.
    m_database.take(m_folder.pathOf(m_folder.database));
}

bool Run::databaseChanged() const {
    return m_database.taken() && !m_database.sameAs(m_folder.pathOf(m_folder.database));
}

void Run::openDirectories() {
    if (fsops::Outcome opened = fsops::Directory::open(m_base, m_baseDir); !opened.ok())
        throw Error("The folder " + m_folder.shownBase() + " cannot be opened (" + opened.reason + ")");
    m_foto.close();
    m_fotoNew.close();
    if (m_folder.foto.isDirectory) {
        // Foto is followed only as the link that was judged: the link and what it leads to are checked again
        // through what was opened, so a link put in its place since is refused.
        const fsops::Directory::Links links =
            m_folder.foto.isLink ? fsops::Directory::Links::Followed : fsops::Directory::Links::Refused;
        if (fsops::Outcome opened = fsops::Directory::openAt(m_baseDir, m_folder.foto.name(), m_foto, links);
            !opened.ok())
            throw Error("The picture directory cannot be opened (" + opened.reason + ")");
        fsops::Entry link;
        fsops::Entry target;
        if (m_folder.foto.isLink && (!fsops::examineAt(m_baseDir, m_folder.foto.name(), link).ok() ||
                                     link.kind != fsops::EntryKind::Link || !link.owner.trusted() ||
                                     !fsops::examine(m_foto, target).ok() || !target.owner.trusted())) {
            m_foto.close();
            throw Error(
                "Foto (" + m_folder.pathOf(m_folder.foto) +
                ") changed while it was opened: it is no longer the link the tool found. Nothing was moved");
        }
    }
    if (m_folder.fotoNew.isDirectory)
        if (fsops::Outcome opened = fsops::Directory::openAt(m_baseDir, m_folder.fotoNew.name(), m_fotoNew);
            !opened.ok())
            throw Error("FotoNew cannot be opened (" + opened.reason + ")");
}

Run::Listing Run::list(const fsops::Directory& foto, const fsops::Directory& fotoNew) {
    Listing listing;
    std::string reason;
    for (auto [dir, index, listed] : {std::tuple{&foto, &listing.foto, &listing.fotoListed},
                                      std::tuple{&fotoNew, &listing.fotoNew, &listing.fotoNewListed}}) {
        if (!dir->isOpen())
            continue;
        if (!identify(*dir, *listed, reason) || !index->build(*dir, reason)) {
            listing.failure = "Could not list " + dir->path() + ": " + reason;
            return listing;
        }
    }
    return listing;
}

void Run::startListing() {
    m_pendingListing = {}; // waits for one begun before
    try {
        openDirectories();
    } catch (const Error&) {
        return; // listPictures() tries again, and says why it cannot
    }
    try {
        m_pendingListing =
            std::async(std::launch::async, &Run::list, std::cref(m_foto), std::cref(m_fotoNew));
    } catch (const std::system_error&) {
        // No thread: listPictures() lists on this one.
    }
}

bool Run::listPictures() {
    m_listed = false;
    m_fotoIndex.clear();
    m_fotoNewIndex.clear();
    m_fotoListed = {};
    m_fotoNewListed = {};
    Listing listing;
    if (m_pendingListing.valid()) {
        listing = m_pendingListing.get();
    } else {
        try {
            openDirectories();
        } catch (const Error& error) {
            log(error.what());
            return false;
        }
        listing = list(m_foto, m_fotoNew);
    }
    if (!listing.failure.empty()) {
        log(listing.failure);
        return false;
    }
    m_fotoIndex = std::move(listing.foto);
    m_fotoNewIndex = std::move(listing.fotoNew);
    m_fotoListed = listing.fotoListed;
    m_fotoNewListed = listing.fotoNewListed;
    m_listed = true;
    return true;
}

// The directory's identity as it is listed; false with reason when the system cannot say.
bool Run::identify(const fsops::Directory& dir, fsops::Directory::Identity& out, std::string& reason) {
    const fsops::Outcome known = dir.identity(out);
    reason = known.reason;
    return known.ok();
}

bool Run::directoryChanged(const fsops::Directory& dir, const fsops::Directory::Identity& listed) const {
    fsops::Directory::Identity now;
    return !dir.isOpen() || !dir.identity(now).ok() || !(now == listed);
}

void Run::refreshListings() {
    std::string reason;
    const bool fotoChanged =
        !m_foto.isOpen() ? m_fotoIndex.size() != 0 : directoryChanged(m_foto, m_fotoListed);
    if (!m_listed || fotoChanged) {
        if (m_listed && m_foto.isOpen())
            log("Foto changed since the tool started: it was listed again.");
        // What the preview found refers to the old listing's entries.
        m_previewed.clear();
        m_fotoIndex.clear();
        if (m_foto.isOpen() &&
            (!identify(m_foto, m_fotoListed, reason) || !m_fotoIndex.build(m_foto, reason)))
            throw Error("The picture directory could not be listed (" + reason + "): nothing was moved");
    }
    if (!m_listed || directoryChanged(m_fotoNew, m_fotoNewListed)) {
        NameIndex before = std::move(m_fotoNewIndex);
        m_fotoNewIndex.clear();
        if (!identify(m_fotoNew, m_fotoNewListed, reason) || !m_fotoNewIndex.build(m_fotoNew, reason))
            throw Error("FotoNew could not be listed (" + reason + "): nothing was moved");
        if (m_mode == Mode::Real)
            carryClaims(before);
    }
    m_listed = true;
}

void Run::beginPreview() {
    m_mode = Mode::Preview;
    m_previewed.clear();
    // About a step for each entry of Foto, and some for names that are missing: room made once, not grown
    // copy by copy over millions of steps.
    m_previewed.reserve(m_fotoIndex.size() + m_fotoIndex.size() / 8);
    m_summary = {};
    m_previewMissing.clear();
    m_fotoNewAmbiguous = false;
}

Summary Run::endPreview(std::string_view mainUserClause) {
    m_summary.leftOver = 0;
    for (NameIndex::Id id = 0; id < m_fotoIndex.size(); ++id)
        m_summary.leftOver += m_fotoIndex.marked(id, kClaimed) ? 0 : 1;
    const long sentBack = unclaimedInFotoNew(m_fotoNewIndex);
    m_summary.leftOver += sentBack;
    std::string line = "Preview: " + counted(m_summary.moved, "picture", "pictures") + " to move";
    if (m_summary.movedOtherSpelling > 0)
        line += " (" + std::to_string(m_summary.movedOtherSpelling) + " of them under other letter case)";
    line += ", " + counted(m_summary.notFound, "named picture", "named pictures") + " missing, " +
            counted(m_summary.leftOver, "file", "files") + " will stay for Foto-Old";
    if (sentBack > 0)
        line += " (" + std::to_string(sentBack) + " of them from FotoNew, where no record names them)";
    if (m_summary.alreadyMoved > 0)
        line += ", " + std::to_string(m_summary.alreadyMoved) + " already in FotoNew";
    if (m_summary.skipped > 0)
        line += ", " + counted(m_summary.skipped, "name", "names") + " skipped";
    line += mainUserClause;
    log(line);
    for (const std::string& path : m_previewMissing)
        logPath("Missing: ", path);
    if (m_summary.notFound > kPreviewMissingLines)
        log("... and " + std::to_string(m_summary.notFound - kPreviewMissingLines) + " more missing");
    m_fotoIndex.unmarkAll(kClaimed | kClaimedLeft);
    m_fotoNewIndex.unmarkAll(kClaimed);
    m_previewMissing.clear();
    m_previewMissing.shrink_to_fit();
    const Summary preview = m_summary;
    m_summary = {};
    m_mode = Mode::Idle;
    return preview;
}

void Run::begin() {
    // A listing still under way reads the directories about to be opened again: let go of it, which waits
    // for it to end. What it found is not used.
    m_pendingListing = {};
    if (!findFolder())
        throw Error("The folder " + m_folder.shownBase() + " cannot be read: nothing was moved");
    for (const FixedName* name : {&m_folder.foto, &m_folder.fotoNew, &m_folder.fotoOld})
        if (name->ambiguous())
            throw Error(spellingNote(m_folder, *name));
    if (const std::vector<std::string> refusals = linkRefusals(); !refusals.empty())
        throw Error(refusals.front());
    if (m_folder.foto.isDirectory && m_folder.fotoOld.found() && !m_folder.swapInterrupted())
        throw Error(
            "Foto-Old already exists, so Foto cannot take its name. Move Foto-Old away, then start the "
            "tool again; nothing was moved");
    // A bare directory name cannot be created, only found in the current directory.
    if (m_base.empty() && !m_folder.fotoNew.isDirectory)
        throw Error("Unable to create directory");
    openDirectories();
    const bool madeFotoNew = !m_folder.fotoNew.isDirectory;
    if (madeFotoNew) {
        const fsops::Outcome created = fsops::createDirectoryAt(m_baseDir, m_folder.fotoNew.name());
        if (!created.ok())
            throw Error("Unable to create directory " + m_folder.pathOf(m_folder.fotoNew) + kPathSeparator +
                        " (" + created.reason + ")");
        m_folder.fotoNew.isDirectory = true;
        m_folder.fotoNew.onDisk = m_folder.fotoNew.wanted;
        if (fsops::Outcome opened = fsops::Directory::openAt(m_baseDir, m_folder.fotoNew.name(), m_fotoNew);
            !opened.ok())
            throw Error("FotoNew cannot be opened (" + opened.reason + ")");
    }
    tryFileSystem();
    if (m_folder.swapInterrupted() && m_traits.renameKeepsDirectoryContents) {
        ignoreSwapMarkers("and this file system swaps directories by renaming them");
        if (m_folder.foto.isDirectory && m_folder.fotoOld.found()) {
            if (madeFotoNew)
                removeFotoNewMadeByThisRun();
            throw Error(m_ignoredMarkers +
                        " Foto-Old already exists, so Foto cannot take its name. Move Foto-Old away, then "
                        "start the tool again; nothing was moved");
        }
    }
    if (m_ignoredMarkers != m_loggedMarkers)
        log(m_ignoredMarkers);
    m_loggedMarkers = m_ignoredMarkers;
    refuseNamesTheFileSystemLoses(madeFotoNew);
    refreshListings();
    m_fotoIndex.unmarkAll(kMoved | kLeft | kGone);
    // What FotoNew holds as the run begins is claimed anew, to tell at its end what no record asked for.
    m_fotoNewAmbiguous = false;
    m_fotoNewIndex.unmarkAll(kClaimed);
    m_summary = {};
    m_nextPreviewed = 0;
    m_mode = Mode::Real;
}

Run::Resolution Run::resolve(const NameIndex::Key& key) const {
    const bool preview = m_mode == Mode::Preview;
    const std::uint8_t done = preview ? (kClaimed | kClaimedLeft) : (kMoved | kLeft);
    const NameIndex::Found inFoto = m_fotoIndex.find(key, {std::uint8_t(done | kGone), 0});
    // What matches best wins, Foto on a tie: an exact name in FotoNew (moved by an interrupted run) beats
    // a file in Foto that only matches in other letter case. Nothing beats an exact name in Foto.
    int already = level(NameIndex::Match::None);
    if (inFoto.match != NameIndex::Match::Exact) {
        const NameIndex::Found movedBefore = m_fotoIndex.find(key, {0, done});
        const NameIndex::Found inFotoNew = m_fotoNewIndex.find(key, {});
        already = std::min(level(movedBefore.match), level(inFotoNew.match));
    }
    if (inFoto.match != NameIndex::Match::None && level(inFoto.match) <= already) {
        if (inFoto.match == NameIndex::Match::Ambiguous)
            return {Resolution::Kind::Ambiguous, NameIndex::kNone, false};
        const NameIndex::Found taken = m_fotoNewIndex.find(m_fotoIndex.name(inFoto.id));
        if (taken.match == NameIndex::Match::Exact)
            return {Resolution::Kind::Left, inFoto.id,
                    m_fotoNewIndex.kind(taken.id) == fsops::EntryKind::Directory};
        return {Resolution::Kind::Take, inFoto.id, false};
    }
    if (already < level(NameIndex::Match::None))
        return {Resolution::Kind::Already, NameIndex::kNone, false};
    return {};
}

void Run::claimInFotoNew(const NameIndex::Found& found) {
    if (found.match == NameIndex::Match::Ambiguous) {
        // Which of the files alike is the picture's is not known: none is sent back.
        m_fotoNewAmbiguous = true;
        return;
    }
    if (found.match == NameIndex::Match::None)
        return;
    m_fotoNewIndex.mark(found.id, kClaimed);
}

void Run::carryClaims(const NameIndex& before) {
    // Listed again during the run: what is new in FotoNew since the run began was moved there by it, and what
    // was there before keeps its claim or the lack of one.
    for (NameIndex::Id id = 0; id < m_fotoNewIndex.size(); ++id)
        m_fotoNewIndex.mark(id, kClaimed);
    for (NameIndex::Id id = 0; id < before.size(); ++id) {
        if (before.marked(id, kClaimed))
            continue;
        const NameIndex::Found now = m_fotoNewIndex.find(before.name(id));
        if (now.match == NameIndex::Match::Exact)
            m_fotoNewIndex.unmark(now.id, kClaimed);
    }
}

long Run::unclaimedInFotoNew(const NameIndex& index) const {
    if (m_fotoNewAmbiguous)
        return 0;
    long count = 0;
    for (NameIndex::Id id = 0; id < index.size(); ++id)
        count += index.marked(id, kClaimed) ? 0 : 1;
    return count;
}

void Run::sendBackWhatNoRecordNames() {
    if (resumingSwap() || unclaimedInFotoNew(m_fotoNewIndex) == 0)
        return;
    for (NameIndex::Id id = 0; id < m_fotoNewIndex.size(); ++id) {
        const std::string name(m_fotoNewIndex.name(id));
        if (m_fotoNewIndex.marked(id, kClaimed))
            continue;
        if (!m_foto.isOpen()) {
            log("No record names " + m_fotoNew.pathOf(name) +
                "; there is no Foto to put it back in, so it stays");
            continue;
        }
        const fsops::Outcome outcome = m_fotoNewIndex.kind(id) == fsops::EntryKind::Directory
                                           ? fsops::moveTreeAt(m_fotoNew, name, m_foto)
                                           : fsops::moveFileAt(m_fotoNew, name, m_foto, name);
        switch (outcome.status) {
        case fsops::Status::Done:
            logPath("No record names it, so it went back from FotoNew: ", name);
            break;
        case fsops::Status::SourceMissing:
            break;
        case fsops::Status::TargetExists:
            ++m_summary.failed;
            log("Could not move " + m_fotoNew.pathOf(name) +
                " back to Foto, which holds an entry of that name");
            break;
        case fsops::Status::SameFile:
        case fsops::Status::Failed:
            ++m_summary.failed;
            log("Could not move back: " + outcome.reason);
            break;
        }
    }
}

void Run::removeFotoNewMadeByThisRun() {
    m_fotoNew.close();
    const fsops::Outcome removed = fsops::removeDirectoryAt(m_baseDir, m_folder.fotoNew.name());
    if (removed.ok())
        m_folder.fotoNew.isDirectory = false;
    else
        log("FotoNew could not be removed again (" + removed.reason + "): it stays as it is.");
}

void Run::tryFileSystem() {
    m_traits = {};
    m_windowsVolume = m_foto.isOpen() && fsops::mayBeWindowsVolume(m_foto);
    // Kernel file systems keep names and renamed directories; some FUSE drivers do not, and say nothing.
    if (!fsops::isFuseMount(m_fotoNew))
        return;
    if (const fsops::Outcome probed = fsops::probeFileSystem(m_fotoNew, m_traits); !probed.ok())
        throw Error("The file system of FotoNew could not be tried out (" + probed.reason +
                    "): nothing was moved");
    if (!m_traits.listsStoredNames)
        log("This file system lists every name in lower case, so a picture found in other letter case is "
            "moved "
            "under the name the database gives it.");
    if (!m_traits.renameKeepsDirectoryContents)
        log("This file system loses what a directory holds when the directory is renamed, so the directories "
            "are swapped one entry at a time.");
}

void Run::refuseNamesTheFileSystemLoses(bool madeFotoNew) {
    if (m_traits.refusedRenameKeepsFile)
        return;
    // Every file of the two directories is renamed once, by its move or in the swap: a name the driver
    // refuses would be the file's end.
    std::string example;
    long count = 0;
    for (const fsops::Directory* dir : {&m_foto, &m_fotoNew}) {
        if (!dir->isOpen())
            continue;
        std::string first;
        long found = 0;
        if (const fsops::Outcome counted = fsops::countNamesBeyondAscii(*dir, found, first); !counted.ok())
            throw Error("The names in " + dir->path() + " could not be read (" + counted.reason +
                        "): nothing was moved");
        if (count == 0 && found > 0)
            example = first;
        count += found;
    }
    if (count == 0)
        return;
    if (madeFotoNew)
        removeFotoNewMadeByThisRun();
    throw Error(
        "This file system loses a file it refuses to give a name beyond ASCII (the FUSE FAT driver "
        "does), and the pictures hold " +
        std::to_string(count) + " such names, such as " + printable(example) +
        ": nothing was moved. Mount the volume with the kernel's vfat driver, or copy the data folder to "
        "another file system, then start the tool again");
}

const std::string& Run::targetName(const std::string& asked, const std::string& actual) const {
    // Where the listing shows every name in lower case, the stored spelling cannot be known: the database's
    // is the best guess there is.
    return m_traits.listsStoredNames ? actual : asked;
}

bool Run::sameFileInBoth(const std::string& name) const {
    return fsops::sameFileAt(m_foto, m_fotoNew, name);
}

void Run::noteMissing(const std::string& path) {
    if (m_previewMissing.size() < std::size_t(kPreviewMissingLines))
        m_previewMissing.push_back(path);
}

bool Run::acceptName(const std::string& pictureName) {
    if (isPlainFileName(pictureName))
        return true;
    ++m_summary.skipped;
    if (m_mode == Mode::Real)
        log("Skipped a picture name that is not a plain file name: \"" + pictureName + "\"");
    return false;
}

void Run::expect(const std::vector<std::string>& fileNames) {
    // The keys refer to the copies' bytes: the copies stay put until the next call makes both again.
    m_expectedKeys.clear();
    m_expectedNames = fileNames;
    m_nextExpected = 0;
    for (const std::string& name : m_expectedNames)
        m_expectedKeys.emplace_back(name);
    m_fotoIndex.prefetch(m_expectedKeys.data(), m_expectedKeys.size());
    m_fotoNewIndex.prefetch(m_expectedKeys.data(), m_expectedKeys.size());
}

const NameIndex::Key* Run::expectedKey(const std::string& fileName) {
    // The names of a record whose picture name is refused are never asked for: the next one asked for may
    // lie a little further on.
    for (std::size_t i = m_nextExpected; i < m_expectedKeys.size(); ++i)
        if (m_expectedKeys[i].text() == fileName) {
            m_nextExpected = i + 1;
            return &m_expectedKeys[i];
        }
    return nullptr;
}

Run::Resolution Run::look(const std::string& fileName) {
    if (!fitsFileSystem(fileName))
        return {};
    std::optional<NameIndex::Key> own;
    const NameIndex::Key* prepared = expectedKey(fileName);
    const NameIndex::Key& key = prepared ? *prepared : own.emplace(fileName);
    // Whatever FotoNew holds under a name a record asks for is the record's, whatever becomes of it.
    if (m_fotoNewIndex.size() > 0)
        claimInFotoNew(m_fotoNewIndex.find(key, {}));
    Resolution found = resolve(key);
    // Listed before Start, so a picture that arrived since is looked for once more before it counts as
    // missing; the listing is made again when it is there after all.
    if (m_mode == Mode::Real && found.kind == Resolution::Kind::NotFound && m_foto.isOpen() &&
        arrivedSinceListing(fileName)) {
        log("Foto changed during the run: it was listed again.");
        m_listed = false;
        m_previewed.clear();
        refreshListings();
        found = resolve(key);
    }
    return found;
}

// Only a name that could have come is asked for. smbnetfs answers a look-up of a name no Windows volume can
// hold (a colon, a line break) or one longer than its server's file system holds with EIO, and then fails
// every call on the share for seconds, the moves of the pictures after it too. So a name over NAME_MAX is
// asked for only where the listing shows that Foto holds such names, and where Foto may be a Windows volume
// a name it cannot hold is not asked for at all.
bool Run::arrivedSinceListing(const std::string& fileName) const {
    if (fileName.size() > fsops::kNameLimit && m_fotoIndex.longestName() <= fsops::kNameLimit)
        return false;
    if (m_windowsVolume && !fsops::windowsCanHold(fileName))
        return false;
    return fsops::kindOf(m_foto, fileName) != fsops::EntryKind::Unknown;
}

bool Run::settled(const Resolution& found, const std::string& fileName, const char* notDone, Step& step) {
    const bool real = m_mode == Mode::Real;
    switch (found.kind) {
    case Resolution::Kind::NotFound:
        ++m_summary.notFound;
        step.result = Step::Result::NotFound;
        if (real)
            logPath("Not found: ", fileName);
        else
            noteMissing(fileName);
        return true;
    case Resolution::Kind::Already:
        // Moved by an earlier record, or by a run that was cut off (after a cut in the swap, the logo's copy
        // made before it is all there is).
        ++m_summary.alreadyMoved;
        step.result = Step::Result::AlreadyInFotoNew;
        return true;
    case Resolution::Kind::Ambiguous:
        ++m_summary.skipped;
        step.result = Step::Result::Ambiguous;
        if (real)
            log(std::string(notDone) + ": several files in Foto match " + fileName +
                " without regard to letter case");
        return true;
    case Resolution::Kind::Left:
    case Resolution::Kind::Take:
        break;
    }
    if (const std::string_view actual = m_fotoIndex.name(found.id); actual != fileName)
        step.actualName = std::string(actual);
    return false;
}

bool Run::takeAsPreviewed(const std::string& fileName, Resolution& found) {
    const std::size_t call = m_nextPreviewed++;
    // The steps take entries from all over the index, and a move in between pushes them out of the cache:
    // what the next steps read is asked for ahead.
    if (call + 2 < m_previewed.size() && m_previewed[call + 2] != NameIndex::kNone)
        m_fotoIndex.prefetchEntry(m_previewed[call + 2]);
    if (call + 1 < m_previewed.size() && m_previewed[call + 1] != NameIndex::kNone)
        m_fotoIndex.prefetchName(m_previewed[call + 1]);
    if (call >= m_previewed.size() || m_previewed[call] == NameIndex::kNone || m_fotoNewIndex.size() != 0)
        return false;
    // An entry of exactly this name, still in Foto, with nothing in FotoNew: what resolve() would find too.
    const NameIndex::Id id = m_previewed[call];
    if (m_fotoIndex.marked(id, kMoved | kLeft | kGone) || m_fotoIndex.name(id) != fileName)
        return false;
    found = {Resolution::Kind::Take, id, false};
    return true;
}

Step Run::movePicture(const std::string& fileName, Picture which) {
    const bool real = m_mode == Mode::Real;
    if (real)
        logPath(recordLine(which), fileName);
    Step step;
    Resolution found;
    if (!real || !takeAsPreviewed(fileName, found))
        found = look(fileName);
    if (!real) // the run asks for the same names in the same order
        m_previewed.push_back(found.kind == Resolution::Kind::Take ? found.id : NameIndex::kNone);
    if (settled(found, fileName, "Not moved", step))
        return step;
    const std::string& actual = step.actualName.empty() ? fileName : step.actualName;

    if (!real) {
        // A directory in the way, or a directory under the picture's name, makes the run fail for this
        // picture, which stays in Foto: nothing to count.
        if ((found.kind == Resolution::Kind::Left && found.takenByDirectory) ||
            m_fotoIndex.kind(found.id) == fsops::EntryKind::Directory) {
            m_fotoIndex.mark(found.id, kClaimedLeft);
            step.result = Step::Result::Failed;
        } else if (found.kind == Resolution::Kind::Left && sameFileInBoth(actual)) {
            // The run finishes the earlier move: the name goes from Foto.
            m_fotoIndex.mark(found.id, kClaimed);
            ++m_summary.alreadyMoved;
            step.result = Step::Result::AlreadyInFotoNew;
        } else if (found.kind == Resolution::Kind::Left) {
            m_fotoIndex.mark(found.id, kClaimedLeft);
            ++m_summary.alreadyMoved;
            step.result = Step::Result::AlreadyInFotoNew;
        } else {
            m_fotoIndex.mark(found.id, kClaimed);
            ++m_summary.moved;
            m_summary.movedOtherSpelling += step.actualName.empty() ? 0 : 1;
            step.result = Step::Result::Moved;
        }
        return step;
    }

    if (!step.actualName.empty() && m_traits.listsStoredNames)
        log("Found as: " + actual);
    fsops::Outcome outcome{fsops::Status::TargetExists, {}, {}};
    if (found.kind == Resolution::Kind::Take)
        outcome = fsops::moveFileAt(m_foto, actual, m_fotoNew, targetName(fileName, actual),
                                    m_fotoIndex.kind(found.id));
    switch (outcome.status) {
    case fsops::Status::Done:
        m_fotoIndex.mark(found.id, kMoved);
        if (m_fotoIndex.kind(found.id) == fsops::EntryKind::Link)
            m_movedLinks.push_back(targetName(fileName, actual));
        ++m_summary.moved;
        m_summary.movedOtherSpelling += step.actualName.empty() ? 0 : 1;
        step.result = Step::Result::Moved;
        reportLostAttributes(outcome);
        break;
    case fsops::Status::SourceMissing:
        m_fotoIndex.mark(found.id, kGone);
        ++m_summary.notFound;
        step.result = Step::Result::NotFound;
        logPath("Not found: ", fileName);
        break;
    case fsops::Status::TargetExists: {
        fsops::Entry taken;
        if (sameFileInBoth(actual)) {
            // A move by link() that was cut off before the old name went: the file is in FotoNew already.
            outcome = fsops::removeEntryAt(m_foto, actual);
            if (outcome.ok()) {
                m_fotoIndex.mark(found.id, kMoved);
                ++m_summary.alreadyMoved;
                step.result = Step::Result::AlreadyInFotoNew;
                logPath("Finished a move an earlier run had begun: ", actual);
            } else {
                ++m_summary.failed;
                step.result = Step::Result::Failed;
                step.reason = outcome.reason;
                log("Could not move: " + outcome.reason);
            }
        } else if (fsops::examineAt(m_fotoNew, actual, taken, fsops::Directory::Links::Followed).ok() &&
                   taken.kind == fsops::EntryKind::File) {
            // The file already in FotoNew is the one that stays; this one goes to Foto-Old with the rest.
            m_fotoIndex.mark(found.id, kLeft);
            ++m_summary.alreadyMoved;
            step.result = Step::Result::AlreadyInFotoNew;
            logPath("Already in FotoNew, left in Foto: ", actual);
        } else {
            ++m_summary.failed;
            step.result = Step::Result::Failed;
            step.reason = "the name is taken in FotoNew by something that is not a file";
            log("Could not move " + m_fotoPrefix + actual + ": " + step.reason);
        }
        break;
    }
    case fsops::Status::SameFile:
    case fsops::Status::Failed:
        ++m_summary.failed;
        step.result = Step::Result::Failed;
        step.reason = outcome.reason;
        log("Could not move: " + outcome.reason);
        break;
    }
    return step;
}

Step Run::copyUserPicture(const std::string& fileName, Picture which) {
    const bool real = m_mode == Mode::Real;
    Step step;
    if (fileName.empty())
        return step;
    if (!acceptName(fileName)) {
        step.result = Step::Result::Skipped;
        return step;
    }
    const Resolution found = look(fileName);
    if (settled(found, fileName, "Not copied", step))
        return step;
    const std::string& actual = step.actualName.empty() ? fileName : step.actualName;
    step.result = Step::Result::Moved;
    if (!real) {
        ++m_summary.copied;
        return step;
    }
    logPath(userLine(which), actual);
    const fsops::Outcome outcome =
        fsops::copyFileReplaceAt(m_foto, actual, m_fotoNew, targetName(fileName, actual));
    if (outcome.ok() || outcome.status == fsops::Status::SameFile) {
        ++m_summary.copied;
        reportLostAttributes(outcome);
    } else {
        ++m_summary.failed;
        step.result = Step::Result::Failed;
        step.reason = outcome.reason;
        log("Could not copy: " + outcome.reason);
    }
    return step;
}

void Run::reportLostAttributes(const fsops::Outcome& outcome) {
    // What one file's copy cannot keep, no copy on that file system can: one line for each kind, the first
    // time.
    auto shown = [](fsops::Attribute attribute) {
        switch (attribute) {
        case fsops::Attribute::Owner:
            return "owner";
        case fsops::Attribute::PermissionBits:
            return "permission bits";
        case fsops::Attribute::ModificationTime:
            break;
        }
        return "modification time";
    };
    for (const fsops::LostAttribute& lost : outcome.lostAttributes) {
        const std::uint8_t bit = std::uint8_t(1u << unsigned(lost.attribute));
        if ((m_lostReported & bit) != 0)
            continue;
        m_lostReported |= bit;
        log(std::string("This file system cannot keep the ") + shown(lost.attribute) + " of a copied file (" +
            lost.reason + "): copies and moves across file systems keep their data without it.");
    }
}

const Summary& Run::finish(std::string_view tail) {
    if (resumingSwap()) {
        log("The moves were all made before; only the swap is left to finish.");
        return m_summary;
    }
    sendBackWhatNoRecordNames();
    m_summary.leftOver = 0;
    if (m_foto.isOpen()) {
        const fsops::Outcome counted = fsops::countEntries(m_foto, m_summary.leftOver);
        if (!counted.ok())
            throw Error(
                "Foto could not be read to its end (" + counted.reason +
                "), so the directories were not swapped. FotoNew keeps what was moved; start the tool "
                "again once the cause is mended and it finishes the job");
    }
    log("Summary: " + counted(m_summary.moved, "picture", "pictures") + " moved, " +
        std::to_string(m_summary.alreadyMoved) + " already in FotoNew, " +
        counted(m_summary.notFound, "named picture", "named pictures") + " not found, " +
        counted(m_summary.skipped, "name", "names") + " skipped, " +
        counted(m_summary.leftOver, "file", "files") + " left for Foto-Old" + std::string(tail));
    if (m_summary.failed > 0)
        throw Error(
            counted(m_summary.failed, "file", "files") +
            " could not be moved or copied (see the log), so the directories were not swapped. "
            "FotoNew keeps what was moved; start the tool again once the cause is mended and it finishes "
            "the job");
    return m_summary;
}

void Run::swapDirectories() {
    m_foto.close();
    m_fotoNew.close();
    const DirectorySwap::Way way = resumingSwap() || !m_traits.renameKeepsDirectoryContents
                                       ? DirectorySwap::Way::EntryByEntry
                                       : DirectorySwap::Way::Renames;
    DirectorySwap(m_baseDir, m_folder, m_traits.listsStoredNames).run(way);
    m_mode = Mode::Idle;
    // The swap must survive a power cut together with the moves before it.
    const fsops::Outcome synced = fsops::syncDirectory(m_baseDir);
    if (!synced.ok())
        log("Warning: " + synced.reason);
    reportLinksLeadingNowhere();
}

void Run::reportLinksLeadingNowhere() {
    // A named picture that is a link moved as the link; what it points to may have stayed for Foto-Old.
    fsops::Directory foto;
    if (m_movedLinks.empty() || !fsops::Directory::openAt(m_baseDir, m_folder.foto.name(), foto).ok())
        return;
    for (const std::string& name : m_movedLinks) {
        fsops::Entry led;
        if (fsops::examineAt(foto, name, led, fsops::Directory::Links::Followed).ok())
            continue;
        std::string target;
        const bool read = fsops::linkTargetAt(foto, name, target).ok() && !target.empty();
        log("The link " + foto.pathOf(name) + " leads nowhere now" +
            (read ? " (it points to " + printable(target) + ")" : std::string()));
    }
    m_movedLinks.clear();
}

} // namespace cleanup
