// Folding and normalising names, one table of cases for every platform: ASCII and non-ASCII letters, Czech
// and Greek ones, the characters whose folding or normalisation is not a plain lower-casing (ß, the Turkish
// dotted and dotless I, final sigma, the Kelvin and Ångström signs, Hangul), names spelt decomposed as Mac
// folders hold them, marks in either order, and bytes that are not UTF-8; then the ASCII helpers the parsers
// share.
#include "text/caseFold.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Bytes beyond ASCII as \xNN, so a failure shows which bytes differ.
std::string shown(std::string_view s) {
    std::string out;
    // Each byte is read as unsigned char, keeping it in 0..255. %02X then prints exactly two
    // digits, where a negative char would print as eight and be cut short by the eight-byte
    // buffer.
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Printable ASCII, 0x20 through 0x7E, is copied as it is. Control bytes, DEL and every
        // byte from 0x80 up become a four-character \xNN escape, so a byte 0x7F shows as the text
        // \x7F.
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

// One row of the fold table. name must fold to expected, and decomposed, when not empty, must fold
// to the same expected.
struct FoldCase {
    const char* label;
    std::string_view name;
    std::string_view expected;
    // The same name spelt with its accents decomposed (NFD), where that spelling differs.
    std::string_view decomposed = {};
};

// Rows without a decomposed spelling leave it empty, and the test then has no second spelling to
// check. The last three rows hold bytes that are not valid UTF-8 and expect them back byte for
// byte, ASCII capitals included, so folding does not lower-case part of an invalid name.
const FoldCase kFoldCases[] = {
    {"empty", "", ""},
    {"ASCII picture name", "Car0001234B.JPG", "car0001234b.jpg"},
    {"ASCII around the letters", "@AZ[`az{ 09", "@az[`az{ 09"},
    {"Czech capitals", "ŘEPA.jpg", "řepa.jpg",
     "R\xCC\x8C"
     "EPA.jpg"},
    {"Czech, every accent", "ŽLUŤOUČKÝ KŮŇ ĚŠĎ", "žluťoučký kůň ěšď",
     "Z\xCC\x8CLUT\xCC\x8COUC\xCC\x8CKY\xCC\x81 KU\xCC\x8AN\xCC\x8C E\xCC\x8CS\xCC\x8C"
     "D\xCC\x8C"},
    {"column name with an accent", "ÚDAJE", "údaje",
     "U\xCC\x81"
     "DAJE"},
    {"decomposed accent comes out precomposed",
     "U\xCC\x81"
     "DAJE",
     "údaje"},
    {"Cyrillic", "ЁЖИК", "ёжик", "\xD0\x95\xCC\x88ЖИК"},
    {"final sigma folds like sigma", "ΣΊΣΥΦΟΣ ς", "σίσυφοσ σ", "ΣΙ\xCC\x81ΣΥΦΟΣ ς"},
    {"Greek tonos", "ΆΈΉ", "άέή", "Α\xCC\x81Ε\xCC\x81Η\xCC\x81"},
    {"Greek capital with prosgegrammeni to the small one", "ᾼ", "ᾳ", "Α\xCD\x85"},
    {"Greek small letter with no capital stays", "ΐ", "ΐ", "ι\xCC\x88\xCC\x81"},
    {"sharp s stays one letter", "STRAßE", "straße"},
    {"capital sharp s folds to sharp s", "STRAẞE", "straße"},
    {"Turkish dotted capital I keeps its dot", "İSTANBUL", "İstanbul", "I\xCC\x87STANBUL"},
    {"Turkish dotless i stays", "ısparta", "ısparta"},
    {"Kelvin sign", "\xE2\x84\xAA", "k"},
    {"Ångström sign", "\xE2\x84\xAB", "å"},
    {"Hangul jamo compose", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "한"},
    {"byte order mark kept",
     "\xEF\xBB\xBF"
     "A.jpg",
     "\xEF\xBB\xBF"
     "a.jpg"},
    {"not UTF-8: unchanged, ASCII letters too", "FOTO\xE9.JPG", "FOTO\xE9.JPG"},
    {"surrogate code point: unchanged", "A\xED\xA0\x80", "A\xED\xA0\x80"},
    {"overlong form: unchanged", "A\xC1\x81", "A\xC1\x81"},
};

} // namespace

TEST_CASE("foldCase: a name's folded form, whichever way it is spelt") {
    for (const FoldCase& row : kFoldCases) {
        // CAPTURE adds the row's label to any failure reported in this pass of the loop.
        CAPTURE(row.label);
        const std::string folded = text::foldCase(row.name);
        // Comparing the shown forms rather than the raw strings makes a failing check print the
        // differing bytes as hex.
        CHECK(shown(folded) == shown(row.expected));
        // Folding must be idempotent: a folded name folded once more comes back unchanged, so a
        // stored folded key can be compared with a freshly folded one.
        CHECK_MESSAGE(shown(text::foldCase(folded)) == shown(folded), "folding twice changes nothing");
        // An empty decomposed member means the row has no second spelling. The "empty" row's name
        // is empty too, so only its first two checks apply.
        if (!row.decomposed.empty())
            CHECK_MESSAGE(shown(text::foldCase(row.decomposed)) == shown(row.expected),
                          "the decomposed spelling folds alike");
    }
}

