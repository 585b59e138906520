// The statements a query understands, read from their text:
//   SELECT * FROM <table>
//   SELECT * FROM <table> WHERE <column>=<integer>
// Keywords in any letter case, blanks where SQL allows them, names bare or in [brackets], an optional closing
// ';'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jet {

struct SqlStatement {
    struct Condition {
        std::string column;
        std::int64_t value = 0;
    };
    std::string table;
    std::optional<Condition> where;
};

// std::nullopt for any other text.
std::optional<SqlStatement> parseSqlStatement(const std::string& sql);

} // namespace jet
