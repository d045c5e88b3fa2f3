// The quantity report: project details, the last volume, surface and face areas and line
// lengths per layer, as a fixed-width text file and as a long-format CSV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "surfaces/quantities.h"

namespace tolm {

struct QuantityReport {
    std::string project, client, site, jobNo, surveyor, notes;
    std::string date;  // "%Y-%m-%d %H:%M", local time
    std::string projectFile;
    std::string pointCloud;

    struct SurfaceRow {
        std::string name, layer;
        int32_t points = 0, triangles = 0;
        double planArea = 0, trueArea = 0, zMin = 0, zMax = 0;
    };
    struct FaceRow {
        std::string name, layer;
        double planArea = 0, trueArea = 0;
    };
    struct LineRow {
        std::string layer;
        int32_t count = 0;
        double totalLength = 0;
    };
    struct VolumeRow {
        std::string existing, proposed;
        VolumeResult result;
    };
    std::vector<SurfaceRow> surfaces;
    std::vector<FaceRow> faces;
    std::vector<LineRow> lines;
    std::vector<VolumeRow> volumes;
};

bool writeQuantityReportTxt(const std::string& path, const QuantityReport& report,
                            std::string* error = nullptr);
bool writeQuantityReportCsv(const std::string& path, const QuantityReport& report,
                            std::string* error = nullptr);

// The text and CSV documents as written (for the writers and their tests).
std::string quantityReportText(const QuantityReport& report);
std::string quantityReportCsv(const QuantityReport& report);

// The CSV file beside a report text file: the file name's extension replaced by ".csv" (or
// ".csv" appended when the file name has none); a '.' in a folder name is never touched.
std::string quantityCsvPath(const std::string& txtPath);

// Appends "  %-12s %s\n" when value is not empty.
void appendReportField(std::string& text, const char* label, const std::string& value);

// A CSV text field: quoted (quotes doubled) when it holds a comma, quote, CR or LF; a field
// that a spreadsheet would read as a formula ('=', '+', '-', '@' first) gets a leading "'".
std::string csvField(const std::string& text);

// section,name,layer,metric,value(%.6f),unit
void appendCsvRow(std::string& text, const char* section, const std::string& name, const std::string& layer,
                  const char* metric, double value, const char* unit);

}  // namespace tolm
