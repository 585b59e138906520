// The Windows listing of a directory into a NameIndex: one scan of the directory's handle (in large blocks),
// the kind taken from the entry's attributes, names turned from UTF-16 to UTF-8.
#include "fsops/nameIndex.h"

#include "fsops/fileOps.h"
#include "fsops/windows/entryAt.h"
#include "fsops/windows/windowsPath.h"
#include "text/utf16.h"

namespace fsops {

using namespace windows;

Outcome NameIndex::build(const Directory& dir) {
    clear();
    const std::string shown = dir.path().empty() ? "." : dir.path();
    // The slots are laid out once the listing is whole, when the number of entries is known.
    Array<std::uint32_t> tags;
    bool tooMany = false;
    const DWORD error = forEachEntry(dir.handle(), [&](std::u16string_view wide, DWORD attributes) {
        if (tooMany)
            return;
        const std::string name = text::utf16ToUtf8(wide);
        if (!roomFor(name.size())) {
            tooMany = true;
            return;
        }
        tags.push_back(append(name, kindOfAttributes(attributes)));
    });
    if (tooMany || error != 0) {
        clear();
        return {Status::Failed,
                tooMany ? "FindNextFile(" + shown + "): the names take more than the 4 GiB an index holds"
                        : because("FindNextFile", shown, error),
                {}};
    }
    placeAll(tags);
    return {Status::Done, {}, {}};
}

} // namespace fsops
