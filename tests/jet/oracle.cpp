#include "oracle.h"

#include "jet/jetDatabase.h"
#include "jet/jetError.h"
#include "jet/format/jetHeader.h"
#include "mdbReader.h"
#include "jet/tableReader.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace oracle {
namespace {

constexpr unsigned kDeletedFlag = 0x8000;
constexpr std::uint32_t kCatalogPage = 2;

struct OurRow {
    Cells cells;
    bool moved = false;
};

// libmdb hands text out through iconv into UCS-2, so a character beyond it (an emoji) becomes '?' for each
// of its two UTF-16 units, and as a C string, so it ends at the first NUL character.
std::string asLibmdbText(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size() && utf8[i] != '\0';) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead >= 0xF0) {
            out += "??";
            i += 4;
        } else {
            out += utf8[i++];
        }
    }
    return out;
}

// Whether the tool reads values of this type as text; the others are compared for NULL only, since libmdb
// formats them with printf.
bool comparedAsText(int type) {
    switch (type) {
    case jet::kText:
    case jet::kMemo:
    case jet::kByte:
    case jet::kInteger:
    case jet::kLong:
        return true;
    default:
        return false;
    }
}

std::optional<std::string> ourValue(jet::TableReader& reader, std::size_t column) {
    if (reader.isNull(column))
        return std::nullopt;
    std::string value;
    reader.appendText(column, value);
    // libmdb prints yes as 1.
    if (reader.columnType(column) == jet::kBoolean)
        return value == "-1" ? "1" : "0";
    return asLibmdbText(value);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return '[' + out + ']';
}

std::string describe(const std::optional<std::string>& value) {
    if (!value)
        return "NULL";
    return '"' + (value->size() > 80 ? value->substr(0, 80) + "..." : *value) + '"';
}

// libmdb 1.0 hands some names out in one byte a character, whatever the locale: a character up to U+00FF as
// that byte, any other as '?'. It does so for a compressed name in the catalog (read from its rows and in its
// list of tables) and for some column names.
std::string asOneByteText(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (c < 0x80)
            out += char(c);
        else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size())
            out += char(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        else
            out += '?';
        i += length;
    }
    return out;
}

bool sameName(const std::string& ours, const std::string& theirs) {
    return ours == theirs || asOneByteText(ours) == theirs;
}

bool sameNames(const std::vector<std::string>& ours, const std::vector<std::string>& theirs) {
    return std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end(), sameName);
}

bool isInteger(int type) {
    return type == jet::kByte || type == jet::kInteger || type == jet::kLong;
}

bool sameCatalogText(const std::optional<std::string>& ours, const std::optional<std::string>& theirs) {
    return ours && theirs && sameName(*ours, *theirs);
}

std::string compareRow(const std::vector<int>& types, const Cells& ours, const Cells& theirs, Expect expect,
                       bool catalog) {
    if (ours.size() != theirs.size())
        return std::to_string(ours.size()) + " values, libmdb " + std::to_string(theirs.size());
    for (std::size_t c = 0; c < ours.size(); ++c) {
        // A number whose column gives it fewer bytes than its type needs (a damaged type byte) is no value
        // to the layer; libmdb reads on past it.
        if (expect == Expect::MaybeDamaged && isInteger(types[c]) && ours[c] && ours[c]->empty())
            continue;
        if (catalog && types[c] == jet::kText && sameCatalogText(ours[c], theirs[c]))
            continue;
        const bool equal = comparedAsText(types[c]) || types[c] == jet::kBoolean
                               ? ours[c] == theirs[c]
                               : ours[c].has_value() == theirs[c].has_value();
        if (equal)
            continue;
        std::string where;
        if (ours[c] && theirs[c]) {
            const auto [a, b] =
                std::mismatch(ours[c]->begin(), ours[c]->end(), theirs[c]->begin(), theirs[c]->end());
            where = " (" + std::to_string(ours[c]->size()) + " and " + std::to_string(theirs[c]->size()) +
                    " bytes, from byte " + std::to_string(a - ours[c]->begin()) + ")";
        }
        return "column " + std::to_string(c) + ": ours " + describe(ours[c]) + ", libmdb " +
               describe(theirs[c]) + where;
    }
    return {};
}

class Comparison {
public:
    Comparison(const std::string& path, Expect expect) : m_path(path), m_expect(expect) {}

