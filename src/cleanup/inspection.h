// A data folder as the tool finds it before anything moves, and the state the preview and the run share: the
// lock that keeps a second instance off, the fixed names and what the log says about them (other spellings,
// links, markers of a cut swap, leftovers of an earlier run), the database's snapshot, the open picture
// directories and their listing in the resolver. Used from one thread; only the listing startListing()
// begins runs on a thread of its own.
#pragma once

#include "cleanup/dataFolder.h"
#include "cleanup/resolver.h"
#include "cleanup/steps.h"
#include "fsops/directory.h"
#include "fsops/fileSnapshot.h"

#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

class Inspection {
public:
    // `base` is the folder the tool works on (ending in kPathSeparator, or empty for the current directory).
    // The log's lines go to `log`, those naming a picture in two parts to `pathLog` when there is one.
    Inspection(std::string base, Report::Log log, Report::PathLog pathLog = {});
    Inspection(const Inspection&) = delete;
    Inspection& operator=(const Inspection&) = delete;

    // Takes the lock that keeps a second instance off the folder for as long as this object lives. False,
    // with the line "Another Nimbrel is working on this folder" and one naming the process and its user
    // (or only the latter, when the holder is some other program), when another process holds it; where the
    // file system keeps no locks, one line says so and the answer is true.
    bool lockFolder();
    // Once lockFolder() was refused: whether the lock's holder is another Nimbrel (or cannot be told), rather
    // than another program.
    bool lockedByNimbrel() const;

    // Finds the fixed names. Logs why when the folder cannot be read.
    bool findFolder();
    const DataFolder& folder() const { return m_folder; }
    // The lines about the fixed names beyond "Directory FOTO exists!!!": other spellings, names that match
    // several entries, FotoNew or Foto-Old left by an earlier run, nothing to tidy. Returns false when the
    // folder cannot be tidied as it is (Start must stay disabled).
    bool reportFolder();

    // Remembers which file the database is and what it holds (one read of it), so a later change can be told
    // (see databaseChanged).
    void rememberDatabase();
    // True when Vardun.dll is no longer the file remembered: replaced or written to, unless its bytes are all
    // the same as they were.
    bool databaseChanged() const;

    // Lists Foto and FotoNew; false, with a log line, when one of them cannot be read to its end.
    bool listPictures();
    // Begins that listing on a thread of its own, for the caller to read the database meanwhile: a listing
    // of millions of names takes about as long as the file system takes to give them. listPictures() then
    // takes its result (and says what went wrong). Where the directories cannot be opened, or no thread can
    // be had, nothing is begun and listPictures() does it all.
    void startListing();

    // An earlier run was cut off while it swapped the directories one entry at a time: its moves were all
    // made, and Start only finishes the swap.
    bool resumingSwap() const { return m_folder.swapInterrupted(); }

    // For the preview and the run: what they read, and the resolver their walks mark. What they change
    // in the folder itself goes through the operations below.
    const Report& report() const { return m_report; }
    Resolver& resolver() { return m_resolver; }
    const std::string& base() const { return m_base; }
    const fsops::Directory& baseDirectory() const { return m_baseDir; }
    const fsops::Directory& foto() const { return m_foto; }
    const fsops::Directory& fotoNew() const { return m_fotoNew; }
    // The same regular file is in Foto and in FotoNew under `name`: a move by link() that was cut off before
    // the old name went.
    bool sameFileInBoth(const std::string& name) const;

    // For the run, before it begins: lets go of a listing still under way (waiting for it to end), finds the
    // fixed names again, and opens the folder and its picture directories (throws Error when one cannot be
    // opened).
    void dropPendingListing() { m_pendingListing = {}; }
    void openDirectories();
    // Makes FotoNew where there is none, and opens it (throws Error when it cannot be made or opened).
    void makeFotoNew();
    // Removes the empty FotoNew that makeFotoNew() made. When that fails, FotoNew stays as it is, and the
    // outcome says why.
    fsops::Outcome removeFotoNew();
    // Lets go of the picture directories, for the swap to rename them.
    void closeDirectories();
    // Why the folder's links cannot be used, one message each: FotoNew or Foto-Old as a link, Foto as a link
    // that is not the running user's (or root's), or that leads to a directory that is not.
    std::vector<std::string> linkRefusals() const;
    // Marks the swap markers found as not to be trusted, `why` ending the line kept for them.
    void ignoreSwapMarkers(const std::string& why);
    // The line about swap markers that are not trusted (empty when there is none), and logging it unless it
    // was the last said.
    const std::string& ignoredMarkers() const { return m_ignoredMarkers; }
    void logIgnoredMarkersOnce();
    // Lists Foto and FotoNew again where they changed since they were listed (throws Error when one cannot
    // be read).
    void refreshListings() { refresh(false); }
    // Lists both again whole during the run, which moved files into FotoNew since: its claims carry over
    // (throws Error when one cannot be read).
    void listAgainDuringRun();

private:
    struct Listing {
        fsops::NameIndex foto;
        fsops::NameIndex fotoNew;
        fsops::Directory::Identity fotoListed;
        fsops::Directory::Identity fotoNewListed;
        std::string failure; // the log line, when a directory could not be read to its end
    };
    static Listing list(const fsops::Directory& foto, const fsops::Directory& fotoNew);
    void takeListing(Listing listing);
    // `duringRun`: the run moved files into FotoNew since it was listed, and its claims carry over.
    void refresh(bool duringRun);
    void openFoto();
    bool directoryChanged(const fsops::Directory& dir, const fsops::Directory::Identity& listed) const;
    // Decides whether the swap markers found are to be trusted (see DataFolder::swapMarkersTrusted); the
    // line for markers that are not is kept in m_ignoredMarkers.
    void judgeSwapMarkers();

    std::string m_base;
    Report m_report;
    DataFolder m_folder;
    fsops::DirectoryLock m_lock;
    std::string m_ignoredMarkers; // the line about swap markers that are not trusted
    std::string m_loggedMarkers;  // the one logged last, so it is not said twice

    fsops::Directory m_baseDir;
    fsops::Directory m_foto;
    fsops::Directory m_fotoNew;
    Resolver m_resolver;
    fsops::Directory::Identity m_fotoListed;
    fsops::Directory::Identity m_fotoNewListed;
    bool m_listed = false;

    fsops::FileSnapshot m_database;

    // The listing startListing() began; declared last, so that it ends before the directories it reads close.
    std::future<Listing> m_pendingListing;
};

} // namespace cleanup
