#include "cleanup/cleanupRun.h"

#include "cleanup/directorySwap.h"
#include "cleanup/nameRules.h"
#include "fsops/entry.h"

#include <iterator>
#include <system_error>
#include <utility>

namespace cleanup {

namespace {

// clang-format off
const char* const kFotoOldInTheWay = "Foto-Old already exists, so Foto cannot take its name. Move Foto-Old away, then start the tool again; nothing was moved";
const char* const kLowerCaseListing = "This file system lists every name in lower case, so a picture found in other letter case is moved under the name the database gives it.";
const char* const kSwapEntryByEntry = "This file system loses what a directory holds when the directory is renamed, so the directories are swapped one entry at a time.";
const char* const kNamesLostHead = "This file system loses a file it refuses to give a name beyond ASCII (the FUSE FAT driver does), and the pictures hold ";
const char* const kNamesLostTail = ": nothing was moved. Mount the volume with the kernel's vfat driver, or copy the data folder to another file system, then start the tool again";
const char* const kFotoUnreadTail = "), so the directories were not swapped. FotoNew keeps what was moved; start the tool again once the cause is mended and it finishes the job";
const char* const kReplacedTail = " was replaced while the tool ran: it is no longer the directory the run worked in, so the directories were not swapped. Nothing was moved out of the folder; put the directory the run worked in back under its name (it may be under another name beside it), then start the tool again";
const char* const kFailedTail = " could not be moved or copied (see the log), so the directories were not swapped. FotoNew keeps what was moved; start the tool again once the cause is mended and it finishes the job";
// clang-format on

using fsops::NameIndex;
using Kind = Resolver::Resolution::Kind;

const char* recordLine(Picture which) {
    return which == Picture::Small ? "Copy small from: " : "Copy big from: ";
}

const char* userLine(Picture which) {
    return which == Picture::Logo ? "Copy logo from: " : "Copy area from: ";
}

} // namespace

Run::Run(Inspection& folder) : m_folder(folder), m_report(folder.report()), m_resolver(folder.resolver()) {}

void Run::checkFolder() {
    const DataFolder& folder = m_folder.folder();
    if (!m_folder.findFolder())
        throw Error("The folder " + folder.shownBase() + " cannot be read: nothing was moved");
    for (const FixedName* name : {&folder.foto, &folder.fotoNew, &folder.fotoOld})
        if (name->ambiguous())
            throw Error(spellingNote(folder, *name));
    if (const std::vector<std::string> refusals = m_folder.linkRefusals(); !refusals.empty())
        throw Error(refusals.front());
    if (folder.foto.isDirectory && folder.fotoOld.found() && !folder.swapInterrupted())
        throw Error(kFotoOldInTheWay);
    // A bare directory name cannot be created, only found in the current directory.
    if (m_folder.base().empty() && !folder.fotoNew.isDirectory)
        throw Error("Unable to create directory");
}

void Run::begin() {
    // A listing still under way reads the directories about to be opened again: let go of it, which waits
    // for it to end. What it found is not used.
    m_folder.dropPendingListing();
    checkFolder();
    m_folder.openDirectories();
    const DataFolder& folder = m_folder.folder();
    const bool madeFotoNew = !folder.fotoNew.isDirectory;
    if (madeFotoNew)
        m_folder.makeFotoNew();
    tryFileSystem();
    if (folder.swapInterrupted() && m_traits.renameKeepsDirectoryContents) {
        m_folder.ignoreSwapMarkers("and this file system swaps directories by renaming them");
        if (folder.foto.isDirectory && folder.fotoOld.found()) {
            if (madeFotoNew)
                removeFotoNewMadeByThisRun();
            throw Error(m_folder.ignoredMarkers() + " " + kFotoOldInTheWay);
        }
    }
    m_folder.logIgnoredMarkersOnce();
    refuseNamesTheFileSystemLoses(madeFotoNew);
    m_folder.refreshListings();
    m_resolver.clear(Resolver::kRun);
    // What FotoNew holds as the run begins is claimed anew, to tell at its end what no record asked for.
    m_resolver.clearClaims();
    m_resolver.rewindPreviewed();
    m_summary = {};
}

void Run::removeFotoNewMadeByThisRun() {
    if (const fsops::Outcome removed = m_folder.removeFotoNew(); !removed.ok())
        log("FotoNew could not be removed again (" + removed.reason + "): it stays as it is.");
}

void Run::tryFileSystem() {
    m_traits = {};
    m_windowsVolume = m_folder.foto().isOpen() && fsops::mayBeWindowsVolume(m_folder.foto());
    // Kernel file systems keep names and renamed directories; some FUSE drivers do not, and say nothing.
    if (!fsops::worthTryingOut(m_folder.fotoNew()))
        return;
    if (const fsops::Outcome probed = fsops::probeFileSystem(m_folder.fotoNew(), m_traits); !probed.ok())
        throw Error("The file system of FotoNew could not be tried out (" + probed.reason +
                    "): nothing was moved");
    if (!m_traits.listsStoredNames)
        log(kLowerCaseListing);
    if (!m_traits.renameKeepsDirectoryContents)
        log(kSwapEntryByEntry);
}

void Run::refuseNamesTheFileSystemLoses(bool madeFotoNew) {
    if (m_traits.refusedRenameKeepsFile)
        return;
    // Every file of the two directories is renamed once, by its move or in the swap: a name the driver
    // refuses would be the file's end.
    std::string example;
    long count = 0;
    for (const fsops::Directory* dir : {&m_folder.foto(), &m_folder.fotoNew()}) {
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
    throw Error(std::string(kNamesLostHead) + std::to_string(count) + " such names, such as " +
                printable(example) + kNamesLostTail);
}

bool Run::acceptName(const std::string& pictureName) {
    if (isPlainFileName(pictureName))
        return true;
    ++m_summary.skipped;
    log("Skipped a picture name that is not a plain file name: \"" + pictureName + "\"");
    return false;
}

Run::Resolution Run::look(const std::string& fileName) {
    Resolution found = m_resolver.look(fileName, Resolver::kRun);
    // Listed before Start, so a picture that arrived since is looked for once more before it counts as
    // missing; the listing is made again when it is there after all.
    if (found.kind == Kind::NotFound && m_folder.foto().isOpen() && arrivedSinceListing(fileName)) {
        log("Foto changed during the run: it was listed again.");
        m_folder.listAgainDuringRun();
        found = m_resolver.resolve(NameIndex::Key(fileName), Resolver::kRun);
    }
    return found;
}

bool Run::arrivedSinceListing(const std::string& fileName) const {
    return worthAskingFor(fileName, m_resolver.foto().longestName(), m_windowsVolume) &&
           fsops::kindOf(m_folder.foto(), fileName) != fsops::EntryKind::Unknown;
}

bool Run::resolved(const Resolution& found, const std::string& fileName, const char* notDone, Step& step) {
    if (!settle(m_resolver, found, fileName, m_summary, step))
        return false;
    if (step.result == Step::Result::NotFound)
        m_report.path("Not found: ", fileName);
    else if (step.result == Step::Result::AlreadyInFotoNew && found.earlierRecord)
        // Counted as already in FotoNew, where an earlier record's step put it (or left it for Foto-Old).
        m_report.path("Named by an earlier record too: ", fileName);
    else if (step.result == Step::Result::Ambiguous)
        log(std::string(notDone) + ": several files in Foto match " + fileName +
            " without regard to letter case");
    return true;
}

Step Run::movePicture(const std::string& fileName, Picture which) {
    m_report.path(recordLine(which), fileName);
    Step step;
    Resolution found;
    if (!m_resolver.takeAsPreviewed(fileName, found))
        found = look(fileName);
    if (resolved(found, fileName, "Not moved", step))
        return step;
    const std::string& actual = step.actualName.empty() ? fileName : step.actualName;
    if (!step.actualName.empty() && m_traits.listsStoredNames)
        log("Found as: " + actual);
    if (found.kind == Kind::Take && !systemCanOpen(actual)) {
        // Not "Not found": the listing shows it, only no call here can open it.
        failed(step, kNameWindowsCannotOpen,
               "Could not move " + m_report.pictureDirectory() + actual + ": " + kNameWindowsCannotOpen);
        ++m_summary.unopenable;
        return step;
    }
    fsops::Outcome outcome{fsops::Status::TargetExists, {}, {}};
    if (found.kind == Kind::Take)
        outcome = fsops::moveFileAt(m_folder.foto(), actual, m_folder.fotoNew(), targetName(fileName, actual),
                                    m_resolver.foto().kind(found.id));
    switch (outcome.status) {
    case fsops::Status::Done:
        moved(found, fileName, actual, step, outcome);
        break;
    case fsops::Status::SourceMissing:
        m_resolver.gone(found.id);
        ++m_summary.notFound;
        step.result = Step::Result::NotFound;
        m_report.path("Not found: ", fileName);
        break;
    case fsops::Status::TargetExists:
        nameTakenInFotoNew(found, actual, step);
        break;
    case fsops::Status::SameFile:
    case fsops::Status::Failed:
        failed(step, outcome.reason, "Could not move: " + outcome.reason);
        break;
    }
    return step;
}

void Run::moved(const Resolution& found, const std::string& fileName, const std::string& actual, Step& step,
                const fsops::Outcome& outcome) {
    m_resolver.took(found.id, Resolver::kRun);
    if (m_resolver.foto().kind(found.id) == fsops::EntryKind::Link)
        m_movedLinks.push_back(targetName(fileName, actual));
    ++m_summary.moved;
    m_summary.movedOtherSpelling += step.actualName.empty() ? 0 : 1;
    step.result = Step::Result::Moved;
    reportLostAttributes(outcome);
}

void Run::nameTakenInFotoNew(const Resolution& found, const std::string& actual, Step& step) {
    fsops::Entry taken;
    if (m_folder.sameFileInBoth(actual)) {
        // A move by link() that was cut off before the old name went: the file is in FotoNew already.
        const fsops::Outcome removed = fsops::removeEntryAt(m_folder.foto(), actual);
        if (!removed.ok())
            return failed(step, removed.reason, "Could not move: " + removed.reason);
        m_resolver.took(found.id, Resolver::kRun);
        ++m_summary.alreadyMoved;
        step.result = Step::Result::AlreadyInFotoNew;
        m_report.path("Finished a move an earlier run had begun: ", actual);
    } else if (fsops::examineAt(m_folder.fotoNew(), actual, taken, fsops::Directory::Links::Followed).ok() &&
               taken.kind == fsops::EntryKind::File) {
        // The file already in FotoNew is the one that stays; this one goes to Foto-Old with the rest.
        m_resolver.left(found.id, Resolver::kRun);
        ++m_summary.alreadyMoved;
        step.result = Step::Result::AlreadyInFotoNew;
        m_report.path("Already in FotoNew, left in Foto: ", actual);
    } else {
        const std::string reason = "the name is taken in FotoNew by something that is not a file";
        failed(step, reason, "Could not move " + m_report.pictureDirectory() + actual + ": " + reason);
    }
}

void Run::failed(Step& step, const std::string& reason, const std::string& line) {
    ++m_summary.failed;
    step.result = Step::Result::Failed;
    step.reason = reason;
    log(line);
}

Step Run::copyUserPicture(const std::string& fileName, Picture which) {
    Step step;
    if (!copyWanted(*this, fileName, step))
        return step;
    const Resolution found = look(fileName);
    if (resolved(found, fileName, "Not copied", step))
        return step;
    const std::string& actual = step.actualName.empty() ? fileName : step.actualName;
    // What is not a regular file beneath Foto is never copied, and is no file to copy: the original stays
    // for Foto-Old whatever is done here, so refusing it holds back nothing of the swap.
    if (const fsops::Outcome source = checkUserPicture(m_folder.foto(), actual);
        source.status == fsops::Status::Failed) {
        ++m_summary.skipped;
        step.result = Step::Result::Refused;
        step.reason = source.reason;
        log("Not copied: " + source.reason);
        return step;
    }
    step.result = Step::Result::Moved;
    m_report.path(userLine(which), actual);
    const fsops::Outcome outcome =
        fsops::copyFileReplaceAt(m_folder.foto(), actual, m_folder.fotoNew(), targetName(fileName, actual));
    if (outcome.ok() || outcome.status == fsops::Status::SameFile) {
        ++m_summary.copied;
        reportLostAttributes(outcome);
    } else {
        failed(step, outcome.reason, "Could not copy: " + outcome.reason);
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

const std::string& Run::targetName(const std::string& asked, const std::string& actual) const {
    // Where the listing shows every name in lower case, the stored spelling cannot be known: the database's
    // is the best guess there is.
    return m_traits.listsStoredNames ? actual : asked;
}

void Run::sendBack(NameIndex::Id id) {
    const NameIndex& index = m_resolver.fotoNew();
    const std::string name(index.name(id));
    const fsops::Directory& fotoNew = m_folder.fotoNew();
    if (!m_folder.foto().isOpen()) {
        log("No record names " + fotoNew.pathOf(name) + "; there is no Foto to put it back in, so it stays");
        return;
    }
    const fsops::Outcome outcome = index.kind(id) == fsops::EntryKind::Directory
                                       ? fsops::moveTreeAt(fotoNew, name, m_folder.foto())
                                       : fsops::moveFileAt(fotoNew, name, m_folder.foto(), name);
    switch (outcome.status) {
    case fsops::Status::Done:
        m_report.path("No record names it, so it went back from FotoNew: ", name);
        break;
    case fsops::Status::SourceMissing:
        break;
    case fsops::Status::TargetExists:
        ++m_summary.failed;
        log("Could not move " + fotoNew.pathOf(name) + " back to Foto, which holds an entry of that name");
        break;
    case fsops::Status::SameFile:
    case fsops::Status::Failed:
        ++m_summary.failed;
        log("Could not move back: " + outcome.reason);
        break;
    }
}

void Run::sendBackWhatNoRecordNames() {
    if (resumingSwap() || m_resolver.unclaimed() == 0)
        return;
    for (NameIndex::Id id = 0; id < m_resolver.fotoNew().size(); ++id)
        if (!m_resolver.claimed(id))
            sendBack(id);
}

const Summary& Run::finish(std::string_view tail) {
    if (resumingSwap()) {
        log("The moves were all made before; only the swap is left to finish.");
        return m_summary;
    }
    sendBackWhatNoRecordNames();
    m_summary.leftOver = 0;
    if (m_folder.foto().isOpen()) {
        const fsops::Outcome read = fsops::countEntries(m_folder.foto(), m_summary.leftOver);
        if (!read.ok())
            throw Error("Foto could not be read to its end (" + read.reason + kFotoUnreadTail);
    }
    log("Summary: " + counted(m_summary.moved, "picture", "pictures") + " moved, " +
        std::to_string(m_summary.alreadyMoved) + " already in FotoNew, " +
        counted(m_summary.notFound, "named picture", "named pictures") + " not found, " +
        counted(m_summary.skipped, "name", "names") + " skipped, " +
        counted(m_summary.leftOver, "file", "files") + " left for Foto-Old" + std::string(tail));
    if (m_summary.failed > 0)
        throw Error(counted(m_summary.failed, "file", "files") + kFailedTail);
    return m_summary;
}

void Run::checkDirectoriesStillThere() const {
    // The swap renames by name. Whoever may write the data folder can put another directory, or a link, under
    // the name Foto or FotoNew while the run works through the ones it opened, and the swap would then pass
    // theirs off as the tidied Foto, or make Foto-Old a link to wherever they like.
    const DataFolder& folder = m_folder.folder();
    const fsops::Directory& base = m_folder.baseDirectory();
    const std::pair<const fsops::Directory*, const FixedName*> opened[] = {
        {&m_folder.foto(), &folder.foto}, {&m_folder.fotoNew(), &folder.fotoNew}};
    for (const auto& [dir, name] : opened) {
        fsops::Entry worked;
        if (!dir->isOpen() || !fsops::examine(*dir, worked).ok())
            continue;
        // Foto is followed when start-up judged it a link that may be followed; FotoNew never is.
        const fsops::Directory::Links links =
            name->isLink ? fsops::Directory::Links::Followed : fsops::Directory::Links::Refused;
        fsops::Entry now;
        const fsops::Outcome seen = fsops::examineAt(base, name->name(), now, links);
        if (!seen.ok() || now.kind != fsops::EntryKind::Directory || !(now.identity == worked.identity))
            throw Error(name->wanted + " (" + folder.pathOf(*name) + ")" + kReplacedTail);
    }
}

void Run::commitMovesSoFar() {
    if (m_earlyCommit.valid() || !m_folder.fotoNew().isOpen())
        return;
    try {
        m_earlyCommit = std::async(std::launch::async,
                                   [&fotoNew = m_folder.fotoNew()] { return fsops::syncDirectory(fotoNew); });
    } catch (const std::system_error&) {
        // No thread: the durable steps write it all, as they would anyway.
    }
}

void Run::swapDirectories() {
    if (m_earlyCommit.valid())
        m_earlyCommit.wait(); // it works in FotoNew, which is let go of below
    checkDirectoriesStillThere();
    m_folder.closeDirectories();
    const DirectorySwap::Way way = resumingSwap() || !m_traits.renameKeepsDirectoryContents
                                       ? DirectorySwap::Way::EntryByEntry
                                       : DirectorySwap::Way::Renames;
    const fsops::Directory& base = m_folder.baseDirectory();
    DirectorySwap(base, m_folder.folder(), m_traits.listsStoredNames).run(way);
    // The swap must survive a power cut together with the moves before it.
    const fsops::Outcome synced = fsops::syncDirectory(base);
    if (!synced.ok())
        log("Warning: " + synced.reason);
    reportLinksLeadingNowhere();
}

void Run::reportLinksLeadingNowhere() {
    // A named picture that is a link moved as the link; what it points to may have stayed for Foto-Old.
    fsops::Directory foto;
    if (m_movedLinks.empty() ||
        !fsops::Directory::openAt(m_folder.baseDirectory(), m_folder.folder().foto.name(), foto).ok())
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
