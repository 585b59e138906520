// The clean-up of one data folder, without any window: it moves every picture the database names from Foto
// into FotoNew, copies the main user's pictures there, sends back what FotoNew held that no record names,
// and swaps the directories, so that Foto keeps only what the database names and the rest is left in
// Foto-Old. Each step says what happened as a value and asks for its log lines through the folder's Report.
// Names from the database are only ever used as file names inside the picture directory. Single-threaded.
//
// Calling sequence (the units of src/cleanup, as a front end's controller walks them):
//
//   1. Inspection folder(base, log): the data folder. folder.lockFolder() (false: another instance works on
//      it), folder.findFolder(), folder.reportFolder() (false: Start stays disabled). Before the database is
//      read, folder.startListing() and folder.rememberDatabase(); then folder.listPictures().
//   2. Preview preview(folder): for each record, preview.acceptName(fFoto), and when that holds
//      preview.movePicture() for the small and the big picture (preview.expect() first, for a group of
//      records); then preview.copyUserPicture() for the logo and the area picture, and preview.end(), which
//      logs the preview. Skipped when folder.resumingSwap(): only the swap is left.
//   3. On Start: Run run(folder), and run.begin() (throws Error when the folder cannot be tidied). Unless
//      run.resumingSwap(), the same steps as the preview's through run.acceptName(), run.movePicture() and
//      run.copyUserPicture(), in the same order; then run.finish() (throws Error when anything failed; the
//      directories are then not swapped) and run.swapDirectories().
//   A run may end after any step (a stop): FotoNew keeps what was moved, and a new start finishes the job.
#pragma once

#include "cleanup/cleanupError.h"
#include "cleanup/dataFolder.h"
#include "cleanup/inspection.h"
#include "cleanup/preview.h"
#include "cleanup/resolver.h"
#include "cleanup/steps.h"
#include "fsops/fileOps.h"
#include "fsops/fileSystemProbe.h"

#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

class Run {
public:
    // Over the folder `folder`, inspected and listed, which outlives the run.
    explicit Run(Inspection& folder);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Refuses (throws Error) when Foto-Old is in the way or FotoNew cannot be made, and lists the picture
    // directories again only when they changed since Inspection::listPictures().
    void begin();

    // A name from the database: false, counted as skipped and with a log line, when it is not a plain file
    // name (then none of its files is looked for).
    bool acceptName(const std::string& pictureName);
    Step movePicture(const std::string& fileName, Picture which);
    Step copyUserPicture(const std::string& fileName, Picture which);
    // Writes what the moves so far changed to the disk on a thread of its own while the run goes on, so that
    // the first durable step after the moves (a copy's, the swap's) waits only for what came since. Nothing
    // hangs on its outcome: those steps say what fails. Once a run; the swap waits for it.
    void commitMovesSoFar();

    // Sends back to Foto what FotoNew held that no record names, counts what is left in Foto and logs the
    // summary, `tail` at its end. Throws Error when anything failed (the directories are then not swapped)
    // or Foto cannot be read to its end.
    const Summary& finish(std::string_view tail = {});
    // Foto -> Foto-Old, FotoNew -> Foto; throws Error when the swap cannot be made whole (saying what is
    // where), and before it swaps anything when Foto or FotoNew is no longer the directory the run worked in.
    void swapDirectories();

    const Summary& summary() const { return m_summary; }
    bool resumingSwap() const { return m_folder.resumingSwap(); }

private:
    using Resolution = Resolver::Resolution;

    void log(std::string_view message) const { m_report.line(message); }
    bool resolved(const Resolution& found, const std::string& fileName, const char* notDone, Step& step);
    Resolution look(const std::string& fileName);
    bool arrivedSinceListing(const std::string& fileName) const;
    void moved(const Resolution& found, const std::string& fileName, const std::string& actual, Step& step,
               const fsops::Outcome& outcome);
    void nameTakenInFotoNew(const Resolution& found, const std::string& actual, Step& step);
    void failed(Step& step, const std::string& reason, const std::string& line);
    void sendBack(fsops::NameIndex::Id id);
    void sendBackWhatNoRecordNames();
    void checkDirectoriesStillThere() const;
    void reportLinksLeadingNowhere();
    // The empty FotoNew begin() made, removed again when it refuses to go on.
    void removeFotoNewMadeByThisRun();
    void checkFolder();
    void tryFileSystem();
    // Throws Error, nothing moved, where the file system would lose a file at a rename it refuses.
    void refuseNamesTheFileSystemLoses(bool madeFotoNew);
    const std::string& targetName(const std::string& asked, const std::string& actual) const;
    void reportLostAttributes(const fsops::Outcome& outcome);

    Inspection& m_folder;
    const Report& m_report;
    Resolver& m_resolver;
    fsops::FileSystemTraits m_traits;
    bool m_windowsVolume = false;          // Foto may be on a Windows file system or share
    std::vector<std::string> m_movedLinks; // named pictures that are links, by their name in FotoNew
    Summary m_summary;
    std::uint8_t m_lostReported = 0;           // kinds of attribute already reported as not kept
    std::future<fsops::Outcome> m_earlyCommit; // commitMovesSoFar()'s; declared last, so it ends first
};

} // namespace cleanup
