// What a picture name resolves to, from listings alone: each case gives what Foto and FotoNew hold and the
// names a walk asks for in turn; a name that resolves to a file to take is taken, one that stays is left,
// as the run does. Then the walks' separate marks, FotoNew's claims and how they carry over a new listing,
// the name rules, and the run taking what the preview found.
#include "cleanup/resolver.h"
#include "cleanup/nameRules.h"
#include "fsops/entry.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

using cleanup::Resolver;
using Kind = Resolver::Resolution::Kind;

// An index of `names`, a trailing '/' making an entry a directory.
fsops::NameIndex indexOf(const std::vector<std::string>& names) {
    // Builds the index the Resolver looks names up in straight from a list rather than from a disk
    // listing; "a.jpg/" is added as the directory a.jpg, while "a.jpg" is added as a file.
    fsops::NameIndex index;
    for (const std::string& name : names) {
        // The empty check comes first because back() on an empty string is undefined; an empty
        // name is added as a file.
        const bool directory = !name.empty() && name.back() == '/';
        index.add(directory ? name.substr(0, name.size() - 1) : name,
                  directory ? fsops::EntryKind::Directory : fsops::EntryKind::File);
    }
    return index;
}

// Turns a Resolution into the text the cases expect. Take and Left print the Foto entry that id
// names, in its spelling on disk, so asking "kolo.jpg" shows "take KOLO.JPG".
std::string shown(const Resolver& resolver, const Resolver::Resolution& found) {
    switch (found.kind) {
    case Kind::Take:
        return "take " + std::string(resolver.foto().name(found.id));
    case Kind::Left:
        // takenByDirectory is set when what FotoNew holds under the name is a directory, as in the
        // case where FotoNew lists "a.jpg/", which shows "left a.jpg (dir)".
        return "left " + std::string(resolver.foto().name(found.id)) +
               (found.takenByDirectory ? " (dir)" : "");
    case Kind::Already:
        return "already";
    case Kind::Ambiguous:
        return "ambiguous";
    case Kind::NotFound:
        return "not found";
    }
    // Returned only for a kind that none of the cases above names.
    return "?";
}

// The lines one under the other, so a failed comparison shows both lists whole.
std::string lines(const std::vector<std::string>& items) {
    // An empty list gives an empty string, so two empty lists compare equal.
    std::string text;
    for (const std::string& item : items)
        text += "\n  " + item;
    return text;
}

// Walks `names` as the run does: takes what is to be taken, leaves what stays.
std::vector<std::string> walk(Resolver& resolver, const std::vector<std::string>& names,
                              Resolver::Pass pass = Resolver::kRun) {
    // Each answer is marked for the pass before the next name is asked, and later lookups depend
    // on that mark. Asking "a.jpg" and then "A.JPG" gives "take a.jpg" and then "already".
    // Already, Ambiguous and NotFound leave no mark.
    std::vector<std::string> seen;
    for (const std::string& name : names) {
        const Resolver::Resolution found = resolver.look(name, pass);
        if (found.kind == Kind::Take)
            resolver.took(found.id, pass);
        else if (found.kind == Kind::Left)
            resolver.left(found.id, pass);
        seen.push_back(shown(resolver, found));
    }
    return seen;
}

// The indexes are assigned through the references foto() and fotoNew() return, so the Resolver
// sees exactly these names, in this order.
Resolver resolverOf(const std::vector<std::string>& foto, const std::vector<std::string>& fotoNew) {
    Resolver resolver;
    resolver.foto() = indexOf(foto);
    resolver.fotoNew() = indexOf(fotoNew);
    return resolver;
}

} // namespace

