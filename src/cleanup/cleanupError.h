// The one error type of the clean-up: a refusal or a failure that ends a run. Its text is for the error box
// and says what is where and what to do.
#pragma once

#include <stdexcept>

namespace cleanup {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace cleanup
