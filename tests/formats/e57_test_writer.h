// A small E57 writer for tests and benchmarks, after the public ASTM E2807 standard: a
// 48-byte header, pages that end in the big-endian CRC-32C of their payload, an XML section
// and one CompressedVector binary section per scan whose data packets carry one bit-packed
// bytestream per prototype field (least significant bit first). Options break the rules on
// purpose for the tests of broken files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace e57test {

// Decides both the type attribute in the prototype and how packStream encodes the values. Other is
// for types the reader should refuse; with its limits left at 0 it produces an empty stream.
enum class Kind { Float32, Float64, Integer, ScaledInteger, Other };

// One prototype entry together with its column of values. The fields of a scan should hold equally
// many values, because the record count is taken from the first field alone.
struct Field {
    std::string name;
    Kind kind = Kind::Float32;
    bool writeMinMax = false;  // Float: write minimum and maximum attributes
    // For the integer kinds these are stored integers that are always written, and they set the
    // bit width and the base that is subtracted from each value. For floats they are attributes
    // only.
    double minimum = 0.0, maximum = 0.0;
    double scale = 1.0, offset = 0.0;
    std::string otherType;       // Kind::Other: the type attribute written
    std::vector<double> values;  // Float: the value; Integer/ScaledInteger: the stored integer
};

// Describes one scan; the defaults give a well-formed one without optional elements. The flags
// drop or falsify one part each, so a test can break a single rule and leave the rest intact.
struct Scan {
    std::string name, guid;
    std::vector<Field> fields;
    // The two write flags count only with hasPose; with both off an empty pose element is written.
    bool hasPose = false, writeRotation = true, writeTranslation = true;
    double rotation[4] = {1, 0, 0, 0};  // w, x, y, z
    double translation[3] = {0, 0, 0};
    bool hasStart = false, hasEnd = false, atomicClock = false;
    double start = 0.0, end = 0.0;
    bool hasBounds = false;
    int64_t rowMin = 0, rowMax = 0, colMin = 0, colMax = 0;
    bool hasIntensityLimits = false;
    double intensityLimits[2] = {0, 0};
    bool hasColourLimits = false;
    double colourMin[3] = {0, 0, 0}, colourMax[3] = {0, 0, 0};

    bool writePoints = true, writeFileOffset = true, writePrototype = true;
    int64_t declaredCount = -1;  // recordCount written; -1: the true count
    // Sets the number of packets to start from; scanPackets uses more when a packet would grow too
    // large.
    size_t recordsPerPacket = 1000;
    bool emptyPacketBetween = false;  // an empty packet after every data packet
    // Sizes below 16 write nothing.
    size_t trailingIndexBytes = 0;    // an index packet of this size after the data
    // The additional streams are declared with length 0, so they take up room in the length table
    // but carry no data.
    int extraStreams = 0;             // data packets declare this many more bytestreams
    // 1 marks a CompressedVector section; another value makes the section header wrong while its
    // data stays intact.
    uint8_t sectionId = 1;
};

struct File {
    std::vector<Scan> scans;
    uint64_t pageSize = 1024;
    bool writeData3D = true;
    bool hasCreation = false;
    double creation = 0.0;
    std::string libraryVersion = "nirpo-tests";
};

// The finished file with the places a test may want to damage. The offsets are physical, checksums
// included, so they index bytes directly.
struct Built {
    std::string bytes;
    uint64_t xmlPhysical = 0, xmlLength = 0;
    std::vector<uint64_t> sectionPhysical;  // per scan
    std::vector<uint64_t> dataPhysical;     // first packet of each scan
};

// Bitwise CRC-32C, independent of the reader's table-driven one.
inline uint32_t crc32cBitwise(const uint8_t* p, size_t n) {
    // Starts from all ones and inverts at the end, so empty input gives 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // Works on the reflected polynomial: the lowest bit goes first and the register shifts
        // right.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return ~c;
}

