/*
 * Translates point records between their stored bytes and LASzip's point struct, and from one
 * point format to another. Small lookup helpers give the offset of each optional field in a
 * format, or -1 where it has none, and packing and unpacking use the same helpers, so the two
 * directions mirror each other. Converting a record chains them: unpack in the old format, carry
 * legacy fields over to the extended ones when the record widens, then pack in the new format. The
 * functions keep no state between calls.
 */
#include "cloudstore/las_record_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_source.h"

namespace tolm {

namespace {


int32_t gpsAt(uint8_t f) { return lasGpsTimeOffset(f); }
// Formats 3 and 5 put the 8-byte GPS time at 20, which moves colour to 28; format 2 has no GPS
// time, so its colour starts at 20. In the formats from 6 up, colour follows a 30-byte core.
int32_t colourAt(uint8_t f) {
    switch (f) {
        case 2: return 20;
        case 3:
        case 5: return 28;
        case 7:
        case 8:
        case 10: return 30;
        default: return -1;
    }
}
int32_t nirAt(uint8_t f) { return f == 8 || f == 10 ? 36 : -1; }
int32_t waveAt(uint8_t f) {
    switch (f) {
        case 4: return 28;
        case 5: return 34;
        case 9: return 30;
        case 10: return 38;
        default: return -1;
    }
}

// Format 10 is the longest: its waveform packet starts at 38 and takes 29 bytes, 38 + 29 = 67. A
// longer format would overrun the rec buffers below.
constexpr size_t kMaxStandard = 67;

}  // namespace

// returnAt keeps its default of 14, since the return number sits in that byte in both families;
// only its width differs.
LasRecordFields lasRecordFields(uint8_t format) {
    LasRecordFields f;
    f.extended = format >= 6;
    f.classAt = f.extended ? 16 : 15;
    f.colourAt = colourAt(format);
    return f;
}

void lasRecordToLaszip(const uint8_t* in, uint8_t format, uint16_t length, laszip_point_struct* p) {
    // A record shorter than its format (some writers cut them) reads as zeros past its end.
    const uint16_t standard = lasStandardRecordLength(format);
    uint8_t rec[kMaxStandard] = {};
    std::memcpy(rec, in, std::min<size_t>(length, standard));
    p->X = lasGet<int32_t>(rec);
    p->Y = lasGet<int32_t>(rec + 4);
    p->Z = lasGet<int32_t>(rec + 8);
    p->intensity = lasGet<uint16_t>(rec + 12);
    if (format >= 6) {
        p->extended_point_type = 1;
        p->extended_return_number = rec[14] & 15;
        p->extended_number_of_returns = rec[14] >> 4;
        p->extended_classification_flags = rec[15] & 15;
        p->extended_scanner_channel = (rec[15] >> 4) & 3;
        p->scan_direction_flag = (rec[15] >> 6) & 1;
        p->edge_of_flight_line = rec[15] >> 7;
        p->extended_classification = rec[16];
        p->user_data = rec[17];
        p->extended_scan_angle = lasGet<int16_t>(rec + 18);
        p->point_source_ID = lasGet<uint16_t>(rec + 20);
        // The extended fields must be set before this call, because the legacy ones are derived
        // from them.
        laszipAlignLegacy(p);
    } else {
        // A legacy record leaves the extended fields of p as they were; convertLasRecord fills
        // them itself when it widens.
        p->extended_point_type = 0;
        // For example, byte 14 = 0x51 unpacks to return 1 of 2, scan direction 1, no edge of
        // flight line.
        p->return_number = rec[14] & 7;
        p->number_of_returns = (rec[14] >> 3) & 7;
        p->scan_direction_flag = (rec[14] >> 6) & 1;
        p->edge_of_flight_line = rec[14] >> 7;
        p->classification = rec[15] & 31;
        p->synthetic_flag = (rec[15] >> 5) & 1;
        p->keypoint_flag = (rec[15] >> 6) & 1;
        p->withheld_flag = rec[15] >> 7;
        p->scan_angle_rank = static_cast<laszip_I8>(rec[16]);
        p->user_data = rec[17];
        p->point_source_ID = lasGet<uint16_t>(rec + 18);
    }
    p->gps_time = gpsAt(format) >= 0 ? lasGet<double>(rec + gpsAt(format)) : 0.0;
    // Colour, NIR and waveform are cleared first, so a reused p carries nothing over from an
    // earlier record when the format lacks them.
    for (int k = 0; k < 4; ++k) p->rgb[k] = 0;
    if (colourAt(format) >= 0)
        for (int k = 0; k < 3; ++k) p->rgb[k] = lasGet<uint16_t>(rec + colourAt(format) + 2 * k);
    if (nirAt(format) >= 0) p->rgb[3] = lasGet<uint16_t>(rec + nirAt(format));
    std::memset(p->wave_packet, 0, sizeof p->wave_packet);
    if (waveAt(format) >= 0) std::memcpy(p->wave_packet, rec + waveAt(format), 29);
    // A 34-byte record of format 6 (30 bytes) has 4 extra bytes. With a null p->extra_bytes the
    // count is still set, but nothing is copied.
    const int extra = length > standard ? length - standard : 0;
    p->num_extra_bytes = extra;
    if (extra > 0 && p->extra_bytes) std::memcpy(p->extra_bytes, in + standard, static_cast<size_t>(extra));
}

void laszipAlignLegacy(laszip_point_struct* p) {
    // LASzip refuses a point whose legacy flags or class disagree with the extended ones.
    p->synthetic_flag = p->extended_classification_flags & 1;
    p->keypoint_flag = (p->extended_classification_flags >> 1) & 1;
    p->withheld_flag = (p->extended_classification_flags >> 2) & 1;
    // The legacy class has only 5 bits, so class 40 becomes 0 here and survives only in
    // extended_classification. Return numbers saturate in the same way: 9 of 12 becomes 7 of 7.
    p->classification = p->extended_classification < 32 ? p->extended_classification : 0;
    p->return_number = std::min<int>(p->extended_return_number, 7);
    p->number_of_returns = std::min<int>(p->extended_number_of_returns, 7);
}

// The record is built in a full-size buffer and then cut to length, so a record shorter than its
// format loses its last fields and nothing is written past out + length.
void laszipToLasRecord(const laszip_point_struct& p, uint8_t format, uint16_t length, uint8_t* out) {
    const uint16_t standard = lasStandardRecordLength(format);
    uint8_t rec[kMaxStandard] = {};
    lasPut<int32_t>(rec, p.X);
    lasPut<int32_t>(rec + 4, p.Y);
    lasPut<int32_t>(rec + 8, p.Z);
    lasPut<uint16_t>(rec + 12, p.intensity);
    if (format >= 6) {
        // Four bits each: return 2 of 5 gives 2 | 5 << 4 = 0x52. The cast drops count bits above
        // the fourth.
        rec[14] = static_cast<uint8_t>((p.extended_return_number & 15) | (p.extended_number_of_returns << 4));
        rec[15] = static_cast<uint8_t>((p.extended_classification_flags & 15) | ((p.extended_scanner_channel & 3) << 4) |
                                       (p.scan_direction_flag << 6) | (p.edge_of_flight_line << 7));
        rec[16] = p.extended_classification;
        rec[17] = p.user_data;
        lasPut<int16_t>(rec + 18, p.extended_scan_angle);
        lasPut<uint16_t>(rec + 20, p.point_source_ID);
    } else {
        rec[14] = static_cast<uint8_t>((p.return_number & 7) | ((p.number_of_returns & 7) << 3) |
                                       (p.scan_direction_flag << 6) | (p.edge_of_flight_line << 7));
        rec[15] = static_cast<uint8_t>((p.classification & 31) | (p.synthetic_flag << 5) | (p.keypoint_flag << 6) |
                                       (p.withheld_flag << 7));
        rec[16] = static_cast<uint8_t>(p.scan_angle_rank);
        rec[17] = p.user_data;
        lasPut<uint16_t>(rec + 18, p.point_source_ID);
    }
    if (gpsAt(format) >= 0) lasPut<double>(rec + gpsAt(format), p.gps_time);
    if (colourAt(format) >= 0)
        for (int k = 0; k < 3; ++k) lasPut<uint16_t>(rec + colourAt(format) + 2 * k, p.rgb[k]);
    if (nirAt(format) >= 0) lasPut<uint16_t>(rec + nirAt(format), p.rgb[3]);
    if (waveAt(format) >= 0) std::memcpy(rec + waveAt(format), p.wave_packet, 29);
    std::memcpy(out, rec, std::min<size_t>(length, standard));
    if (length > standard) {
        const size_t extra = length - standard;
        // Copies no more than p holds and no more than the record has room for; a null pointer or
        // a negative count gives 0. The rest is zeroed, so out never keeps old bytes there.
        const size_t have = p.extra_bytes ? std::min<size_t>(extra, static_cast<size_t>(std::max(p.num_extra_bytes, 0))) : 0;
        if (have) std::memcpy(out + standard, p.extra_bytes, have);
        std::memset(out + standard + have, 0, extra - have);
    }
}

uint8_t lasWideFormat(uint8_t format) {
    static const uint8_t kWide[6] = {6, 6, 7, 7, 9, 10};
    return format < 6 ? kWide[format] : format;
}

bool lasFormatHasColour(uint8_t format) { return colourAt(format) >= 0; }

// Collects which optional fields the sources use, then picks the smallest format with all of them.
// With no sources, only the two flags decide.
LasPointLayout lasLayoutHolding(const LasPointLayout* sources, size_t count, bool wideClasses, bool colour) {
    bool gps = false, nir = false, wave = false, wide = wideClasses;
    LasPointLayout out;
    // The struct's default of 2 would raise sources of a lower version; starting from 0 lets the
    // sources set the maximum.
    out.versionMinor = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t f = sources[k].format;
        gps = gps || gpsAt(f) >= 0;
        colour = colour || colourAt(f) >= 0;
        nir = nir || nirAt(f) >= 0;
        wave = wave || waveAt(f) >= 0;
        wide = wide || f >= 6;
        out.versionMinor = std::max(out.versionMinor, sources[k].versionMinor);
    }
    if (wide) {
        // GPS time plays no part here because formats 6-10 all have it. Waveform with NIR or
        // colour leaves only 10.
        out.format = wave ? (colour || nir ? 10 : 9) : nir ? 8 : colour ? 7 : 6;
        out.versionMinor = std::max<uint8_t>(out.versionMinor, 4);
    } else {
        // NIR needs no case, as only formats 8 and 10 have it and they already made the layout
        // wide. Formats 4 and 5 include GPS time, so it matters only without a waveform.
        out.format = wave ? (colour ? 5 : 4) : colour ? (gps ? 3 : 2) : (gps ? 1 : 0);
        if (wave) out.versionMinor = std::max<uint8_t>(out.versionMinor, 3);
    }
    return out;
}

