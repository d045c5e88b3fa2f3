/*
 * Reads a text DXF either as line segments for import or as the insertion, rotation and scale of
 * one placed entity. For lines, DxfLineWalk takes the code and value pairs in file order and files
 * finished entities under model space or the block being read, with block references left
 * unplaced. DxfInsertExpander then counts what the references would make, tallies the skipped
 * types and finally appends the placed geometry to the model's segments. Counting goes first
 * because nested arrays can turn a small file into a huge drawing. readDxfPlacement walks the
 * pairs with a smaller state of its own.
 */
#include "exchange/dxf_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "common/text.h"
#include "exchange/dxf_text.h"

namespace tolm {

namespace {

using dxftext::leadingNumber;

// One straight edge in the coordinates of its owner, model space or a block; the layer name stays
// at full length until the import result is built.
struct DxfSegment {
    double a[3];
    double b[3];
    std::string layer;
};

// One block reference as read. The initial values stand for groups that the entity leaves out.
struct DxfInsert {
    std::string block;
    std::string layer = "0";
    double pos[3] = {0, 0, 0};
    double scale[3] = {1, 1, 1};
    double rotationDeg = 0;
    // A rectangular array of the block (columns x rows, spacing in the insert's rotated frame).
    int columns = 1, rows = 1;
    double columnSpacing = 0, rowSpacing = 0;
};

// Entities left out by type (sorted by name, so that equal files report alike).
using LeftOutTally = std::map<std::string, uint64_t>;

// A block definition in its own coordinates. Its references name other blocks by text and are
// resolved after the whole file is read, so the order of definitions does not matter.
struct DxfBlock {
    std::string name;
    double base[3] = {0, 0, 0};
    std::vector<DxfSegment> segments;
    std::vector<DxfInsert> inserts;
    LeftOutTally leftOut;
};

// Counts that a hostile file multiplies through nested arrays stop here instead of wrapping.
constexpr uint64_t kLeftOutCap = 1'000'000'000'000'000'000ull;

uint64_t cappedSum(uint64_t a, uint64_t b) {
    // The test compares against the room left below the cap, so the sum is formed only when it
    // cannot wrap.
    return a >= kLeftOutCap - std::min(b, kLeftOutCap) ? kLeftOutCap : a + b;
}

uint64_t cappedProduct(uint64_t a, uint64_t b) {
    // Dividing the cap finds an overflow without doing the multiplication; the test for zero
    // guards that division.
    return a != 0 && b > kLeftOutCap / a ? kLeftOutCap : a * b;
}

// Row-major 3x4 affine map.
struct Affine {
    // The fourth column is the translation, and the default is the identity.
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    void apply(const double in[3], double out[3]) const {
        for (int r = 0; r < 3; ++r) out[r] = m[r][0] * in[0] + m[r][1] * in[1] + m[r][2] * in[2] + m[r][3];
    }
    // The result applies inner first and this map second, so an outer reference calls then with
    // the map of the nested one.
    Affine then(const Affine& inner) const {  // this * inner
        Affine o;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                double v = m[r][0] * inner.m[0][c] + m[r][1] * inner.m[1][c] + m[r][2] * inner.m[2][c];
                // The unwritten last row of inner is 0 0 0 1, so this map's translation enters the
                // fourth column alone.
                if (c == 3) v += m[r][3];
                o.m[r][c] = v;
            }
        return o;
    }
};

// pos + Rz(rotation) * (column, row offset) + Rz(rotation) * scale * (p - base)
Affine insertMap(const DxfInsert& ins, const double base[3], int column = 0, int row = 0) {
    double r = ins.rotationDeg * 0.017453292519943295;
    double c = std::cos(r), s = std::sin(r);
    Affine a;
    double rs[3][3] = {{c * ins.scale[0], -s * ins.scale[1], 0},
                       {s * ins.scale[0], c * ins.scale[1], 0},
                       {0, 0, ins.scale[2]}};
    // The array offset is rotated but not scaled: a spacing of 5 stays 5 when the block is drawn
    // at scale 2.
    const double ox = column * ins.columnSpacing, oy = row * ins.rowSpacing;
    const double offset[3] = {c * ox - s * oy, s * ox + c * oy, 0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a.m[i][j] = rs[i][j];
        // The base is taken through rotation and scale and subtracted, so that it lands on pos.
        // With pos x 10, base x 1 and scale 2, a point at x 3 goes to 10 - 2 + 6 = 14.
        a.m[i][3] = ins.pos[i] + offset[i] - (rs[i][0] * base[0] + rs[i][1] * base[1] + rs[i][2] * base[2]);
    }
    return a;
}

// An integer group value or group code from the file: a number out of int's range (or not a
// number) is held at the nearest end instead of converting with undefined behaviour.
int dxfInteger(double v) {
    // NaN is the one value unequal to itself; clamp would pass it through to the cast.
    if (!(v == v)) return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// An array count from the file: at least one copy, at most what a DXF integer holds.
int arrayCount(double v) {
    // Zero, negative and NaN counts become 1, so a reference is placed at least once.
    if (!(v >= 1.0)) return 1;
    return v > 32767.0 ? 32767 : static_cast<int>(v);
}

std::string upperKey(std::string_view s) {
    std::string k(s);
    // Only ASCII letters change, so the bytes of UTF-8 names stay as they are.
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return k;
}

// These spellings are treated as layer "0", which has a meaning of its own in blocks: geometry on
// it takes the layer of the reference.
bool isLayerZero(std::string_view v) {
    std::string u = upperKey(v);
    return u == "0" || u == "LAYER_0" || u == "LAYER 0";
}

// The pair walk of the line reader: entity state as the walk goes, with block definitions
// gathered apart from model space.
class DxfLineWalk {
public:
    std::vector<DxfSegment> model;
    std::vector<DxfBlock> blocks;
    std::vector<DxfInsert> modelInserts;
    LeftOutTally modelLeftOut;
    bool tooMany = false;

    void pair(std::string_view code, std::string_view value);
    // Called once after the last pair, so the entity still being read is kept when the file stops
    // without an EOF record. After an EOF there is nothing left to finish and the call adds
    // nothing.
    void finishAll() {
        if (inPoly_) finishPolyline(polyLayer_, polyFlags_);
        inPoly_ = false;
        finishEntity();
    }
    bool stopped() const { return stopped_; }

private:
    void code0(std::string_view v);
    void finishEntity();
    void finishPolyline(const std::string& layer, int flags);
    void appendPending();
    void noteLeftOut(std::string_view type);
    void addSegment(const double a[3], const double b[3], const std::string& layer);

    std::string type_, layer_ = "0";
    double s_[3] = {0, 0, 0}, e_[3] = {0, 0, 0};
    bool hasS_ = false, hasE_ = false;
    // The vertex being read waits here, because its y, z and flags come after the x that starts
    // it.
    double pend_[3] = {0, 0, 0};
    bool pending_ = false;
    int vertexFlags_ = 0;
    // Finished vertices of the current polyline as x y z triples.
    std::vector<double> verts_;
    double elevation_ = 0;
    bool hasElevation_ = false;
    // True from POLYLINE until the record that ends it, across the VERTEX records between, which
    // are entities of their own in the file.
    bool inPoly_ = false;
    int polyFlags_ = 0;  // group 70 of the POLYLINE being read
    int lwFlags_ = 0;    // group 70 of the LWPOLYLINE being read
    // The polyline's own layer, kept apart because a VERTEX carries a layer group too and writes
    // it to layer_.
    std::string polyLayer_ = "0";
    bool wantSectionName_ = false;
    std::string section_;  // name of the section being read, upper case; empty outside
    int block_ = -1;  // block definition being read, -1 outside
    DxfInsert insert_;
    bool stopped_ = false;
};

void DxfLineWalk::addSegment(const double a[3], const double b[3], const std::string& layer) {
    std::vector<DxfSegment>& into = block_ >= 0 ? blocks[block_].segments : model;
    // The limit holds for one list at a time; readDxfLines checks the sum over all placed blocks.
    // tooMany also ends the walk.
    if (into.size() >= kDxfMaxSegments) {
        tooMany = true;
        return;
    }
    DxfSegment s;
    std::memcpy(s.a, a, sizeof s.a);
    std::memcpy(s.b, b, sizeof s.b);
    s.layer = layer;
    into.push_back(std::move(s));
}

void DxfLineWalk::appendPending() {
    // A polyface mesh's face record (flag 128 without 64) carries vertex numbers, not a position.
    bool faceRecord = (vertexFlags_ & 128) && !(vertexFlags_ & 64);
    // pending_ is set by the x value, so a vertex without one adds no point.
    if (pending_ && !faceRecord) verts_.insert(verts_.end(), pend_, pend_ + 3);
    pending_ = false;
}

void DxfLineWalk::finishPolyline(const std::string& layer, int flags) {
    // The last vertex has no follower to push it into verts_, so it is added here.
    appendPending();
    size_t n = verts_.size() / 3;
    // The elevation replaces z once all vertices are known, so it makes no difference where group
    // 38 stands in the entity.
    if (hasElevation_)
        for (size_t k = 0; k < n; ++k) verts_[k * 3 + 2] = elevation_;
    // Writing k + 1 < n keeps the unsigned arithmetic right for an empty polyline, where n - 1
    // would wrap.
    for (size_t k = 0; k + 1 < n; ++k) addSegment(&verts_[k * 3], &verts_[(k + 1) * 3], layer);
    // A closed outline (bit 1) gets its closing edge; meshes (16, 64) close in their own way.
    const bool closed = (flags & 1) && !(flags & (16 | 64));
    // Four vertices give three edges above and the fourth here. With two vertices the closing edge
    // would repeat the first one backwards.
    if (closed && n >= 3) addSegment(&verts_[(n - 1) * 3], &verts_[0], layer);
    verts_.clear();
    hasElevation_ = false;
}

void DxfLineWalk::finishEntity() {
    // Both x values must have been read; a LINE without one of its points is dropped.
    if (type_ == "LINE" && hasS_ && hasE_) {
        addSegment(s_, e_, layer_);
    } else if (type_ == "LWPOLYLINE") {
        finishPolyline(layer_, lwFlags_);
    } else if (type_ == "INSERT" && !insert_.block.empty()) {
        // The layer is copied at the end of the entity, when its group 8 has been seen wherever it
        // stood.
        insert_.layer = layer_;
        (block_ >= 0 ? blocks[block_].inserts : modelInserts).push_back(insert_);
    }
}

// Entities of other kinds in model space or in a block definition; the parts of polylines and
// the section and block brackets are not entities of their own.
void DxfLineWalk::noteLeftOut(std::string_view type) {
    static constexpr std::string_view kRead[] = {"LINE",    "LWPOLYLINE", "POLYLINE", "VERTEX", "SEQEND", "INSERT",
                                                 "SECTION", "ENDSEC",     "BLOCK",    "ENDBLK", "EOF"};
    if (type.empty() || std::find(std::begin(kRead), std::end(kRead), type) != std::end(kRead)) return;
    if (block_ >= 0) {
        // An attribute definition shows through the ATTRIB of each reference, counted there.
        if (type != "ATTDEF") ++blocks[block_].leftOut[upperKey(type.substr(0, 40))];
    } else if (section_.empty() || section_ == "ENTITIES") {
        // Records of sections such as TABLES are not drawn entities and are not counted. An empty
        // section name covers files that list entities without any section. The type is cut to 40
        // characters to keep odd keys short.
        ++modelLeftOut[upperKey(type.substr(0, 40))];
    }
}

void DxfLineWalk::code0(std::string_view v) {
    // Must run before the state below changes, as block_ and section_ still tell where this record
    // stands.
    noteLeftOut(v);
    // A further vertex continues the polyline: the previous one is stored and the polyline's state
    // is kept, so the reset below is skipped.
    if (inPoly_ && v == "VERTEX") {
        appendPending();
        pend_[0] = pend_[1] = pend_[2] = 0;
        vertexFlags_ = 0;
        type_ = "VERTEX";
        return;
    }
    // Any of these records ends the polyline, so one without its SEQEND still gives its edges.
    if (inPoly_ && (v == "SEQEND" || v == "POLYLINE" || v == "LINE" || v == "LWPOLYLINE" || v == "ENDSEC" ||
                    v == "ENDBLK" || v == "BLOCK" || v == "INSERT" || v == "EOF")) {
        finishPolyline(polyLayer_, polyFlags_);
        inPoly_ = false;
    } else {
        finishEntity();
    }
    type_ = std::string(v);
    // An entity without a group 8 is on layer "0".
    layer_ = "0";
    hasS_ = hasE_ = pending_ = false;
    vertexFlags_ = 0;
    lwFlags_ = 0;
    if (v == "POLYLINE") {
        inPoly_ = true;
        polyFlags_ = 0;
        polyLayer_ = "0";
        verts_.clear();
    } else if (!inPoly_) {
        verts_.clear();
    }
    if (v == "SECTION") {
        wantSectionName_ = true;
    } else if (v == "BLOCK") {
        blocks.emplace_back();
        // An index and not a pointer, because blocks may move its elements as it grows.
        block_ = static_cast<int>(blocks.size()) - 1;
    } else if (v == "ENDBLK" || v == "ENDSEC") {
        // ENDSEC closes a block as well, so a missing ENDBLK cannot draw the entities of the next
        // section into the block.
        block_ = -1;
        if (v == "ENDSEC") section_.clear();
    } else if (v == "INSERT") {
        insert_ = DxfInsert{};
    } else if (v == "EOF") {
        stopped_ = true;
    }
}

void DxfLineWalk::pair(std::string_view code, std::string_view value) {
    if (code == "0") {
        code0(value);
        return;
    }
    if (code == "2") {
        // Group 2 has several meanings; the flag takes just the first one after SECTION as the
        // section's name.
        if (wantSectionName_) {
            wantSectionName_ = false;
            section_ = upperKey(value);
        }
        // type_ is BLOCK only until the first entity inside, so a group 2 of those entities cannot
        // rename the block.
        if (type_ == "BLOCK" && block_ >= 0) blocks[block_].name = std::string(value);
        if (type_ == "INSERT") insert_.block = std::string(value);
        return;
    }
    if (code == "8") {
        if (value.empty()) return;
        layer_ = isLayerZero(value) ? std::string("0") : std::string(value);
        // type_ is POLYLINE only up to the first VERTEX, so the layers of vertices do not reach
        // polyLayer_.
        if (type_ == "POLYLINE") polyLayer_ = layer_;
        return;
    }
    // The groups needed below all have two digits; one-digit and three-digit codes end here.
    if (code.size() != 2) return;
    int c = (code[0] - '0') * 10 + (code[1] - '0');
    if (type_ == "LINE") {
        switch (c) {
            // Groups 10, 20, 30 are x, y, z of the start and 11, 21, 31 those of the end; the x
            // marks the point as present.
            case 10:
                s_[0] = leadingNumber(value), hasS_ = true;
                break;
            case 20:
                s_[1] = leadingNumber(value);
                break;
            case 30:
                s_[2] = leadingNumber(value);
                break;
            case 11:
                e_[0] = leadingNumber(value), hasE_ = true;
                break;
            case 21:
                e_[1] = leadingNumber(value);
                break;
            case 31:
                e_[2] = leadingNumber(value);
                break;
            default:
                break;
        }
    } else if (type_ == "VERTEX") {
        switch (c) {
            case 10:
                pend_[0] = leadingNumber(value), pending_ = true;
                break;
            case 20:
                pend_[1] = leadingNumber(value);
                break;
            case 30:
                pend_[2] = leadingNumber(value);
                break;
            case 70:
                vertexFlags_ = dxfInteger(leadingNumber(value));
                break;
            default:
                break;
        }
    } else if (type_ == "LWPOLYLINE") {
        switch (c) {
            case 10:
                // An LWPOLYLINE has no VERTEX records: a new group 10 is the sign that the
                // previous vertex is complete.
                appendPending();
                // y and z are cleared so that a vertex without them does not inherit those of its
                // predecessor.
                pend_[0] = leadingNumber(value), pend_[1] = pend_[2] = 0, pending_ = true;
                break;
            case 20:
                pend_[1] = leadingNumber(value);
                break;
            case 30:
                pend_[2] = leadingNumber(value);
                break;
            case 38:
                elevation_ = leadingNumber(value), hasElevation_ = true;
                break;
            case 70:
                lwFlags_ = dxfInteger(leadingNumber(value));
                break;
            default:
                break;
        }
    } else if (type_ == "POLYLINE") {
        if (c == 70) polyFlags_ = dxfInteger(leadingNumber(value));
    } else if (type_ == "BLOCK" && block_ >= 0) {
        // c / 10 - 1 turns 10, 20, 30 into the indices 0, 1, 2. Once an entity begins, type_
        // changes and its points no longer reach the base.
        if (c == 10 || c == 20 || c == 30) blocks[block_].base[c / 10 - 1] = leadingNumber(value);
    } else if (type_ == "INSERT") {
        switch (c) {
            case 10:
            case 20:
            case 30:
                insert_.pos[c / 10 - 1] = leadingNumber(value);
                break;
            case 41:
            case 42:
            case 43:
                insert_.scale[c - 41] = leadingNumber(value);
                break;
            case 50:
                insert_.rotationDeg = leadingNumber(value);
                break;
            case 70:
                // In an INSERT, groups 70 and 71 are the column and row counts and 44 and 45 their
                // spacings.
                insert_.columns = arrayCount(leadingNumber(value));
                break;
            case 71:
                insert_.rows = arrayCount(leadingNumber(value));
                break;
            case 44:
                insert_.columnSpacing = leadingNumber(value);
                break;
            case 45:
                insert_.rowSpacing = leadingNumber(value);
                break;
            default:
                break;
        }
    }
}

// Places the geometry of block references: lines on layer "0" inside a block take the layer of
// the reference that places them. A block that (through others) places itself is skipped there.
class DxfInsertExpander {
public:
    // Keeps references to both vectors, which must outlive it; expand appends to out.
    DxfInsertExpander(const std::vector<DxfBlock>& blocks, std::vector<DxfSegment>& out)
        : blocks_(blocks),
          out_(out),
          counts_(blocks.size(), kUncounted),
          open_(blocks.size(), false),
          tallies_(blocks.size()),
          tallied_(blocks.size(), false) {
        // emplace keeps an existing entry, so the first of several blocks with the same name is
        // used.
        for (size_t i = 0; i < blocks.size(); ++i) byName_.emplace(upperKey(blocks[i].name), i);
    }

    // Segments one reference makes, counted before anything is made (saturates above the limit).
    uint64_t countInsert(const DxfInsert& ins) {
        int b = find(ins.block);
        // An open block is one whose contents are being counted further up, so a reference back to
        // it adds nothing and the recursion ends.
        if (b < 0 || open_[b]) return 0;
        const uint64_t one = countBlock(b);
        const uint64_t copies = static_cast<uint64_t>(ins.columns) * static_cast<uint64_t>(ins.rows);
        // The division finds a product above the limit without computing it. Any excess is
        // reported as limit + 1, which is enough for the caller to refuse the file.
        return one > 0 && copies > (kDxfMaxSegments + 1) / one ? kDxfMaxSegments + 1 : one * copies;
    }

    // Adds what one reference places of the entities the reader leaves out; a reference to a
    // block the file does not define is itself left out.
    void tallyInsert(const DxfInsert& ins, LeftOutTally& into) {
        const int b = find(ins.block);
        if (b < 0) {
            into["INSERT"] = cappedSum(into["INSERT"], 1);
            return;
        }
        if (open_[b]) return;
        const uint64_t copies = static_cast<uint64_t>(ins.columns) * static_cast<uint64_t>(ins.rows);
        // A block with 2 TEXT entities placed as an array of 3 by 4 adds 24 to TEXT.
        for (const auto& [type, n] : tallyBlock(b)) into[type] = cappedSum(into[type], cappedProduct(n, copies));
    }

    // Appends the placed copies of one reference and of the references inside its block. outer
    // maps the frame that holds the reference to model space, and outerLayer is the layer that "0"
    // stands for there.
    void expand(const DxfInsert& ins, const Affine& outer, const std::string& outerLayer, int depth) {
        int bi = find(ins.block);
        if (bi < 0 || open_[bi] || depth > 64) return;
        const DxfBlock& b = blocks_[bi];
        // A reference that is itself on "0" passes on the layer of the one around it, so the layer
        // is inherited through several levels.
        std::string layer = ins.layer == "0" ? outerLayer : ins.layer;
        for (int row = 0; row < ins.rows; ++row)
            for (int column = 0; column < ins.columns; ++column) {
                // The block is first placed in the frame of its parent and then moved by the
                // parent's map; the opposite order would scale and turn positions wrongly.
                Affine m = outer.then(insertMap(ins, b.base, column, row));
                for (const DxfSegment& s : b.segments) {
                    DxfSegment t;
                    m.apply(s.a, t.a);
                    m.apply(s.b, t.b);
                    t.layer = s.layer == "0" ? layer : s.layer;
                    out_.push_back(std::move(t));
                }
                // The block is marked while its inner references are expanded and released
                // afterwards, so it can be placed again by the next array cell or another
                // reference.
                open_[bi] = true;
                for (const DxfInsert& inner : b.inserts) expand(inner, m, layer, depth + 1);
                open_[bi] = false;
            }
    }

private:
    static constexpr uint64_t kUncounted = ~0ull;

    int find(const std::string& name) const {
        // Names are compared in upper case on both sides, so "Door" finds "DOOR".
        auto it = byName_.find(upperKey(name));
        return it == byName_.end() ? -1 : static_cast<int>(it->second);
    }

    uint64_t countBlock(int bi) {
        // A stored count saves walking the block again. Without it, 30 levels of blocks that each
        // refer to the next one twice would take 2^30 walks.
        if (counts_[bi] != kUncounted) return counts_[bi];
        open_[bi] = true;
        uint64_t n = blocks_[bi].segments.size();
        for (const DxfInsert& inner : blocks_[bi].inserts) {
            n += countInsert(inner);
            // Cutting the sum back at each step keeps it far from wrapping, however many
            // references follow.
            if (n > kDxfMaxSegments) n = kDxfMaxSegments + 1;
        }
        open_[bi] = false;
        return counts_[bi] = n;
    }

    const LeftOutTally& tallyBlock(int bi) {
        if (tallied_[bi]) return tallies_[bi];
        open_[bi] = true;
        // Starts from a copy of the block's own counts, so that the nested ones are added without
        // changing the definition.
        LeftOutTally t = blocks_[bi].leftOut;
        for (const DxfInsert& inner : blocks_[bi].inserts) tallyInsert(inner, t);
        open_[bi] = false;
        tallied_[bi] = true;
        return tallies_[bi] = std::move(t);
    }

    const std::vector<DxfBlock>& blocks_;
    std::vector<DxfSegment>& out_;
    std::unordered_map<std::string, size_t> byName_;
    std::vector<uint64_t> counts_;
    std::vector<bool> open_;
    std::vector<LeftOutTally> tallies_;
    std::vector<bool> tallied_;
};

const uint8_t kImportPalette[12][3] = {{66, 133, 244}, {52, 168, 83},  {251, 188, 5},   {234, 67, 53},
                                       {255, 109, 0},  {70, 189, 198}, {161, 66, 244},  {236, 64, 122},
                                       {171, 71, 188}, {38, 166, 154}, {156, 204, 101}, {120, 144, 156}};

std::string tooManyText() {
    return "the DXF makes more than " + std::to_string(kDxfMaxSegments) +
           " line segments -- too many to import";
}

}  // namespace

// Layer "0" has a fixed yellow. Others take the palette by order of appearance and start again
// after 12, so position 13 has the colour of position 1.
void dxfImportColour(const std::string& layer, size_t position, uint8_t rgb[3]) {
    if (layer == "0") {
        rgb[0] = 255, rgb[1] = 234, rgb[2] = 0;
        return;
    }
    const uint8_t* c = kImportPalette[position % 12];
    rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
}

// The first six types are named and the rest are summed, so the list should come sorted by count.
// With eight types the text ends in the form "9 of 2 other types", 9 being the entities and 2 the
// types.
std::string dxfLeftOutText(const std::vector<DxfLeftOut>& leftOut) {
    if (leftOut.empty()) return {};
    constexpr size_t kNamed = 6;
    std::string t = "not imported: ";
    uint64_t rest = 0;
    for (size_t i = 0; i < leftOut.size(); ++i) {
        if (i >= kNamed) {
            rest = cappedSum(rest, leftOut[i].count);
            continue;
        }
        if (i) t += ", ";
        t += std::to_string(leftOut[i].count) + " " + leftOut[i].type;
    }
    if (rest > 0)
        t += ", " + std::to_string(rest) + " of " + std::to_string(leftOut.size() - kNamed) + " other type" +
             (leftOut.size() - kNamed == 1 ? "" : "s");
    return t + " -- lines and polylines only";
}

bool readDxfLines(const std::string& path, std::vector<LineSeg>& lines, std::string* error,
                  std::vector<DxfLeftOut>* leftOut) {
    // Cleared first, so a failed read does not leave the tally of an earlier file.
    if (leftOut) leftOut->clear();
    std::string text;
    if (!dxftext::readAsciiDxf(path, text, error)) return false;
    DxfLineWalk walk;
    dxftext::LineCursor cur{text};
    std::string_view codeLine, valueLine;
    // A pair is two lines, code and value; a code line with no value after it ends the walk.
    while (!walk.stopped() && !walk.tooMany && cur.next(codeLine) && cur.next(valueLine))
        walk.pair(dxftext::trimDxf(codeLine), dxftext::trimDxf(valueLine));
    // Has to come before the model is moved out, as it may still add the last entity.
    walk.finishAll();
    std::vector<DxfSegment> segs = std::move(walk.model);
    // Placed segments are appended to the model's own in one vector, with the model's first.
    DxfInsertExpander expander(walk.blocks, segs);
    uint64_t total = segs.size();
    // Counted without creating any segment, so an oversized drawing is refused before its memory
    // is needed.
    for (const DxfInsert& ins : walk.modelInserts) total += expander.countInsert(ins);
    if (walk.tooMany || total > kDxfMaxSegments) {
        if (error) *error = tooManyText();
        return false;
    }
    LeftOutTally tally = std::move(walk.modelLeftOut);
    for (const DxfInsert& ins : walk.modelInserts) expander.tallyInsert(ins, tally);
    std::vector<DxfLeftOut> left;
    for (const auto& [type, n] : tally)
        if (n > 0) left.push_back({type, n});
    // The map delivers the types by name, and a stable sort keeps that order among equal counts.
    std::stable_sort(left.begin(), left.end(),
                     [](const DxfLeftOut& a, const DxfLeftOut& b) { return a.count > b.count; });
    if (leftOut) *leftOut = left;
    segs.reserve(total);
    // Model space is the outermost frame: identity map, and "0" stays "0".
    for (const DxfInsert& ins : walk.modelInserts) expander.expand(ins, Affine{}, "0", 0);
    if (segs.empty()) {
        if (error) {
            *error = "no LINE or POLYLINE entities found in the DXF";
            if (!left.empty()) *error += "; " + dxfLeftOutText(left);
        }
        return false;
    }
    std::unordered_map<std::string, size_t> position;
    std::vector<LineSeg> out;
    out.reserve(segs.size());
    for (const DxfSegment& s : segs) {
        // position.size() is read before the insertion, so new layers are numbered 0, 1, 2 and so
        // on, and a known layer keeps its number.
        auto it = position.emplace(s.layer, position.size()).first;
        LineSeg l;
        std::memcpy(l.a, s.a, sizeof l.a);
        std::memcpy(l.b, s.b, sizeof l.b);
        dxfImportColour(s.layer, it->second, l.rgba);
        l.rgba[3] = 255;
        // Only the stored name is shortened to the field; the colour was chosen by the full name,
        // so long names with the same start can still differ in colour.
        setFixedText(l.layer, cutUtf8(s.layer, sizeof l.layer - 1));
        out.push_back(l);
    }
    // The caller's lines are replaced at the very end, so they are unchanged after any failure
    // above.
    lines.swap(out);
    return true;
}

namespace {

// One possible source of the placement. The two read flags tell a value found in the file from a
// default.
struct PlacementCandidate {
    bool found = false;
    double xyz[3] = {0, 0, 0};
    double rotation = 0, scale = 1;
    bool rotationRead = false, scaleRead = false;
    std::string name;

