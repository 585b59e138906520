// What a step of the clean-up says happened to one named picture, and the figures of a walk over the
// records, the preview's or the run's; the log lines both write through. Single-threaded.
#pragma once

#include "cleanup/resolver.h"
#include "fsops/directory.h"
#include "fsops/outcome.h"

#include <functional>
#include <string>
#include <string_view>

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
        Refused,   // the logo or area picture is not a file to copy from Foto (see reason): left as it is
        None,      // nothing to do: an empty logo or area name
    };
    Result result = Result::None;
    std::string actualName; // the file's own name when it differs from the one asked for
    std::string reason;     // Failed, Refused: the system's reason
};

// The figures of a run, or of a preview.
struct Summary {
    int moved = 0;
    int movedOtherSpelling = 0; // of them found under other letter case or another normal form
    int alreadyMoved = 0;
    int notFound = 0;
    int skipped = 0; // unusable names, ambiguous ones and user pictures refused as copy sources
    int copied = 0;
    int failed = 0;
    int unopenable = 0; // of them, pictures whose names the system cannot open (see systemCanOpen)
    long leftOver = 0;  // files that stay in Foto, for Foto-Old
};

// Counts a resolution that leaves nothing to do in `summary` and says so in `step`: true for a name not
// found, already in FotoNew or matching several files. Otherwise false, with the file's own name in
// step.actualName when it differs from `fileName`.
bool settle(const Resolver& resolver, const Resolver::Resolution& found, const std::string& fileName,
            Summary& summary, Step& step);

// Whether the logo or the area picture `name` in `foto` is a file the copy takes (fsops::checkCopySource),
// and Failed with the reason where its name is one the system cannot open (systemCanOpen).
fsops::Outcome checkUserPicture(const fsops::Directory& foto, const std::string& name);

// The head of the step for the logo or the area picture, alike in the preview and the run: nothing to do
// without a name, and Skipped when `walk.acceptName()` refuses it (which counts it). True when the name is to
// be looked up.
template <class Walk> bool copyWanted(Walk& walk, const std::string& fileName, Step& step) {
    if (fileName.empty())
        return false;
    if (!walk.acceptName(fileName)) {
        step.result = Step::Result::Skipped;
        return false;
    }
    return true;
}

// The log the clean-up writes to: one line a call, with control characters shown as codes, so that no name
// starts a line of its own. Lines naming a file of the picture directory are built in one buffer: at a
// million pictures the allocations would add up. Where the log takes such a line in two parts, the words
// and the directory's path (the same for line after line) and the name, it gets them so and needs not look
// for where the name begins.
class Report {
public:
    using Log = std::function<void(std::string_view message)>;
    // The line lead + name; `lead` holds no control character.
    using PathLog = std::function<void(std::string_view lead, std::string_view name)>;

    explicit Report(Log log, PathLog pathLog = {}) : m_log(std::move(log)), m_pathLog(std::move(pathLog)) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    void line(std::string_view message) const;
    // prefix + the picture directory's path + kPathSeparator + name.
    void path(const char* prefix, std::string_view name) const;
    // The picture directory's path and a separator, as lines name its files.
    void setPictureDirectory(std::string prefix);
    const std::string& pictureDirectory() const { return m_fotoPrefix; }

private:
    // prefix + the picture directory's path, kept for the prefixes of the last lines.
    const std::string& leadFor(const char* prefix) const;

    Log m_log;
    PathLog m_pathLog;
    std::string m_fotoPrefix;
    bool m_fotoPrefixPrintable = true; // it holds no control character
    mutable std::string m_line;
    struct Lead {
        const char* prefix = nullptr;
        std::string text;
    };
    mutable Lead m_leads[2]; // lines of a run take turns between two prefixes (the small and big picture)
    mutable unsigned m_nextLead = 0;
};

// "1 picture" or "2 pictures": the count and the noun that fits it.
std::string counted(long count, std::string_view singular, std::string_view plural);

} // namespace cleanup
