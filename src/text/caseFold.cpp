#include "text/caseFold.h"

#include "text/utf16.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace text {
namespace {

struct CombiningClass {
    char32_t code;
    std::uint8_t combiningClass;
};

// second is 0 for a decomposition into one code point.
struct Decomposition {
    char32_t code;
    char32_t first;
    char32_t second;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

struct SimpleFold {
    char32_t code;
    char32_t folded;
};

#include "unicodeTables.inc"

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kLeadFirst = 0x1100;
constexpr char32_t kVowelFirst = 0x1161;
constexpr char32_t kTrailFirst = 0x11A7;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;
constexpr char32_t kLeadCount = 19;
constexpr char32_t kHangulCount = kLeadCount * kVowelCount * kTrailCount;

constexpr char32_t kLastCodePoint = 0x10FFFF;

// What normalising and folding need of one code point. The default, all zero, is a starter that stays as it
// is through both.
struct Properties {
    char32_t decompositionFirst = 0;
    char32_t decompositionSecond = 0;
    char32_t folded = 0; // 0: folds to itself
    std::uint8_t combiningClass = 0;
    bool unstable = false; // may change, or change its neighbours, under NFC
    // The pairs this code point composes with as the first, in the table of compositions.
    std::uint8_t compositionCount = 0;
    std::uint16_t compositionsBegin = 0;

    auto operator<=>(const Properties&) const = default;
};

// The code points' properties in two stages: a block of 128 code points names a block of record numbers,
// so the many blocks with nothing in them share one. Built once, on first use, from the generated arrays.
class Tables {
public:
    Tables() {
        std::map<char32_t, Properties> known;
        for (const CombiningClass& c : kCombiningClasses)
            known[c.code].combiningClass = c.combiningClass;
        for (const Decomposition& d : kDecompositions) {
            known[d.code].decompositionFirst = d.first;
            known[d.code].decompositionSecond = d.second;
        }
        for (const SimpleFold& f : kSimpleFolds)
            known[f.code].folded = f.folded;
        for (const CodeRange& r : kNfcQuickCheckFails)
            for (char32_t c = r.first; c <= r.last; ++c)
                known[c].unstable = true;
        for (auto& [code, properties] : known)
            if (properties.combiningClass != 0)
                properties.unstable = true;

        for (const Decomposition& d : kDecompositions)
            if (d.second != 0 && !excludedFromComposition(d.code))
                m_compositions.push_back({pairKey(d.first, d.second), d.code});
        std::sort(m_compositions.begin(), m_compositions.end());
        for (std::size_t i = 0; i < m_compositions.size(); ++i) {
            Properties& first = known[char32_t(m_compositions[i].first >> 32)];
            if (first.compositionCount++ == 0)
                first.compositionsBegin = std::uint16_t(i);
        }

        m_records.push_back(Properties{});
        std::map<Properties, std::uint16_t> recordNumbers{{Properties{}, 0}};
        std::map<Block, std::uint16_t> blockNumbers;
        m_blocks.push_back(Block{});
        blockNumbers[Block{}] = 0;
        m_blockOf.assign((kLastCodePoint >> kBlockBits) + 1, 0);
        for (auto it = known.begin(); it != known.end();) {
            const char32_t blockStart = it->first & ~kBlockMask;
            Block block{};
            for (; it != known.end() && (it->first & ~kBlockMask) == blockStart; ++it) {
                auto [record, added] = recordNumbers.emplace(it->second, std::uint16_t(m_records.size()));
                if (added)
                    m_records.push_back(it->second);
                block[it->first & kBlockMask] = record->second;
            }
            auto [number, added] = blockNumbers.emplace(block, std::uint16_t(m_blocks.size()));
            if (added)
                m_blocks.push_back(block);
            m_blockOf[blockStart >> kBlockBits] = number->second;
        }
    }

    const Properties& of(char32_t c) const {
        return m_records[m_blocks[m_blockOf[c >> kBlockBits]][c & kBlockMask]];
    }

    // The code point first and second compose to, or 0.
    char32_t composition(char32_t first, char32_t second) const {
        if (first >= kLeadFirst && first < kLeadFirst + kLeadCount && second >= kVowelFirst &&
            second < kVowelFirst + kVowelCount)
            return kHangulFirst + ((first - kLeadFirst) * kVowelCount + (second - kVowelFirst)) * kTrailCount;
        if (first >= kHangulFirst && first < kHangulFirst + kHangulCount &&
            (first - kHangulFirst) % kTrailCount == 0 && second > kTrailFirst &&
            second < kTrailFirst + kTrailCount)
            return first + (second - kTrailFirst);
        const Properties& p = of(first);
        for (std::size_t i = p.compositionsBegin; i < std::size_t(p.compositionsBegin) + p.compositionCount;
             ++i)
            if (char32_t(m_compositions[i].first) == second)
                return m_compositions[i].second;
        return 0;
    }

private:
    static constexpr int kBlockBits = 7;
    static constexpr char32_t kBlockMask = (1u << kBlockBits) - 1;
    using Block = std::array<std::uint16_t, 1u << kBlockBits>;

