// PLY (Stanford polygon file) reading: the header, the vertex element's properties the
// converter takes, and the vertex data in the ascii, binary little-endian and binary
// big-endian encodings. Only the vertex element is read; other elements are passed over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ply {

// Type codes of property values.
enum TypeCode : int {
    kInt8 = 0,
    kUInt8 = 1,
    kInt16 = 2,
    kUInt16 = 3,
    kInt32 = 4,
    kUInt32 = 5,
    kFloat32 = 6,
    kFloat64 = 7,
    kUnknownType = 8,
};

// Code of a lower-cased type word ("uchar", "float32", ...); kUnknownType for any other word.
int typeOf(std::string_view word);
// Bytes of one value; 0 for an unknown type.
int typeSize(int code);

struct Property {
    std::string name;      // lower-cased
    std::string typeWord;  // as written, for messages
    int type = kUnknownType;
    bool list = false;
    int countType = kUnknownType;  // lists only
};

struct Element {
    std::string name;  // lower-cased
    uint64_t count = 0;
    std::vector<Property> properties;
};

struct Header {
    bool ascii = false;
    bool bigEndian = false;
    std::vector<Element> elements;
};

// Reads the header from the start of the file and leaves f just after the "end_header" line.
bool readHeader(std::FILE* f, Header& h, std::string* error);

// Index of the first element of that name, or -1.
int findElement(const Header& h, std::string_view name);

// Sum of the byte sizes of the element's properties (a list counts its count's size only).
uint64_t recordSize(const Element& e);
bool hasListProperty(const Element& e);

// One value of the given type from its bytes, byte-swapped first in a big-endian file.
double readScalar(const uint8_t* p, int type, bool bigEndian);

// Index of the first property, in header order, whose name is one of names; -1 when none.
int findProperty(const Element& e, std::initializer_list<const char*> names);

struct VertexMap {
    int x = -1, y = -1, z = -1;
    int red = -1, green = -1, blue = -1;
    int intensity = -1;
    bool hasColour() const { return red >= 0 && green >= 0 && blue >= 0; }
    // Floating-point intensities carry no range in their type: the converter chooses it from
    // the values (range_modes.h).
    bool intensityNeedsRange = false;
};

VertexMap mapVertexProperties(const Element& vertex);

// One decoded vertex. Colour and intensity are 0..255, scaled by their declared type's range
// (8-bit as they are, 16-bit / 257, 32-bit / 16843009, floating-point colour x 255). When the
// map says intensityNeedsRange, intensity is 0 and intensityValue holds the value as stored.
struct Pt {
    double x = 0.0, y = 0.0, z = 0.0;
    uint16_t red = 0, green = 0, blue = 0, intensity = 0;
    double intensityValue = 0.0;
};

// 0..255 of a value by its declared type, rounded half away from zero and clamped.
uint16_t byteOfValue(double v, int type);

struct FileInfo {
    uint64_t vertexCount = 0;
    uint64_t faceCount = 0;
    std::string note;
};

// Reads the header and checks the file can be converted: a vertex element with x, y and z
// whose values and count the file can hold.
bool readInfo(const std::filesystem::path& source, FileInfo& info, std::string* error);

// Reads the vertex element of a file positioned just after its header (the elements before it
// are passed over). onPoint returns false to stop early (the result is then true). False with
// "PLY ended after N of M vertices" when the file ends early. note receives a sentence when
// unreadable ascii vertex lines were skipped.
bool readVertices(std::FILE* f, const Header& h, int vertexElement, const VertexMap& map,
                  const std::function<bool(const Pt&)>& onPoint,
                  const std::function<void(uint64_t)>& onProgress, std::string* note, std::string* error);

}  // namespace ply
