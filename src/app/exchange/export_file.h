// Writing export files through "<path>.tmp" and a rename, with the two failure kinds the
// exporters report in their own words.
#pragma once

#include <string>
#include <string_view>

#include "platform/atomic_file.h"

namespace tolm {

enum class ExportWrite { ok, cannotOpen, writeFailed };

// The whole of data in one go.
ExportWrite writeExportFile(const std::string& path, std::string_view data);

// A file written piece by piece through a memory buffer; nothing appears at the path until
// commit(). Dropping it uncommitted removes the temporary file.
struct ExportStream {
    AtomicFile file;
    std::string buffer;

    bool open(const std::string& path) {
        buffer.clear();
        return file.open(path);
    }
    void put(std::string_view s) {
        buffer.append(s);
        if (buffer.size() >= (1u << 20)) flush();
    }
    void put(const void* data, size_t bytes) { put(std::string_view(static_cast<const char*>(data), bytes)); }
    void flush() {
        file.write(buffer);
        buffer.clear();
    }
    ExportWrite commit() {
        flush();
        return file.commit() ? ExportWrite::ok : ExportWrite::writeFailed;
    }
};

}  // namespace tolm
