// A file written under a name of its own beside its final one and put in place only once it is whole and
// flushed, so a reader finds the old file or the whole new one, never a part: the copy's temporary where the
// file system has no unnamed files, and every file nimbrel-deploy installs. It is created with mode 0600
// (O_EXCL, O_NOFOLLOW: nothing that is there already, a link someone put there least of all, is opened), so
// nobody else can read it on the way. Until it is placed, the destructor removes it. POSIX; move-only.
#pragma once

#include "fsops/descriptor.h"
#include "fsops/outcome.h"

#include <string>
#include <string_view>

namespace fsops {

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Makes the file, open for reading and writing, in the directory open at `dirFd` (which must outlive
    // this object; `dirPath` names it in messages) under a name of `prefix` and a random part. Failed with
    // "open(path): reason" when none can be made.
    static Outcome create(int dirFd, const std::string& dirPath, std::string_view prefix, StagedFile& out);

    bool isOpen() const { return bool(m_fd); }
    int fd() const { return m_fd.get(); }
    // Its name in the directory, and directory and name together, while it is not placed.
    const std::string& name() const { return m_name; }
    const std::string& path() const { return m_path; }

    // Writes all of `bytes` at the file's offset.
    Outcome write(std::string_view bytes);
    // Flushes the data to disk; the file stays open.
    Outcome sync();
    // Closes it (a network file system may report a failed write only here); the name stays.
    Outcome close();
    // Renames it over `finalName` in its directory, replacing what has that name: a link of that name is
    // replaced itself, never followed. The staged name is gone afterwards, whatever happened.
    Outcome replace(const std::string& finalName);
    // Removes the staged name now; also what the destructor does with a file not placed.
    void discard();
    // Lets the staged name be: the caller has given the file its place (a link that never replaces).
    void placed() { m_name.clear(); }

private:
    int m_dirFd = -1;
    std::string m_dirPath;
    std::string m_name;
    std::string m_path;
    Descriptor m_fd;
};

} // namespace fsops
