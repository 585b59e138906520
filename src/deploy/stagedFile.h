// A file nimbrel-deploy installs: the file layer's staged file (written beside its final name, mode 0600,
// flushed, then renamed over it; a symbolic link of that name is replaced itself, never followed), whose
// failures end the deployment with a Refusal. Not copyable; a file that was not committed is removed by the
// destructor.
#pragma once

#include "fsops/stagedFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace deploy {

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
};

class StagedFile {
public:
    // dirFd stays owned by the caller and must outlive the object; dirPath is for paths and messages.
    // Every failure below throws Refusal(kWriteFailed) naming the call, the path and the system's reason.
    StagedFile(int dirFd, std::string dirPath, std::string name);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // The temporary file's full path, for reading it back before it is committed.
    const std::string& stagedPath() const { return m_stagedPath; }
    const std::string& finalPath() const { return m_finalPath; }

    void write(std::string_view bytes);
    // What the file holds, read through its own descriptor from the start, at most `limit` bytes (one more
    // when there is more). The file stays open.
    std::string readBack(std::size_t limit) const;
    // A path that opens this very file whatever its directory now holds (/proc/self/fd/N), while it is open.
    std::string openFilePath() const;
    // Copies everything from sourceFd (read from its current offset to its end); returns the bytes copied.
    long long copyFrom(int sourceFd, const std::string& sourcePath);
    // Flushes the data to disk; the file stays open.
    void sync();
    // Sets the final permission bits and, when given, the owner.
    void finish(mode_t mode, const std::optional<Owner>& owner);
    // Renames the file over its final name. The caller flushes the directory once everything is in place.
    void commit();

private:
    [[noreturn]] void fail(const char* call, const std::string& path, int error) const;
    // Throws Refusal(kWriteFailed) with the reason unless `outcome` is Done.
    static void check(const fsops::Outcome& outcome);

    std::string m_name;
    std::string m_stagedPath;
    std::string m_finalPath;
    fsops::StagedFile m_file;
};

} // namespace deploy
