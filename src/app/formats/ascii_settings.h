// How a delimited text cloud (".txt", ".xyz", ".csv", ".asc") is decoded: the decoder
// settings record, cutting a line into cells, reading a cell as a number, the validity test,
// the one-line text form kept in the ".ascii.spec" file, and where a text cloud's converted
// files live.
//
// For the source /scans/site.xyz the converted files are named after the whole file name, so
// that site.xyz and site.txt in one folder never share them:
//   octree folder      /scans/site.xyz.ascii.octree
//   converted LAS      /scans/site.xyz.ascii.octree/site.xyz.ascii.las
//   settings, names    /scans/site.xyz.ascii.octree/site.xyz.ascii.spec, site.xyz.ascii.names
// Older versions named them after the stem and kept the settings and names beside the source
// (/scans/site.ascii.spec, site.ascii.names, site.ascii.las); those are used only when the
// settings file beside names this very source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ascii {

enum ColumnRole : int32_t {
    kRoleIgnore = 0,
    kRoleX = 1,
    kRoleY = 2,
    kRoleZ = 3,
    kRoleRed = 4,
    kRoleGreen = 5,
    kRoleBlue = 6,
    kRoleIntensity = 7,
    kRoleClass = 8,
    kRoleName = 9,
};
constexpr int kRoleCount = 10;

// The label the import dialog shows for a role code (0..9).
const char* roleLabel(int role);
// The ten labels in code order, each followed by a NUL, the list ended by a second NUL.
const char* roleComboItems();

struct DecoderSettings {
    char sep = 0;                // cell separator byte; 0: cells are runs of non-blanks
    bool merge = true;           // a run of separators counts as one
    bool comma = false;          // ',' inside a cell is the decimal mark
    int32_t skip = 0;            // lines at the top that are not points
    std::vector<int32_t> roles;  // one ColumnRole per column from the first
    int32_t color = 0;           // range mode of colour (range_modes.h)
    int32_t inten = 0;           // range mode of intensity
};

// Cuts a line (without its line end) into cells. The views point into line.
void splitLine(std::string_view line, const DecoderSettings& s, std::vector<std::string_view>& cells);
void splitLine(std::string_view line, const DecoderSettings& s, std::vector<std::string>& cells);

// True when the whole cell is a number (trailing bytes of 32 or less allowed); with comma set
// every ',' counts as '.'.
bool parseNumber(std::string_view cell, bool comma, double* value);

int countNumericFields(const std::vector<std::string>& cells, bool comma);

// X, Y and Z each exactly once; why receives "no X column, ..., a coordinate is assigned twice".
bool validateSettings(const DecoderSettings& s, std::string* why);

// "sep=44 merge=1 comma=0 skip=1 color=0 inten=0 roles=1,2,3,7,4,5,6"
std::string settingsLine(const DecoderSettings& s);
// Reads the first line of a settings file's text that carries a "roles" key.
bool parseSettingsText(std::string_view text, DecoderSettings& s);

// Writes the settings file into the octree folder (created when missing).
bool saveSettings(const std::filesystem::path& source, const DecoderSettings& s, std::string* err);
// Reads the settings file in the octree folder, else the older one beside the source when it
// belongs to this source. False leaves s as it was.
bool loadSettings(const std::filesystem::path& source, DecoderSettings& s);

// The converted files of a text cloud (see the top of this file).
std::filesystem::path octreeDirOf(const std::filesystem::path& source);
std::filesystem::path specPathInOctreeDir(const std::filesystem::path& source);
std::filesystem::path namesPathInOctreeDir(const std::filesystem::path& source);
// The older versions' files beside the source, named after its stem.
std::filesystem::path specPathBeside(const std::filesystem::path& source);
std::filesystem::path namesPathBeside(const std::filesystem::path& source);
std::filesystem::path olderLasBeside(const std::filesystem::path& source);

// The first line of a settings file written for the source.
std::string settingsCommentFor(const std::filesystem::path& source);
// True when the settings file beside the source was written for this source (its comment
// line names the source's file name).
bool besideFilesBelongTo(const std::filesystem::path& source);

// Moves the older settings, names and LAS files beside the source into the octree folder,
// under their new names, when they belong to this source and the folder has none of its own.
void moveSidecarsIntoOctreeDir(const std::filesystem::path& source);

}  // namespace ascii