TEST_CASE("what each name resolves to") {
#ifndef _WIN32
    // One character beyond kPathLimit. The case that uses it exists only off Windows, where such a
    // name can still appear in a listing.
    const std::string tooLong(fsops::kPathLimit + 1, 'x');
#endif
    const struct {
        const char* name;
        std::vector<std::string> foto;
        std::vector<std::string> fotoNew;
        std::vector<std::string> asked;
        std::vector<std::string> want;
    } cases[] = {
        {"as written", {"a.jpg", "b.jpg"}, {}, {"a.jpg", "c.jpg"}, {"take a.jpg", "not found"}},
        {"other letter case and other normal form",
         {"KOLO.JPG", "r\u030Cepa.jpg"},
         {},
         {"kolo.jpg", "\u0159epa.jpg"},
         {"take KOLO.JPG", "take r\u030Cepa.jpg"}},
        {"several alike: none is guessed", {"A.jpg", "a.JPG"}, {}, {"a.jpg"}, {"ambiguous"}},
        {"as written beats other case",
         {"A.jpg", "a.jpg"},
         {},
         {"a.jpg", "A.jpg"},
         {"take a.jpg", "take A.jpg"}},
        {"asked twice, the second time in other case",
         {"a.jpg"},
         {},
         {"a.jpg", "A.JPG", "a.jpg"},
         {"take a.jpg", "already", "already"}},
        {"once taken, the one left of two alike is no longer ambiguous",
         {"A.jpg", "a.JPG"},
         {},
         {"A.jpg", "a.jpg"},
         {"take A.jpg", "take a.JPG"}},
        {"FotoNew holds the name: the file in Foto stays", {"a.jpg"}, {"a.jpg"}, {"a.jpg"}, {"left a.jpg"}},
        {"FotoNew holds a directory of the name", {"a.jpg"}, {"a.jpg/"}, {"a.jpg"}, {"left a.jpg (dir)"}},
        {"exact in FotoNew beats other case in Foto", {"A.jpg"}, {"a.jpg"}, {"a.jpg"}, {"already"}},
        {"exact in Foto beats exact in FotoNew", {"a.jpg"}, {"A.jpg", "a.jpg"}, {"a.jpg"}, {"left a.jpg"}},
        {"other case in both: Foto wins the tie", {"A.jpg"}, {"a.JPG"}, {"a.jpg"}, {"take A.jpg"}},
        {"only in FotoNew, in other case", {}, {"A.JPG"}, {"a.jpg"}, {"already"}},
#ifndef _WIN32
        // A listing (a FUSE driver's) gives it; on Windows every name an index holds fits a \\?\ path.
        {"a name no system call takes", {tooLong}, {}, {tooLong}, {"not found"}},
#endif
        {"a directory in Foto under the name", {"a.jpg/"}, {}, {"a.jpg"}, {"take a.jpg"}},
    };
    // Each case gets a fresh Resolver, so no marks carry from one case to the next, and CAPTURE
    // puts the case name into any failure report.
    for (const auto& c : cases) {
        CAPTURE(c.name);
        Resolver resolver = resolverOf(c.foto, c.fotoNew);
        CHECK(lines(walk(resolver, c.asked)) == lines(c.want));
    }
}

// Each pass keeps its own marks. After the preview takes a and b, notTaken(kPreview) is 3 - 2 = 1,
// while notTaken(kRun) stays at 3.
TEST_CASE("the preview and the run keep marks of their own") {
    Resolver resolver = resolverOf({"a.jpg", "b.jpg", "c.jpg"}, {});
    CHECK(lines(walk(resolver, {"a.jpg", "b.jpg"}, Resolver::kPreview)) ==
          lines({"take a.jpg", "take b.jpg"}));
    CHECK(resolver.notTaken(Resolver::kPreview) == 1);
    CHECK(resolver.notTaken(Resolver::kRun) == 3);
    // The run sees Foto as listed, whatever the preview marked.
    CHECK(lines(walk(resolver, {"a.jpg"})) == lines({"take a.jpg"}));
    // Clearing the preview resets only its own count, back to 3. The run's take of a.jpg still
    // stands, so notTaken(kRun) is 2.
    resolver.clear(Resolver::kPreview);
    CHECK(resolver.notTaken(Resolver::kPreview) == 3);
    CHECK(resolver.notTaken(Resolver::kRun) == 2);
    // Gone since the listing: not found, until the run's marks are cleared.
    const Resolver::Resolution b = resolver.look("b.jpg", Resolver::kRun);
    resolver.gone(b.id);
    CHECK(shown(resolver, resolver.look("b.jpg", Resolver::kRun)) == "not found");
    // After this clear, both a.jpg and b.jpg are taken again. So clear(kRun) drops the take mark
    // on a.jpg and the gone mark on b.jpg alike.
    resolver.clear(Resolver::kRun);
    CHECK(lines(walk(resolver, {"a.jpg", "b.jpg"})) == lines({"take a.jpg", "take b.jpg"}));
}

