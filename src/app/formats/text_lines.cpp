/*
 * Splits a FILE into lines through one buffer, where the bytes from begin to end are read but not
 * yet handed out. startLineReader sets up the state and must run first; nextLine then looks for an
 * LF in the unread bytes and calls refillLineReader when there is none. The views it returns point
 * into the buffer, so a line must be used or copied before the next call, which may move or
 * overwrite those bytes.
 */
#include "formats/text_lines.h"

#include <cstring>

namespace tolm {

FileHandle openFileForReading(const char* path) {
    return FileHandle(std::fopen(path, "rb"));
}

void startLineReader(LineReader& r, std::FILE* f, size_t block) {
    r.file = f;
    r.block = block < 4096 ? 4096 : block;
    // With maxLine no larger than block and a buffer of block + maxLine bytes, a refill with fewer
    // than maxLine bytes pending has room for a full block.
    if (r.maxLine > r.block) r.maxLine = r.block;
    r.buf.assign(r.block + r.maxLine, 0);
    r.begin = r.end = 0;
    r.atEof = false;
    r.discarding = false;
    r.readError = false;
    r.consumed = 0;
}

namespace {

// Moves the unread bytes to the front and reads one more block behind them.
bool refillLineReader(LineReader& r) {
    if (r.atEof) return false;
    if (r.begin > 0) {
        std::memmove(r.buf.data(), r.buf.data() + r.begin, r.end - r.begin);
        r.end -= r.begin;
        r.begin = 0;
    }
    size_t room = r.buf.size() - r.end;
    if (room > r.block) room = r.block;
    size_t got = room ? std::fread(r.buf.data() + r.end, 1, room, r.file) : 0;
    // A short read counts as the end of the file; ferror tells a failed read from a real end, and
    // readError keeps that for the caller.
    if (got < room) {
        r.atEof = true;
        if (std::ferror(r.file)) r.readError = true;
    }
    r.end += got;
    return got > 0;
}

}  // namespace

bool nextLine(LineReader& r, std::string_view* line, bool* overlong) {
    if (overlong) *overlong = false;
    for (;;) {
        const char* base = r.buf.data();
        const char* nl = static_cast<const char*>(std::memchr(base + r.begin, '\n', r.end - r.begin));
        if (r.discarding) {
            // Drop the rest of a line that was already handed back cut.
            if (nl) {
                r.consumed += static_cast<uint64_t>(nl - (base + r.begin)) + 1;
                r.begin = static_cast<size_t>(nl - base) + 1;
                r.discarding = false;
                continue;
            }
            r.consumed += r.end - r.begin;
            r.begin = r.end;
            if (!refillLineReader(r)) return false;
            continue;
        }
        if (nl) {
            size_t len = static_cast<size_t>(nl - (base + r.begin));
            std::string_view s(base + r.begin, len);
            r.begin += len + 1;
            r.consumed += len + 1;
            if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
            *line = s;
            return true;
        }
        size_t pending = r.end - r.begin;
        // No LF within maxLine bytes: the first maxLine bytes go out as a line, and discarding
        // makes the next call skip up to the LF.
        if (pending >= r.maxLine) {
            *line = std::string_view(base + r.begin, r.maxLine);
            r.consumed += r.maxLine;
            r.begin += r.maxLine;
            r.discarding = true;
            if (overlong) *overlong = true;
            return true;
        }
        if (refillLineReader(r)) continue;
        // The refill may have moved the pending bytes to the front, so the view below is built
        // from the current r.begin, not from base.
        if (pending == 0) return false;
        // The last line has no LF.
        std::string_view s(r.buf.data() + r.begin, pending);
        r.begin = r.end;
        // The LF that is not there is counted too: a last line "ab" adds 3.
        r.consumed += pending + 1;
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        *line = s;
        return true;
    }
}

}  // namespace tolm
