// The test oracle for the database layer's reader: a file read by the layer and by libmdb, and every value
// the tool reads compared (the user tables, every table's column names and types, and per row its text,
// memo, integer and yes/no values and which values are NULL). Linux only: libmdb is not built for other
// systems.
#pragma once

#include <string>

namespace oracle {

enum class Expect {
    Sound,        // a file the tests wrote whole: both readers must read it, and read the same
    MaybeDamaged, // bytes patched or cut: what the layer refuses is not compared
};

// Empty when the readers agree; otherwise the first difference, naming the file, table, row and column.
std::string differences(const std::string& path, Expect expect);

} // namespace oracle
