// TIN surfaces with their break lines as one LandXML 1.2 document, coordinates in full
// real-world values, points in northing, easting, elevation order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

struct LandXmlSurface {
    std::string name;
    std::vector<double> vertices;     // x y z
    std::vector<uint32_t> triangles;  // three 0-based indices each
    std::vector<double> breaks;       // six values a segment: both ends' x y z
};

struct LandXmlInfo {
    uint32_t surfaces = 0;
    uint32_t points = 0;
    uint32_t faces = 0;
    uint32_t breakLines = 0;
};

inline constexpr const char* kLandXmlNamespace = "http://www.landxml.org/schema/LandXML-1.2";

// Checks everything first (so a refused export creates nothing), then writes through
// "<path>.tmp" with the local date and time.
bool writeLandXml(const std::string& path, const std::vector<LandXmlSurface>& surfaces,
                  const std::string& projectName, LandXmlInfo* info = nullptr, std::string* error = nullptr);

// The checks and the document itself, with a given date ("%Y-%m-%d") and time ("%H:%M:%S").
bool checkLandXmlSurfaces(const std::vector<LandXmlSurface>& surfaces, std::string* error);
std::string buildLandXml(const std::vector<LandXmlSurface>& surfaces, const std::string& projectName,
                         const std::string& date, const std::string& time);

// Attribute text: the five XML specials as entities; control characters, which XML 1.0
// cannot carry, as blanks; bytes that are not UTF-8 as '?'.
std::string xmlEscape(const std::string& text);
// Appends "y x z" with six decimals.
void formatNez(std::string& out, const double p[3]);

}  // namespace tolm
