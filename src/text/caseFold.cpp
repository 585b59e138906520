#include "caseFold.h"

#include "utf16.h"

#include <QString>

#include <optional>

namespace text {
namespace {

// Valid UTF-8 is decided by the same rule the conversion to UTF-16 applies everywhere else.
std::optional<QString> decode(std::string_view utf8) {
    QString s(qsizetype(utf8.size()), Qt::Uninitialized);
    const auto units = utf8ToUtf16(utf8, reinterpret_cast<char16_t*>(s.data()));
    if (!units)
        return std::nullopt;
    s.truncate(qsizetype(*units));
    return s;
}

std::string encode(const QString& s) {
    return utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size())));
}

} // namespace

std::string foldCase(std::string_view utf8) {
    if (isAscii(utf8))
        return asciiLower(utf8);
    const auto s = decode(utf8);
    if (!s)
        return std::string(utf8);
    // Normalising first lets both spellings of a character take the same path through folding; folding can
    // leave a sequence that composes, so the result is normalised once more.
    return encode(
        s->normalized(QString::NormalizationForm_C).toCaseFolded().normalized(QString::NormalizationForm_C));
}

std::string toNfc(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    const auto s = decode(utf8);
    if (!s)
        return std::string(utf8);
    return encode(s->normalized(QString::NormalizationForm_C));
}

bool equalFolded(std::string_view a, std::string_view b) {
    if (isAscii(a) && isAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i]))
                return false;
        return true;
    }
    return foldCase(a) == foldCase(b);
}

} // namespace text