    std::string run() {
        std::unique_ptr<jet::Database> db;
        try {
            db = jet::Database::open(m_path, headerPassword());
        } catch (const jet::Error& e) {
            return m_expect == Expect::Sound ? m_path + ": the layer refused it: " + e.what() : "";
        }
        MdbReader mdb(m_path, m_expect == Expect::Sound);
        if (!mdb.isOpen())
            return m_expect == Expect::Sound ? m_path + ": libmdb refused it" : "";
        if (m_expect == Expect::Sound) {
            // The catalog row by row, then the user tables picked from it. libmdb lists a table whose
            // catalog row is flagged deleted as well, and in the order where the rows' data lies.
            const jet::Database::Table catalog{"MSysObjects", kCatalogPage};
            if (std::string difference = compareTable(*db, mdb, catalog); !difference.empty())
                return m_path + ", the catalog: " + difference;
            const std::vector<std::string> theirs = mdb.userTables();
            for (const auto& table : db->tables())
                if (std::none_of(theirs.begin(), theirs.end(),
                                 [&](const std::string& name) { return sameName(table.name, name); }))
                    return m_path + ": libmdb lists no table '" + table.name + "', only " + joined(theirs);
        }
        for (const auto& table : db->tables())
            if (std::string difference = compareTable(*db, mdb, table); !difference.empty())
                return m_path + ", table '" + table.name + "': " + difference;
        return {};
    }

private:
    std::string headerPassword() const {
        std::ifstream in(m_path, std::ios::binary);
        unsigned char page0[jet::kHeaderBytes] = {};
        in.read(reinterpret_cast<char*>(page0), sizeof page0);
        const auto header = jet::decodeHeader(page0, std::size_t(in.gcount()));
        return header ? header->password : std::string();
    }

    std::string compareTable(const jet::Database& db, MdbReader& mdb, const jet::Database::Table& table) {
        std::vector<OurRow> ours;
        std::vector<int> types;
        std::vector<std::string> names;
        try {
            jet::TableReader reader(db.pages(), table.name, table.definitionPage);
            names = reader.columnNames();
            for (std::size_t c = 0; c < names.size(); ++c)
                types.push_back(reader.columnType(c));
            while (reader.next()) {
                OurRow row{Cells(names.size()), reader.rowMoved()};
                for (std::size_t c = 0; c < names.size(); ++c)
                    row.cells[c] = ourValue(reader, c);
                ours.push_back(std::move(row));
            }
            if (reader.rowsRead() < reader.recordedRows())
                throw reader.damaged("rows missing");
        } catch (const jet::Error& e) {
            return m_expect == Expect::Sound ? std::string("the layer refused it: ") + e.what() : "";
        }

        const MdbReader::TableFacts facts = mdb.factsAt(table.name, table.definitionPage);
        if (!facts.found)
            return m_expect == Expect::Sound ? "libmdb cannot read its definition" : "";
        if (!sameNames(names, facts.columns))
            return "the column names differ: ours " + joined(names) + ", libmdb " + joined(facts.columns);
        if (facts.types != types)
            return "the column types differ";
        const bool catalog = table.definitionPage == kCatalogPage;
        std::vector<unsigned> flags;
        const auto theirs = mdb.rowsAt(table.name, table.definitionPage, &flags);
        if (!theirs)
            return m_expect == Expect::Sound ? "libmdb cannot read its rows" : "";

        // libmdb 1.0 reads a row flagged deleted as a live one, and meets a moved row only where its data
        // lies, flagged deleted too. The rows in their own place must come in the same order; those reached
        // through a pointer must be among the flagged ones libmdb read.
        std::vector<const Cells*> theirsInPlace;
        std::multimap<std::size_t, const Cells*> theirsFlagged;
        for (std::size_t i = 0; i < theirs->size(); ++i) {
            if (flags[i] & kDeletedFlag)
                theirsFlagged.emplace((*theirs)[i].size(), &(*theirs)[i]);
            else
                theirsInPlace.push_back(&(*theirs)[i]);
        }
        std::size_t inPlace = 0;
        for (std::size_t r = 0; r < ours.size(); ++r) {
            if (!ours[r].moved) {
                if (inPlace == theirsInPlace.size())
                    return "row " + std::to_string(r) + ": libmdb read fewer rows";
                if (std::string d =
                        compareRow(types, ours[r].cells, *theirsInPlace[inPlace++], m_expect, catalog);
                    !d.empty())
                    return "row " + std::to_string(r) + ": " + d;
                continue;
            }
            const auto match =
                std::find_if(theirsFlagged.begin(), theirsFlagged.end(), [&](const auto& entry) {
                    return compareRow(types, ours[r].cells, *entry.second, m_expect, catalog).empty();
                });
            if (match == theirsFlagged.end())
                return "row " + std::to_string(r) + " (moved): libmdb read no such row";
            theirsFlagged.erase(match);
        }
        if (inPlace != theirsInPlace.size())
            return "libmdb read " + std::to_string(theirsInPlace.size() - inPlace) + " rows more";
        return {};
    }

    std::string m_path;
    Expect m_expect;
};

} // namespace

std::string differences(const std::string& path, Expect expect) {
    return Comparison(path, expect).run();
}

} // namespace oracle
