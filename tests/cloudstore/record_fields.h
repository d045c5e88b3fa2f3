// The fields of a saved point record against its source's, whatever the two point formats:
// the measure of every test of a save that re-lays records. Includes LASzip's header (which
// opens namespace std): its users stay out of the unity batches.
#pragma once

#include <cstdint>
#include <vector>

#include "cloudstore/las_record_codec.h"
#include "cloudstore/las_record_source.h"
#include "generated_las.h"

namespace cstest {

struct Point {
    laszip_point_struct p{};
    std::vector<uint8_t> extra = std::vector<uint8_t>(64);
};
void decode(const uint8_t* rec, uint8_t format, uint16_t length, Point& out);

// The saved point B (format to) holds every field the source point A (format from) had, its
// first extra bytes; fields the source had none of are 0. Coordinates are not compared.
void expectSameFields(const Point& A, uint8_t from, const Point& B, uint8_t to, int extra);

double coordinate(const uint8_t* rec, int axis, const tolm::LasFileFrame& f);
double coordinate(const uint8_t* rec, int axis, const Generated& g);

}  // namespace cstest