TEST_CASE("toNfc: composed where a composition exists, letter case kept") {
    // One row of the toNfc table: the input name and the bytes it must normalise to.
    struct Row {
        const char* label;
        std::string_view name;
        std::string_view expected;
    };
    // Unlike foldCase, toNfc keeps letter case. Each row expects only canonical composition, marks
    // reordered by class before composing, and input that is not UTF-8 returned unchanged.
    const Row rows[] = {
        {"ASCII keeps its case", "Foto.JPG", "Foto.JPG"},
        {"precomposed stays", "Žluť.jpg", "Žluť.jpg"},
        {"decomposed composes, case kept", "Z\xCC\x8Clut\xCC\x8C.jpg", "Žluť.jpg"},
        {"Ångström sign to the letter", "\xE2\x84\xAB", "Å"},
        {"Kelvin sign to the letter", "\xE2\x84\xAA", "K"},
        {"Hangul jamo compose", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "한"},
        {"marks in either order: dot below first", "a\xCC\xA3\xCC\x82", "ậ"},
        {"marks in either order: circumflex first", "a\xCC\x82\xCC\xA3", "ậ"},
        {"two marks compose in turn", "u\xCC\x88\xCC\x81", "ǘ"},
        {"a mark of the same class between blocks the composition", "a\xCD\x86\xCC\x81", "a\xCD\x86\xCC\x81"},
        {"dotted capital I composes", "I\xCC\x87", "İ"},
        {"a ligature is not a canonical equivalent", "ﬀ", "ﬀ"},
        {"not UTF-8: unchanged", "Z\xCC\x8C\xFF", "Z\xCC\x8C\xFF"},
    };
    // Each row is checked on its own. Unlike the fold test, nothing here checks that toNfc of its
    // own output stays the same.
    for (const Row& row : rows) {
        CAPTURE(row.label);
        CHECK(shown(text::toNfc(row.name)) == shown(row.expected));
    }
}

// Each row says whether two names count as the same under case folding.
TEST_CASE("equalFolded: names that match and names that do not") {
    struct Row {
        const char* label;
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Row rows[] = {
        {"ASCII, other case", "fFoto", "FFOTO", true},
        {"ASCII, longer", "fFoto", "fFotos", false},
        {"ASCII, other letter", "uArea1", "uArea2", false},
        {"both empty", "", "", true},
        {"precomposed and decomposed capitals", "Údaje",
         "U\xCC\x81"
         "DAJE",
         true},
        {"Czech, other case", "pole-LÉTO.JPG", "Pole-léto.jpg", true},
        {"sigma and final sigma", "σ", "ς", true},
        {"ASCII k and the Kelvin sign", "k", "\xE2\x84\xAA", true},
        {"accent is not case", "údaje", "udaje", false},
        {"sharp s and SS differ", "straße", "STRASSE", false},
        {"capital and small sharp s", "STRAẞE", "straße", true},
        {"dotted capital I is not i", "İ", "i", false},
        {"dotless i is not I", "ı", "I", false},
        {"not UTF-8: exact bytes only", "a\xFF", "A\xFF", false},
        {"not UTF-8: same bytes", "a\xFF", "a\xFF", true},
    };
    for (const Row& row : rows) {
        CAPTURE(row.label);
        // equalFolded is checked in both argument orders, so it must be symmetric.
        CHECK(text::equalFolded(row.a, row.b) == row.equal);
        CHECK(text::equalFolded(row.b, row.a) == row.equal);
        // equalFolded must agree with comparing the two foldCase results on each row, including
        // the non-UTF-8 rows, where only identical bytes match.
        CHECK((text::foldCase(row.a) == text::foldCase(row.b)) == row.equal);
    }
}

TEST_CASE("ASCII helpers") {
    // A string_view built from a literal stops at its terminating NUL, so exactly the six ASCII
    // blanks are checked.
    for (char c : std::string_view(" \t\r\n\f\v"))
        CHECK_MESSAGE(text::isBlank(c), "a blank");
    // The explicit length 7 keeps both bytes above 0x7F in the view. Neither those bytes nor the
    // ASCII punctuation may count as blank.
    for (char c : std::string_view("a_;=\"\x85\xA0", 7))
        CHECK_MESSAGE(!text::isBlank(c), "not a blank");

    // An empty string counts as ASCII.
    CHECK(text::isAscii(""));
    // 0x7F is still ASCII: the first byte outside is 0x80.
    CHECK(text::isAscii("plain \x7F"));
    CHECK(!text::isAscii("\x80"));
    // Long enough for the vectorised loop, the one byte at its very end.
    CHECK(!text::isAscii(std::string(100, 'a') + "\xC3\xA9"));

    // asciiLower changes only A to Z. The characters just outside that range stay as they are, and
    // so does the non-ASCII capital, while the E after it is lowered.
    CHECK(shown(text::asciiLower("@AZ[`az{ ŘE")) == shown("@az[`az{ Ře"));
}