    static std::uint64_t pairKey(char32_t first, char32_t second) {
        return std::uint64_t(first) << 32 | second;
    }

    static bool excludedFromComposition(char32_t c) {
        for (const CodeRange& r : kCompositionExclusions)
            if (c >= r.first && c <= r.last)
                return true;
        return false;
    }

    std::vector<Properties> m_records;
    std::vector<Block> m_blocks;
    std::vector<std::uint16_t> m_blockOf;
    std::vector<std::pair<std::uint64_t, char32_t>> m_compositions;
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

using CodePoints = std::vector<char32_t>;

// Valid UTF-8 is decided by the same rule the conversion to UTF-16 applies everywhere else.
std::optional<CodePoints> decode(std::string_view utf8) {
    CodePoints out(utf8.size());
    const auto count = utf8ToCodePoints(utf8, out.data());
    if (!count)
        return std::nullopt;
    out.resize(*count);
    return out;
}

std::string encode(const CodePoints& s) {
    std::string out(4 * s.size(), '\0');
    char* p = out.data();
    for (char32_t c : s)
        p = putUtf8(c, p);
    out.resize(std::size_t(p - out.data()));
    return out;
}

bool isStable(const Tables& t, const CodePoints& s) {
    for (char32_t c : s)
        if (t.of(c).unstable)
            return false;
    return true;
}

void decompose(const Tables& t, char32_t c, CodePoints& out) {
    if (c >= kHangulFirst && c < kHangulFirst + kHangulCount) {
        const char32_t index = c - kHangulFirst;
        out.push_back(kLeadFirst + index / (kVowelCount * kTrailCount));
        out.push_back(kVowelFirst + index % (kVowelCount * kTrailCount) / kTrailCount);
        if (index % kTrailCount != 0)
            out.push_back(kTrailFirst + index % kTrailCount);
        return;
    }
    const Properties& p = t.of(c);
    if (p.decompositionFirst == 0) {
        out.push_back(c);
        return;
    }
    decompose(t, p.decompositionFirst, out);
    if (p.decompositionSecond != 0)
        decompose(t, p.decompositionSecond, out);
}

// The canonical decomposition, marks put in the canonical order, then composed again: NFC.
CodePoints normalized(const Tables& t, const CodePoints& s) {
    CodePoints d;
    d.reserve(s.size() + 8);
    for (char32_t c : s)
        decompose(t, c, d);

    // A stable insertion sort by combining class within each run of marks; a starter (class 0) ends a run.
    for (std::size_t i = 1; i < d.size(); ++i) {
        const std::uint8_t cc = t.of(d[i]).combiningClass;
        if (cc == 0)
            continue;
        for (std::size_t j = i; j > 0 && t.of(d[j - 1]).combiningClass > cc; --j)
            std::swap(d[j - 1], d[j]);
    }

    // Composed in place: what is kept never runs ahead of what is read.
    std::size_t kept = 0;
    std::size_t starter = 0;
    bool haveStarter = false;
    std::uint8_t lastClass = 0;
    for (const char32_t c : d) {
        const std::uint8_t cc = t.of(c).combiningClass;
        if (haveStarter) {
            // A mark reaches the starter unless one between them has its class or a higher one (or is a
            // starter); a starter reaches it only when right beside it.
            const bool adjacent = starter + 1 == kept;
            if (adjacent || (lastClass != 0 && lastClass < cc)) {
                if (const char32_t composed = t.composition(d[starter], c)) {
                    d[starter] = composed;
                    continue;
                }
            }
        }
        if (cc == 0) {
            starter = kept;
            haveStarter = true;
        }
        lastClass = cc;
        d[kept++] = c;
    }
    d.resize(kept);
    return d;
}

CodePoints nfc(const Tables& t, CodePoints s) {
    return isStable(t, s) ? s : normalized(t, s);
}

} // namespace

std::string foldCase(std::string_view utf8) {
    if (isAscii(utf8))
        return asciiLower(utf8);
    auto s = decode(utf8);
    if (!s)
        return std::string(utf8);
    // Normalising first lets both spellings of a character take the same path through folding; folding can
    // leave a sequence that composes, so the result is normalised once more. The folding is the simple one,
    // a code point to one code point: ß stays ß, and the dotted capital I keeps its dot.
    const Tables& t = tables();
    CodePoints folded = nfc(t, std::move(*s));
    for (char32_t& c : folded)
        if (const char32_t f = t.of(c).folded)
            c = f;
    return encode(nfc(t, std::move(folded)));
}

std::string toNfc(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    auto s = decode(utf8);
    if (!s)
        return std::string(utf8);
    const Tables& t = tables();
    if (isStable(t, *s))
        return std::string(utf8);
    return encode(normalized(t, *s));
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

const char* unicodeVersion() {
    return kUnicodeVersion;
}

} // namespace text
