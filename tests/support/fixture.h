// Small helpers that lay out and read back real files for the file-system layer's tests. Paths are UTF-8
// byte strings, as the layer takes them, so names that are not UTF-8 can be made too.
#pragma once

#include <sys/types.h>

#include <QTest>

#include <optional>
#include <string>
#include <vector>

namespace fixture {

// Writes `data` to `path` (creating or truncating) and gives it `mode`; false when that fails.
bool writeFile(const std::string& path, const std::string& data, mode_t mode = 0644);
// The whole content, or nothing when the file cannot be read.
std::optional<std::string> readFile(const std::string& path);
bool makeDir(const std::string& path, mode_t mode = 0755);
// Permission bits (07777) of the entry, following links; -1 when it is missing.
int modeOf(const std::string& path);
// Modification time in whole seconds, following links; -1 when it is missing.
long long mtimeOf(const std::string& path);
// Owning user id, following links; -1 when it is missing.
long long ownerOf(const std::string& path);
bool setMtime(const std::string& path, long long seconds);
// The names directly in `dir` (hidden ones too, no "." / ".."), sorted; empty when unreadable.
std::vector<std::string> names(const std::string& dir);
// Names in `dir` that start with the copy's temporary prefix.
std::vector<std::string> temporaries(const std::string& dir);
// Removes `path` and everything below it by raw byte names; QTemporaryDir goes through QString and cannot
// remove names that are not UTF-8.
void removeTree(const std::string& path);
// Some bytes of every value, so a truncated or shifted copy shows.
std::string pattern(std::size_t size, unsigned seed);

} // namespace fixture

// So that QCOMPARE shows what differed in a listing or a file's content.
namespace QTest {
template <> char* toString(const std::vector<std::string>& names);
template <> char* toString(const std::optional<std::string>& content);
} // namespace QTest
