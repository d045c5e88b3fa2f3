// What every converter to LAS shares: where the converted LAS and its sidecars live on disk,
// when an earlier conversion can be reused, and the older layout that is moved into place.
//
// For the source /jobs/hall.e57 (E57 converter, suffix ".e57.las"):
//   legacy LAS (older layout, only read)  /jobs/hall.e57.las
//   octree folder                         /jobs/hall.e57.octree
//   converted LAS                         /jobs/hall.e57.octree/hall.e57.las
//   sidecars                              <converted LAS>.normals, .station.txt, .time.txt
//   point names                           /jobs/hall.e57.octree/hall.e57.names
// When /jobs cannot be written, the octree folder and all in it go to the place noted for it.
//
// Every converter namespace (e57, ply, pts, ascii, recap) offers the same four functions:
//   bool convertToLas(const std::filesystem::path& source, [settings,]
//                     std::filesystem::path* out, std::string* error, const ConvertProgress& progress);
//   std::filesystem::path convertedLasPath(const std::filesystem::path& source);  // legacy LAS
//   std::filesystem::path convertedTarget(const std::filesystem::path& source);   // what to open
//   uint64_t countPoints(const std::filesystem::path& source);
// On success convertToLas sets *out to the converted LAS and may leave a note for the user in
// *error; on failure *error holds the reason. error may be null, out may not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/derived_place.h"

namespace tolm {

// Progress of a conversion, called on the converting thread: fraction in [0, 1] and a short
// stage text. May be empty.
using ConvertProgress = std::function<void(float, const char*)>;

struct ConverterKind {
    const char* suffix;       // appended to the source's stem: ".e57.las"
    const char* software;     // the LAS header's generating software: "NIRPO-E57"
    const char* cannotWrite;  // the message when the temporary LAS cannot be opened
};

extern const ConverterKind kE57Converter;
extern const ConverterKind kPlyConverter;
extern const ConverterKind kPtsConverter;
extern const ConverterKind kPtxConverter;
extern const ConverterKind kAsciiConverter;
extern const ConverterKind kRecapConverter;

// The source's file name up to its last dot; a name without a dot, "." and ".." are their own
// stem.
std::string converterStem(const std::filesystem::path& source);

// path followed by suffix, as text ("a.las" + ".normals" = "a.las.normals").
std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix);

// The older layout's LAS beside the source: its folder joined with stem + suffix.
std::filesystem::path legacyLasPath(const std::filesystem::path& source, const ConverterKind& kind);

// Where a file lives inside the octree folder beside it: the path with its extension replaced
// by ".octree", joined with the file's own name. Of a legacy LAS path: the converted LAS.
std::filesystem::path pathInOctreeDir(const std::filesystem::path& file);

// The point-names file of a LAS: its path with the extension replaced by ".names".
std::filesystem::path namesPathOf(const std::filesystem::path& lasPath);

// Moves a LAS of the older layout (with its ".station.txt", ".normals" and ".names" files)
// into its octree folder, unless a LAS is already there. Reports nothing: a file that cannot
// be moved stays where it is.
void moveIntoOctreeDir(const std::filesystem::path& legacyLas);

// The converted LAS of a source: in its octree folder, in the source's folder or, for a folder
// that cannot be written, in the place noted for it (common/derived_place.h).
std::filesystem::path convertedLasIn(const std::filesystem::path& source, const ConverterKind& kind);

// What an open loads for a source: the converted LAS when it exists, else the legacy LAS when
// that exists, else the converted LAS path (where a conversion will write).
std::filesystem::path convertedTargetFor(const std::filesystem::path& source, const ConverterKind& kind);

// Steps every conversion takes before writing: moves a legacy LAS into the octree folder,
// creates that folder (a failure shows when the temporary file cannot be opened) and returns
// the converted LAS path.
std::filesystem::path prepareConversionTarget(const std::filesystem::path& source, const ConverterKind& kind);

// True when the target exists, its last-write time can be read and it is not older than the
// source's (a source whose time cannot be read counts as older): the earlier conversion can be
// used as it is.
bool convertedIsFresh(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tolm
