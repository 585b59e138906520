// The clean-up of one data folder, without any window: it lists the picture directory once, previews what a
// run would do, moves every picture the database names into FotoNew, copies the main user's pictures there
// and swaps the directories, keeping the figures of the summary. Each step says what happened as a value and
// asks for its log lines through the Log it was given. Names from the database are only ever used as file
// names inside the picture directory. Used from one thread; only the listing startListing() begins runs on
// a thread of its own.
#pragma once

#include "cleanup/cleanupError.h"
#include "cleanup/dataFolder.h"
#include "fsops/directory.h"
#include "fsops/fileOps.h"
#include "fsops/fileSnapshot.h"
#include "fsops/fileSystemProbe.h"
#include "fsops/nameIndex.h"

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

enum class Picture { Small, Big, Logo, Area };

// What happened to one named picture.
struct Step {
    enum class Result {
        Moved,            // moved into FotoNew (copied, for the logo and the area picture)
        AlreadyInFotoNew, // an earlier run, or an earlier record, got it there
        NotFound,
        Ambiguous, // several files match without regard to letter case: none is guessed
        Skipped,   // not a plain file name
        Failed,    // see reason
        None,      // nothing to do: an empty logo or area name
    };
    Result result = Result::None;
    std::string actualName; // the file's own name when it differs from the one asked for
    std::string reason;     // Failed: the system's reason
};

// The figures of a run, or of a preview.
struct Summary {
    int moved = 0;
    int movedOtherSpelling = 0; // of them found under other letter case or another normal form
    int alreadyMoved = 0;
    int notFound = 0;
    int skipped = 0; // unusable names and ambiguous ones
    int copied = 0;
    int failed = 0;
    long leftOver = 0; // files that stay in Foto, for Foto-Old
};

class Run {
public:
    using Log = std::function<void(std::string_view message)>;

    // `base` is the folder the tool works on (ending in kPathSeparator, or empty for the current directory).
    Run(std::string base, Log log);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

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

    // A preview runs the same steps as the run without touching a file: begin, then the steps, then end,
    // which logs the preview's lines. The listing of listPictures() is kept for the run.
    // `mainUserClause` ends the preview's line: what becomes of the main user's pictures.
    void beginPreview();
    Summary endPreview(std::string_view mainUserClause = {});

    // The run. begin() refuses (throws Error) when Foto-Old is in the way or FotoNew cannot be made, and
    // lists the picture directories again only when they changed since listPictures().
    void begin();

    // The steps, in a preview or a run. A name from the database: false, counted as skipped and with a log
    // line, when it is not a plain file name (then none of its files is looked for).
    bool acceptName(const std::string& pictureName);
    // The next names the steps will be asked for, a few dozen at a time: a preview over millions of names
    // goes several times faster when what their look-ups read is fetched ahead (see NameIndex::prefetch).
    // Only a hint: nothing is looked up or counted. The steps that follow, asked for these names in this
    // order, take the keys made for them here rather than making them again.
    void expect(const std::vector<std::string>& fileNames);
    Step movePicture(const std::string& fileName, Picture which);
    Step copyUserPicture(const std::string& fileName, Picture which);

    // Counts what is left in Foto and logs the summary, `tail` at its end. Throws Error when anything failed
    // (the directories are then not swapped) or Foto cannot be read to its end.
    const Summary& finish(std::string_view tail = {});
    // Foto -> Foto-Old, FotoNew -> Foto; throws Error when the swap cannot be made whole (saying what is
    // where).
    void swapDirectories();

    const Summary& summary() const { return m_summary; }
    // An earlier run was cut off while it swapped the directories one entry at a time: its moves were all
    // made, and Start only finishes the swap.
    bool resumingSwap() const { return m_folder.swapInterrupted(); }

    // At most this many "Missing:" lines in a preview; the run names every missing picture.
    static constexpr int kPreviewMissingLines = 1000;

private:
    enum class Mode { Idle, Preview, Real };
    struct Resolution;
    struct Listing {
        fsops::NameIndex foto;
        fsops::NameIndex fotoNew;
        fsops::Directory::Identity fotoListed;
        fsops::Directory::Identity fotoNewListed;
        std::string failure; // the log line, when a directory could not be read to its end
    };
    static Listing list(const fsops::Directory& foto, const fsops::Directory& fotoNew);