void convertLasRecord(const uint8_t* in, uint8_t from, uint16_t fromLength, uint8_t* out, uint8_t to,
                      uint16_t toLength) {
    const uint16_t fromStd = lasStandardRecordLength(from), toStd = lasStandardRecordLength(to);
    // Lengths are 16-bit, so the extra bytes of any record fit.
    uint8_t extra[65536];
    laszip_point_struct p{};
    p.extra_bytes = extra;
    lasRecordToLaszip(in, from, fromLength, &p);
    // laszipToLasRecord reads only the extended fields for formats 6-10, and unpacking a legacy
    // record did not set them. Without this block returns, flags, class and angle would come out
    // 0.
    if (from < 6 && to >= 6) {
        p.extended_point_type = 1;
        p.extended_return_number = p.return_number;
        p.extended_number_of_returns = p.number_of_returns;
        p.extended_classification_flags =
            static_cast<uint8_t>(p.synthetic_flag | (p.keypoint_flag << 1) | (p.withheld_flag << 2));
        p.extended_classification = p.classification;
        // The legacy angle is in whole degrees: 15 becomes 15 / 0.006 = 2500. The extremes of a
        // signed byte stay near 21,300, within 16 bits.
        p.extended_scan_angle = static_cast<laszip_I16>(std::lround(p.scan_angle_rank / 0.006));
    }
    const int extraIn = fromLength > fromStd ? fromLength - fromStd : 0;
    // With 4 extra bytes in and room for 2, the first 2 are kept; with room for 6, packing zeroes
    // the last 2.
    p.num_extra_bytes = std::min(extraIn, toLength > toStd ? toLength - toStd : 0);
    laszipToLasRecord(p, to, toLength, out);
}

}  // namespace tolm
