/*
 * Gathers RGBA rows into strips of RGB, compresses them into a temporary file and puts that file
 * at the final path once the image is complete. The order of calls is open, then writeRows as
 * often as needed, then close. writeRows fills the strip buffer and hands full strips to
 * writeStrip, while close writes the shorter last strip, closes the TIFF and renames. abort and
 * the destructor end an unfinished image through closeAndDelete. Rows written plus rows buffered
 * stay within the height, and close requires them to reach it.
 */
#include "exchange/bigtiff_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <new>

#include <tiffio.h>

#include "platform/atomic_file.h"

namespace tolm {

BigTiffWriter::~BigTiffWriter() {
    // A successful close leaves tiff null, so the finished file is not touched here.
    if (tiff && !finished) closeAndDelete();
}

void BigTiffWriter::closeAndDelete() {
    if (tiff) {
        // TIFFClose also closes the descriptor that open handed over, so it goes before the
        // unlink.
        TIFFClose(tiff);
        tiff = nullptr;
    }
    if (!finished && !tempPath.empty()) ::unlink(tempPath.c_str());
    path.clear();
    tempPath.clear();
    // Swapping with an empty string gives the memory back, which clear would not; at the greatest
    // width the buffer is 512 * 1048576 * 3 bytes, about 1.6 GB.
    std::string().swap(stripBuffer);
    rowsBuffered = 0;
}

bool BigTiffWriter::open(const std::string& p, uint32_t w, int h, std::string* error) {
    if (tiff) {
        if (error) *error = "BigTiffWriter already open";
        return false;
    }
    if (w < 1 || h < 1) {
        if (error) *error = "empty image";
        return false;
    }
    if (w > kMaxWidth) {
        if (error) *error = "image too wide (" + std::to_string(w) + " pixels)";
        return false;
    }
    try {
        stripBuffer.clear();
        // The whole strip is reserved before a file exists, so a lack of memory is reported here
        // and not in the middle of an image. A width of 1000 takes 1,536,000 bytes.
        stripBuffer.reserve(static_cast<size_t>(kRowsPerStrip) * w * 3);
    } catch (const std::bad_alloc&) {
        if (error) *error = "not enough memory for a strip of " + std::to_string(w) + " pixels";
        return false;
    }
    std::string tmp = p + ".tmp";
    // The file is opened here rather than by libtiff, so a failure keeps the system's reason.
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = cannotWriteReason(tmp, errno);
        return false;
    }
    // The "8" asks for BigTIFF, whose 64-bit offsets let the file pass 4 GB. On success the
    // descriptor belongs to tiff; on failure it is still ours to close.
    tiff = TIFFFdOpen(fd, tmp.c_str(), "w8");
    if (!tiff) {
        ::close(fd);
        ::unlink(tmp.c_str());
        if (error) *error = "cannot create " + p;
        return false;
    }
    path = p;
    tempPath = tmp;
    width = w;
    height = h;
    rowsPerStrip = kRowsPerStrip;
    stripIndex = 0;
    rowsWritten = 0;
    rowsBuffered = 0;
    finished = false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kRowsPerStrip));
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The predictor tag belongs to the Deflate codec, so libtiff knows it only after the
    // compression has been set.
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "NIRPO");
    return true;
}

bool BigTiffWriter::writeStrip(const uint8_t* bytes, int rows, std::string* error) {
    tmsize_t n = static_cast<tmsize_t>(width) * rows * 3;
    if (TIFFWriteEncodedStrip(tiff, stripIndex, const_cast<uint8_t*>(bytes), n) < 0) {
        if (error) *error = "TIFF strip write failed (disk full?) at row " + std::to_string(rowsWritten);
        return false;
    }
    // Both counters move only after a successful write, so the error above names the first row of
    // the strip that failed.
    ++stripIndex;
    rowsWritten += rows;
    return true;
}

bool BigTiffWriter::writeRows(const uint8_t* rows, int count, std::string* error) {
    if (!tiff || finished) {
        if (error) *error = "writer not open";
        return false;
    }
    if (count < 1) return true;
    // The sum is taken in 64 bits and tested before a row is copied, so a refused call changes
    // nothing.
    if (!rows || static_cast<int64_t>(rowsBuffered) + rowsWritten + count > height) {
        if (error) *error = "more rows than the image height";
        return false;
    }
    for (int r = 0; r < count; ++r) {
        const uint8_t* src = rows + static_cast<size_t>(r) * width * 4;
        for (uint32_t x = 0; x < width; ++x)
            stripBuffer.append(reinterpret_cast<const char*>(src + x * 4), 3);
        // With a height of 1300, strips of 512 and 512 rows go out here and the last 276 wait for
        // close.
        if (++rowsBuffered == rowsPerStrip) {
            if (!writeStrip(reinterpret_cast<const uint8_t*>(stripBuffer.data()), rowsBuffered, error))
                return false;
            stripBuffer.clear();
            rowsBuffered = 0;
        }
    }
    return true;
}

bool BigTiffWriter::close(std::string* error) {
    if (!tiff || finished) {
        if (error) *error = "writer not open";
        return false;
    }
    if (rowsBuffered > 0) {
        if (!writeStrip(reinterpret_cast<const uint8_t*>(stripBuffer.data()), rowsBuffered, error))
            return false;
        stripBuffer.clear();
        rowsBuffered = 0;
    }
    if (rowsWritten != height) {
        if (error)
            *error = "image incomplete: " + std::to_string(rowsWritten) + " of " + std::to_string(height) +
                     " rows";
        return false;
    }
    // TIFFClose writes the directory; a failure there shows only in a later read, so flush first.
    if (!TIFFFlush(tiff)) {
        if (error) *error = "TIFF strip write failed (disk full?) at row " + std::to_string(rowsWritten);
        return false;
    }
    TIFFClose(tiff);
    tiff = nullptr;
    std::string why;
    // The rename comes after TIFFClose, when the file is whole; until this point an older file at
    // the path is still intact.
    if (!moveFileReplace(tempPath, path, &why)) {
        ::unlink(tempPath.c_str());
        tempPath.clear();
        if (error) *error = why;
        return false;
    }
    finished = true;
    tempPath.clear();
    std::string().swap(stripBuffer);
    return true;
}

void BigTiffWriter::abort() {
    closeAndDelete();
}

}  // namespace tolm
