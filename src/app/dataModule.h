// The data module: the one database connection and the one query component the window uses for both of its
// queries. Created once, right after the main window, and alive until the process ends. UI thread only.
#pragma once

#include "jet/jetConnection.h"
#include "jet/jetQuery.h"

class TD {
public:
    TD() = default;
    TD(const TD&) = delete;
    TD& operator=(const TD&) = delete;

    // Never prompts for a login: the password travels in the connection string, which stays empty until the
    // window's test open sets it.
    jet::Connection myCon;
    jet::Query tFoto{"tFoto", myCon};
};

// The instance; set by the program entry (and by tests) after the main window exists.
extern TD* D;
