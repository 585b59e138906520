/*
 * Parses Windows path text to find roots, strip long-path prefixes, and derive the directories,
 * settings file and title that belong to an executable. baseDirectoryOf builds on displayPath and
 * rootLength, and executableDirectoryOf uses baseDirectoryOf as its gate. settingsPathOf and
 * applicationTitleOf look only at the final name. Backslash and slash both count as separators,
 * and drive letters are checked as ASCII.
 */
#include "win/windowsPath.h"

#include <cwctype>

namespace win {
namespace {

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The end of the next component starting at `from`, its separator included when there is one.
std::size_t afterComponent(std::wstring_view path, std::size_t from) {
    while (from < path.size() && !isSeparator(path[from]))
        ++from;
    // Example: in \\server\share\x, starting from 2, this returns 9, just past "server\". At the
    // end of the text it returns the size unchanged.
    return from < path.size() ? from + 1 : from;
}

bool startsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::towupper(text[i]) != std::towupper(prefix[i]))
            return false;
    return true;
}

std::size_t driveRootLength(std::wstring_view path, std::size_t at) {
    if (path.size() >= at + 2 && isDriveLetter(path[at]) && path[at + 1] == L':')
        return path.size() >= at + 3 && isSeparator(path[at + 2]) ? at + 3 : at + 2;
    return 0;
}

} // namespace

std::size_t rootLength(std::wstring_view path) {
    // The UNC long-form prefix is 8 characters and two components follow it, so \\?\UNC\s\h\x goes
    // from 8 to 10 to 12.
    if (startsWithNoCase(path, L"\\\\?\\UNC\\") || startsWithNoCase(path, L"\\\\.\\UNC\\"))
        return afterComponent(path, afterComponent(path, 8));
    if (startsWithNoCase(path, L"\\\\?\\") || startsWithNoCase(path, L"\\\\.\\")) {
        const std::size_t drive = driveRootLength(path, 4);
        // Without a drive letter, the first component after the 4-character prefix is taken as the
        // root.
        return drive != 0 ? drive : afterComponent(path, 4);
    }
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return afterComponent(path, afterComponent(path, 2));
    if (const std::size_t drive = driveRootLength(path, 0))
        return drive;
    // A single leading separator is a root of length 1, and a relative name gives 0.
    return path.size() >= 1 && isSeparator(path[0]) ? 1 : 0;
}

std::wstring displayPath(std::wstring_view path) {
    std::wstring shown;
    if (startsWithNoCase(path, L"\\\\?\\UNC\\"))
        shown = L"\\\\" + std::wstring(path.substr(8));
    else if (startsWithNoCase(path, L"\\\\?\\") && driveRootLength(path, 4) != 0)
        shown = std::wstring(path.substr(4));
    else
        shown = std::wstring(path);
    for (wchar_t& c : shown)
        if (c == L'/')
            c = L'\\';
    return shown;
}

std::wstring baseDirectoryOf(std::wstring_view executablePath) {
    const std::wstring path = displayPath(executablePath);
    const std::size_t root = rootLength(path);
    std::size_t end = path.size();
    // Off with the file name, then with the directory it sits in.
    for (int drop = 0; drop < 2; ++drop) {
        // The root is never cut into. Reaching it before both drops means there is no parent:
        // C:\T.exe ends at 3 after the first drop, so the result is empty.
        if (end <= root)
            return {};
        std::size_t cut = end;
        // Trailing separators are skipped first so the second drop removes a whole directory. For
        // C:\Site\Tools\T.exe the first drop ends at 14; the second steps back to 13, then over
        // Tools to 8, giving C:\Site\.
        while (cut > root && isSeparator(path[cut - 1]))
            --cut;
        while (cut > root && !isSeparator(path[cut - 1]))
            --cut;
        end = cut;
    }
    return path.substr(0, end);
}

std::wstring executableDirectoryOf(std::wstring_view executablePath) {
    // The base directory is computed only to reject the paths where it has no parent, such as a
    // file in a drive or share root.
    if (baseDirectoryOf(executablePath).empty())
        return {};
    std::wstring path = displayPath(executablePath);
    std::size_t end = path.size();
    // This keeps everything up to and including the last separator of the shown form, so
    // C:\Site\Tools\T.exe gives C:\Site\Tools\.
    while (end > 0 && !isSeparator(path[end - 1]))
        --end;
    path.resize(end);
    return path;
}

std::wstring settingsPathOf(std::wstring_view executablePath) {
    std::size_t nameStart = executablePath.size();
    // A colon also ends the search, so C:Tool.exe yields C:Tool.ini.
    while (nameStart > 0 && !isSeparator(executablePath[nameStart - 1]) &&
           executablePath[nameStart - 1] != L':')
        --nameStart;
    std::wstring_view name = executablePath.substr(nameStart);
    const std::size_t dot = name.rfind(L'.');
    // The last full stop is cut unless it opens the name: Tool.v2.exe gives Tool.v2.ini, and .exe
    // gives .exe.ini.
    if (dot != std::wstring_view::npos && dot > 0)
        name = name.substr(0, dot);
    // The text before the name is kept as given, long-path prefix and slashes included, unlike in
    // the directory functions.
    return std::wstring(executablePath.substr(0, nameStart)) + std::wstring(name) + L".ini";
}

std::wstring applicationTitleOf(std::wstring_view executablePath) {
    std::size_t nameStart = executablePath.size();
    while (nameStart > 0 && !isSeparator(executablePath[nameStart - 1]) &&
           executablePath[nameStart - 1] != L':')
        --nameStart;
    std::wstring name(executablePath.substr(nameStart));
    // Unlike settingsPathOf, this cuts at the first full stop, so Tool.v2.exe gives Tool.
    if (const std::size_t dot = name.find(L'.'); dot != std::wstring::npos)
        name.resize(dot);
    // The first character keeps its case, so TOOL.EXE becomes Tool while tool.exe stays tool.
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = wchar_t(std::towlower(name[i]));
    return name;
}

} // namespace win
