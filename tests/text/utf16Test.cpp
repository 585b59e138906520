// UTF-8 to UTF-16 and back: every boundary of the encoding, the forms that are not UTF-8 (overlong,
// surrogate code points, past U+10FFFF, cut short), and the one rule for lone surrogates (U+FFFD when read,
// refused when written).
#include "text/utf16.h"

#include <doctest/doctest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Units and bytes as hex, so a failure shows which ones differ.
std::string shown(std::u16string_view s) {
    // Each UTF-16 unit becomes four hex digits and a space, so u"a" shows as "0061 " and a
    // mismatch points at the unit.
    std::string out;
    char hex[8];
    for (char16_t u : s) {
        // unsigned(u) widens the unit without a sign, so 0xD83D prints as D83D.
        std::snprintf(hex, sizeof hex, "%04X ", unsigned(u));
        out += hex;
    }
    return out;
}

// Each byte becomes two hex digits and a space. The cast to unsigned char keeps a byte such as
// 0xC5 from sign-extending.
std::string shown(std::string_view s) {
    std::string out;
    char hex[8];
    for (char c : s) {
        std::snprintf(hex, sizeof hex, "%02X ", unsigned(static_cast<unsigned char>(c)));
        out += hex;
    }
    return out;
}

} // namespace

// Valid UTF-8 must convert to UTF-16 and back to exactly the bytes it came from.
TEST_CASE("valid UTF-8 converts to UTF-16 and back unchanged") {
    struct Row {
        const char* label;
        std::string_view utf8;
        std::u16string_view expected;
    };
    // The rows sit on each boundary of the encoding. They cover the last and first value of each
    // byte length, both sides of the surrogate range, and the first and last code points that need
    // a surrogate pair.
    const Row rows[] = {
        {"empty", "", u""},
        {"ASCII with a NUL inside", std::string_view("a\0b", 3), std::u16string_view(u"a\0b", 3)},
        {"last one-byte character", "\x7F", u"\x7F"},
        {"first two-byte character", "\xC2\x80", u"\x80"},
        {"Czech letters", "žluť", u"žluť"},
        {"last two-byte character", "\xDF\xBF", u"\x7FF"},
        {"first three-byte character", "\xE0\xA0\x80", u"\x800"},
        {"last before the surrogates", "\xED\x9F\xBF", u"\xD7FF"},
        {"first after the surrogates", "\xEE\x80\x80", u"\xE000"},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "a",
         u"\xFEFF"
         u"a"},
        {"last three-byte character", "\xEF\xBF\xBF", u"\xFFFF"},
        {"first four-byte character: a pair", "\xF0\x90\x80\x80",
         u"\xD800"
         u"\xDC00"},
        {"emoji between letters", "a😀b",
         u"a\xD83D"
         u"\xDE00"
         u"b"},
        {"last code point", "\xF4\x8F\xBF\xBF",
         u"\xDBFF"
         u"\xDFFF"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.label);
        // The result tests false on input that is refused. REQUIRE stops this row before
        // *converted is read from a refused result.
        const auto converted = text::utf8ToUtf16(row.utf8);
        REQUIRE(converted);
        CHECK(shown(*converted) == shown(row.expected));
        // Converting back must give the original bytes, an embedded NUL included, so the round
        // trip loses nothing.
        CHECK(shown(text::utf16ToUtf8(*converted)) == shown(row.utf8));
    }
}

// Input that is not UTF-8 must be refused by both decoders.
TEST_CASE("bytes that are not UTF-8 are refused") {
    struct Row {
        const char* label;
        std::string_view utf8;
    };
    // Each row is invalid in one way only: cut short, overlong, a surrogate code point, above
    // U+10FFFF, or a lead byte that never starts a sequence.
    const Row rows[] = {
        {"stray continuation byte", "a\x80"},
        {"Latin-1 byte", "caf\xE9"},
        {"lead byte cut off at the end", "ab\xC5"},
        {"three-byte form cut off", "\xE2\x82"},
        {"four-byte form cut off", "\xF0\x9F\x98"},
        {"lead byte before ASCII", "\xC5"
                                   "A"},
        {"overlong NUL", std::string_view("\xC0\x80", 2)},
        {"overlong slash", "\xC1\xAF"},
        {"overlong three-byte form", "\xE0\x9F\xBF"},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF"},
        {"high surrogate code point", "\xED\xA0\x80"},
        {"low surrogate code point", "\xED\xBF\xBF"},
        {"surrogate pair spelt as two code points", "\xED\xA0\xBD\xED\xB8\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"},
        {"FF byte", "\xFF"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.label);
        // Refused input gives no result at all, not a converted string with replacement
        // characters.
        CHECK(!text::utf8ToUtf16(row.utf8));
        // The eight slots are more than the bytes of any row, so a refusal cannot come from
        // running out of room. utf8ToCodePoints must refuse the same inputs utf8ToUtf16 does.
        char32_t codePoints[8];
        CHECK(!text::utf8ToCodePoints(row.utf8, codePoints));
    }
}