    void log(std::string_view message) const;
    // prefix + the picture directory's path + kPathSeparator + name.
    void logPath(const char* prefix, std::string_view name) const;
    Resolution resolve(const fsops::NameIndex::Key& key) const;
    Resolution look(const std::string& fileName);
    // The key expect() made for `fileName`, among the names the steps have not asked for yet; else null.
    const fsops::NameIndex::Key* expectedKey(const std::string& fileName);
    // The run's shortcut past look(): what the preview found for the same step, where it still holds.
    bool takeAsPreviewed(const std::string& fileName, Resolution& found);
    bool arrivedSinceListing(const std::string& fileName) const;
    bool settled(const Resolution& found, const std::string& fileName, const char* notDone, Step& step);
    bool directoryChanged(const fsops::Directory& dir, const fsops::Directory::Identity& listed) const;
    static bool identify(const fsops::Directory& dir, fsops::Directory::Identity& out, std::string& reason);
    void openDirectories();
    void refreshListings();
    void noteMissing(const std::string& path);
    void tryFileSystem();
    // FotoNew's entries a record asks for are marked while the records are walked; what FotoNew held before
    // the run and no record asks for goes back to Foto at its end, so Foto keeps only what the database
    // names.
    void claimInFotoNew(const fsops::NameIndex::Found& found);
    long unclaimedInFotoNew(const fsops::NameIndex& index) const;
    void sendBackWhatNoRecordNames();
    void carryClaims(const fsops::NameIndex& before);
    void reportLinksLeadingNowhere();
    // Why the folder's links cannot be used, one message each: FotoNew or Foto-Old as a link, Foto as a link
    // that is not the running user's (or root's), or that leads to a directory that is not.
    std::vector<std::string> linkRefusals() const;
    // Decides whether the swap markers found are to be trusted (see DataFolder::swapMarkersTrusted); the
    // line for markers that are not is kept in m_ignoredMarkers.
    void judgeSwapMarkers();
    void ignoreSwapMarkers(const std::string& why);
    // The empty FotoNew begin() made, removed again when it refuses to go on.
    void removeFotoNewMadeByThisRun();
    // Throws Error, nothing moved, where the file system would lose a file at a rename it refuses.
    void refuseNamesTheFileSystemLoses(bool madeFotoNew);
    const std::string& targetName(const std::string& asked, const std::string& actual) const;
    void reportLostAttributes(const fsops::Outcome& outcome);
    bool sameFileInBoth(const std::string& name) const;

    std::string m_base;
    Log m_log;
    Mode m_mode = Mode::Idle;
    DataFolder m_folder;
    std::string m_fotoPrefix; // the picture directory's path and a separator, as log lines name its files
    bool m_fotoPrefixPrintable = true; // it holds no control character
    mutable std::string m_line;        // the buffer logPath() builds lines in
    fsops::DirectoryLock m_lock;
    std::string m_ignoredMarkers; // the line about swap markers that are not trusted
    std::string m_loggedMarkers;  // the one logged last, so it is not said twice

    fsops::Directory m_baseDir;
    fsops::Directory m_foto;
    fsops::Directory m_fotoNew;
    fsops::FileSystemTraits m_traits;
    bool m_windowsVolume = false; // Foto may be on a Windows file system or share
    fsops::NameIndex m_fotoIndex;
    fsops::NameIndex m_fotoNewIndex;
    bool m_fotoNewAmbiguous = false;       // a record asked for a name several of FotoNew's entries match
    std::vector<std::string> m_movedLinks; // named pictures that are links, by their name in FotoNew
    fsops::Directory::Identity m_fotoListed;
    fsops::Directory::Identity m_fotoNewListed;
    bool m_listed = false;

    fsops::FileSnapshot m_database;

    Summary m_summary;
    std::vector<std::string> m_previewMissing;
    // For each step of the preview, in order, the Foto entry it would take (kNone: anything else); the run's
    // steps come in the same order, and m_nextPreviewed counts them.
    std::vector<fsops::NameIndex::Id, fsops::LargeArrayAllocator<fsops::NameIndex::Id>> m_previewed;
    std::size_t m_nextPreviewed = 0;
    // The names expect() was given last and their keys; m_nextExpected is the one the next step may take.
    std::vector<std::string> m_expectedNames;
    std::vector<fsops::NameIndex::Key> m_expectedKeys;
    std::size_t m_nextExpected = 0;
    std::uint8_t m_lostReported = 0; // kinds of attribute already reported as not kept

    // The listing startListing() began; declared last, so that it ends before the directories it reads close.
    std::future<Listing> m_pendingListing;
};

// "1 picture" or "2 pictures": the count and the noun that fits it.
std::string counted(long count, std::string_view singular, std::string_view plural);

// `text` with control characters shown as \xNN, so a name cannot start a line of its own in the log.
std::string printable(std::string_view text);

// A name from the database can be used as one file name inside the picture directory: no '/', '\' or NUL,
// and neither "." nor "..".
bool isPlainFileName(std::string_view name);

} // namespace cleanup
