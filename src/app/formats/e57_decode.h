// Decoding of an E57 scan's points: a CompressedVector binary section whose data packets
// carry one bit-packed bytestream per prototype field. Records become Cartesian points with
// colour scaled to 0..255 and intensity to 0..65535, in the scan's own frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/e57_catalogue.h"
#include "formats/e57_container.h"

namespace e57 {

struct Pt {
    double x = 0.0, y = 0.0, z = 0.0;  // scan frame (the pose is not applied)
    uint16_t red = 0, green = 0, blue = 0;
    uint16_t intensity = 0;
    bool valid = true;
    int32_t row = -1, column = -1;  // -1 when the prototype has no such field
};

using PointFn = std::function<void(const Pt&)>;
// Called with the records decoded so far, at every multiple of 65,536; false cancels.
using DecodeProgressFn = std::function<bool(uint64_t)>;
// Receives decoded points in record order, at most 65,536 at a time.
using PointBatchFn = std::function<void(const Pt* points, size_t count)>;

constexpr uint64_t kDecodeProgressStep = 65536;

// Records of a decoding round, and of the pieces a round is cut into for the threads; every
// round but the last is full.
constexpr uint64_t kDecodeRoundRecords = 4 * kDecodeProgressStep;
constexpr size_t kDecodePieceRecords = 8192;

// A round's points turned into the caller's own records on the decoding threads, while each
// piece is still in the cache: onPiece(piece, points, count) for every piece of the round, in
// any order and on any of the threads, then onRound(points, count) on the calling thread with
// the whole round, before its batches.
using DecodePieceFn = std::function<void(size_t piece, const Pt* points, size_t count)>;
using DecodeRoundFn = std::function<void(const Pt* points, size_t count)>;

struct DecodeOptions {
    int threads = 0;  // 0: the machine's cores (at most 8); 1: decode on the calling thread
    DecodePieceFn onPiece;
    DecodeRoundFn onRound;
};

// Decodes recordCount records of the section at sectionPhysical. defaultIntensity (optional)
// is raised when no intensity range was declared and one was assumed. Points delivered before
// a failure have reached the callback; the caller discards them.
bool decodePoints(Reader& r, uint64_t sectionPhysical, const std::vector<FieldDesc>& fields,
                  uint64_t recordCount, const Limits& limits, const PointFn& onPoint,
                  const DecodeProgressFn& progress, std::string* error, bool* defaultIntensity = nullptr);

// The same decoding, handing the points over in batches (the converters' fast path).
bool decodePointBatches(Reader& r, uint64_t sectionPhysical, const std::vector<FieldDesc>& fields,
                        uint64_t recordCount, const Limits& limits, const PointBatchFn& onBatch,
                        const DecodeProgressFn& progress, std::string* error,
                        bool* defaultIntensity = nullptr, const DecodeOptions& options = {});

// The rotation matrix and translation of a pose, for applying it to many points.
struct PoseMatrix {
    double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row order
    double t[3] = {0, 0, 0};
};
PoseMatrix poseMatrix(const Pose& pose);

// Replaces p by R(q) p + t.
inline void applyPose(const PoseMatrix& m, double& x, double& y, double& z) {
    double nx = m.r[0] * x + m.r[1] * y + m.r[2] * z + m.t[0];
    double ny = m.r[3] * x + m.r[4] * y + m.r[5] * z + m.t[1];
    double nz = m.r[6] * x + m.r[7] * y + m.r[8] * z + m.t[2];
    x = nx;
    y = ny;
    z = nz;
}
void applyPose(const Pose& pose, double& x, double& y, double& z);

}  // namespace e57
