// A data folder's fixed entries as they are spelled on disk: the picture directory Foto, FotoNew, Foto-Old
// and the database Vardun.dll, each found as written, else as the one entry of the folder that matches it
// without regard to letter case (folders copied from Windows spell them as they please). Single-threaded.
#pragma once

#include "fsops/entry.h"

#include <string>
#include <vector>

namespace cleanup {

// The separator of the paths the folder's entries are opened by and shown in the log with: the platform's
// own.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

struct FixedName {
    explicit FixedName(std::string standard) : wanted(std::move(standard)) {}

    std::string wanted;              // the standard spelling, "Foto"
    std::string onDisk;              // the entry found; empty when there is none (or several)
    std::vector<std::string> rivals; // two or more entries match without regard to case and none as written
    bool isDirectory = false;        // onDisk is a directory (or a link to one)
    bool isFile = false;             // onDisk is a regular file (or a link to one)
    bool isLink = false;             // onDisk is a symbolic link
    std::string linkTarget;          // isLink: what it points to, as written in the link
    fsops::Owner linkOwner;          // isLink: who owns the link itself

    bool found() const { return !onDisk.empty(); }
    bool ambiguous() const { return !rivals.empty(); }
    // The name to use: the entry on disk, else the standard spelling.
    const std::string& name() const { return found() ? onDisk : wanted; }
    bool otherSpelling() const { return found() && onDisk != wanted; }
};

struct DataFolder {
    std::string base; // ends in kPathSeparator, or is empty for the current directory
    FixedName foto{"Foto"};
    FixedName fotoNew{"FotoNew"};
    FixedName fotoOld{"Foto-Old"};
    FixedName database{"Vardun.dll"};
    // Empty directories that mark a swap made one entry at a time, cut off while it emptied Foto into
    // Foto-Old (the first) or filled Foto from FotoNew (the second).
    FixedName swapEmptying{".nimbrel-swap-1"};
    FixedName swapFilling{".nimbrel-swap-2"};

    // Set by whoever judged the markers: only a swap made one entry at a time, on a file system that needs
    // one and in a folder whose state shows it under way, is resumed. A marker alone proves nothing: anyone
    // who may write to the folder can make one.
    bool swapMarkersTrusted = false;

    bool swapMarked() const { return swapEmptying.found() || swapFilling.found(); }
    bool swapInterrupted() const {
        return swapMarkersTrusted && (swapEmptying.isDirectory || swapFilling.isDirectory);
    }

    std::string pathOf(const FixedName& name) const { return base + name.name(); }
    // Where the tool works: the base, or "." for the current directory.
    std::string shownBase() const { return base.empty() ? std::string(".") : base; }
};

// Lists the folder at `base` once and finds the fixed names in it. False with reason when it cannot be read.
bool findDataFolder(const std::string& base, DataFolder& out, std::string& reason);

// The log line for a fixed name found in other letter case, or for several that match it; empty otherwise.
std::string spellingNote(const DataFolder& folder, const FixedName& name);

} // namespace cleanup
