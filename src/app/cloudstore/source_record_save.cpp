// The record-copying save: the sources' records streamed in order, each kept one copied with
// only the user's edits written into it.
#include "cloudstore/source_record_save.h"

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "cloudstore/file_io.h"
#include "cloudstore/las12_writer.h"
#include "cloudstore/las_reader.h"
#include "cloudstore/las_record_codec.h"
#include "cloudstore/las_record_source.h"
#include "cloudstore/octree_format.h"
#include "cloudstore/source_record_layout.h"
#include "platform/atomic_file.h"

namespace tolm {

namespace {

// The slot table holds point indexes, kAbsent or kUnloaded in the same 32 bits, so a cloud's point
// indexes have to stay below 0xFFFFFFFE.
constexpr uint32_t kAbsent = 0xFFFFFFFFu;    // not a point of the cloud
constexpr uint32_t kUnloaded = 0xFFFFFFFEu;  // in the octree folder, not in memory
// Records go through the save in blocks of this many, which bounds the buffers whatever the size
// of the source.
constexpr uint64_t kBlock = 65536;

// Commas go in from the right, so an insertion never shifts a position still to come: 1234567 has
// 7 digits, gets one at 4 (1234,567), then at 1 (1,234,567). Numbers of three digits or fewer stay
// as they are.
std::string count(uint64_t v) {
    std::string s = std::to_string(v);
    for (int at = static_cast<int>(s.size()) - 3; at > 0; at -= 3) s.insert(static_cast<size_t>(at), ",");
    return s;
}

// The record numbers kept with an octree are positions in its source file, so they mean something
// only while that file is the one the octree was built from. Size and modification time stand in
// for its content, which is not read. why is set only when the answer is false.
bool sourceUnchanged(const CloudSource& s, std::string* why) {
    if (!s.known) {
        *why = "it has no LAS or LAZ source file";
        return false;
    }
    if (s.file.empty()) {
        *why = "its octree was built before the source records were kept (build it again to save every field)";
        return false;
    }
    uint64_t bytes = 0;
    int64_t time = 0;
    if (!fio::fileIdentity(s.file, &bytes, &time)) {
        *why = "its source file " + s.file + " is no longer there";
        return false;
    }
    // Both must match: an edit in place can leave the size alone, and a copied file can carry the
    // old time with another length.
    if (bytes != s.fileBytes || time != s.fileTimeNs) {
        *why = "its source file " + s.file + " changed since its octree was built (build it again)";
        return false;
    }
    return true;
}

// Reads n 8-byte record numbers starting at entry first, not at byte first: entry 10 lies at byte
// 80. A short read counts as failure, so a range that runs past the end of the file gives false
// even if part of it was there; appendFolderRecords relies on this to find the end.
bool readFolderRecords(const fio::Fd& f, uint64_t first, uint64_t n, uint64_t* out) {
    const size_t bytes = static_cast<size_t>(8 * n);
    return fio::preadFull(f.fd, out, bytes, 8 * first) == bytes;
}

// Tallies of one copy pass, gathered in copyRecord and the apply functions. refusal decides from
// them whether the file may stand, and describeOutcome turns them into words.
struct Edits {
    uint64_t classes = 0, colours = 0, deleted = 0, classTooWide = 0, outside = 0;
    uint64_t colourless = 0;  // painted on points whose format holds no colour
    uint64_t noColour = 0;    // written in a colour format from a source without colour
    // Grows by the change of total() around each record of a source with a reduced overview's
    // folder.
    uint64_t onOverview = 0;  // edits on the loaded points of a reduced overview
    // noColour is not counted, being no edit of the user's, nor is classTooWide, which makes
    // refusal turn the save down by itself.
    uint64_t total() const { return classes + colours + deleted + colourless; }
};

// What a point showed before it was painted: its source record's colour, or, for a source
// without colour, the colour its octree was built with.
struct ColourRef {
    bool sourceHasColour = true;
    bool byteColours = false;
    const uint8_t* built = nullptr;  // r, g, b of the point as built, where the source has none
};

// The cloud's class of point i into record r where the user changed it.
void applyClass(const LoadedOctree& c, size_t i, const LasRecordFields& f, uint8_t* r, Edits& e) {
    // fields describe the saved format, so r must already be in that format. Formats that are not
    // extended keep the class in the low 5 bits of a byte whose high 3 bits are flags, hence the
    // mask before comparing.
    const uint8_t want = c.classes[i];
    const uint8_t have = f.extended ? r[f.classAt] : static_cast<uint8_t>(r[f.classAt] & 31);
    if (want == have) return;
    if (f.extended) {
        r[f.classAt] = want, ++e.classes;
    } else if (want > kLas12MaxClass) {
        // The record keeps its old class here; the count is enough, since one such point makes
        // refusal abandon the file.
        ++e.classTooWide;
    } else {
        // The three flag bits survive: a byte 0x82 set to class 6 becomes 0x80 | 6 = 0x86.
        r[f.classAt] = static_cast<uint8_t>((r[f.classAt] & 0xE0) | want), ++e.classes;
    }
}

// The colour of point i (rgb) into record r where the user painted it.
void applyColour(const uint8_t* rgb, const ColourRef& ref, const LasRecordFields& f, uint8_t* r, Edits& e) {
    uint16_t v[3];
    if (!ref.sourceHasColour) {
        // Without a colour to compare with, the point counts as not painted, so an unknown built
        // colour never turns into a false edit.
        const bool painted = ref.built && std::memcmp(ref.built, rgb, 3) != 0;
        if (!painted) {
            // Adds 1 only when the saved format has a colour field, which then stays as the
            // re-laying left it for this point.
            e.noColour += f.colourAt >= 0;
            return;
        }
        if (f.colourAt < 0) {
            ++e.colourless;
            return;
        }
        // Multiplying by 257 repeats the byte in both halves of the 16-bit value: 200 becomes
        // 51400 (0xC8C8), 255 becomes 65535, and the high byte gives back the colour painted.
        for (int k = 0; k < 3; ++k) v[k] = static_cast<uint16_t>(rgb[k] * 257);
        std::memcpy(r + f.colourAt, v, 6);
        ++e.colours;
        return;
    }
    std::memcpy(v, r + f.colourAt, 6);
    bool painted = false;
    for (int k = 0; k < 3; ++k) {
        // The comparison is made on the 8 bits the user saw, so a stored 0x1234 shown as 0x12 is
        // not taken for painted and keeps its low byte. With byteColours the value itself lies in
        // the low byte.
        const uint8_t shown = ref.byteColours ? static_cast<uint8_t>(v[k]) : static_cast<uint8_t>(v[k] >> 8);
        painted = painted || shown != rgb[k];
    }
    if (!painted) return;
    // A painted point follows the range of its source: plain 0 to 255 where the file stores bytes,
    // else spread over 16 bits. Mixing the two would make painted points look far brighter or
    // darker than their neighbours.
    for (int k = 0; k < 3; ++k) v[k] = ref.byteColours ? rgb[k] : static_cast<uint16_t>(rgb[k] * 257);
    std::memcpy(r + f.colourAt, v, 6);
    ++e.colours;
}

// Source coordinates to the saved file's stored integers; false when they do not fit. reach
// grows to the farthest moved point from the saved frame's centre.
bool recode(uint8_t* r, const LasFileFrame& from, const SavedFrame& sf, size_t k, double reach[3]) {
    // The first 12 bytes of a LAS record are X, Y and Z as 32-bit integers. They must still be the
    // source's own here, because they are decoded with the source's scale and offset, not the
    // saved ones.
    int32_t s[3];
    std::memcpy(s, r, 12);
    const glm::dvec4 p = sf.M[k] * glm::dvec4(s[0] * from.scale[0] + from.offset[0], s[1] * from.scale[1] + from.offset[1],
                                              s[2] * from.scale[2] + from.offset[2], 1.0);
    bool fits = true;
    for (int a = 0; a < 3; ++a) {
        // Measured before the fit is known and for points that do not fit too, since scaleHolding
        // needs the farthest of them to propose a scale.
        reach[a] = std::max(reach[a], std::fabs(p[a] - sf.centre[a]));
        // The call stands before && fits so that each axis is computed even after an earlier one
        // failed.
        fits = lasStoredCoordinate(p[a], sf.offset[a], sf.scale[a], &s[a]) && fits;
    }
    // The three integers are replaced together or not at all; a record that does not fit keeps its
    // source integers, and the caller counts it so that the save is refused.
    if (fits) std::memcpy(r, s, 12);
    return fits;
}

std::string versionText(const LasFileFrame& f) {
    return "LAS 1." + std::to_string(f.versionMinor) + " point format " + std::to_string(f.format);
}

// The converter that wrote a converted LAS ("NIRPO-E57"), from its header; empty for other files.
std::string convertedFrom(const LasFileFrame& f) {
    // The generating software field is 32 bytes at offset 58 of a LAS header, so it ends at byte
    // 90. A name that fills the field has no terminating zero, which is why the length is bounded
    // with strnlen.
    if (f.header.size() < 90) return std::string();
    const std::string software(reinterpret_cast<const char*>(f.header.data() + 58),
                               strnlen(reinterpret_cast<const char*>(f.header.data() + 58), 32));
    return software.rfind("NIRPO-", 0) == 0 ? software : std::string();
}

std::string layoutText(const LasPointLayout& l) {
    return "LAS 1." + std::to_string(l.versionMinor) + " point format " + std::to_string(l.format);
}

// The scale per axis that holds the moved points (the saved one where they fit); false when
// they fit everywhere or no scale holds them.
bool scaleHolding(const SavedFrame& sf, const double reach[3], double out[3]) {
    // Each axis is settled on its own, so only those out of range get a coarser scale.
    bool coarser = false;
    for (int a = 0; a < 3; ++a) {
        out[a] = sf.scale[a];
        // The limit sits a little under the largest 32-bit integer, 2147483647. A reach of
        // 3,000,000 at scale 0.001 needs 3,000,000,000 steps and is too much; at 0.002 it needs
        // 1,500,000,000 and fits.
        if (reach[a] / sf.scale[a] < 2147483000.0) continue;
        out[a] = coarserScaleHolding(sf.scale[a], reach[a]);
        if (out[a] == 0.0) return false;
        coarser = true;
    }
    return coarser;
}

// Why a save that ran must not stand (the file is then abandoned), and the nearest right
// choice into out; empty when it stands.
std::string refusal(const Edits& e, const LoadedOctree& cloud, const LasFileFrame& saved, const SavedFrame& sf,
                    const double reach[3], bool severalSources, RecordSaveOutcome* out) {
    // The order of the checks matters: with only part of the cloud loaded, no other scale or
    // format would make the save complete, so that reason comes before the ones that offer a
    // choice.
    if (e.onOverview > 0)
        return "the cloud is loaded as a reduced overview (" + count(cloud.points.size()) + " of " +
               count(cloud.totalPoints) + " points) and its edits reach only the loaded points; load it in full to "
               "save it";
    if (e.outside > 0) {
        std::string text = count(e.outside) + (severalSources ? " points" : " moved points") +
                           " lie beyond what a LAS file holds at the scale " +
                           scaleText(std::max({sf.scale[0], sf.scale[1], sf.scale[2]})) + ": nothing was written";
        // scaleWould is filled even when no scale is offered, so it is meaningful only together
        // with a text that names a scale.
        if (!scaleHolding(sf, reach, out->scaleWould)) return text;
        // One figure is named for three axes, the coarsest. Rounding to a grid moves a coordinate
        // by at most half a step, and 500 times a scale in metres is that half step in
        // millimetres: 0.002 gives 1 mm.
        const double s = std::max({out->scaleWould[0], out->scaleWould[1], out->scaleWould[2]});
        return text + "; saved at scale " + scaleText(s) + " they are kept, each within " + scaleText(500.0 * s) +
               " mm of its place";
    }
    std::vector<std::string> why;
    if (e.classTooWide) why.push_back(count(e.classTooWide) + " points have classes above 31");
    if (e.colourless) why.push_back(count(e.colourless) + " points have colours painted on them");
    if (why.empty()) return std::string();
    // These two flags are the options that, set on a new save, give a layout holding what was
    // refused; the layout named in the text is worked out from the same flags.
    out->widenWould = e.classTooWide > 0;
    out->colourWould = e.colourless > 0;
    const LasPointLayout have{saved.format, saved.versionMinor};
    out->colourLayout = layoutText(lasLayoutHolding(&have, 1, out->widenWould, out->colourWould));
    // There are at most two reasons, so front and back name them all.
    return why.front() + (why.size() > 1 ? " and " + why.back() : std::string()) + ", which " + versionText(saved) +
           " cannot hold: nothing was written; saved as " + out->colourLayout + " they are kept";
}

// What the save copied and what it changed, in words.
// "LAS 1.2 point format 1 and LAS 1.4 point format 6": the sources' layouts, each once.
std::string sourcesText(const std::vector<const LasFileFrame*>& frames) {
    // Names are compared as text, so sources that differ in extra bytes or record length but share
    // version and point format appear once.
    std::vector<std::string> names;
    for (const LasFileFrame* f : frames)
        if (std::find(names.begin(), names.end(), versionText(*f)) == names.end()) names.push_back(versionText(*f));
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

// Fills out->changes and out->kept for a save that stood. Only counts above zero are mentioned, so
// a plain copy leaves changes empty. The first source speaks for all where one scale or one
// converter has to be named.
void describeOutcome(const Edits& e, const SavedFrame& sf, const LasFileFrame& saved,
                     const std::vector<const LasFileFrame*>& frames, bool relaid, RecordSaveOutcome* out) {
    const LasFileFrame& first = *frames.front();
    std::vector<std::string> changes;
    if (e.deleted) changes.push_back(count(e.deleted) + " deleted points left out");
    if (e.classes) changes.push_back("classes set on " + count(e.classes) + " points");
    if (e.colours) changes.push_back("colours painted on " + count(e.colours) + " points");
    if (e.noColour) changes.push_back(count(e.noColour) + " points of a source without colour written with colour 0");
    // 24 bytes are the three doubles of a scale, compared bit for bit.
    const bool rescaled = std::memcmp(sf.scale, first.scale, 24) != 0;
    if (sf.anyRecoded)
        changes.push_back(std::string(frames.size() > 1 ? "coordinates computed from the sources'" :
                                                          "coordinates of the moved points computed from the source's") +
                          (rescaled ? " at the scale " + scaleText(std::max({sf.scale[0], sf.scale[1], sf.scale[2]}))
                                    : std::string()));
    const std::string from = frames.size() > 1 ? "the sources' " : "the source's ";
    if (relaid) changes.push_back("written as " + versionText(saved) + " from " + from + sourcesText(frames));
    out->changes.clear();
    for (size_t i = 0; i < changes.size(); ++i) out->changes += (i ? "; " : "") + changes[i];
    out->kept = "every field of " + from + "records kept (" + versionText(saved) + ", " +
                std::to_string(saved.vlrs.size()) + " header records" +
                (saved.evlrCount ? ", " + std::to_string(saved.evlrCount) + " extended records" : std::string()) + ")";
    // For a cloud that came through a converter the sentence in kept is replaced, because the
    // converted file has LAS fields that its own source never filled.
    const std::string converted = convertedFrom(first);
    if (converted.empty()) return;
    // A converted cloud's LAS holds what its E57, PLY, PTS or text file had, and no more.
    std::vector<std::string> none = {"returns", "scan angles", "user data", "point source IDs"};
    // Both go to the front, colours last and so first in the list: with neither held it reads
    // "colours, GPS times, returns, scan angles, user data or point source IDs".
    if (lasGpsTimeOffset(first.format) < 0) none.insert(none.begin(), "GPS times");
    if (lasRecordFields(first.format).colourAt < 0) none.insert(none.begin(), "colours");
    std::string list;
    for (size_t i = 0; i < none.size(); ++i) list += (i == 0 ? "" : i + 1 == none.size() ? " or " : ", ") + none[i];
    out->kept = "every field of its converted LAS kept (" + versionText(first) + ", converted by " + converted +
                "); its source had no " + list + " to keep";
}

// Marks every record of an octree folder's record.bin kUnloaded in slot.
bool markFolderRecords(const std::string& folder, std::vector<uint32_t>& slot, std::string* why) {
    const std::string recPath = octreeFile(folder, kOctreeRecordFile);
    fio::Fd f = fio::openRead(recPath);
    uint64_t size = 0;
    *why = "cannot read " + recPath;
    // why is set before anything is read, so each failure below shares it; after a success it
    // still holds that text, and only the return value tells.
    if (!f.ok() || !fio::fileSize(recPath, &size)) return false;
    std::vector<uint64_t> block(kBlock);
    // Counted in whole 8-byte entries; bytes left over at the end are ignored. Entries beyond the
    // slot table, such as one that names no record, are skipped.
    for (uint64_t at = 0; at < size / 8; at += kBlock) {
        const uint64_t k = std::min<uint64_t>(kBlock, size / 8 - at);
        if (!readFolderRecords(f, at, k, block.data())) return false;
        for (uint64_t j = 0; j < k; ++j)
            if (block[j] < slot.size()) slot[block[j]] = kUnloaded;
    }
    return true;
}

// Per source file, per record: the cloud's point holding it, kUnloaded for a record of the
// folder of a reduced overview (folders, per file, "" for none) that is not loaded, else kAbsent.
bool mapRecordSlots(const std::vector<uint64_t>& recs, const std::vector<std::unique_ptr<LasRecordSource>>& src,
                    const std::vector<std::string>& folders, std::vector<std::vector<uint32_t>>& slot, std::string* why) {
    // Three layers in a fixed order: all records absent, then those of a reduced overview's folder
    // marked unloaded, then the loaded points written over them. Marking the folder last would
    // hide the loaded points, and the user's edits on them would be lost from the save.
    slot.assign(src.size(), {});
    for (size_t k = 0; k < src.size(); ++k) {
        slot[k].assign(static_cast<size_t>(src[k]->frame().pointCount), kAbsent);
        if (k < folders.size() && !folders[k].empty() && !markFolderRecords(folders[k], slot[k], why)) return false;
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        // The high bits of a record number choose the source file and the low bits the record in
        // it. Where two points name the same record the later one holds the slot, so a record is
        // written once at most.
        const uint64_t k = recs[i] >> kRecordFileShift, r = recs[i] & kRecordIndexMask;
        if (recs[i] != kNoRecord && k < slot.size() && r < slot[k].size()) slot[k][r] = static_cast<uint32_t>(i);
    }
    return true;
}

// The octree folders whose every record the save writes, per file: a reduced overview's own.
std::vector<std::string> wholeFolders(const LoadedOctree& cloud) {
    // A cloud made from others brings its folder list along. Otherwise fewer loaded points than
    // the octree's total marks an overview, and a cloud loaded in full needs no folder because its
    // points name every record to write.
    if (!cloud.madeFrom.records.empty()) return cloud.madeFrom.folders;
    if (cloud.totalPoints > cloud.points.size()) return {cloud.octreeDir};
    return {};
}

}  // namespace

// The render matrix is applied first and the translation after it, so back is not turned by the
// matrix. With origin 510 and shift 500 on an axis, a shifted file gets 510 added and an unshifted
// one 10.
glm::dmat4 savedFromSource(const glm::dmat4& renderMatrix, const glm::dvec3& origin, const glm::dvec3& shift,
                           bool writeShifted) {
    const glm::dvec3 back = writeShifted ? origin : origin - shift;
    glm::dmat4 t(1.0);
    t[3] = glm::dvec4(back, 1.0);
    return t * renderMatrix;
}

// Gives a record number for each loaded point and the files those numbers refer to. A made cloud
// carries both; any other reads them from record.bin in its octree folder. On false, records and
// files may be partly filled and must not be used.
bool cloudPointRecords(const LoadedOctree& cloud, std::vector<uint64_t>* records, std::vector<CloudSource>* files,
                       std::string* why) {
    const size_t n = cloud.points.size();
    // The list is used only when it has exactly one entry per point; otherwise its entries could
    // not be matched to points by index.
    if (!cloud.madeFrom.files.empty() && cloud.madeFrom.records.size() == n) {
        for (const CloudSource& s : cloud.madeFrom.files)
            if (!sourceUnchanged(s, why)) return false;
        *records = cloud.madeFrom.records;
        *files = cloud.madeFrom.files;
        return true;
    }
    if (!sourceUnchanged(cloud.source, why)) return false;
    const std::string path = octreeFile(cloud.octreeDir, kOctreeRecordFile);
    uint64_t size = 0, pts = 0;
    fio::Fd f = fio::openRead(path);
    // record.bin holds 8 bytes for each point of the points file, in the same order. Any other
    // size means the two do not belong together, and the numbers would point at the wrong records.
    if (!f.ok() || !fio::fileSize(path, &size) || !fio::fileSize(octreeFile(cloud.octreeDir, kOctreePointsFile), &pts) ||
        size != pts / kOctreePointStride * 8) {
        *why = "its octree was built before the source records were kept (build it again to save every field)";
        return false;
    }
    // Points that no node covers keep kNoRecord. In the loop, first places a node in the loaded
    // arrays and fileFirst in the folder's files; the sum is checked in 64 bits before the read
    // writes into records.
    records->assign(n, kNoRecord);
    for (const LoadedNode& node : cloud.nodes) {
        if (uint64_t(node.first) + node.count > n || !readFolderRecords(f, node.fileFirst, node.count, records->data() + node.first)) {
            *why = "cannot read " + path;
            return false;
        }
    }
    *files = {cloud.source};
    return true;
}

// The result may be empty or short for a made cloud, since its kept colours are returned
// unchecked; users of rgb compare 3 * i + 2 with its size before reading point i.
bool builtPointColours(const LoadedOctree& cloud, std::vector<uint8_t>* rgb, std::string* why) {
    if (!cloud.madeFrom.records.empty()) {
        *rgb = cloud.madeFrom.builtColours;
        return true;
    }
    const size_t n = cloud.points.size();
    const std::string path = octreeFile(cloud.octreeDir, kOctreePointsFile);
    fio::Fd f = fio::openRead(path);
    *why = "cannot read " + path;
    if (!f.ok()) return false;
    rgb->assign(3 * n, 0);
    std::vector<OctreePoint> block;
    for (const LoadedNode& node : cloud.nodes) {
        if (uint64_t(node.first) + node.count > n) return false;
        block.resize(node.count);
        const size_t bytes = sizeof(OctreePoint) * node.count;
        if (fio::preadFull(f.fd, block.data(), bytes, sizeof(OctreePoint) * node.fileFirst) != bytes) return false;
        // Copies three bytes from r on, which relies on r, g and b lying next to each other in
        // OctreePoint.
        for (uint32_t k = 0; k < node.count; ++k) std::memcpy(rgb->data() + 3 * (size_t(node.first) + k), &block[k].r, 3);
    }
    return true;
}

// Sources without colour have nothing in their records to tell a painted point from an unpainted
// one, so the colours are kept here for that comparison. A backup with three bytes per point is
// taken before the points' present colours, which may already be painted.
void keepShownColours(LoadedOctree& c) {
    c.madeFrom.builtColours.clear();
    if (c.madeFrom.files.empty() || lasFormatHasColour(c.madeFrom.files.front().pointFormat)) return;
    const size_t n = c.points.size();
    if (c.colourBackup.size() == 3 * n) {
        c.madeFrom.builtColours = c.colourBackup;
        return;
    }
    c.madeFrom.builtColours.resize(3 * n);
    for (size_t i = 0; i < n; ++i) std::memcpy(c.madeFrom.builtColours.data() + 3 * i, &c.points[i].r, 3);
}

namespace {

// The made cloud's index of a cloud's source file (added when new): one entry per file, frame
// and folder.
uint64_t madeFileIndex(SourceRecords& into, std::vector<glm::dmat4>& toSaved, const CloudSource& file,
                       const std::string& folder, const glm::dmat4& sourceToSaved) {
    // files, folders and toSaved run in parallel, one entry per index; this brings folders to the
    // length of files before they are compared.
    into.folders.resize(into.files.size());
    size_t j = 0;
    // The matrix is part of the match: one file placed in two positions becomes two entries, each
    // copied with its own placement.
    while (j < into.files.size() &&
           !(into.files[j].file == file.file && toSaved[j] == sourceToSaved && into.folders[j] == folder))
        ++j;
    if (j == into.files.size()) {
        into.files.push_back(file);
        into.folders.push_back(folder);
        toSaved.push_back(sourceToSaved);
    }
    // Returned already shifted into the high bits, so a caller only has to OR the record's index
    // into it.
    return static_cast<uint64_t>(j) << kRecordFileShift;
}

}  // namespace

// Adds one record number per chosen point, in order, so that into.records stays in step with the
// made cloud's points. If any cloud cannot supply its records everything gathered so far is
// cleared, as a list with a gap would give points the records of others.
bool appendPointRecords(SourceRecords& into, std::vector<glm::dmat4>& toSaved, const LoadedOctree& cloud,
                        const std::vector<uint32_t>* indices, const glm::dmat4& sourceToSaved) {
    std::vector<uint64_t> recs;
    std::vector<CloudSource> files;
    std::vector<uint8_t> built;
    std::string why;
    bool colourless = false;
    // The formats are asked first so that the built colours are read from disk only when some
    // source has no colour of its own.
    for (const CloudSource& f : cloud.madeFrom.records.empty() ? std::vector<CloudSource>{cloud.source} : cloud.madeFrom.files)
        colourless = colourless || !lasFormatHasColour(f.pointFormat);
    if (!cloudPointRecords(cloud, &recs, &files, &why) || (colourless && !builtPointColours(cloud, &built, &why))) {
        into = SourceRecords{};
        toSaved.clear();
        return false;
    }
    // All points of a reduced overview: every record of its folder.
    const std::vector<std::string> folders = indices ? std::vector<std::string>{} : wholeFolders(cloud);
    std::vector<uint64_t> slot(files.size());
    for (size_t k = 0; k < files.size(); ++k)
        slot[k] = madeFileIndex(into, toSaved, files[k], k < folders.size() ? folders[k] : std::string(), sourceToSaved);
    // Once one source lacks colour, every point needs a triple to keep the array aligned. Points
    // added earlier are filled with zeros, which do no harm because copyRecord looks at built
    // colours only for sources without colour.
    const bool keepBuilt = colourless || !into.builtColours.empty();
    if (keepBuilt) into.builtColours.resize(3 * into.records.size());
    auto add = [&](size_t i) {
        const uint64_t r = i < recs.size() ? recs[i] : kNoRecord;
        const uint64_t k = r >> kRecordFileShift;
        // The file index is translated from the cloud's own list to the made cloud's, and the
        // record index is kept. A point without a record still takes an entry, so later points do
        // not slip.
        into.records.push_back(r == kNoRecord || k >= slot.size() ? kNoRecord : slot[k] | (r & kRecordIndexMask));
        if (keepBuilt)
            for (int c = 0; c < 3; ++c) into.builtColours.push_back(3 * i + 2 < built.size() ? built[3 * i + c] : 0);
    };
    if (indices)
        for (uint32_t i : *indices) add(i);
    else
        for (size_t i = 0; i < recs.size(); ++i) add(i);
    return true;
}

// Like appendPointRecords, for points found in the octree folder rather than in memory: places are
// entry positions in record.bin and asBuilt their points in the same order. It needs a cloud
// opened from its own folder, since a made cloud has no single record.bin to read.
bool appendFolderRecords(SourceRecords& into, std::vector<glm::dmat4>& toSaved, const LoadedOctree& cloud,
                         const std::vector<uint64_t>& places, const std::vector<OctreePoint>& asBuilt,
                         const glm::dmat4& sourceToSaved) {
    std::string why;
    auto failed = [&] {
        into = SourceRecords{};
        toSaved.clear();
        return false;
    };
    // Nothing to add is a success and leaves into as it was, without touching the source file.
    if (places.empty()) return true;
    if (!cloud.madeFrom.records.empty() || !sourceUnchanged(cloud.source, &why)) return failed();
    fio::Fd f = fio::openRead(octreeFile(cloud.octreeDir, kOctreeRecordFile));
    if (!f.ok()) return failed();
    const uint64_t file = madeFileIndex(into, toSaved, cloud.source, std::string(), sourceToSaved);
    const bool keepBuilt = !lasFormatHasColour(cloud.source.pointFormat) || !into.builtColours.empty();
    if (keepBuilt) into.builtColours.resize(3 * into.records.size());
    // Found points lie together: one read serves the places near each other.
    std::vector<uint64_t> block(4096);
    // A count of 0 makes the first place load a block. Places in rising order use the blocks best,
    // but any order gives the right result.
    uint64_t first = 0, count = 0;
    for (size_t k = 0; k < places.size(); ++k) {
        const uint64_t at = places[k];
        if (at < first || at >= first + count) {
            first = at;
            // Near the end a full block would run past the file and fail, so the count is halved
            // until it fits: with 1000 entries left, 4096, 2048 and 1024 fail and 512 is read.
            // Reaching 0 means that even the one wanted entry cannot be read.
            count = block.size();
            while (count > 0 && !readFolderRecords(f, first, count, block.data())) count /= 2;  // near the end
            if (count == 0) return failed();
        }
        const uint64_t r = block[size_t(at - first)];
        into.records.push_back(r == kNoRecord ? kNoRecord : file | (r & kRecordIndexMask));
        if (keepBuilt) {
            const uint8_t* rgb = k < asBuilt.size() ? &asBuilt[k].r : nullptr;
            for (int c = 0; c < 3; ++c) into.builtColours.push_back(rgb ? rgb[c] : 0);
        }
    }
    return true;
}

namespace {

// One pass over the sources' records into the writer: each kept record copied (or re-laid in
// the saved format), the user's edits written into it, its coordinates computed anew where its
// source moved.
struct CopyPass {
    // The members are references into saveSourceRecords and last only for its call. They are
    // filled by position there, so their order here must match that list.
    const LoadedOctree& cloud;
    const RecordSave& in;
    const std::vector<CloudSource>& files;
    std::vector<std::unique_ptr<LasRecordSource>>& src;
    const SavedLayout& layout;
    const SavedFrame& sf;
    const std::vector<std::vector<uint32_t>>& slot;
    const std::vector<std::string>& folders;
    const std::vector<uint8_t>& built;  // r, g, b a point as built, where a source has no colour
    Las12Writer& w;
    AtomicFile& side;  // the normals sidecar
    // Turns false at the first failed sidecar write, or at once when there are no normals; the
    // point file carries on without it.
    bool sideOk;
    RecordSaveOutcome* out;
    Edits e;
    double reach[3] = {0, 0, 0};
};

// Record j of block in (source k) for point s into r; false when it is left out.
bool copyRecord(CopyPass& p, size_t k, const uint8_t* in, uint32_t s, uint8_t* r) {
    const LasFileFrame& from = p.src[k]->frame();
    const LasFileFrame& to = p.layout.frame;
    // A NaN x marks a deleted point. It is tested before r is touched, and only for loaded points,
    // because kUnloaded is not an index into the cloud.
    if (s != kUnloaded && std::isnan(p.cloud.points[s].x)) {
        ++p.e.deleted;
        return false;
    }
    // The plain copy uses the saved length, so a source not marked converted must have records of
    // exactly that length.
    if (p.layout.converted[k]) convertLasRecord(in, from.format, from.recordLength, r, to.format, to.recordLength);
    else std::memcpy(r, in, to.recordLength);
    // Unloaded records have no point in memory to carry edits; they are copied as they are and
    // only moved below.
    if (s != kUnloaded) {
        const LasRecordFields fields = lasRecordFields(to.format);
        if (p.cloud.hasClasses()) applyClass(p.cloud, s, fields, r, p.e);
        ColourRef ref;
        ref.sourceHasColour = lasFormatHasColour(from.format);
        ref.byteColours = p.files[k].byteColours;
        if (!ref.sourceHasColour && 3 * size_t(s) + 2 < p.built.size()) ref.built = p.built.data() + 3 * size_t(s);
        // Colours handed in with the save take the place of the points' own and need three bytes
        // for each point of the cloud.
        const uint8_t* rgb = p.in.colours ? p.in.colours->data() + 3 * size_t(s) : &p.cloud.points[s].r;
        // A source with colour saved in a format without it is skipped: applyColour would read at
        // a negative offset.
        if (ref.sourceHasColour ? fields.colourAt >= 0 : true) applyColour(rgb, ref, fields, r, p.e);
    }
    // Done after the copy, because recode works on the integers in r, and for unloaded records
    // too, so that the whole source moves together.
    if (p.sf.recoded[k] && !recode(r, from, p.sf, k, p.reach)) ++p.e.outside;
    return true;
}

// Reads each source front to back and writes the kept records in that order, sources one after
// another. Point order in the cloud plays no part; newRecords is what ties the two together
// afterwards. On false, why is set and the caller must abandon the writer.
bool copyRecords(CopyPass& p, std::string* why) {
    const uint32_t len = p.layout.frame.recordLength;
    // Sized for a block in which every record is kept. Records are packed by kept, so one left out
    // has its place taken by the next.
    std::vector<uint8_t> inBuf, outBuf(kBlock * len);
    std::vector<uint32_t> normals(kBlock);
    const bool withNormals = p.cloud.hasNormals();
    uint64_t total = 0, done = 0;
    for (const auto& s : p.src) total += s->frame().pointCount;
    for (size_t k = 0; k < p.src.size(); ++k) {
        const LasFileFrame& from = p.src[k]->frame();
        inBuf.resize(kBlock * from.recordLength);
        const bool whole = k < p.folders.size() && !p.folders[k].empty();
        for (uint64_t at = 0; at < from.pointCount; at += kBlock) {
            const uint64_t n = std::min<uint64_t>(kBlock, from.pointCount - at);
            if (!p.src[k]->read(n, inBuf.data(), why)) return false;
            uint64_t kept = 0;
            for (uint64_t j = 0; j < n; ++j) {
                const uint32_t s = p.slot[k][at + j];
                if (s == kAbsent) continue;
                // The difference in total() around copyRecord tells whether this record was
                // edited, deletions included, without copyRecord having to know about overviews.
                const uint64_t before = p.e.total();
                if (!copyRecord(p, k, inBuf.data() + j * from.recordLength, s, outBuf.data() + kept * len)) {
                    if (whole) p.e.onOverview += p.e.total() - before;
                    continue;
                }
                if (whole) p.e.onOverview += p.e.total() - before;
                // Records without a loaded normal get 0, so the sidecar has one 4-byte entry for
                // each written point and stays in step with the file.
                uint32_t nrm = 0;
                if (withNormals && s != kUnloaded) std::memcpy(&nrm, &p.cloud.normals[s], 4);
                normals[kept] = nrm;
                // w.count() does not yet include this block, so kept is added: with 65,000 records
                // written and 10 kept so far, the next one is record 65,010 of the saved file.
                // This must run before addEncoded and before ++kept.
                if (s != kUnloaded) p.out->newRecords[s] = p.w.count() + kept;
                ++kept;
            }
            if (!p.w.addEncoded(outBuf.data(), kept)) {
                *why = "write failed (disk full?)";
                return false;
            }
            if (p.sideOk) p.sideOk = p.side.write(normals.data(), 4 * kept);
            // Counts records read, not kept, so progress reaches 1 even when many points are
            // deleted.
            done += n;
            if (p.in.progress) p.in.progress(static_cast<float>(done) / static_cast<float>(std::max<uint64_t>(total, 1)));
        }
    }
    return true;
}

// The saved file as the cloud's new source.
void describeSaved(const std::string& path, const CloudSource& first, const SavedFrame& sf, const LasFileFrame& frame,
                   CloudSource* saved) {
    *saved = first;
    // What was copied from the first source is replaced where the new file differs; the fields not
    // set here stay the first source's.
    saved->pointFormat = frame.format;
    // Extra bytes are what a record holds beyond its format's standard length: format 1 has 28
    // bytes, so a record of 32 gives 4.
    saved->extraBytes = static_cast<uint16_t>(frame.recordLength - lasStandardRecordLength(frame.format));
    for (int a = 0; a < 3; ++a) saved->offset[a] = sf.offset[a], saved->scale[a] = sf.scale[a];
    // Points painted on a source without colour were written over the full 16-bit range, so the
    // new file must not be read as holding bytes.
    if (!lasFormatHasColour(first.pointFormat)) saved->byteColours = false;
    saved->file = path;
    // Size and time are taken from the file in its final place, so this may run only after
    // finishCopy; sourceUnchanged compares with them at the next save.
    fio::fileIdentity(path, &saved->fileBytes, &saved->fileTimeNs);
}

}  // namespace

// Gathers the record numbers, opens the sources, chooses layout and frame, copies, and only then
// decides whether the result may stand. noRecords means the cloud cannot be traced to its source
// records; failed means it could be but the save did not go through. out must not be null, error
// may be. in.sourceToSaved goes with the cloud's source files in their order.
RecordSaveResult saveSourceRecords(const std::string& path, const LoadedOctree& cloud, const RecordSave& in,
                                   RecordSaveOutcome* out, std::string* error) {
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return RecordSaveResult::failed;
    };
    std::vector<uint64_t> recs;
    std::vector<CloudSource> files;
    std::vector<uint8_t> built;
    if (!cloudPointRecords(cloud, &recs, &files, &why)) {
        if (error) *error = why;
        return RecordSaveResult::noRecords;
    }
    std::vector<std::unique_ptr<LasRecordSource>> src;
    std::vector<const LasFileFrame*> frames;
    bool colourless = false;
    for (const CloudSource& s : files) {
        src.push_back(std::make_unique<LasRecordSource>());
        if (!src.back()->open(s.file, &why)) return fail(why);
        // The pointer stays good as src grows, because each source lives in its own allocation and
        // the vector moves only the owners.
        frames.push_back(&src.back()->frame());
        colourless = colourless || !lasFormatHasColour(frames.back()->format);
    }
    if (colourless && !builtPointColours(cloud, &built, &why)) return fail(why);
    const SavedLayout layout = chooseSavedLayout(frames, in.widen, in.withColour);
    const std::vector<std::string> folders = wholeFolders(cloud);
    std::vector<std::vector<uint32_t>> slot;
    if (!mapRecordSlots(recs, src, folders, slot, &why)) return fail(why);
    const SavedFrame sf = chooseSavedFrame(frames, in.sourceToSaved, in.scale);

