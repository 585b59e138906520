// The end of a run: Foto takes the name Foto-Old and FotoNew the name Foto. Either by two renames, or, where
// the file system loses what a renamed directory holds, one entry at a time, with an empty marker directory
// in the data folder saying which half is under way so that a new start after a cut finishes it. Either way
// it says what is where when it cannot finish. Single-threaded.
#pragma once

#include "cleanup/dataFolder.h"
#include "fsops/directory.h"

#include <string>

namespace cleanup {

class DirectorySwap {
public:
    enum class Way { Renames, EntryByEntry };

    // `base` is the data folder; `storedNames` false where the listing shows names in lower case, so that the
    // picture directory keeps the standard spelling rather than the listing's.
    DirectorySwap(const fsops::Directory& base, const DataFolder& folder, bool storedNames);

    // Throws cleanup::Error when the swap cannot be made whole.
    void run(Way way);

private:
    void byRenames();
    void byEntries();
    void makeDirectory(const std::string& name) const;
    void removeDirectory(const std::string& name) const;
    void moveAll(const std::string& fromName, const std::string& toName) const;

    const fsops::Directory& m_base;
    const DataFolder& m_folder;
    std::string m_foto;  // the picture directory's name, before the swap and after it
    std::string m_fresh; // FotoNew's
    std::string m_old;   // Foto-Old's
};

} // namespace cleanup
