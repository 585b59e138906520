#include "cleanup/resolver.h"

#include "cleanup/nameRules.h"

#include <algorithm>

namespace cleanup {

namespace {

using fsops::NameIndex;
using Kind = Resolver::Resolution::Kind;

int level(NameIndex::Match match) {
    return static_cast<int>(match);
}

} // namespace

Resolver::Resolution Resolver::look(std::string_view fileName, Pass pass) {
    if (!fitsFileSystem(fileName))
        return {};
    return look(NameIndex::Key(fileName), pass);
}

Resolver::Resolution Resolver::look(const NameIndex::Key& key, Pass pass) {
    if (!fitsFileSystem(key.text()))
        return {};
    if (m_fotoNew.size() > 0)
        claim(m_fotoNew.find(key, {}));
    return resolve(key, pass);
}

Resolver::Resolution Resolver::resolve(const NameIndex::Key& key, Pass pass) const {
    const std::uint8_t done = pass.taken | pass.left;
    const NameIndex::Found inFoto = m_foto.find(key, {std::uint8_t(done | kGone), 0});
    // What matches best wins, Foto on a tie: an exact name in FotoNew (moved by an interrupted run) beats
    // a file in Foto that only matches in other letter case. Nothing beats an exact name in Foto.
    int already = level(NameIndex::Match::None);
    bool earlierRecord = false;
    if (inFoto.match != NameIndex::Match::Exact) {
        const NameIndex::Found movedBefore = m_foto.find(key, {0, done});
        const NameIndex::Found inFotoNew = m_fotoNew.find(key, {});
        already = std::min(level(movedBefore.match), level(inFotoNew.match));
        earlierRecord = movedBefore.match != NameIndex::Match::None && level(movedBefore.match) == already;
    }
    if (inFoto.match != NameIndex::Match::None && level(inFoto.match) <= already) {
        if (inFoto.match == NameIndex::Match::Ambiguous)
            return {Kind::Ambiguous, NameIndex::kNone, false};
        const NameIndex::Found taken = m_fotoNew.find(m_foto.name(inFoto.id));
        if (taken.match == NameIndex::Match::Exact)
            return {Kind::Left, inFoto.id, m_fotoNew.kind(taken.id) == fsops::EntryKind::Directory};
        return {Kind::Take, inFoto.id, false};
    }
    if (already < level(NameIndex::Match::None))
        return {Kind::Already, NameIndex::kNone, false, earlierRecord};
    return {};
}

long Resolver::notTaken(Pass pass) const {
    long count = 0;
    for (Id id = 0; id < m_foto.size(); ++id)
        count += m_foto.marked(id, pass.taken) ? 0 : 1;
    return count;
}

void Resolver::clear(Pass pass) {
    m_foto.unmarkAll(std::uint8_t(pass.taken | pass.left | kGone));
}

void Resolver::claim(const NameIndex::Found& found) {
    if (found.match == NameIndex::Match::Ambiguous) {
        // Which of the files alike is the picture's is not known: none is sent back.
        m_fotoNewAmbiguous = true;
        return;
    }
    if (found.match != NameIndex::Match::None)
        m_fotoNew.mark(found.id, kClaimed);
}

void Resolver::clearClaims() {
    m_fotoNewAmbiguous = false;
    m_fotoNew.unmarkAll(kClaimed);
}

long Resolver::unclaimed() const {
    if (m_fotoNewAmbiguous)
        return 0;
    long count = 0;
    for (Id id = 0; id < m_fotoNew.size(); ++id)
        count += m_fotoNew.marked(id, kClaimed) ? 0 : 1;
    return count;
}

void Resolver::carryClaims(const NameIndex& before) {
    for (Id id = 0; id < m_fotoNew.size(); ++id)
        m_fotoNew.mark(id, kClaimed);
    for (Id id = 0; id < before.size(); ++id) {
        if (before.marked(id, kClaimed))
            continue;
        const NameIndex::Found now = m_fotoNew.find(before.name(id));
        if (now.match == NameIndex::Match::Exact)
            m_fotoNew.unmark(now.id, kClaimed);
    }
}

void Resolver::beginPreview() {
    m_previewed.clear();
    // About a step for each entry of Foto, and some for names that are missing: room made once, not grown
    // copy by copy over millions of steps.
    m_previewed.reserve(m_foto.size() + m_foto.size() / 8);
    clearClaims();
}

void Resolver::rememberPreviewed(const Resolution& found) {
    m_previewed.push_back(found.kind == Kind::Take ? found.id : NameIndex::kNone);
}

bool Resolver::takeAsPreviewed(std::string_view fileName, Resolution& found) {
    const std::size_t step = m_nextPreviewed++;
    // The steps take entries from all over the index, and a move in between pushes them out of the cache:
    // what the next steps read is asked for ahead.
    if (step + 2 < m_previewed.size() && m_previewed[step + 2] != NameIndex::kNone)
        m_foto.prefetchEntry(m_previewed[step + 2]);
    if (step + 1 < m_previewed.size() && m_previewed[step + 1] != NameIndex::kNone)
        m_foto.prefetchName(m_previewed[step + 1]);
    if (step >= m_previewed.size() || m_previewed[step] == NameIndex::kNone || m_fotoNew.size() != 0)
        return false;
    const Id id = m_previewed[step];
    if (m_foto.marked(id, std::uint8_t(kRun.taken | kRun.left | kGone)) || m_foto.name(id) != fileName)
        return false;
    found = {Kind::Take, id, false};
    return true;
}

} // namespace cleanup
