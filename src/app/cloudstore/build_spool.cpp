// Node output spools of an octree build: the kept points of finished nodes wait here, split
// into the three streams of the final files, until the assembly orders them.
#include <fcntl.h>
#include <unistd.h>
#include <cstring>

#include "cloudstore/octree_build_detail.h"

namespace tolm::obuild {

namespace {
constexpr size_t kSpoolBufferPoints = 65536;

fio::Fd openSpoolFile(const std::string& path) {
    return fio::Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}
}  // namespace

void splitPoints(const BuildPoint* p, size_t n, uint8_t* pts, uint8_t* cls, uint8_t* nrm) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p + i);
        std::memcpy(pts + 16 * i, b, 16);
        cls[i] = b[16];
        if (nrm) std::memcpy(nrm + 4 * i, b + 17, 4);
    }
}

bool Spool::open(const std::string& basePath, bool withNormals) {
    base = basePath;
    normals = withNormals;
    pts = openSpoolFile(base + ".pts");
    cls = openSpoolFile(base + ".cls");
    if (withNormals) nrm = openSpoolFile(base + ".nrm");
    return pts.ok() && cls.ok() && (!withNormals || nrm.ok());
}

void Spool::remove() {
    pts.reset();
    cls.reset();
    nrm.reset();
    if (base.empty()) return;
    ::unlink((base + ".pts").c_str());
    ::unlink((base + ".cls").c_str());
    ::unlink((base + ".nrm").c_str());
}

bool AppendSpool::open(const std::string& basePath, bool withNormals) {
    count = 0;
    buffered = 0;
    failed = false;
    bufPts = buffer.get(kSpoolBufferPoints * 21);
    bufCls = bufPts + kSpoolBufferPoints * 16;
    bufNrm = withNormals ? bufCls + kSpoolBufferPoints : nullptr;
    return files.open(basePath, withNormals);
}

void AppendSpool::append(const BuildPoint& p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
    std::memcpy(bufPts + 16 * buffered, b, 16);
    bufCls[buffered] = b[16];
    if (files.normals) std::memcpy(bufNrm + 4 * buffered, b + 17, 4);
    ++buffered;
    ++count;
    if (buffered == kSpoolBufferPoints) flush();
}

bool AppendSpool::flush() {
    if (buffered > 0 && !failed) {
        failed = !fio::writeFull(files.pts.fd, bufPts, 16 * buffered) ||
                 !fio::writeFull(files.cls.fd, bufCls, buffered) ||
                 (files.normals && !fio::writeFull(files.nrm.fd, bufNrm, 4 * buffered));
    }
    buffered = 0;
    return !failed;
}

}  // namespace tolm::obuild
