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
#include "platform/atomic_file.h"

namespace tolm {

namespace {

constexpr uint32_t kAbsent = 0xFFFFFFFFu;    // not a point of the cloud
constexpr uint32_t kUnloaded = 0xFFFFFFFEu;  // in the octree folder, not in memory
constexpr uint64_t kBlock = 65536;

std::string count(uint64_t v) {
    std::string s = std::to_string(v);
    for (int at = static_cast<int>(s.size()) - 3; at > 0; at -= 3) s.insert(static_cast<size_t>(at), ",");
    return s;
}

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
    if (bytes != s.fileBytes || time != s.fileTimeNs) {
        *why = "its source file " + s.file + " changed since its octree was built (build it again)";
        return false;
    }
    return true;
}

bool readFolderRecords(const fio::Fd& f, uint64_t first, uint64_t n, uint64_t* out) {
    const size_t bytes = static_cast<size_t>(8 * n);
    return fio::preadFull(f.fd, out, bytes, 8 * first) == bytes;
}

bool isIdentity(const glm::dmat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (m[c][r] != (c == r ? 1.0 : 0.0)) return false;
    return true;
}

// The box of a file's header bounds carried by m.
void movedBox(const LasFileFrame& f, const glm::dmat4& m, double lo[3], double hi[3]) {
    double mn[3], mx[3];
    for (int a = 0; a < 3; ++a) {
        std::memcpy(&mx[a], f.header.data() + 179 + 16 * a, 8);
        std::memcpy(&mn[a], f.header.data() + 187 + 16 * a, 8);
        if (!(mn[a] <= mx[a])) mn[a] = mx[a] = 0.0;
    }
    for (int c = 0; c < 8; ++c) {
        const glm::dvec4 p = m * glm::dvec4(c & 1 ? mx[0] : mn[0], c & 2 ? mx[1] : mn[1], c & 4 ? mx[2] : mn[2], 1.0);
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
}

bool sameLayout(const LasFileFrame& a, const LasFileFrame& b) {
    return a.format == b.format && a.recordLength == b.recordLength && a.versionMinor == b.versionMinor;
}

struct Edits {
    uint64_t classes = 0, colours = 0, deleted = 0, classTooWide = 0, outside = 0;
};

// The cloud's class and colour of point i into record r where the user changed them.
void applyEdits(const LoadedOctree& c, size_t i, const CloudSource& src, const LasRecordFields& f,
                const std::vector<uint8_t>* colours, uint8_t* r, Edits& e) {
    if (c.hasClasses()) {
        const uint8_t want = c.classes[i];
        const uint8_t have = f.extended ? r[f.classAt] : static_cast<uint8_t>(r[f.classAt] & 31);
        if (want != have) {
            if (f.extended) {
                r[f.classAt] = want, ++e.classes;
            } else if (want > kLas12MaxClass) {
                ++e.classTooWide;
            } else {
                r[f.classAt] = static_cast<uint8_t>((r[f.classAt] & 0xE0) | want), ++e.classes;
            }
        }
    }
    if (f.colourAt < 0) return;
    const uint8_t* rgb = colours ? colours->data() + 3 * i : &c.points[i].r;
    uint16_t v[3];
    std::memcpy(v, r + f.colourAt, 6);
    bool painted = false;
    for (int k = 0; k < 3; ++k) {
        const uint8_t shown = src.byteColours ? static_cast<uint8_t>(v[k]) : static_cast<uint8_t>(v[k] >> 8);
        painted = painted || shown != rgb[k];
    }
    if (!painted) return;
    for (int k = 0; k < 3; ++k) v[k] = src.byteColours ? rgb[k] : static_cast<uint16_t>(rgb[k] * 257);
    std::memcpy(r + f.colourAt, v, 6);
    ++e.colours;
}

// Source coordinates to the saved file's stored integers; false when they do not fit.
bool recode(uint8_t* r, const LasFileFrame& from, const glm::dmat4& m, const double off[3], const double scale[3]) {
    int32_t s[3];
    std::memcpy(s, r, 12);
    const glm::dvec4 p = m * glm::dvec4(s[0] * from.scale[0] + from.offset[0], s[1] * from.scale[1] + from.offset[1],
                                        s[2] * from.scale[2] + from.offset[2], 1.0);
    for (int a = 0; a < 3; ++a)
        if (!lasStoredCoordinate(p[a], off[a], scale[a], &s[a])) return false;
    std::memcpy(r, s, 12);
    return true;
}

std::string versionText(const LasFileFrame& f) {
    return "LAS 1." + std::to_string(f.versionMinor) + " point format " + std::to_string(f.format);
}

// The converter that wrote a converted LAS ("NIRPO-E57"), from its header; empty for other files.
std::string convertedFrom(const LasFileFrame& f) {
    if (f.header.size() < 90) return std::string();
    const std::string software(reinterpret_cast<const char*>(f.header.data() + 58),
                               strnlen(reinterpret_cast<const char*>(f.header.data() + 58), 32));
    return software.rfind("NIRPO-", 0) == 0 ? software : std::string();
}

// Why a save that ran must not stand (the file is then abandoned); empty when it stands.
std::string refusal(const Edits& e, bool partial, const LoadedOctree& cloud, const LasFileFrame& first, double scale,
                    bool* widenWould) {
    if (partial && (e.deleted + e.classes + e.colours) > 0)
        return "the cloud is loaded as a reduced overview (" + count(cloud.points.size()) + " of " +
               count(cloud.totalPoints) + " points) and its edits reach only the loaded points; load it in full to "
               "save it";
    if (e.outside > 0)
        return count(e.outside) + " moved points lie beyond what a LAS file holds at the source's scale (" +
               std::to_string(scale) + "): nothing was written";
    if (e.classTooWide == 0) return std::string();
    *widenWould = true;
    LasFileFrame wide = first;
    wide.versionMinor = 4, wide.format = lasWideFormat(first.format);
    return count(e.classTooWide) + " points have classes above 31, which " + versionText(first) +
           " cannot hold: nothing was written; saved as " + versionText(wide) + " they are kept";
}

// What the save copied and what it changed, in words.
void describeOutcome(const Edits& e, bool moved, const LasFileFrame* widened, const LasFileFrame& first,
                     RecordSaveOutcome* out) {
    std::vector<std::string> changes;
    if (e.deleted) changes.push_back(count(e.deleted) + " deleted points left out");
    if (e.classes) changes.push_back("classes set on " + count(e.classes) + " points");
    if (e.colours) changes.push_back("colours painted on " + count(e.colours) + " points");
    if (moved) changes.push_back("coordinates of the moved points computed from the source's");
    if (widened) changes.push_back("written as " + versionText(*widened) + " from the source's " + versionText(first));
    out->changes.clear();
    for (size_t i = 0; i < changes.size(); ++i) out->changes += (i ? "; " : "") + changes[i];
    out->kept = "every field of the source's records kept (" + versionText(widened ? *widened : first) + ", " +
                std::to_string(first.vlrs.size()) + " header records" +
                (first.evlrCount ? ", " + std::to_string(first.evlrCount) + " extended records" : std::string()) + ")";
    const std::string converted = convertedFrom(first);
    if (converted.empty()) return;
    // A converted cloud's LAS holds what its E57, PLY, PTS or text file had, and no more.
    std::vector<std::string> none = {"returns", "scan angles", "user data", "point source IDs"};
    if (lasGpsTimeOffset(first.format) < 0) none.insert(none.begin(), "GPS times");
    if (lasRecordFields(first.format).colourAt < 0) none.insert(none.begin(), "colours");
    std::string list;
    for (size_t i = 0; i < none.size(); ++i) list += (i == 0 ? "" : i + 1 == none.size() ? " or " : ", ") + none[i];
    out->kept = "every field of its converted LAS kept (" + versionText(first) + ", converted by " + converted +
                "); its source had no " + list + " to keep";
}

// Per source file, per record: the cloud's point holding it, kUnloaded for a record of the
// folder a reduced overview did not load, else kAbsent.
bool mapRecordSlots(const LoadedOctree& cloud, const std::vector<uint64_t>& recs,
                    const std::vector<std::unique_ptr<LasRecordSource>>& src, bool partial,
                    std::vector<std::vector<uint32_t>>& slot, std::string* why) {
    slot.assign(src.size(), {});
    for (size_t k = 0; k < src.size(); ++k) slot[k].assign(static_cast<size_t>(src[k]->frame().pointCount), kAbsent);
    if (partial) {
        const std::string recPath = octreeFile(cloud.octreeDir, kOctreeRecordFile);
        fio::Fd f = fio::openRead(recPath);
        uint64_t size = 0;
        *why = "cannot read " + recPath;
        if (!f.ok() || !fio::fileSize(recPath, &size)) return false;
        std::vector<uint64_t> block(kBlock);
        for (uint64_t at = 0; at < size / 8; at += kBlock) {
            const uint64_t k = std::min<uint64_t>(kBlock, size / 8 - at);
            if (!readFolderRecords(f, at, k, block.data())) return false;
            for (uint64_t j = 0; j < k; ++j)
                if (block[j] < slot[0].size()) slot[0][block[j]] = kUnloaded;
        }
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        const uint64_t k = recs[i] >> kRecordFileShift, r = recs[i] & kRecordIndexMask;
        if (recs[i] != kNoRecord && k < slot.size() && r < slot[k].size()) slot[k][r] = static_cast<uint32_t>(i);
    }
    return true;
}

// The saved file's scale (the first source's) and offset (the first source's unless moved
// points need another), and which files' coordinates are computed anew.
struct SavedFrame {
    std::vector<glm::dmat4> M;
    std::vector<bool> recoded;
    bool anyRecoded = false;
    double scale[3], offset[3];
};

SavedFrame chooseSavedFrame(const std::vector<std::unique_ptr<LasRecordSource>>& src, const RecordSave& in) {
    const LasFileFrame& first = src.front()->frame();
    SavedFrame sf;
    sf.M.assign(src.size(), glm::dmat4(1.0));
    sf.recoded.assign(src.size(), false);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int a = 0; a < 3; ++a) sf.scale[a] = first.scale[a], sf.offset[a] = first.offset[a];
    for (size_t k = 0; k < src.size(); ++k) {
        if (k < in.sourceToSaved.size()) sf.M[k] = in.sourceToSaved[k];
        const LasFileFrame& f = src[k]->frame();
        sf.recoded[k] = !isIdentity(sf.M[k]) || std::memcmp(f.scale, first.scale, 24) != 0 ||
                        std::memcmp(f.offset, first.offset, 24) != 0;
        sf.anyRecoded = sf.anyRecoded || sf.recoded[k];
        movedBox(f, sf.M[k], lo, hi);
    }
    if (!sf.anyRecoded) return sf;
    for (int a = 0; a < 3; ++a) {
        int32_t t;
        if (lasStoredCoordinate(lo[a], sf.offset[a], sf.scale[a], &t) && lasStoredCoordinate(hi[a], sf.offset[a], sf.scale[a], &t))
            continue;
        sf.offset[a] = first.offset[a] + std::round((0.5 * (lo[a] + hi[a]) - first.offset[a]) / sf.scale[a]) * sf.scale[a];
    }
    return sf;
}

}  // namespace