// Must agree with the width the reader derives from the same limits, or every value after the
// first would be read from the wrong bit. It finds the smallest n with 2^n greater than the span:
// 255 gives 8, 256 gives 9 and 0 gives 0.
inline int bitsFor(const Field& f) {
    if (f.kind == Kind::Float32) return 32;
    if (f.kind == Kind::Float64) return 64;
    // Computed in double, so the full 64-bit range does not overflow: its span rounds to 2^64 and
    // the loop stops at 64.
    double span = f.maximum - f.minimum;
    int n = 0;
    while (n < 64 && !(std::ldexp(1.0, n) > span)) ++n;
    return span >= 1.0 ? n : 0;
}

// The field's values as one LSB-first bitstream.
inline std::vector<uint8_t> packStream(const Field& f) {
    int bits = bitsFor(f);
    // Rounds up to whole bytes with eight to spare; the surplus is cut off at the end.
    std::vector<uint8_t> out((f.values.size() * static_cast<size_t>(bits) + 7) / 8 + 8, 0);
    uint64_t pos = 0;
    for (double v : f.values) {
        uint64_t raw = 0;
        if (f.kind == Kind::Float32) {
            float x = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &x, 4);
            raw = u;
        } else if (f.kind == Kind::Float64) {
            std::memcpy(&raw, &v, 8);
        } else {
            // Integers are stored as their distance from the minimum: with a minimum of -5 the
            // value -3 is stored as 2. A value above the maximum loses its high bits, since only
            // the field's width is written.
            raw = static_cast<uint64_t>(static_cast<int64_t>(std::llround(v)) -
                                        static_cast<int64_t>(f.minimum));
        }
        // The position runs on across values without byte alignment. Two 9-bit values, 256 and 1,
        // set bits 8 and 9 and give the bytes 00 03 00.
        for (int i = 0; i < bits; ++i, ++pos)
            if ((raw >> i) & 1) out[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
    }
    // Only the end of the whole stream is filled up to a byte, with zero bits; a field of width 0
    // ends up empty.
    out.resize((pos + 7) / 8);
    return out;
}

