/*
 * Builds a LandXML document as one string and writes it to disk. writeLandXml runs the checks,
 * takes the local time, lets buildLandXml assemble the text and passes it to writeFileAtomic.
 * buildLandXml writes the header elements and calls xmlSurface for each surface; coordinates go
 * through formatNez and attribute values through xmlAttr, which escapes them. The index checks
 * must come before the build, because the build itself does not repeat them.
 */
#include "exchange/landxml_writer.h"

#include <cstdio>
#include <ctime>

#include "platform/atomic_file.h"
#include "shell/version.h"

namespace tolm {

namespace {

void xmlLine(std::string& out, int depth, const std::string& text) {
    out.append(static_cast<size_t>(depth), ' ');
    out += text;
    out += '\n';
}

// The leading blank lets attributes be joined straight onto a tag. Only the value is escaped, so
// the name must already be valid XML.
std::string xmlAttr(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + xmlEscape(value) + "\"";
}

void xmlSurface(std::string& d, const LandXmlSurface& s) {
    xmlLine(d, 2, "<Surface" + xmlAttr("name", s.name) + ">");
    // Six doubles make one segment, and the division ignores an incomplete tail. Without segments
    // the whole SourceData element is left out.
    size_t nb = s.breaks.size() / 6;
    if (nb > 0) {
        xmlLine(d, 3, "<SourceData>");
        xmlLine(d, 4, "<Breaklines>");
        for (size_t b = 0; b < nb; ++b) {
            xmlLine(d, 5, "<Breakline brkType=\"standard\">");
            std::string pts;
            // formatNez appends, so both ends land in one list of six numbers; the blank between
            // them keeps the third and fourth apart.
            formatNez(pts, &s.breaks[b * 6]);
            pts += ' ';
            formatNez(pts, &s.breaks[b * 6 + 3]);
            xmlLine(d, 6, "<PntList3D>" + pts + "</PntList3D>");
            xmlLine(d, 5, "</Breakline>");
        }
        xmlLine(d, 4, "</Breaklines>");
        xmlLine(d, 3, "</SourceData>");
    }
    xmlLine(d, 3, "<Definition surfType=\"TIN\">");
    xmlLine(d, 4, "<Pnts>");
    char buf[64];
    std::string line;
    size_t nv = s.vertices.size() / 3;
    for (size_t v = 0; v < nv; ++v) {
        // Point ids start at 1 while the indices start at 0, so the faces below add 1 as well:
        // triangle 0 1 2 becomes "1 2 3". Changing one side alone would shift every face.
        std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(v + 1));
        line = "<P id=\"";
        line += buf;
        line += "\">";
        formatNez(line, &s.vertices[v * 3]);
        line += "</P>";
        xmlLine(d, 5, line);
    }
    xmlLine(d, 4, "</Pnts>");
    xmlLine(d, 4, "<Faces>");
    for (size_t t = 0; t + 3 <= s.triangles.size(); t += 3) {
        std::snprintf(buf, sizeof buf, "<F>%u %u %u</F>", s.triangles[t] + 1, s.triangles[t + 1] + 1,
                      s.triangles[t + 2] + 1);
        xmlLine(d, 5, buf);
    }
    xmlLine(d, 4, "</Faces>");
    xmlLine(d, 3, "</Definition>");
    xmlLine(d, 2, "</Surface>");
}

}  // namespace

namespace {

// Length of the valid UTF-8 sequence starting at i, 0 when the bytes there are not one.
size_t utf8SequenceLength(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes are expected. A
    // stray continuation byte such as 0x80 matches no pattern and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The size test comes before the loop so that a sequence cut off at the end of the text is
    // never read past. 0xC0 and 0xC1 could only begin overlong forms of ASCII.
    if (n == 0 || i + n > s.size() || (n == 2 && c < 0xC2)) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        size_t n = utf8SequenceLength(text, i);
        if (n == 0) {  // not UTF-8: the document must stay well-formed
            // Only one byte is replaced and the scan resumes at the next, so "A", 0xFF, "B"
            // becomes "A?B".
            out += '?';
            ++i;
            continue;
        }
        // Longer sequences are copied whole, so the switch below sees ASCII only.
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                // Tab and line breaks are below 0x20 too and become blanks.
                out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
                break;
        }
        ++i;
    }
    return out;
}

