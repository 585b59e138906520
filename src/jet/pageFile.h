// The pages of an open Jet file: page size and count from its format, each page after page 0 decrypted with
// the header's page key (RC4 keyed with that key XOR the page number) when the key is not 0. Private to
// src/jet. Not copyable: it owns the file. Single-threaded.
#pragma once

#include "jet/inputFile.h"
#include "jet/format/jetHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jet {

class PageFile {
public:
    static constexpr std::size_t kJet3PageSize = 2048;
    static constexpr std::size_t kJet4PageSize = 4096;

    // The file must hold whole pages of the format's size (the caller checks).
    PageFile(std::unique_ptr<InputFile> file, const HeaderInfo& header);
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;

    static std::size_t pageSizeOf(FileFormat format) {
        return format == FileFormat::Jet3 ? kJet3PageSize : kJet4PageSize;
    }

    bool isJet3() const { return m_jet3; }
    std::size_t pageSize() const { return m_pageSize; }
    std::uint32_t pageCount() const { return m_pageCount; }
    std::uint16_t codePage() const { return m_codePage; }

    // Reads the page into buffer (pageSize() bytes), decrypted; false when it lies past the end or cannot be
    // read whole.
    bool read(std::uint32_t page, unsigned char* buffer) const;

private:
    std::unique_ptr<InputFile> m_file;
    bool m_jet3;
    std::size_t m_pageSize;
    std::uint32_t m_pageCount;
    std::uint32_t m_pageKey;
    std::uint16_t m_codePage;
};

} // namespace jet