// Writes the lowest byte first whatever the host's byte order: 300 in two bytes is 2C 01. Higher
// bytes that do not fit are dropped silently, so callers must keep lengths within their field.
inline void putLE(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string num(double v) {
    char b[40];
    // 17 significant digits bring a double back exactly when it is parsed. Whole numbers of up to
    // 17 digits appear without an exponent, so 2147483647 is written as such.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

inline std::string floatElem(const char* name, double v) {
    return std::string("<") + name + " type=\"Float\">" + num(v) + "</" + name + ">";
}

inline std::string intElem(const char* name, int64_t v) {
    return std::string("<") + name + " type=\"Integer\">" + std::to_string(v) + "</" + name + ">";
}

// Walks the fields in the same order as scanPackets; that order is the only link between a
// prototype entry and its stream.
inline std::string prototypeXml(const Scan& s) {
    std::string x = "<prototype type=\"Structure\">";
    for (const Field& f : s.fields) {
        x += "<" + f.name;
        switch (f.kind) {
            case Kind::Float32:
            case Kind::Float64:
                x += " type=\"Float\"";
                // Double is the default precision, so Float64 writes no attribute.
                if (f.kind == Kind::Float32) x += " precision=\"single\"";
                if (f.writeMinMax)
                    x += " minimum=\"" + num(f.minimum) + "\" maximum=\"" + num(f.maximum) + "\"";
                break;
            case Kind::Integer:
                x +=
                    " type=\"Integer\" minimum=\"" + num(f.minimum) + "\" maximum=\"" + num(f.maximum) + "\"";
                break;
            case Kind::ScaledInteger:
                x += " type=\"ScaledInteger\" minimum=\"" + num(f.minimum) + "\" maximum=\"" +
                     num(f.maximum) + "\" scale=\"" + num(f.scale) + "\" offset=\"" + num(f.offset) + "\"";
                break;
            case Kind::Other:
                x += " type=\"" + f.otherType + "\"";
                break;
        }
        x += "/>";
    }
    return x + "</prototype>";
}

// fileOffset must be the physical offset of the scan's section, so the binary part has to be laid
// out before this is called.
inline std::string scanXml(const Scan& s, uint64_t fileOffset) {
    size_t n = s.fields.empty() ? 0 : s.fields[0].values.size();
    std::string x = "<vectorChild type=\"Structure\">";
    // CDATA lets a guid or name contain markup characters unescaped, as long as it does not
    // contain the closing sequence itself. Empty ones are left out, which makes the reader fall
    // back to another name.
    if (!s.guid.empty()) x += "<guid type=\"String\"><![CDATA[" + s.guid + "]]></guid>";
    if (!s.name.empty()) x += "<name type=\"String\"><![CDATA[" + s.name + "]]></name>";
    if (s.hasPose) {
        x += "<pose type=\"Structure\">";
        if (s.writeRotation)
            x += "<rotation type=\"Structure\">" + floatElem("w", s.rotation[0]) +
                 floatElem("x", s.rotation[1]) + floatElem("y", s.rotation[2]) +
                 floatElem("z", s.rotation[3]) + "</rotation>";
        if (s.writeTranslation)
            x += "<translation type=\"Structure\">" + floatElem("x", s.translation[0]) +
                 floatElem("y", s.translation[1]) + floatElem("z", s.translation[2]) + "</translation>";
        x += "</pose>";
    }
    if (s.hasStart)
        x += "<acquisitionStart type=\"Structure\">" + floatElem("dateTimeValue", s.start) +
             intElem("isAtomicClockReferenced", s.atomicClock ? 1 : 0) + "</acquisitionStart>";
    if (s.hasEnd)
        x += "<acquisitionEnd type=\"Structure\">" + floatElem("dateTimeValue", s.end) +
             intElem("isAtomicClockReferenced", s.atomicClock ? 1 : 0) + "</acquisitionEnd>";
    if (s.hasBounds)
        x += "<indexBounds type=\"Structure\">" + intElem("rowMinimum", s.rowMin) +
             intElem("rowMaximum", s.rowMax) + intElem("columnMinimum", s.colMin) +
             intElem("columnMaximum", s.colMax) + "</indexBounds>";
    if (s.hasIntensityLimits)
        x += "<intensityLimits type=\"Structure\">" + floatElem("intensityMinimum", s.intensityLimits[0]) +
             floatElem("intensityMaximum", s.intensityLimits[1]) + "</intensityLimits>";
    if (s.hasColourLimits) {
        x += "<colorLimits type=\"Structure\">";
        const char* mins[3] = {"colorRedMinimum", "colorGreenMinimum", "colorBlueMinimum"};
        const char* maxs[3] = {"colorRedMaximum", "colorGreenMaximum", "colorBlueMaximum"};
        for (int c = 0; c < 3; ++c)
            x += floatElem(mins[c], s.colourMin[c]) + floatElem(maxs[c], s.colourMax[c]);
        x += "</colorLimits>";
    }
    if (s.writePoints) {
        // A declared count of 0 or more replaces the true one in the XML only. With three values
        // and a declared 10, the packets still hold three records.
        int64_t count = s.declaredCount >= 0 ? s.declaredCount : static_cast<int64_t>(n);
        x += "<points type=\"CompressedVector\"";
        if (s.writeFileOffset) x += " fileOffset=\"" + std::to_string(fileOffset) + "\"";
        x += " recordCount=\"" + std::to_string(count) + "\">";
        if (s.writePrototype) x += prototypeXml(s);
        x += "<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"></codecs></points>";
    }
    return x + "</vectorChild>";
}

// Data packets of one scan: the streams are cut into equal byte shares per packet, so values
// straddle packets the way a real writer leaves them.
inline std::string scanPackets(const Scan& s) {
    std::vector<std::vector<uint8_t>> streams;
    for (const Field& f : s.fields) streams.push_back(packStream(f));
    size_t records = s.fields.empty() ? 0 : s.fields[0].values.size();
    // Rounds up, so 2500 records at 1000 each start with 3 packets. A scan without records still
    // gets one packet, with empty streams.
    size_t packets =
        std::max<size_t>(1, (records + s.recordsPerPacket - 1) / std::max<size_t>(1, s.recordsPerPacket));
    // The packet header stores the length minus one in 16 bits, which limits a packet to 65536
    // bytes. The loop adds packets until the largest one fits, and the 3 leaves room for the
    // padding.
    for (;;) {
        size_t biggest = 6 + 2 * (streams.size() + static_cast<size_t>(s.extraStreams));
        for (const auto& st : streams) biggest += (st.size() + packets - 1) / packets;
        if (biggest + 3 <= 65536) break;
        ++packets;
    }
    std::string out;
    // For each stream, the first byte not yet written; it carries over from packet to packet.
    std::vector<size_t> at(streams.size(), 0);
    for (size_t k = 0; k < packets; ++k) {
        std::vector<size_t> len(streams.size());
        size_t total = 0;
        for (size_t f = 0; f < streams.size(); ++f) {
            // Every share is rounded up, so the last packets may get less or nothing: 10 bytes
            // over 4 packets become 3, 3, 3 and 1.
            size_t share = (streams[f].size() + packets - 1) / packets;
            len[f] = std::min(share, streams[f].size() - at[f]);
            total += len[f];
        }
        size_t count = streams.size() + static_cast<size_t>(s.extraStreams);
        size_t length = 6 + 2 * count + total;
        // Packets are filled up to a multiple of four bytes, and the length written includes that
        // filling: 45 becomes 48.
        size_t padded = (length + 3) / 4 * 4;
        std::string p;
        putLE(p, 1, 1);
        putLE(p, 0, 1);
        // The length is stored minus one, so 48 bytes are written as 47.
        putLE(p, padded - 1, 2);
        putLE(p, count, 2);
        for (size_t f = 0; f < count; ++f) putLE(p, f < len.size() ? len[f] : 0, 2);
        for (size_t f = 0; f < streams.size(); ++f) {
            p.append(reinterpret_cast<const char*>(streams[f].data() + at[f]), len[f]);
            at[f] += len[f];
        }
        p.resize(padded, '\0');
        out += p;
        if (s.emptyPacketBetween) {
            putLE(out, 2, 1);
            putLE(out, 0, 1);
            putLE(out, 3, 2);  // 4 bytes
        }
    }
    // The first four bytes are the packet's type, flags and length; zeros fill the rest of the
    // requested size.
    if (s.trailingIndexBytes >= 16) {
        putLE(out, 0, 1);
        putLE(out, 0, 1);
        putLE(out, s.trailingIndexBytes - 1, 2);
        out.append(s.trailingIndexBytes - 4, '\0');
    }
    return out;
}

// Lays out header, sections and XML as one logical stream without checksums, then cuts it into
// pages and appends a checksum to each. Offsets written into the file must go through physical,
// because they count the checksum bytes.
inline Built buildE57(const File& file) {
    const uint64_t page = file.pageSize, payload = page - 4;
    // Each full page before an offset adds four bytes: with 1024-byte pages, logical 2042 is 2 x
    // 1024 + 2 = 2050.
    auto physical = [&](uint64_t logical) { return (logical / payload) * page + logical % payload; };
    Built b;
    // Room for the file header, which is filled in last because it holds the place and length of
    // the XML.
    std::string logical(48, '\0');
    std::vector<uint64_t> fileOffsets;
    for (const Scan& s : file.scans) {
        while (logical.size() % 4) logical += '\0';
        uint64_t start = logical.size();
        std::string packets = scanPackets(s);
        std::string header;
        putLE(header, s.sectionId, 1);
        header.append(7, '\0');
        // The section header is 32 bytes: id and filling (8), section length (8), data offset (8)
        // and index offset (8). The length covers this header but no page checksums.
        putLE(header, 32 + packets.size(), 8);
        putLE(header, physical(start + 32), 8);
        putLE(header, 0, 8);
        logical += header + packets;
        // Kept in scan order, since the XML loop below pairs offsets and scans by index.
        fileOffsets.push_back(physical(start));
        b.sectionPhysical.push_back(physical(start));
        b.dataPhysical.push_back(physical(start + 32));
    }
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written for tests -->\n"
        "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\">"
        "<formatName type=\"String\"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>"
        "<versionMajor type=\"Integer\">1</versionMajor><versionMinor type=\"Integer\">0</versionMinor>"
        "<e57LibraryVersion type=\"String\"><![CDATA[" + file.libraryVersion + "]]></e57LibraryVersion>";
    if (file.hasCreation)
        xml += "<creationDateTime type=\"Structure\">" + floatElem("dateTimeValue", file.creation) +
               intElem("isAtomicClockReferenced", 0) + "</creationDateTime>";
    if (file.writeData3D) {
        xml += "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">";
        for (size_t i = 0; i < file.scans.size(); ++i) xml += scanXml(file.scans[i], fileOffsets[i]);
        xml += "</data3D>";
    }
    xml += "<images2D type=\"Vector\" allowHeterogeneousChildren=\"1\"></images2D></e57Root>\n";
    while (logical.size() % 4) logical += '\0';
    uint64_t xmlLogical = logical.size();
    logical += xml;
    b.xmlPhysical = physical(xmlLogical);
    b.xmlLength = xml.size();

    // Rounds up, so a partly filled last page counts as a whole one.
    uint64_t pages = (logical.size() + payload - 1) / payload;
    std::string head;
    head += "ASTM-E57";
    putLE(head, 1, 4);
    putLE(head, 0, 4);
    // The file length is physical, checksums included, whereas the XML length below counts logical
    // bytes.
    putLE(head, pages * page, 8);
    putLE(head, b.xmlPhysical, 8);
    putLE(head, b.xmlLength, 8);
    putLE(head, page, 8);
    // The fields add up to exactly 48 bytes, so nothing behind them moves. This has to happen
    // before the checksums are computed, because the first page covers the header.
    logical.replace(0, 48, head);

    logical.resize(pages * payload, '\0');
    for (uint64_t p = 0; p < pages; ++p) {
        const auto* data = reinterpret_cast<const uint8_t*>(logical.data() + p * payload);
        b.bytes.append(reinterpret_cast<const char*>(data), payload);
        uint32_t crc = crc32cBitwise(data, payload);
        // Highest byte first, unlike the other numbers in the file, which go through putLE.
        for (int i = 3; i >= 0; --i) b.bytes += static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    return b;
}

// Field builders.
inline Field floatField(const std::string& name, std::vector<double> values, bool single = true) {
    Field f;
    f.name = name;
    f.kind = single ? Kind::Float32 : Kind::Float64;
    f.values = std::move(values);
    return f;
}

// Choose limits that enclose the values: they fix the bit width, and whatever exceeds it is cut
// off.
inline Field intField(const std::string& name, double minimum, double maximum, std::vector<double> values) {
    Field f;
    f.name = name;
    f.kind = Kind::Integer;
    f.minimum = minimum;
    f.maximum = maximum;
    f.values = std::move(values);
    return f;
}

// values are the stored integers: the value is integer x scale + offset.
inline Field scaledField(const std::string& name, double scale, double offset, double minimum, double maximum,
                         std::vector<double> values) {
    // The limits are stored integers too and are not scaled: with scale 0.5 and offset 2, a stored
    // 3 means 3.5.
    Field f = intField(name, minimum, maximum, std::move(values));
    f.kind = Kind::ScaledInteger;
    f.scale = scale;
    f.offset = offset;
    return f;
}

// A scan of Cartesian single-precision points.
inline Scan xyzScan(const std::string& name, const std::vector<double>& x, const std::vector<double>& y,
                    const std::vector<double>& z) {
    // Sets no guid, pose or limits, so a test adds just what it needs. The three lists should be
    // equally long, as the length of x becomes the record count.
    Scan s;
    s.name = name;
    s.fields = {floatField("cartesianX", x), floatField("cartesianY", y), floatField("cartesianZ", z)};
    return s;
}

}  // namespace e57test
