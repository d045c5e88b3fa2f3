// Export files written piece by piece through "<path>.tmp" and a rename (whole ones go through
// writeFileAtomic). A failure is told in the atomic writer's words ("cannot write <path>.tmp:
// <the system's reason>"), so every exporter names the file and why.
#pragma once

#include <string>
#include <string_view>

#include "platform/atomic_file.h"

namespace tolm {

// A file written piece by piece through a memory buffer; nothing appears at the path until
// commit(). Dropping it uncommitted removes the temporary file.
struct ExportStream {
    AtomicFile file;
    std::string buffer;

    bool open(const std::string& path, std::string* error) {
        buffer.clear();
        return file.open(path, error);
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
    // A write that failed on the way is told here, with the system's reason.
    bool commit(std::string* error) {
        flush();
        return file.commit(error);
    }
};

}  // namespace tolm