    Las12Writer w;
    // The layout stays as chosen; the scale of the saved frame goes into a copy of it, and the
    // offset is passed to the writer separately.
    LasFileFrame outFrame = layout.frame;
    std::memcpy(outFrame.scale, sf.scale, sizeof sf.scale);
    if (!w.openCopy(path, outFrame, sf.offset, in.compressed, &why))
        return fail(why.empty() ? "cannot open the file for writing" : why);
    AtomicFile side;
    const std::string sidePath = path + ".normals";
    // The sidecar starts with an 8-byte tag and 8 zero bytes that hold the place of the point
    // count, known only after the pass. A failure here costs the normals, not the save.
    const bool sideOk = cloud.hasNormals() && side.open(sidePath) && side.write("TOLMNRM1", 8) &&
                        side.write("\0\0\0\0\0\0\0\0", 8);
    // Points whose record is not written, deleted ones among them, keep kNoRecord.
    out->newRecords.assign(cloud.points.size(), kNoRecord);
    CopyPass pass{cloud, in, files, src, layout, sf, slot, folders, built, w, side, sideOk, out, Edits{}, {0, 0, 0}};
    if (!copyRecords(pass, &why)) {
        w.abandon();
        return fail(why);
    }
    // Whether the edits fit is known only after every record has been tried, so the check follows
    // the full pass, while the writer can still abandon the file.
    const std::string refused = refusal(pass.e, cloud, layout.frame, sf, pass.reach, frames.size() > 1, out);
    if (!refused.empty() || w.count() == 0) {
        w.abandon();
        return fail(refused.empty() ? "no visible points to save" : refused);
    }
    const uint64_t written = w.count();
    if (!w.finishCopy(&why)) return fail(why.empty() ? "write failed (disk full?)" : why);
    // The count goes in at byte 8, over the zeros. If the sidecar is missing or incomplete, one
    // left from an earlier save under the same name is removed as well, since its normals would be
    // matched to the points of the new file.
    if (!pass.sideOk || !side.writeAt(8, &written, 8) || !side.commit()) {
        side.abandon();
        ::unlink(sidePath.c_str());
    }
    // Set only once the point file is finished. After a refusal out holds just the proposals
    // refusal made and the record numbers of a file that does not exist.
    out->written = written;
    out->classesSet = pass.e.classes;
    out->coloursPainted = pass.e.colours;
    out->moved = sf.anyRecoded;
    out->notKept = layout.notKept;
    describeSaved(path, files.front(), sf, layout.frame, &out->saved);
    const bool relaid = std::find(layout.converted.begin(), layout.converted.end(), true) != layout.converted.end();
    describeOutcome(pass.e, sf, layout.frame, frames, relaid, out);
    return RecordSaveResult::written;
}

}  // namespace tolm
