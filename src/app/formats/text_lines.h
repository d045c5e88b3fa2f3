// Line-by-line reading of large text files through one big buffer: the text readers (PTS,
// PTX, delimited text, ASCII PLY) share it. Lines come back without their LF; a line longer
// than the limit is cut and flagged, so a binary file without line ends cannot grow a line
// without bound.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace tolm {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for binary reading; null when it cannot be opened.
FileHandle openFileForReading(const char* path);

constexpr size_t kLineReaderBlock = size_t(4) << 20;
constexpr size_t kLineReaderMaxLine = size_t(1) << 20;

// Reads from the file's current position; the file stays open and owned by the caller.
struct LineReader {
    std::FILE* file = nullptr;
    std::vector<char> buf;
    size_t begin = 0, end = 0;
    size_t block = kLineReaderBlock;
    size_t maxLine = kLineReaderMaxLine;
    bool atEof = false;
    bool discarding = false;  // inside the rest of an overlong line
    bool readError = false;
    uint64_t consumed = 0;  // bytes of the lines returned so far, each counted with its LF
};

// Starts reading f at its current position; block is the size of one read.
void startLineReader(LineReader& r, std::FILE* f, size_t block = kLineReaderBlock);

// The next line (trailing CR removed) or false at the end of the file. overlong, when given,
// is raised for a line that was cut to maxLine bytes.
bool nextLine(LineReader& r, std::string_view* line, bool* overlong = nullptr);

// True when the line holds a byte above 32 (bytes of 128 and above count as text).
inline bool lineHasText(std::string_view line) {
    for (unsigned char c : line)
        if (c > 32) return true;
    return false;
}

// Removes trailing CR and LF bytes.
inline std::string_view withoutLineEnd(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

}  // namespace tolm
