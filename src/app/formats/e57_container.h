// The E57 file container: the 48-byte file header, the paged physical layout with a CRC-32C
// at the end of every page, and the mapping between logical offsets (payload bytes only) and
// physical ones. readHeaderAndXml is where every E57 operation starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/e57_xml.h"

namespace e57 {

// CRC-32C (Castagnoli) of data, continuing from crc (0 to start).
uint32_t crc32c(const void* data, size_t bytes, uint32_t crc = 0);
// The table-driven version, also used where the processor has no CRC instruction.
uint32_t crc32cPortable(const void* data, size_t bytes, uint32_t crc = 0);

// One open E57 file, used by one thread at a time. Pages are read in blocks of whole pages
// and kept until another block is needed, so sequential reads touch each page once.
struct Reader {
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    int fd = -1;
    std::string name;  // the file's name, for messages
    uint64_t fileSize = 0;
    uint64_t pageSize = 1024;
    uint64_t payload = 1020;

    // Block cache: pages [blockFirst, blockFirst + blockPages) with blockBytes bytes read.
    std::vector<uint8_t> block;
    uint64_t blockFirst = 0;
    uint64_t blockPages = 0;
    uint64_t blockBytes = 0;
    std::vector<uint8_t> pageVerified;  // per cached page: its checksum was tested and matched
};

constexpr uint64_t kE57HeaderSize = 48;
constexpr uint64_t kMaxE57XmlBytes = 67108864;

struct FileHeader {
    uint32_t major = 0, minor = 0;
    uint64_t physicalLength = 0;
    uint64_t xmlPhysicalOffset = 0;
    uint64_t xmlLogicalLength = 0;
    uint64_t pageSize = 0;
};

// Opens the file for reading and records its size; false with "cannot open <name>".
bool openFile(Reader& r, const std::filesystem::path& path, std::string* error);

// Sets the page size (emptying the cache, which may hold pages of another size).
void setPageSize(Reader& r, uint64_t pageSize);

// The logical offset of a physical one: (P / page size) x payload + P mod page size.
uint64_t logicalOffset(const Reader& r, uint64_t physical);

// Copies length payload bytes from a logical offset, crossing pages. With verify, every page
// touched must carry its CRC-32C; false with a reason otherwise.
bool readLogical(Reader& r, uint64_t logical, void* dest, size_t length, bool verify, std::string* error);

// Opens the file, checks its header and parses the XML section into root.
bool readHeaderAndXml(const std::filesystem::path& path, Reader& r, XmlNode& root, std::string* error,
                      FileHeader* header = nullptr);

}  // namespace e57
