#include "headerPage.h"

#include "jet/format/jetHeader.h"
#include "text/utf16.h"

#include <cstring>
#include <stdexcept>

namespace jetwrite {
namespace {

constexpr std::size_t kSortOrderOffset = 0x6E;

} // namespace

Page encodeJet4Header(std::uint16_t codePage, std::uint32_t pageKey, const std::string& passwordUtf8,
                      double creationDate) {
    const auto password = text::utf8ToUtf16(passwordUtf8);
    if (!password)
        throw std::invalid_argument("the password is not valid UTF-8");
    if (password->size() > jet::kPasswordBytesJet4 / 2)
        throw std::invalid_argument("a Jet 4 password holds at most 20 characters");

    Page page{};
    page[1] = 1; // 00 01 00 00
    std::memcpy(&page[jet::kEngineNameOffset], jet::kJetEngineName, sizeof jet::kJetEngineName);
    page[jet::kVersionOffset] = 1;

    // The fields are written through the mask: unmasked, set in the clear, masked again. The bytes of the
    // masked region that hold no field stay zero in the file.
    jet::applyHeaderMask(page.data(), jet::kHeaderMaskLengthJet4);
    putU16(&page[jet::kCodePageOffset], codePage);
    putU32(&page[jet::kPageKeyOffset], pageKey);
    std::memcpy(&page[jet::kDateOffset], &creationDate, sizeof creationDate);
    putU16(&page[kSortOrderOffset], kGeneralSortOrder);
    const auto mask = jet::passwordDateMask(creationDate);
    for (std::size_t i = 0; i < jet::kPasswordBytesJet4; ++i) {
        const char16_t unit = i / 2 < password->size() ? (*password)[i / 2] : u'\0';
        const auto b = std::uint8_t(i % 2 == 0 ? unit : unit >> 8);
        page[jet::kPasswordOffset + i] = std::uint8_t(b ^ mask[i % 4]);
    }
    jet::applyHeaderMask(page.data(), jet::kHeaderMaskLengthJet4);
    return page;
}

} // namespace jetwrite
