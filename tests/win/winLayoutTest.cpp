// Where log lines wrap and how Windows paths are worked out, with a font of fixed-width characters.
#include "win/textWrap.h"
#include "win/windowsPath.h"

#include <doctest/doctest.h>

#include <string>
#include <vector>

namespace {

// Rows as the texts drawn, '|' between them.
std::string rowsOf(const std::wstring& text, std::size_t width) {
    const auto rows =
        win::wrapRows(text, [width](std::size_t, std::size_t count) { return std::min(count, width); });
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0)
            out += '|';
        REQUIRE(rows[i].start <= rows[i].end);
        REQUIRE(rows[i].end <= text.size());
        if (i > 0)
            REQUIRE(rows[i].start >= rows[i - 1].end);
        for (std::size_t c = rows[i].start; c < rows[i].end; ++c)
            out += char(text[c]);
    }
    return out;
}

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

} // namespace

TEST_CASE("log lines wrap at word boundaries, inside words only when a word is wider than a row") {
    struct Case {
        const wchar_t* text;
        std::size_t width;
        const char* rows;
    };
    const Case cases[] = {
        {L"", 10, ""},
        {L"short", 10, "short"},
        {L"exactly ten", 11, "exactly ten"},
        {L"one two three", 8, "one two|three"},
        {L"one two three", 7, "one two|three"},
        {L"one two three", 3, "one|two|thr|ee"},
        {L"abcdefghij", 4, "abcd|efgh|ij"},
        {L"a  b", 2, "a|b"},            // the blanks where it breaks are not drawn
        {L"word   ", 4, "word"},        // trailing blanks hang past the edge
        {L"ab   cdefg", 6, "ab|cdefg"}, // the blanks before a word that does not fit are not drawn either
        {L"one\ttwo", 4, "one|two"},    // a tab breaks as a blank does
        {L"12:00:01 - Copy small from: C:\\Site\\Foto\\car12.jpg", 30,
         "12:00:01 - Copy small from:|C:\\Site\\Foto\\car12.jpg"},
        {L"first\nsecond", 20, "first|second"}, // a line break inside a message starts a row
        {L"first\n", 20, "first|"},
        {L"\n\n", 20, "||"},
        {L"aa bb\ncc dd", 3, "aa|bb|cc|dd"},
    };
    for (const Case& c : cases) {
        CAPTURE(narrow(c.text));
        CAPTURE(c.width);
        CHECK(rowsOf(c.text, c.width) == c.rows);
    }
}

TEST_CASE("a row too narrow for one character still takes one, and a surrogate pair stays whole") {
    CHECK(rowsOf(L"abc", 0) == "a|b|c");
    // U+1F600 as its two UTF-16 units, in rows of three units: the pair is not split.
    const std::wstring text = L"ab\xD83D\xDE00"
                              L"cd";
    const auto rows =
        win::wrapRows(text, [](std::size_t, std::size_t count) { return std::min<std::size_t>(count, 3); });
    const std::vector<win::WrappedRow> expected = {{0, 2}, {2, 5}, {5, 6}};
    CHECK(rows == expected);
    // In rows of one unit a pair takes a row of two.
    const auto narrowRows = win::wrapRows(
        L"\xD83D\xDE00x", [](std::size_t, std::size_t count) { return std::min<std::size_t>(count, 1); });
    const std::vector<win::WrappedRow> narrowExpected = {{0, 2}, {2, 3}};
    CHECK(narrowRows == narrowExpected);
}

