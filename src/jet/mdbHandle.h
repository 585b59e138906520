// Owners for the libmdb handles the layer takes, so each is released on every path. Private to src/jet: no
// public header of the layer includes this one.
#pragma once

// glib first: the libmdb 1.0.0 header does not compile as C++ on its own.
#include <glib.h>

#include <mdbtools.h>

#include <memory>

namespace jet {

struct MdbHandleCloser {
    void operator()(MdbHandle* mdb) const noexcept { mdb_close(mdb); }
};

// Frees the definition with its columns, indices and page maps.
struct MdbTableFreer {
    void operator()(MdbTableDef* table) const noexcept { mdb_free_tabledef(table); }
};

using MdbHandlePtr = std::unique_ptr<MdbHandle, MdbHandleCloser>;
using MdbTablePtr = std::unique_ptr<MdbTableDef, MdbTableFreer>;

} // namespace jet
