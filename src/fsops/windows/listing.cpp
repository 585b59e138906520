// Listing a directory's names on Windows: one scan of its handle, names turned from UTF-16 to UTF-8.
#include "fsops/fileOps.h"

#include "fsops/windows/fileCalls.h"
#include "text/utf16.h"

namespace fsops {

using namespace windows;

Outcome listEntries(const Directory& dir, std::vector<std::string>& names) {
    names.clear();
    const DWORD error = forEachEntry(
        dir.handle(), [&](std::u16string_view name, DWORD) { names.push_back(text::utf16ToUtf8(name)); });
    if (error != 0) {
        names.clear();
        return outcome(Status::Failed, because("GetFileInformationByHandleEx", dir.path(), error));
    }
    return done();
}

Outcome countEntries(const Directory& dir, long& out) {
    std::vector<std::string> names;
    const Outcome listed = listEntries(dir, names);
    out = long(names.size());
    return listed;
}

} // namespace fsops