// unclaimed() counts the FotoNew entries that no lookup claimed. "b.jpg" claims B.jpg even though
// the case differs, leaving 3 - 2 = 1. When several FotoNew entries match the name asked, the
// expected count is 0.
TEST_CASE("FotoNew's entries no record claims") {
    const struct {
        const char* name;
        std::vector<std::string> fotoNew;
        std::vector<std::string> asked;
        long unclaimed;
    } cases[] = {
        {"nothing asked", {"a.jpg", "stray.jpg", "sub/"}, {}, 3},
        {"asked as written and in other case", {"a.jpg", "B.jpg", "stray.jpg"}, {"a.jpg", "b.jpg"}, 1},
        {"a name several match: which one is the picture's is not known",
         {"A.jpg", "a.JPG", "x.jpg"},
         {"a.jpg"},
         0},
        {"a name FotoNew does not hold", {"x.jpg"}, {"a.jpg"}, 1},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        Resolver resolver = resolverOf({"a.jpg"}, c.fotoNew);
        walk(resolver, c.asked);
        CHECK(resolver.unclaimed() == c.unclaimed);
        // Once claims are cleared, every FotoNew entry counts as unclaimed again, whatever the
        // walk found.
        resolver.clearClaims();
        CHECK(resolver.unclaimed() == long(c.fotoNew.size()));
    }
}

// The walk claims old.jpg (found only in FotoNew) and takes a.jpg from Foto before FotoNew is
// listed again.
TEST_CASE("claims carry over a new listing of FotoNew") {
    Resolver resolver = resolverOf({"a.jpg", "b.jpg"}, {"old.jpg", "stray.jpg"});
    walk(resolver, {"old.jpg", "a.jpg"});
    // Listed again: a.jpg moved there by the run, new.jpg arrived; stray.jpg was there and no record asked.
    fsops::NameIndex before = std::move(resolver.fotoNew());
    resolver.fotoNew() = indexOf({"a.jpg", "new.jpg", "old.jpg", "stray.jpg"});
    resolver.carryClaims(before);
    // Ids run from 0 up to size() - 1 of the new index. Of its four entries, only stray.jpg counts
    // as unclaimed; it was listed before and never asked for, while a.jpg and new.jpg, absent from
    // the old listing, count as claimed.
    std::vector<std::string> unclaimed;
    for (Resolver::Id id = 0; id < resolver.fotoNew().size(); ++id)
        if (!resolver.claimed(id))
            unclaimed.emplace_back(resolver.fotoNew().name(id));
    CHECK(lines(unclaimed) == lines({"stray.jpg"}));
}

