// The saved file's layout and frame, from the sources whose records it copies.
#include "cloudstore/source_record_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cloudstore/las12_writer.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"

namespace tolm {

namespace {

// Compared exactly, without tolerance: a matrix off by one rounding step counts as a movement.
bool isIdentity(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (m[c][r] != (c == r ? 1.0 : 0.0)) return false;
    return true;
}

// The box of a file's header bounds carried by m.
void movedBox(const LasFileFrame& f, const glm::dmat4& m, double lo[3], double hi[3]) {
    // The LAS header stores each axis as maximum, then minimum, from byte 179 on, so the header
    // must hold at least 227 bytes. lo and hi are only widened, never reset; the caller starts
    // them inverted and passes every source through.
    double mn[3], mx[3];
    for (int a = 0; a < 3; ++a) {
        std::memcpy(&mx[a], f.header.data() + 179 + 16 * a, 8);
        std::memcpy(&mn[a], f.header.data() + 187 + 16 * a, 8);
        // Written so that NaN bounds fail the test too; such an axis counts as 0.
        if (!(mn[a] <= mx[a])) mn[a] = mx[a] = 0.0;
    }
    // The bits of c pick the corner: 5 takes the maximum of x and z and the minimum of y. All
    // eight are needed, since after a rotation any corner can be the outermost.
    for (int c = 0; c < 8; ++c) {
        const glm::dvec4 p = m * glm::dvec4(c & 1 ? mx[0] : mn[0], c & 2 ? mx[1] : mn[1], c & 4 ? mx[2] : mn[2], 1.0);
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
}

// What a record holds beyond its format's standard length: format 3 has 34 bytes, so a record of
// 38 has 4 extra. A record shorter than standard gives 0 instead of wrapping.
uint16_t extraBytesOf(const LasFileFrame& f) {
    const uint16_t standard = lasStandardRecordLength(f.format);
    return static_cast<uint16_t>(f.recordLength > standard ? f.recordLength - standard : 0);
}

// "LASF_Projection 2112": a header record by its user ID and record ID.
std::string vlrName(const std::vector<uint8_t>& v) {
    // The user ID fills up to 16 bytes and need not end in a null, hence the bounded length. The
    // record must have at least 20 bytes.
    const char* id = reinterpret_cast<const char*>(v.data() + 2);
    return std::string(id, strnlen(id, 16)) + " " + std::to_string(lasGet<uint16_t>(v.data() + 18));
}
bool isExtraBytesVlr(const std::vector<uint8_t>& v) {
    // Record 4 of "LASF_Spec" describes the extra bytes; 54 bytes is the length of a record's own
    // header.
    return v.size() >= 54 && std::strncmp(reinterpret_cast<const char*>(v.data() + 2), "LASF_Spec", 16) == 0 &&
           lasGet<uint16_t>(v.data() + 18) == 4;
}

// Records are compared byte for byte, their headers included, so a different description text is
// enough to disagree.
bool everySourceHolds(const std::vector<const LasFileFrame*>& s, const std::vector<uint8_t>& v) {
    for (const LasFileFrame* f : s)
        if (std::find(f->vlrs.begin(), f->vlrs.end(), v) == f->vlrs.end()) return false;
    return true;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    // Three names give "a, b and c", two give "a and b".
    for (size_t i = 0; i < names.size(); ++i) s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

// The header records every source holds alike; the others named in differ.
std::vector<std::vector<uint8_t>> agreedVlrs(const std::vector<const LasFileFrame*>& s, bool keepExtraBytes,
                                             std::vector<std::string>& differ) {
    std::vector<std::vector<uint8_t>> kept;
    for (const LasFileFrame* f : s)
        for (const std::vector<uint8_t>& v : f->vlrs) {
            // When the extra bytes are dropped, their description must go as well, or it would
            // describe bytes the saved records lack. It is then named in differ even if all
            // sources agree on it.
            const bool agreed = everySourceHolds(s, v) && (keepExtraBytes || !isExtraBytesVlr(v));
            // An agreed record turns up once in every source, so it is added only the first time.
            if (agreed && std::find(kept.begin(), kept.end(), v) == kept.end()) kept.push_back(v);
            const std::string name = vlrName(v);
            if (!agreed && std::find(differ.begin(), differ.end(), name) == differ.end()) differ.push_back(name);
        }
    return kept;
}

}  // namespace

// Needs at least one source, as the first one supplies the frame that the others are measured
// against. Whatever cannot be carried over is put into words in notKept.
SavedLayout chooseSavedLayout(const std::vector<const LasFileFrame*>& s, bool wideClasses, bool colour) {
    const LasFileFrame& first = *s.front();
    std::vector<LasPointLayout> formats;
    bool sameExtra = true, sameTail = true, sameGpsKind = true;
    for (const LasFileFrame* f : s) {
        formats.push_back({f->format, f->versionMinor});
        sameExtra = sameExtra && extraBytesOf(*f) == extraBytesOf(first);
        // The start of the extended records is compared relative to the tail, because its absolute
        // position depends on how many points come before it.
        sameTail = sameTail && f->tail == first.tail && f->evlrStart - f->tailStart == first.evlrStart - first.tailStart;
        // The lowest bit of header byte 6 tells which kind of GPS time the file uses; the XOR is 1
        // when two files differ.
        sameGpsKind = sameGpsKind && ((f->header[6] ^ first.header[6]) & 1) == 0;
    }
    const LasPointLayout to = lasLayoutHolding(formats.data(), formats.size(), wideClasses, colour);
    SavedLayout out;
    out.converted.assign(s.size(), false);
    bool same = to.format == first.format && to.versionMinor == first.versionMinor;
    for (const LasFileFrame* f : s) same = same && f->format == first.format && f->recordLength == first.recordLength;
    // A single source already in the chosen layout keeps its frame whole. Several sources go on
    // even with equal layouts, since their header records and tails may still differ.
    if (same && s.size() == 1) {
        out.frame = first;
        return out;
    }
    std::vector<std::string> differ;
    const std::vector<std::vector<uint8_t>> vlrs = agreedVlrs(s, sameExtra, differ);
    out.frame = recodedFrame(first, to.format, to.versionMinor, sameExtra ? extraBytesOf(first) : uint16_t(0));
    out.frame.vlrs = vlrs;
    // Compared with the length in the new frame, so a source of the right format is still
    // converted when its extra bytes are dropped.
    for (size_t k = 0; k < s.size(); ++k)
        out.converted[k] = s[k]->format != to.format || s[k]->recordLength != out.frame.recordLength;
    std::vector<std::string> left;
    if (!sameExtra) left.push_back("extra bytes (the sources' differ)");
    if (!differ.empty()) left.push_back("header records the sources do not hold alike (" + joined(differ) + ")");
    if (!sameTail) {
        left.push_back("extended records and waveform data (the sources' differ)");
        // The positions and the count are zeroed with the tail, so the frame does not point at
        // data that is no longer there.
        out.frame.tail.clear();
        out.frame.evlrStart = out.frame.waveformStart = 0, out.frame.evlrCount = 0;
    }
    if (!sameGpsKind) left.push_back("the sources' kinds of GPS time (week and standard; the first one's is written)");
    out.notKept = joined(left);
    return out;
}

// src must not be empty. toSaved may be shorter than src; sources beyond its end keep the
// identity.
SavedFrame chooseSavedFrame(const std::vector<const LasFileFrame*>& src, const std::vector<glm::dmat4>& toSaved,
                            const double scale[3]) {
    const LasFileFrame& first = *src.front();
    SavedFrame sf;
    sf.M.assign(src.size(), glm::dmat4(1.0));
    sf.recoded.assign(src.size(), false);
    for (int a = 0; a < 3; ++a) {
        // Decided per axis: a missing or non-positive scale falls back to the finest among the
        // sources, so 0.01 and 0.001 give 0.001.
        sf.scale[a] = scale && scale[a] > 0 ? scale[a] : first.scale[a];
        if (!(scale && scale[a] > 0))
            for (const LasFileFrame* f : src) sf.scale[a] = std::min(sf.scale[a], f->scale[a]);
        sf.offset[a] = first.offset[a];
    }
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t k = 0; k < src.size(); ++k) {
        if (k < toSaved.size()) sf.M[k] = toSaved[k];
        const LasFileFrame& f = *src[k];
        // 24 bytes are the three doubles; the comparison is bitwise, so even 0.0 and -0.0 differ.
        sf.recoded[k] = !isIdentity(sf.M[k]) || std::memcmp(f.scale, sf.scale, 24) != 0 ||
                        std::memcmp(f.offset, sf.offset, 24) != 0;
        sf.anyRecoded = sf.anyRecoded || sf.recoded[k];
        movedBox(f, sf.M[k], lo, hi);
    }
    for (int a = 0; a < 3; ++a) sf.centre[a] = 0.5 * (lo[a] + hi[a]);
    // With nothing to recode, the first source's offset is kept without testing the range.
    if (!sf.anyRecoded) return sf;
    for (int a = 0; a < 3; ++a) {
        int32_t t;
        // Only an axis on which an end of the joint box does not fit the stored 32-bit integer
        // gets a new offset.
        if (lasStoredCoordinate(lo[a], sf.offset[a], sf.scale[a], &t) && lasStoredCoordinate(hi[a], sf.offset[a], sf.scale[a], &t))
            continue;
        // The offset moves by whole scale steps, which keeps coordinates on the first source's
        // raster. From offset 0 with scale 0.001, a centre of 5000000.0004 gives 5000000.
        sf.offset[a] = first.offset[a] + std::round((sf.centre[a] - first.offset[a]) / sf.scale[a]) * sf.scale[a];
    }
    return sf;
}

double coarserScaleHolding(double scale, double reach) {
    const double need = reach / 2147483000.0;
    for (int e = -9; e <= 9; ++e)
        for (const int m : {1, 2, 5}) {
            // Parsed from text to get the double nearest to the decimal value; multiplying by a
            // power of ten could miss it by a rounding step.
            const double s = std::stod(std::to_string(m) + "e" + std::to_string(e));
            // The small margin keeps a step that equals scale up to rounding from passing as
            // coarser.
            if (s > scale * (1 + 1e-9) && s >= need) return s;
        }
    return 0.0;
}

std::string scaleText(double scale) {
    char b[32];
    // Ten significant digits hide the binary rounding of a scale: 0.1 + 0.2 prints as 0.3.
    std::snprintf(b, sizeof b, "%.10g", scale);
    return b;
}

}  // namespace tolm
