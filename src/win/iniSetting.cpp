/*
 * Reads and checks the tool's one Windows setting. readDatabasePassword opens the file first, so
 * that a missing or unreadable file is told apart from a missing key. It then reads the key with
 * GetPrivateProfileStringW and hands the text to parsePassword, throwing SettingError at each
 * failure. readableByOthers works on its own: it looks at the file's owner and access list.
 */
#include "win/iniSetting.h"

#include "win/winText.h"
#include "win/windowsPath.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace win {
namespace {

constexpr wchar_t kSection[] = L"General";
constexpr wchar_t kKey[] = L"DatabasePassword";
// A value no INI file holds by chance: a missing key reads as this.
constexpr wchar_t kMissing[] = L"\x1F"
                               L"missing\x1F";

// Paths in messages go through displayPath and then to UTF-8, since SettingError holds narrow
// text.
std::string shown(const std::wstring& path) {
    return utf16ToUtf8(displayPath(path));
}

} // namespace

// Only spaces and tabs count as blanks. At most ten characters remain, so the 64-bit sum stays at
// 9999999999 or below before the range check. Leading zeros count towards the ten: " 0042 " gives
// 42, but ten zeros and a one are refused, as is 4294967296.
bool parsePassword(std::wstring_view text, std::uint32_t& value) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t number = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        number = number * 10 + std::uint64_t(c - L'0');
    }
    if (number > 0xFFFFFFFFull)
        return false;
    value = std::uint32_t(number);
    return true;
}

std::uint32_t readDatabasePassword(const std::wstring& iniPath) {
    const DWORD attributes = GetFileAttributesW(iniPath.c_str());
    // GetPrivateProfileStringW returns the default for a file it cannot open, just as for a
    // missing key, so opening the file first tells the two apart. Sharing read and write lets the
    // probe succeed while another program has the file open.
    const HANDLE probe = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)
                             ? INVALID_HANDLE_VALUE
                             : CreateFileW(iniPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        throw SettingError("The settings file " + shown(iniPath) +
                           " cannot be read; it must hold the setting " + utf16ToUtf8(kKey));
    CloseHandle(probe);
    std::vector<wchar_t> value(256, L'\0');
    // The returned length excludes the terminator. A value longer than the buffer comes back cut
    // short, and parsePassword then refuses it as longer than ten characters.
    const DWORD length = GetPrivateProfileStringW(kSection, kKey, kMissing, value.data(), DWORD(value.size()),
                                                  iniPath.c_str());
    const std::wstring text(value.data(), length);
    if (text == kMissing)
        throw SettingError("The setting " + utf16ToUtf8(kKey) + " is missing from " + shown(iniPath));
    std::uint32_t password = 0;
    if (!parsePassword(text, password))
        throw SettingError("The setting " + utf16ToUtf8(kKey) + " in " + shown(iniPath) +
                           " is not a whole number from 0 to 4294967295");
    return password;
}

bool readableByOthers(const std::wstring& iniPath) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(iniPath.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool others = dacl == nullptr; // no list at all lets everyone in
    const auto trusted = [owner](PSID sid) {
        if (owner && EqualSid(sid, owner))
            return true;
        for (const WELL_KNOWN_SID_TYPE type :
             {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinCreatorOwnerSid}) {
            BYTE buffer[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof buffer;
            if (CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer))
                return true;
        }
        return false;
    };
    // Any of these bits in an allow entry counts as read access.
    constexpr DWORD kRead = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; dacl && !others && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Only allow entries are weighed; inherit-only entries do not apply to the file itself.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kRead) && !trusted(reinterpret_cast<PSID>(&allowed->SidStart)))
            others = true;
    }
    // Owner and list point into the descriptor, so this one free releases all three.
    LocalFree(descriptor);
    return others;
}

} // namespace win
