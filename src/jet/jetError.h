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

// The database's header holds another password than the one given. A type of its own, so that a caller
// tells it from any other failure to open by catching it, never by reading the text.
class PasswordRefused : public Error {
public:
    PasswordRefused() : Error(kText) {}
    static constexpr const char* kText = "Not a valid password";
};

} // namespace jet
