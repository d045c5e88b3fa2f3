// Streams one RGB image of any size to a BigTIFF file strip by strip (512 rows, Deflate with
// horizontal differencing), so an orthophoto larger than memory is written band by band. The
// file is written as "<path>.tmp" and renamed into place when the last row is in; an aborted
// or failed image leaves no file and any old file at the path untouched.
#pragma once

#include <cstdint>
#include <string>

typedef struct tiff TIFF;

namespace tolm {

class BigTiffWriter {
public:
    static constexpr int kRowsPerStrip = 512;
    // Wider images are refused: one strip of them would not fit a sane buffer.
    static constexpr uint32_t kMaxWidth = 1u << 20;

    BigTiffWriter() = default;
    ~BigTiffWriter();
    BigTiffWriter(const BigTiffWriter&) = delete;
    BigTiffWriter& operator=(const BigTiffWriter&) = delete;

    bool open(const std::string& path, uint32_t width, int height, std::string* error = nullptr);
    // count rows of width RGBA8 pixels, top to bottom; alpha is dropped.
    bool writeRows(const uint8_t* rows, int count, std::string* error = nullptr);
    // Writes the buffered rows and finishes the file; fails while rows are missing (the file
    // stays open for abort).
    bool close(std::string* error = nullptr);
    // Closes and deletes an unfinished file.
    void abort();

    bool isOpen() const { return tiff != nullptr; }
    bool isFinished() const { return finished; }
    int rowsDone() const { return rowsWritten; }

private:
    bool writeStrip(const uint8_t* bytes, int rows, std::string* error);
    void closeAndDelete();

    TIFF* tiff = nullptr;
    std::string path;  // the final path
    std::string tempPath;
    uint32_t width = 0;
    int height = 0;
    int rowsPerStrip = kRowsPerStrip;
    uint32_t stripIndex = 0;
    int rowsWritten = 0;
    int rowsBuffered = 0;
    std::string stripBuffer;
    bool finished = false;
};

}  // namespace tolm
