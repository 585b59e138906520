// The preview: what a run over the same records would do, counted without touching a file, and said in one
// line (with the first missing pictures named) before Start is pressed. It walks the names as the run does,
// through the same resolver, and leaves what it found there for the run to take. Single-threaded.
#pragma once

#include "cleanup/inspection.h"
#include "cleanup/steps.h"

#include <string>
#include <string_view>
#include <vector>

namespace cleanup {

class Preview {
public:
    // Over the listing `folder` holds (Inspection::listPictures()), which outlives the preview.
    explicit Preview(Inspection& folder);
    Preview(const Preview&) = delete;
    Preview& operator=(const Preview&) = delete;

    // A name from the database: false, counted as skipped, when it is not a plain file name (then none of
    // its files is looked for).
    bool acceptName(const std::string& pictureName);
    // The next names the steps will be asked for, a few dozen at a time: a preview over millions of names
    // goes several times faster when what their look-ups read is fetched ahead (see NameIndex::prefetch).
    // Only a hint: nothing is looked up or counted. The steps that follow, asked for these names in this
    // order, take the keys made for them here rather than making them again.
    void expect(const std::vector<std::string>& fileNames);
    // What the run would do with the picture, counted. A logo or area picture that the run will not copy
    // (it is no regular file beneath Foto) is Refused, with the run's reason, which end() logs.
    Step movePicture(const std::string& fileName);
    Step copyUserPicture(const std::string& fileName);

    // Logs the preview's lines, `mainUserClause` ending the first (what becomes of the main user's pictures),
    // and returns its figures. The listing stays for the run, which takes what the preview found.
    Summary end(std::string_view mainUserClause = {});

    // At most this many "Missing:" lines; the run names every missing picture.
    static constexpr int kMissingLines = 1000;

private:
    using Resolution = Resolver::Resolution;
    // What the name resolves to, through the key expect() made for it where there is one.
    Resolution look(const std::string& fileName);
    void count(const Resolution& found, const std::string& actual, Step& step);
    void noteMissing(const std::string& fileName);
    std::string line(long sentBack, std::string_view mainUserClause) const;

    const Inspection& m_folder;
    Resolver& m_resolver;
    Summary m_summary;
    std::vector<std::string> m_missing; // the first kMissingLines names not found
    std::vector<std::string> m_refused; // why a user picture will not be copied, one reason each
    // The names expect() was given last and their keys; m_nextExpected is the one the next step may take.
    std::vector<std::string> m_expectedNames;
    std::vector<fsops::NameIndex::Key> m_expectedKeys;
    std::size_t m_nextExpected = 0;
};

} // namespace cleanup
