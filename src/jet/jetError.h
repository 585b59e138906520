// The one error type of the database layer: what opening a file, checking its password or running a
// query can fail with. Its text is meant for the operator and never holds a password or a connection string.
#pragma once

#include <stdexcept>
#include <string>

namespace jet {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace jet
