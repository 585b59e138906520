// Makes permission bits count in tests that run as root. For the guard's lifetime the calling thread's
// file-system user and group ids are nobody's, which also drops root's file capabilities (CAP_DAC_OVERRIDE
// and the like); as any other user it changes nothing. Single-threaded: the ids belong to the calling thread.
#pragma once

#include <string>

class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    // False when running as root but the ids could not be changed (no CAP_SETUID).
    bool active() const { return m_active; }

    // As root, gives every entry under `root` to nobody so that nobody may work in the fixture; as any other
    // user, nothing to do. False when that fails.
    static bool handOver(const std::string& root);

    // Whether creating a file in `dir` is refused under the current ids; a test that needs a read-only
    // directory checks this, so it skips rather than passes for the wrong reason.
    static bool refusesWrites(const std::string& dir);

private:
    bool m_switched = false;
    bool m_active = false;
};
