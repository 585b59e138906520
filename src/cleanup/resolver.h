// What each picture name resolves to in the listings of Foto and FotoNew: a file in Foto to take, a file that
// stays in Foto because FotoNew already holds one of its name, a name FotoNew alone holds (moved by an
// earlier run or an earlier record), several files alike, or nothing. It also keeps which of FotoNew's
// entries a record asked for (its claims), so that what no record names can go back to Foto at the end, and
// carries those claims over when FotoNew is listed again. It decides from the listings and from what the
// steps tell it, and touches no file. Single-threaded.
#pragma once

#include "fsops/largeArray.h"
#include "fsops/nameIndex.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cleanup {

class Resolver {
public:
    using Id = fsops::NameIndex::Id;

    struct Resolution {
        enum class Kind { Take, Left, Already, Ambiguous, NotFound };
        Kind kind = Kind::NotFound;
        Id id = fsops::NameIndex::kNone; // Take and Left: the entry in Foto
        bool takenByDirectory = false;   // Left: what FotoNew holds under the name is a directory
        bool earlierRecord = false;      // Already: an earlier record of the same walk named the file
    };

    // A walk over the records, the preview's or the run's, keeps marks of its own on Foto's entries: which
    // it took (or would take) and which it left (or would leave) for Foto-Old. The walks share the rules.
    struct Pass {
        std::uint8_t taken;
        std::uint8_t left;
    };
    static constexpr Pass kPreview{8, 16};
    static constexpr Pass kRun{1, 2};

    // The listings. Whoever lists the directories again replaces them here.
    fsops::NameIndex& foto() { return m_foto; }
    fsops::NameIndex& fotoNew() { return m_fotoNew; }
    const fsops::NameIndex& foto() const { return m_foto; }
    const fsops::NameIndex& fotoNew() const { return m_fotoNew; }

    // What `fileName` resolves to in `pass`. Whatever FotoNew holds under the name is claimed for the record,
    // whatever becomes of the step. A name no system call could take is not found.
    Resolution look(std::string_view fileName, Pass pass);
    // The same with the name's key made beforehand (its text being the name).
    Resolution look(const fsops::NameIndex::Key& key, Pass pass);
    Resolution resolve(const fsops::NameIndex::Key& key, Pass pass) const;

    // What a step did with the entry a resolution named.
    void took(Id id, Pass pass) { m_foto.mark(id, pass.taken); }
    void left(Id id, Pass pass) { m_foto.mark(id, pass.left); }
    // The run found it gone since the listing.
    void gone(Id id) { m_foto.mark(id, kGone); }
    // How many of Foto's entries `pass` did not take.
    long notTaken(Pass pass) const;
    // Forgets every mark of `pass`, and what the run found gone.
    void clear(Pass pass);

    // Forgets every claim.
    void clearClaims();
    // How many of FotoNew's entries no record claimed: 0 when a record asked for a name several of them
    // match, since which one is its picture is not known.
    long unclaimed() const;
    bool claimed(Id inFotoNew) const { return m_fotoNew.marked(inFotoNew, kClaimed); }
    // FotoNew was listed again during the run (it replaced fotoNew(); `before` is the listing it had): what
    // is new since was moved there by the run and counts as claimed, and what was there before keeps its
    // claim or the lack of one.
    void carryClaims(const fsops::NameIndex& before);

    // The preview's findings, for the run that follows it: the run's steps come in the preview's order, and
    // for each the run may take the entry the preview would have taken, where that still holds, without
    // looking the name up again.
    void forgetPreviewed() { m_previewed.clear(); }
    // Begins a preview: nothing found yet, nothing claimed.
    void beginPreview();
    void rememberPreviewed(const Resolution& found);
    // Begins the run's walk over what was remembered.
    void rewindPreviewed() { m_nextPreviewed = 0; }
    // True, with `found`, when the preview's finding for the run's next step still holds: an entry of exactly
    // this name, still in Foto, with nothing in FotoNew.
    bool takeAsPreviewed(std::string_view fileName, Resolution& found);

private:
    static constexpr std::uint8_t kGone = 4;    // on Foto's entries: listed, but no longer there
    static constexpr std::uint8_t kClaimed = 8; // on FotoNew's entries

    void claim(const fsops::NameIndex::Found& found);

    fsops::NameIndex m_foto;
    fsops::NameIndex m_fotoNew;
    bool m_fotoNewAmbiguous = false; // a record asked for a name several of FotoNew's entries match
    // For each step of the preview, in order, the Foto entry it would take (kNone: anything else).
    std::vector<Id, fsops::LargeArrayAllocator<Id>> m_previewed;
    std::size_t m_nextPreviewed = 0;
};

} // namespace cleanup
