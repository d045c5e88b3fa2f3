/*
 * Compares a LAS point record with the same point after it was saved in another point format.
 * decode expands raw record bytes into LASzip's point struct, and expectSameFields then compares
 * two decoded points, choosing the older or the extended fields by format. Coordinates are left to
 * the coordinate overloads, because a save may move points or change the scale.
 */
#include "record_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cloudstore/las_reader.h"

namespace cstest {

using tolm::lasGet;

namespace {

bool hasGps(uint8_t f) { return tolm::lasGpsTimeOffset(f) >= 0; }
bool hasNir(uint8_t f) { return f == 8 || f == 10; }
bool hasWave(uint8_t f) { return f == 4 || f == 5 || f == 9 || f == 10; }

}  // namespace

void decode(const uint8_t* rec, uint8_t format, uint16_t length, Point& out) {
    out.p = laszip_point_struct{};
    // Has to follow the reset above, which clears the pointer. The buffer belongs to out and holds
    // 64 bytes, which is the most extra bytes a record may bring.
    out.p.extra_bytes = out.extra.data();
    tolm::lasRecordToLaszip(rec, format, length, &out.p);
}

void expectSameFields(const Point& A, uint8_t from, const Point& B, uint8_t to, int extra) {
    const laszip_point_struct &a = A.p, &b = B.p;
    ASSERT_EQ(a.intensity, b.intensity);
    // Going from a format below 6 to one from 6 up, the values sit in different members of the
    // struct, so a's older fields are matched with b's extended ones.
    const bool widened = from < 6 && to >= 6;
    if (from >= 6 || widened) {
        ASSERT_EQ(from >= 6 ? a.extended_return_number : a.return_number, b.extended_return_number);
        ASSERT_EQ(from >= 6 ? a.extended_number_of_returns : a.number_of_returns, b.extended_number_of_returns);
        // The three single flags are packed as the wide formats hold them: synthetic 1, key point
        // 2, withheld 4. A synthetic and withheld point gives 5.
        const int flags = from >= 6 ? a.extended_classification_flags
                                    : a.synthetic_flag | (a.keypoint_flag << 1) | (a.withheld_flag << 2);
        ASSERT_EQ(flags, b.extended_classification_flags);
        ASSERT_EQ(from >= 6 ? a.extended_classification : a.classification, b.extended_classification);
        // The older angle is in whole degrees, the extended one in steps of 0.006 degree: 10
        // degrees becomes 1666.67 and is rounded to 1667.
        ASSERT_EQ(from >= 6 ? a.extended_scan_angle : std::lround(a.scan_angle_rank / 0.006), b.extended_scan_angle);
        ASSERT_EQ(from >= 6 ? a.extended_scanner_channel : 0, b.extended_scanner_channel);
    } else {
        ASSERT_EQ(a.return_number, b.return_number);
        ASSERT_EQ(a.number_of_returns, b.number_of_returns);
        ASSERT_EQ(a.classification, b.classification);
        ASSERT_EQ(a.synthetic_flag | (a.keypoint_flag << 1) | (a.withheld_flag << 2),
                  b.synthetic_flag | (b.keypoint_flag << 1) | (b.withheld_flag << 2));
        ASSERT_EQ(a.scan_angle_rank, b.scan_angle_rank);
    }
    ASSERT_EQ(a.scan_direction_flag, b.scan_direction_flag);
    ASSERT_EQ(a.edge_of_flight_line, b.edge_of_flight_line);
    ASSERT_EQ(a.user_data, b.user_data);
    ASSERT_EQ(a.point_source_ID, b.point_source_ID);
    const double zero = 0.0;
    // Comparing the eight bytes lets a NaN time equal itself and tells -0 from 0. The target
    // format is not asked, so a time lost by saving to a format without one fails here.
    ASSERT_EQ(std::memcmp(hasGps(from) ? &a.gps_time : &zero, &b.gps_time, 8), 0);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(tolm::lasFormatHasColour(from) ? a.rgb[k] : 0, b.rgb[k]);
    if (hasNir(to)) { ASSERT_EQ(hasNir(from) ? a.rgb[3] : 0, b.rgb[3]); }
    const uint8_t none[29] = {};
    if (hasWave(to)) { ASSERT_EQ(std::memcmp(hasWave(from) ? a.wave_packet : none, b.wave_packet, 29), 0); }
    ASSERT_EQ(std::memcmp(A.extra.data(), B.extra.data(), static_cast<size_t>(extra)), 0);
}

// X, Y and Z are the first three 32-bit integers of a record, at bytes 0, 4 and 8. A stored 1500
// with scale 0.001 and offset 5 gives 6.5.
double coordinate(const uint8_t* rec, int axis, const tolm::LasFileFrame& f) {
    return lasGet<int32_t>(rec + 4 * axis) * f.scale[axis] + f.offset[axis];
}
double coordinate(const uint8_t* rec, int axis, const Generated& g) {
    return lasGet<int32_t>(rec + 4 * axis) * g.scale + g.offset[axis];
}

}  // namespace cstest
