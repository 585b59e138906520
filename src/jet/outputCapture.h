// Keeps libmdb's warnings (stderr) and hex dumps (stdout) off the operator's terminal. While an OutputCapture
// lives, file descriptors 1 and 2 write into an in-memory file; what was written can be read back to explain
// a failure. A capture made while another is alive joins it. Single-threaded, like the rest of the layer.
#pragma once

#include <string>

namespace jet {

class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // The first line written since the outermost capture began, without its line break; empty when nothing
    // was.
    std::string firstLine();

    // For long loops: drops what was written once it grows large, keeping the first line.
    void trim();
};

} // namespace jet