glm::dmat4 savedFromSource(const glm::dmat4& renderMatrix, const glm::dvec3& origin, const glm::dvec3& shift,
                           bool writeShifted) {
    const glm::dvec3 back = writeShifted ? origin : origin - shift;
    glm::dmat4 t(1.0);
    t[3] = glm::dvec4(back, 1.0);
    return t * renderMatrix;
}

bool cloudPointRecords(const LoadedOctree& cloud, std::vector<uint64_t>* records, std::vector<CloudSource>* files,
                       std::string* why) {
    const size_t n = cloud.points.size();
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
    if (!f.ok() || !fio::fileSize(path, &size) || !fio::fileSize(octreeFile(cloud.octreeDir, kOctreePointsFile), &pts) ||
        size != pts / kOctreePointStride * 8) {
        *why = "its octree was built before the source records were kept (build it again to save every field)";
        return false;
    }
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

bool appendPointRecords(SourceRecords& into, std::vector<glm::dmat4>& toSaved, const LoadedOctree& cloud,
                        const std::vector<uint32_t>* indices, const glm::dmat4& sourceToSaved) {
    std::vector<uint64_t> recs;
    std::vector<CloudSource> files;
    std::string why;
    if (!cloudPointRecords(cloud, &recs, &files, &why)) {
        into = SourceRecords{};
        toSaved.clear();
        return false;
    }
    std::vector<uint64_t> slot(files.size());
    for (size_t k = 0; k < files.size(); ++k) {
        size_t j = 0;
        while (j < into.files.size() && !(into.files[j].file == files[k].file && toSaved[j] == sourceToSaved)) ++j;
        if (j == into.files.size()) {
            into.files.push_back(files[k]);
            toSaved.push_back(sourceToSaved);
        }
        slot[k] = static_cast<uint64_t>(j) << kRecordFileShift;
    }
    auto add = [&](size_t i) {
        const uint64_t r = i < recs.size() ? recs[i] : kNoRecord;
        const uint64_t k = r >> kRecordFileShift;
        into.records.push_back(r == kNoRecord || k >= slot.size() ? kNoRecord : slot[k] | (r & kRecordIndexMask));
    };
    if (indices)
        for (uint32_t i : *indices) add(i);
    else
        for (size_t i = 0; i < recs.size(); ++i) add(i);
    return true;
}

RecordSaveResult saveSourceRecords(const std::string& path, const LoadedOctree& cloud, const RecordSave& in,
                                   RecordSaveOutcome* out, std::string* error) {
    std::string why;
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return RecordSaveResult::failed;
    };
    std::vector<uint64_t> recs;
    std::vector<CloudSource> files;
    if (!cloudPointRecords(cloud, &recs, &files, &why)) {
        if (error) *error = why;
        return RecordSaveResult::noRecords;
    }
    const bool partial = cloud.madeFrom.records.empty() && cloud.totalPoints > cloud.points.size();
    std::vector<std::unique_ptr<LasRecordSource>> src;
    for (const CloudSource& s : files) {
        src.push_back(std::make_unique<LasRecordSource>());
        if (!src.back()->open(s.file, &why)) return fail(why);
        if (!sameLayout(src.front()->frame(), src.back()->frame())) {
            if (error) *error = "its clouds' files differ in LAS version or point format";
            return RecordSaveResult::noRecords;
        }
    }
    const LasFileFrame& first = src.front()->frame();
    const bool widen = in.widen && (first.format < 6 || first.versionMinor < 4);
    const LasFileFrame outFrame = widen ? widenedFrame(first) : first;

    // Which record is which point; the folder's other records for a reduced overview.
    std::vector<std::vector<uint32_t>> slot;
    if (!mapRecordSlots(cloud, recs, src, partial, slot, &why)) return fail(why);

    // The saved frame: the first source's scale, its offset unless moved points need another.
    const SavedFrame sf = chooseSavedFrame(src, in);
    const std::vector<glm::dmat4>& M = sf.M;
    const double* scale = sf.scale;
    const double* offset = sf.offset;
    const bool anyRecoded = sf.anyRecoded;

    Las12Writer w;
    if (!w.openCopy(path, outFrame, offset, in.compressed, &why)) return fail(why.empty() ? "cannot open the file for writing" : why);
    const bool withNormals = cloud.hasNormals();
    AtomicFile side;
    const std::string sidePath = path + ".normals";
    bool sideOk = withNormals && side.open(sidePath) && side.write("TOLMNRM1", 8) && side.write("\0\0\0\0\0\0\0\0", 8);

    const LasRecordFields fields = lasRecordFields(outFrame.format);
    const uint32_t len = outFrame.recordLength, inLen = first.recordLength;
    std::vector<uint8_t> inBuf(kBlock * inLen), outBuf(kBlock * len);
    std::vector<uint32_t> normals(kBlock);
    out->newRecords.assign(cloud.points.size(), kNoRecord);
    Edits e;
    uint64_t total = 0, done = 0;
    for (const auto& s : src) total += s->frame().pointCount;
    for (size_t k = 0; k < files.size(); ++k) {
        const uint64_t count = src[k]->frame().pointCount;
        for (uint64_t at = 0; at < count; at += kBlock) {
            const uint64_t n = std::min<uint64_t>(kBlock, count - at);
            if (!src[k]->read(n, inBuf.data(), &why)) {
                w.abandon();
                return fail(why);
            }
            uint64_t kept = 0;
            for (uint64_t j = 0; j < n; ++j) {
                const uint32_t s = slot[k][at + j];
                if (s == kAbsent) continue;
                if (s != kUnloaded && std::isnan(cloud.points[s].x)) {
                    ++e.deleted;
                    continue;
                }
                uint8_t* r = outBuf.data() + kept * len;
                if (widen) widenLasRecord(inBuf.data() + j * inLen, first.format, static_cast<uint16_t>(inLen), r,
                                          static_cast<uint16_t>(len));
                else std::memcpy(r, inBuf.data() + j * inLen, len);
                if (s != kUnloaded) applyEdits(cloud, s, files[k], fields, in.colours, r, e);
                if (sf.recoded[k] && !recode(r, src[k]->frame(), M[k], offset, scale)) ++e.outside;
                uint32_t nrm = 0;
                if (withNormals && s != kUnloaded) std::memcpy(&nrm, &cloud.normals[s], 4);
                normals[kept] = nrm;
                if (s != kUnloaded) out->newRecords[s] = w.count() + kept;
                ++kept;
            }
            if (!w.addEncoded(outBuf.data(), kept)) {
                w.abandon();
                return fail("write failed (disk full?)");
            }
            if (sideOk) sideOk = side.write(normals.data(), 4 * kept);
            done += n;
            if (in.progress) in.progress(static_cast<float>(done) / static_cast<float>(std::max<uint64_t>(total, 1)));
        }
    }
    const std::string refused = refusal(e, partial, cloud, first, scale[0], &out->widenWould);
    if (!refused.empty()) {
        w.abandon();
        return fail(refused);
    }
    if (w.count() == 0) {
        w.abandon();
        return fail("no visible points to save");
    }
    const uint64_t written = w.count();
    if (!w.finishCopy(&why)) return fail(why.empty() ? "write failed (disk full?)" : why);
    if (sideOk) sideOk = side.writeAt(8, &written, 8);
    if (!withNormals || !sideOk || !side.commit()) {
        side.abandon();
        ::unlink(sidePath.c_str());
    }

    out->written = written;
    out->classesSet = e.classes;
    out->coloursPainted = e.colours;
    out->moved = anyRecoded;
    CloudSource& saved = out->saved;
    saved = files.front();
    saved.pointFormat = outFrame.format;
    for (int a = 0; a < 3; ++a) saved.offset[a] = offset[a];
    saved.file = path;
    fio::fileIdentity(path, &saved.fileBytes, &saved.fileTimeNs);
    describeOutcome(e, anyRecoded, widen ? &outFrame : nullptr, first, out);
    return RecordSaveResult::written;
}

}  // namespace tolm