    void reset(std::string_view n) {
        *this = PlacementCandidate{};
        found = true;
        name = std::string(n);
    }
};

bool parseCode(std::string_view s, int& code) {
    // Refuses lines that do not start like a number, since a failed conversion could pass for code
    // 0 and end the entity.
    if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '-')) return false;
    code = dxfInteger(leadingNumber(s));
    return true;
}

}  // namespace

// Takes the placement from the first suitable entity in the ENTITIES section, a point cloud before
// an INSERT. on and base of the placement are not changed, and a failure leaves it as it was.
bool readDxfPlacement(const std::string& path, CadPlacement& placement, std::string* message) {
    std::string text;
    if (!dxftext::readAsciiDxf(path, text, message)) return false;
    PlacementCandidate cloud, insert;
    PlacementCandidate* current = nullptr;
    bool paperSpace = false, inEntities = false;
    std::string section;
    auto dropPaperSpace = [&]() {
        // Whether an entity lies in paper space is known only at its end, as group 67 may follow
        // the coordinates. Clearing found lets a later entity of the same kind take the place.
        if (current && paperSpace) current->found = false;
        current = nullptr;
        paperSpace = false;
    };
    dxftext::LineCursor cur{text};
    std::string_view cl, vl;
    while (cur.next(cl) && cur.next(vl)) {
        std::string_view cs = dxftext::trimDxf(cl), v = dxftext::trimDxf(vl);
        int code = 0;
        // Both lines are already consumed, so skipping a bad code does not shift the pairs that
        // follow.
        if (!parseCode(cs, code)) continue;
        if (code == 0) {
            dropPaperSpace();
            if (v == "SECTION") {
                section.clear();
            } else if (v == "ENDSEC") {
                section.clear();
                inEntities = false;
            } else if (v == "EOF") {
                break;
            } else if (inEntities) {
                // Entity types that contain the word are accepted too, such as ACDBPOINTCLOUDEX.
                if (!cloud.found && v.size() >= 10 && v.find("POINTCLOUD") != std::string_view::npos) {
                    cloud.reset(v);
                    current = &cloud;
                } else if (!insert.found && v == "INSERT") {
                    insert.reset(v);
                    current = &insert;
                }
            }
        } else if (code == 2 && section.empty()) {
            section = std::string(v);
            inEntities = section == "ENTITIES";
        } else if (current) {
            switch (code) {
                case 10:
                case 20:
                case 30:
                    current->xyz[code / 10 - 1] = leadingNumber(v);
                    break;
                case 41:
                    current->scale = leadingNumber(v), current->scaleRead = true;
                    break;
                case 50:
                    current->rotation = leadingNumber(v), current->rotationRead = true;
                    break;
                case 67:
                    if (leadingNumber(v) == 1.0) paperSpace = true;
                    break;
                default:
                    break;
            }
        }
    }
    // The last entity may have no group 0 after it, so its paper space test is made here.
    dropPaperSpace();
    // The cloud wins even when the INSERT stands earlier in the file.
    const PlacementCandidate* c = cloud.found ? &cloud : insert.found ? &insert : nullptr;
    if (!c) {
        if (message)
            *message =
                "no point-cloud attachment or INSERT entity found -- enter the values from AutoCAD's "
                "PROPERTIES palette manually";
        return false;
    }
    for (int k = 0; k < 3; ++k) placement.insertion[k] = c->xyz[k];
    // Rotation and scale that the entity does not give keep the caller's values, and a scale of
    // zero or below is not taken over.
    if (c->rotationRead) placement.rotationDeg = c->rotation;
    if (c->scaleRead && c->scale > 0.0 && std::isfinite(c->scale)) placement.scale = c->scale;
    if (message) {
        char buf[192];
        // snprintf cuts the message at the buffer's size, so a long type name from the file cannot
        // overrun it.
        std::snprintf(buf, sizeof buf,
                      "%s: insertion %.3f %.3f %.3f%s%s -- check against AutoCAD's PROPERTIES palette",
                      c->name.c_str(), c->xyz[0], c->xyz[1], c->xyz[2],
                      c->rotationRead ? ", rotation read" : ", rotation NOT in file",
                      c->scaleRead ? ", scale read" : "");
        *message = buf;
    }
    return true;
}

}  // namespace tolm