void formatNez(std::string& out, const double p[3]) {
    char buf[256];
    // The swap to northing first happens here: x 10, y 20, z 3 gives "20.000000 10.000000
    // 3.000000". Callers must pass x y z and not swap beforehand.
    int n = std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f", p[1], p[0], p[2]);
    // snprintf reports the wanted length even when it cut the text, so the count is capped at the
    // 255 characters that buf can hold.
    if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

bool checkLandXmlSurfaces(const std::vector<LandXmlSurface>& surfaces, std::string* error) {
    if (surfaces.empty()) {
        if (error) *error = "nothing to export";
        return false;
    }
    for (const LandXmlSurface& s : surfaces) {
        // Nine doubles are three points and three indices one triangle, the least that makes a
        // surface. One bad surface refuses the whole export.
        if (s.vertices.size() < 9 || s.triangles.size() < 3) {
            if (error) *error = "surface '" + s.name + "' has no triangles";
            return false;
        }
        size_t nv = s.vertices.size() / 3;
        // The indices are unsigned, so the upper bound is the only test needed. With 4 points,
        // index 3 passes and 4 fails.
        for (uint32_t idx : s.triangles)
            if (idx >= nv) {
                if (error) *error = "triangle index out of range";
                return false;
            }
    }
    return true;
}

std::string buildLandXml(const std::vector<LandXmlSurface>& surfaces, const std::string& projectName,
                         const std::string& date, const std::string& time) {
    std::string d;
    // One MiB is reserved up front to spare the many small appends repeated regrowth.
    d.reserve(1u << 20);
    xmlLine(d, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    xmlLine(d, 0,
            "<LandXML" + xmlAttr("xmlns", kLandXmlNamespace) + " version=\"1.2\"" + xmlAttr("date", date) +
                xmlAttr("time", time) + ">");
    xmlLine(d, 1, "<Units>");
    xmlLine(d, 2,
            "<Metric areaUnit=\"squareMeter\" linearUnit=\"meter\" volumeUnit=\"cubicMeter\" "
            "temperatureUnit=\"celsius\" pressureUnit=\"milliBars\"/>");
    xmlLine(d, 1, "</Units>");
    if (!projectName.empty()) xmlLine(d, 1, "<Project" + xmlAttr("name", projectName) + "/>");
    // The LandXML attribute above is the schema's version; this one is the program's own.
    xmlLine(d, 1, "<Application name=\"NIRPO\" desc=\"NIRPO point cloud CAD\"" + xmlAttr("version", kVersion) + "/>");
    xmlLine(d, 1, "<Surfaces>");
    for (const LandXmlSurface& s : surfaces) xmlSurface(d, s);
    xmlLine(d, 1, "</Surfaces>");
    xmlLine(d, 0, "</LandXML>");
    return d;
}

bool writeLandXml(const std::string& path, const std::vector<LandXmlSurface>& surfaces,
                  const std::string& projectName, LandXmlInfo* info, std::string* error) {
    if (!checkLandXmlSurfaces(surfaces, error)) return false;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32], tod[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(tod, sizeof tod, "%H:%M:%S", &local);
    std::string doc = buildLandXml(surfaces, projectName, date, tod);
    // info is filled only after the write succeeds, so a failed export leaves the caller's values
    // alone.
    if (!writeFileAtomic(path, doc, error)) return false;
    if (info) {
        // The counts start from zero in a local and use the same divisions as xmlSurface, so they
        // match the elements written; breakLines counts segments.
        LandXmlInfo i;
        i.surfaces = static_cast<uint32_t>(surfaces.size());
        for (const LandXmlSurface& s : surfaces) {
            i.points += static_cast<uint32_t>(s.vertices.size() / 3);
            i.faces += static_cast<uint32_t>(s.triangles.size() / 3);
            i.breakLines += static_cast<uint32_t>(s.breaks.size() / 6);
        }
        *info = i;
    }
    return true;
}

}  // namespace tolm