// utf8ToCodePoints fills the caller's array and reports how many code points it wrote.
TEST_CASE("code points of UTF-8 text") {
    char32_t out[8];
    // One-, two-, four- and one-byte characters give a count of 4, so the count is of code points,
    // not bytes or UTF-16 units.
    const auto count = text::utf8ToCodePoints("až😀\x7F", out);
    REQUIRE(count);
    CHECK(*count == 4);
    CHECK(out[0] == U'a');
    CHECK(out[1] == U'ž');
    CHECK(out[2] == U'😀');
    CHECK(out[3] == U'\x7F');
    // Empty input succeeds with a count of 0, which is different from the empty result that
    // invalid input gives.
    CHECK(text::utf8ToCodePoints("", out) == std::size_t(0));
}

// UTF-16 to UTF-8 never refuses input; an unpaired surrogate is replaced by U+FFFD instead.
TEST_CASE("UTF-16 to UTF-8: a lone surrogate becomes U+FFFD") {
    struct Row {
        const char* label;
        std::u16string_view utf16;
        std::string_view expected;
    };
    // Any surrogate without a partner becomes U+FFFD. A high surrogate followed by another high is
    // lone, and the second high can still pair with the low after it, as the two-highs row shows.
    const Row rows[] = {
        {"pair",
         u"\xD83D"
         u"\xDE00",
         "😀"},
        {"lone high surrogate at the end", u"x\xD83D", "x\uFFFD"},
        {"lone high surrogate before a letter",
         u"\xD83D"
         u"y",
         "\uFFFDy"},
        {"lone low surrogate",
         u"\xDE00"
         u"y",
         "\uFFFDy"},
        {"low before high: two lone halves",
         u"\xDE00"
         u"\xD83D",
         "\uFFFD\uFFFD"},
        {"two highs, then a low: the second pairs",
         u"\xD83D"
         u"\xD83D"
         u"\xDE00",
         "\uFFFD😀"},
        {"NUL unit kept", std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)},
        {"U+FFFF", u"\xFFFF", "\xEF\xBF\xBF"},
    };
    for (const Row& row : rows) {
        CAPTURE(row.label);
        const std::string out = text::utf16ToUtf8(row.utf16);
        // The shown forms are compared so that a failure prints the bytes as hex.
        CHECK(shown(out) == shown(row.expected));
        // What comes out is always valid UTF-8, so it can be written back.
        CHECK(text::utf8ToUtf16(out));
    }
}

// Units given one call at a time pair across calls; a pending high half waits for finish().
TEST_CASE("the decoder pairs surrogates across calls") {
    // The output starts as "<" to show that the decoder appends to what the string already holds
    // rather than replacing it.
    std::string out = "<";
    // The decoder writes into out, so out must outlive it.
    text::Utf16Decoder decoder(out);
    decoder.put(u'a');
    decoder.put(char16_t(0xD83D));
    // The high surrogate is held back, not written, until the next unit shows whether it has a
    // partner.
    CHECK(out == "<a");
    decoder.put(char16_t(0xDE00));
    // After the pair is written, this second high surrogate is left pending.
    decoder.put(char16_t(0xD83D));
    // finish() writes the pending high surrogate as U+FFFD, since no low surrogate came.
    decoder.finish();
    CHECK(out == "<a😀\uFFFD");
    // A second finish() with nothing pending adds nothing.
    decoder.finish();
    CHECK(out == "<a😀\uFFFD");
}
