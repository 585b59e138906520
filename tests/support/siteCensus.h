// What a data folder's picture directories held before a run, and the checks of what they hold afterwards:
// after any run nothing is lost, changed or added, and after a finished run Foto holds exactly the named
// pictures that existed (with the logo and area picture) and Foto-Old everything else.
#pragma once

#include <QStringList>
#include <map>
#include <set>
#include <string>
#include <vector>

class SiteCensus {
public:
    // Takes stock of root/Foto, root/FotoNew and root/Foto-Old as they are now. `named` are the tFoto names,
    // `logo` and `area` the main user's file names (empty: none). A picture is matched by its name as written
    // and, failing that, by the one name in Foto that differs from it only in letter case.
    // `ignoreLetterCase`: for a file system whose listing shows every name in lower case, where a name's
    // letter case cannot be told, names are compared folded.
    SiteCensus(std::string root, const std::vector<std::string>& named, const std::string& logo,
               const std::string& area, bool ignoreLetterCase = false);

    // After any run, finished or not: every file found before is still in one of the three directories, once,
    // with its content; nothing new is there except copies of the logo and the area picture; no temporary
    // file of a copy is left anywhere under root. Empty when all is well.
    QStringList nothingLost() const;
    // After a finished run, on a folder that had no FotoNew and no Foto-Old before: FotoNew is gone; Foto
    // holds exactly the named pictures that existed plus the logo and area picture; Foto-Old holds all the
    // rest, the logo and area picture included; every file once in each place it belongs, content unchanged;
    // no temporary file. Empty when all is well.
    QStringList finished() const;

private:
    using Listing = std::map<std::string, std::size_t>; // name below the directory -> content hash

    struct Snapshot {
        Listing foto, fresh, old;
    };
    Snapshot take() const;
    QStringList temporaries() const;

    std::string m_root;
    bool m_ignoreLetterCase = false;
    Snapshot m_before;
    std::set<std::string> m_kept;           // names in Foto that a record names
    std::vector<std::string> m_userFiles;   // logo and area picture as found in Foto
    std::set<std::string> m_prefixedBefore; // file names of a copy's temporary prefix found before the run
};
