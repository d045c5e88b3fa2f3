// A LASzip reader on one LAZ file: one per thread that decodes. Only laz_cursor.cpp sees
// LASzip's header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloudstore/las_reader.h"

namespace tolm {

// LASzip's message cut to its reason: the tail that asks the user to upgrade or to write to
// LASzip's author is dropped (the compressor or coder number before it stays).
std::string lazReason(const std::string& message);

class LazCursor {
public:
    LazCursor();
    ~LazCursor();
    LazCursor(const LazCursor&) = delete;
    LazCursor& operator=(const LazCursor&) = delete;

    // "laszip could not be initialised" or "LAZ decode failed: " + LASzip's message.
    bool open(const std::string& path, std::string* error);
    void close();
    // Positions the cursor at a point index (cheap at chunk starts of a chunked file).
    bool seek(uint64_t index, std::string* error);
    // Decodes up to n points of the given point format; stops at the first failure, with
    // LASzip's message in error.
    uint64_t read(uint64_t n, uint8_t pointFormat, LasRawPoint* out, std::string* error);

private:
    uint64_t decodeInto(uint64_t n, bool rgb, const void* pointStruct, LasRawPoint* out, std::string* error);
    struct Input;
    std::unique_ptr<Input> input_;  // the file, read through a buffer LASzip takes bytes from
    void* handle_ = nullptr;
    void* point_ = nullptr;
    bool trapped_ = false;  // LASzip trapped inside a decode: the handle is not used again
};

}  // namespace tolm
