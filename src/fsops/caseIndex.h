// Finds a file in one directory by name without regard to letter case (Unicode case folding), for data
// folders that come from a case-insensitive file system. Built from one scan of the directory; look-ups are
// in memory. Single-threaded.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace fsops {

class CaseIndex {
public:
    // Scans `dir` once (names only, no stat). Returns false when the directory cannot be read.
    bool build(const std::string& dir);
    bool built() const { return m_built; }

    enum class Match { None, Unique, Ambiguous };
    struct Result {
        Match match = Match::None;
        std::string name; // the file's own name when Unique
    };
    // Names whose case-folded form equals name's.
    Result find(const std::string& name) const;

    // Keep the index in step with moves made after the scan.
    void remove(const std::string& name);
    void add(const std::string& name);

    static std::string fold(const std::string& utf8Name);

private:
    bool m_built = false;
    std::unordered_map<std::string, std::vector<std::string>> m_byFolded;
};

} // namespace fsops