TEST_CASE("the base directory is the parent of the executable's directory") {
    struct Case {
        const wchar_t* executable;
        const wchar_t* directory; // as the controller is given it
        const wchar_t* base;
    };
    const Case cases[] = {
        {L"C:\\Site\\Tools\\Nimbrel.exe", L"C:\\Site\\Tools\\", L"C:\\Site\\"},
        {L"C:\\Tools\\Nimbrel.exe", L"C:\\Tools\\", L"C:\\"},
        {L"C:\\Nimbrel.exe", L"", L""}, // in a drive's root: no parent
        {L"D:\\web\\sites\\vardun\\Tools\\Nimbrel.exe", L"D:\\web\\sites\\vardun\\Tools\\",
         L"D:\\web\\sites\\vardun\\"},
        {L"\\\\server\\share\\Site\\Tools\\Nimbrel.exe", L"\\\\server\\share\\Site\\Tools\\",
         L"\\\\server\\share\\Site\\"},
        {L"\\\\server\\share\\Tools\\Nimbrel.exe", L"\\\\server\\share\\Tools\\", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\Nimbrel.exe", L"", L""}, // a share's root is not two directories
        {L"\\\\?\\C:\\Site\\Tools\\Nimbrel.exe", L"C:\\Site\\Tools\\", L"C:\\Site\\"},
        {L"\\\\?\\UNC\\server\\share\\Site\\Tools\\Nimbrel.exe", L"\\\\server\\share\\Site\\Tools\\",
         L"\\\\server\\share\\Site\\"},
        {L"C:/Site/Tools/Nimbrel.exe", L"C:\\Site\\Tools\\", L"C:\\Site\\"},
        {L"Z:\\tmp\\Pole léto\\Tools\\Nimbrel.exe", L"Z:\\tmp\\Pole léto\\Tools\\", L"Z:\\tmp\\Pole léto\\"},
    };
    for (const Case& c : cases) {
        CAPTURE(narrow(c.executable));
        CHECK(narrow(win::baseDirectoryOf(c.executable)) == narrow(c.base));
        CHECK(narrow(win::executableDirectoryOf(c.executable)) == narrow(c.directory));
    }
}

TEST_CASE("a long base directory keeps every component") {
    std::wstring base = L"C:\\";
    for (int i = 0; i < 40; ++i)
        base += L"directory-with-a-long-name-" + std::to_wstring(i) + L"\\";
    REQUIRE(base.size() > 1000);
    CHECK(win::baseDirectoryOf(L"\\\\?\\" + base + L"Tools\\Nimbrel.exe") == base);
}

TEST_CASE("the setting file and the title are named after the executable") {
    CHECK(narrow(win::settingsPathOf(L"C:\\Site\\Tools\\Nimbrel.exe")) == "C:\\Site\\Tools\\Nimbrel.ini");
    CHECK(narrow(win::settingsPathOf(L"C:\\Site\\Tools\\nimbrel.2.exe")) == "C:\\Site\\Tools\\nimbrel.2.ini");
    CHECK(narrow(win::settingsPathOf(L"\\\\server\\s\\T\\Tool")) == "\\\\server\\s\\T\\Tool.ini");
    CHECK(narrow(win::applicationTitleOf(L"C:\\Site\\Tools\\NIMBREL.EXE")) == "Nimbrel");
    CHECK(narrow(win::applicationTitleOf(L"C:\\Site\\Tools\\nimbrel.2.exe")) == "nimbrel"); // the first stays
    CHECK(narrow(win::applicationTitleOf(L"C:\\x\\Nimbrel")) == "Nimbrel");
}

TEST_CASE("paths are shown without the long-path prefix") {
    CHECK(narrow(win::displayPath(L"\\\\?\\C:\\Site\\Foto")) == "C:\\Site\\Foto");
    CHECK(narrow(win::displayPath(L"\\\\?\\UNC\\server\\share\\Site")) == "\\\\server\\share\\Site");
    CHECK(narrow(win::displayPath(L"C:/Site/Foto")) == "C:\\Site\\Foto");
    CHECK(win::rootLength(L"\\\\?\\UNC\\server\\share\\Site") ==
          std::wstring(L"\\\\?\\UNC\\server\\share\\").size());
    CHECK(win::rootLength(L"C:\\Site") == 3);
    CHECK(win::rootLength(L"Site") == 0);
}