// A finding is reused only when the run asks the same name at the same step, the preview found it
// spelled exactly that way, FotoNew is empty, and the run has not yet taken it. In every other
// case takeAsPreviewed returns false and the name must be looked up again.
TEST_CASE("the run takes what the preview found while it still holds") {
    const struct {
        const char* name;
        std::vector<std::string> fotoNew;
        std::vector<std::string> previewed; // what the preview was asked, in order
        std::vector<std::string> run;       // what the run is asked, in order
        std::vector<bool> taken;            // whether each run step took the preview's finding
    } cases[] = {
        {"same names, same order", {}, {"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, {true, true}},
        {"a name asked twice: the second is already taken",
         {},
         {"a.jpg", "a.jpg"},
         {"a.jpg", "a.jpg"},
         {true, false}},
        {"found in other case: looked up again", {}, {"B.JPG"}, {"B.JPG"}, {false}},
        {"not found in the preview", {}, {"x.jpg"}, {"x.jpg"}, {false}},
        {"another name at that step", {}, {"a.jpg", "b.jpg"}, {"b.jpg", "a.jpg"}, {false, false}},
        {"FotoNew holds anything", {"z.jpg"}, {"a.jpg"}, {"a.jpg"}, {false}},
        {"more steps than the preview made", {}, {"a.jpg"}, {"a.jpg", "b.jpg"}, {true, false}},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        Resolver resolver = resolverOf({"a.jpg", "b.jpg"}, c.fotoNew);
        for (const std::string& name : c.previewed) {
            const Resolver::Resolution found = resolver.look(name, Resolver::kPreview);
            // Every finding is remembered in order, including Ambiguous and NotFound, so each step
            // of the run lines up with the same step of the preview.
            resolver.rememberPreviewed(found);
            if (found.kind == Kind::Take)
                resolver.took(found.id, Resolver::kPreview);
        }
        // The preview's marks are dropped, and the remembered findings are replayed from the first
        // step.
        resolver.clear(Resolver::kPreview);
        resolver.rewindPreviewed();
        for (std::size_t i = 0; i < c.run.size(); ++i) {
            CAPTURE(i);
            Resolver::Resolution found;
            const bool taken = resolver.takeAsPreviewed(c.run[i], found);
            CHECK(taken == c.taken[i]);
            if (taken) {
                // A reused finding must name the Foto entry spelled exactly as the run asked.
                CHECK(std::string(resolver.foto().name(found.id)) == c.run[i]);
                // This run mark is why the second "a.jpg" in the repeated-name case is not taken.
                resolver.took(found.id, Resolver::kRun);
            }
        }
    }
    // Forgotten (Foto was listed again): nothing is taken as previewed.
    Resolver resolver = resolverOf({"a.jpg"}, {});
    resolver.rememberPreviewed(resolver.look("a.jpg", Resolver::kPreview));
    // Forgetting drops the remembered findings, so even the same name at the same step is not
    // taken.
    resolver.forgetPreviewed();
    resolver.rewindPreviewed();
    Resolver::Resolution found;
    CHECK_FALSE(resolver.takeAsPreviewed("a.jpg", found));
}

// isPlainFileName rejects ".", "..", both slash kinds and an embedded NUL, yet accepts "" and
// "...". windowsCanHold additionally rejects colons, '?', double quotes and line breaks.
TEST_CASE("name rules") {
    const struct {
        const char* name;
        bool plain;
        bool windows;
    } names[] = {
        {"a.jpg", true, true},
        {"", true, true},
        {".", false, true},
        {"..", false, true},
        {"...", true, true},
        {"a/b.jpg", false, true},
        {"a\\b.jpg", false, true},
        {"a:b.jpg", true, false},
        {"a?.jpg", true, false},
        {"a\"b\".jpg", true, false},
        {"line\nbreak", true, false},
        {"\u0159epa.jpg", true, true},
        {"\u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148.jpg", true, true},
    };
    for (const auto& n : names) {
        CAPTURE(n.name);
        CHECK(cleanup::isPlainFileName(n.name) == n.plain);
        CHECK(cleanup::windowsCanHold(n.name) == n.windows);
    }
    // The length is given explicitly so the NUL stays inside the name; built from a plain char
    // pointer, the string would end at the NUL.
    CHECK_FALSE(cleanup::isPlainFileName(std::string_view("a\0b", 3)));

    // 300 characters is more than 255; overPath is one character beyond kPathLimit.
    const std::string over255(300, 'x');
    const std::string overPath(fsops::kPathLimit + 1, 'x');
    const struct {
        const char* name;
        std::string asked;
        std::size_t longestListed;
        bool windowsVolume;
        bool worth;
    } askings[] = {
        {"short", "a.jpg", 5, false, true},
        {"over NAME_MAX where none is listed", over255, 255, false, false},
        {"over NAME_MAX where such names are listed", over255, 300, false, true},
        {"beyond what a path holds", overPath, overPath.size() + 1, false, false},
        {"a colon where Foto may be a Windows volume", "a:b.jpg", 5, true, false},
        {"a colon elsewhere", "a:b.jpg", 5, false, true},
    };
    // A name over 255 characters is worth asking for only if the listing held names that long (300
    // but not 255). A name beyond kPathLimit never is, even when longer names are listed. A colon
    // rules a name out only when Foto may be a Windows volume.
    for (const auto& a : askings) {
        CAPTURE(a.name);
        CHECK(cleanup::worthAskingFor(a.asked, a.longestListed, a.windowsVolume) == a.worth);
    }
}
