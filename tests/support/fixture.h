// Small helpers that lay out and read back real files for the tests of the file-system layer and the
// clean-up, on Linux and Windows alike. Paths are UTF-8 byte strings, as the layer takes them: on POSIX any
// bytes, so names that are not UTF-8 can be made too; on Windows either separator does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

// What the tests join a directory and a name with: the platform's own separator.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The path for std::filesystem from the UTF-8 bytes, and back.
std::filesystem::path pathOf(const std::string& path);
std::string utf8Of(const std::filesystem::path& path);

// Writes `data` to `path` (creating or truncating) and gives it the permission bits `mode` (POSIX; Windows
// has none to give); false when that fails.
bool writeFile(const std::string& path, const std::string& data, int mode = 0644);
// The whole content, or nothing when the file cannot be read.
std::optional<std::string> readFile(const std::string& path);
bool makeDir(const std::string& path, int mode = 0755);
// Makes the directory and any missing parent; true when it is there afterwards.
bool makePath(const std::string& path);
// True when there is an entry at `path`; a link counts as itself, whether or not its target is there.
bool exists(const std::string& path);
// Modification time in whole seconds since 1970, following links; -1 when it is missing.
long long mtimeOf(const std::string& path);
bool setMtime(const std::string& path, long long seconds);
// The names directly in `dir` (hidden ones too, no "." / ".."), sorted; empty when unreadable.
std::vector<std::string> names(const std::string& dir);
// Names in `dir` that start with the copy's temporary prefix.
std::vector<std::string> temporaries(const std::string& dir);
// Removes `path` and everything below it, by raw byte names on POSIX.
void removeTree(const std::string& path);
// Some bytes of every value, so a truncated or shifted copy shows.
std::string pattern(std::size_t size, unsigned seed);
// The process's working directory, and changing it; false when that fails.
std::string currentDirectory();
bool setCurrentDirectory(const std::string& path);

#ifndef _WIN32
// Permission bits (07777) of the entry, following links; -1 when it is missing.
int modeOf(const std::string& path);
// Owning user id, following links; -1 when it is missing.
long long ownerOf(const std::string& path);
#endif

// A fresh directory under the system's temporary one (or under `base`), removed with what it holds.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Empty when the directory could not be made.
    const std::string& path() const { return m_path; }
    // path() + kSeparator + name; throws std::logic_error when the directory could not be made, so that a
    // failed fixture never names a path at the root.
    std::string operator/(const std::string& name) const;

private:
    std::string m_path;
};

} // namespace fixture
