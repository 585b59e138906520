// Read-only access to the bytes of one file: the only place where src/jet meets the operating system.
// inputFilePosix.cpp implements it with POSIX calls; a build for another system puts its own implementation
// file beside that one. Not copyable: it owns the open file. Single-threaded.
#pragma once

#include "fsops/descriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace jet {

class InputFile {
public:
    enum class Status { Opened, NotFound, AccessDenied, NotAFile, Failed };

    struct OpenResult {
        Status status = Status::Failed;
        std::unique_ptr<InputFile> file; // set when status is Opened
        std::string reason;              // the system's reason when the file could not be opened
    };

    // Opens path for reading. A directory or any other file that is not a regular one is NotAFile; a path
    // where nothing is (or a missing directory on the way) is NotFound; a file the process may not read is
    // AccessDenied.
    static OpenResult open(const std::string& path);

    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file's size when it was opened.
    std::uint64_t size() const { return m_size; }

    // Reads up to `size` bytes at `offset`; returns how many were read (fewer at the end of the file or on a
    // read error).
    std::size_t readAt(std::uint64_t offset, unsigned char* buffer, std::size_t size) const;

private:
    InputFile(fsops::Descriptor file, std::uint64_t size) : m_file(std::move(file)), m_size(size) {}

    fsops::Descriptor m_file;
    std::uint64_t m_size;
};

} // namespace jet
