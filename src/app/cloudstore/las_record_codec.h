// A LAS point record's bytes and LASzip's point: the two ways between them for point formats
// 0 to 10, every field (flags, returns, scan angle, user data, point source ID, GPS time, 16-bit
// colour, NIR, waveform packet, extra bytes). A LAZ file is read and written through LASzip's
// point, so a record that goes through both ways comes back byte for byte. Also the fields of a
// record a save may rewrite, at the offsets of its format.
#pragma once

#include <cstdint>

#include <laszip/laszip_api.h>

namespace tolm {

// Offsets of the fields a save may rewrite; -1 where the format has none.
struct LasRecordFields {
    int32_t classAt = 15;   // the class byte (formats 0-5 keep flags in its upper three bits)
    int32_t colourAt = -1;  // red, green, blue (16 bits each)
    int32_t returnAt = 14;  // return number in bits 0-2 (0-5) or 0-3 (6-10)
    bool extended = false;  // point formats 6-10
};
LasRecordFields lasRecordFields(uint8_t format);

// The record (length bytes of point format format) into p; extra bytes past the format's fields
// are copied into p->extra_bytes, which must hold them (num_extra_bytes is set).
void lasRecordToLaszip(const uint8_t* rec, uint8_t format, uint16_t length, laszip_point_struct* p);
// p as a record of that format and length, with legacy and extended fields LASzip takes as one.
void laszipToLasRecord(const laszip_point_struct& p, uint8_t format, uint16_t length, uint8_t* rec);
// Sets the legacy fields LASzip checks against the extended ones of a format 6-10 point.
void laszipAlignLegacy(laszip_point_struct* p);

// The LAS 1.4 point format that holds every field of a legacy one (0, 1 -> 6; 2, 3 -> 7;
// 4 -> 9; 5 -> 10); formats 6-10 are their own.
uint8_t lasWideFormat(uint8_t format);
bool lasFormatHasColour(uint8_t format);

// The nearest point format and version that hold every field of each given format (and
// version), and, when asked, classes above 31 (a LAS 1.4 format 6-10) or colour: a legacy
// format stays legacy unless a source or the classes need the wide one (1 and 2 -> 3; 1 with
// colour -> 3; 0 with colour -> 2; 6 with colour -> 7; 9 with colour -> 10).
struct LasPointLayout {
    uint8_t format = 0;
    uint8_t versionMinor = 2;
};
LasPointLayout lasLayoutHolding(const LasPointLayout* sources, size_t count, bool wideClasses, bool colour);

// A record as the same point in another format that holds its fields: returns, flags, class,
// user data, point source ID, GPS time, colour, NIR, waveform packet kept, extra bytes kept as
// far as the new length holds them; the scan angle in the wide format's 0.006-degree steps
// when a legacy record widens. Fields the old format had none of are 0.
void convertLasRecord(const uint8_t* in, uint8_t from, uint16_t fromLength, uint8_t* out, uint8_t to,
                      uint16_t toLength);
// convertLasRecord into the record's wide format.
inline void widenLasRecord(const uint8_t* in, uint8_t from, uint16_t fromLength, uint8_t* out, uint16_t toLength) {
    convertLasRecord(in, from, fromLength, out, lasWideFormat(from), toLength);
}

}  // namespace tolm
