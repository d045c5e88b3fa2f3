// Where an opened path goes: the picked list of the Open panel sorted into drawings, octree
// folders, projects and cloud files; the kind of a cloud source and what it needs before it
// can load (a conversion to LAS, an octree build); the figures of the "Build octree?"
// question; and the status texts of an open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolm {

// One row of the Open panel's picked list.
struct PickedFile {
    std::string path;  // made absolute: a project saved later finds it from anywhere
    std::string name;  // the file name with its extension
    const char* typeLabel = "not recognised";
    double sizeMb = -1.0;  // bytes * 2^-20; -1 when the size cannot be read
    std::string failure;   // why its last open failed; empty when it did not
};

// The message of a failed open: the file's name first, then the reason ("cut.las: Conversion
// failed: ..."), so a user with several files sees which one it was.
std::string openFailureMessage(const std::string& path, const std::string& reason);

// The reasons an open gives, the same whichever way the file came (one cloud, a batch, the
// command line, a project): an E57, PLY, PTS or PTX that could not be decoded, a LAS or LAZ whose
// octree could not be built, and a file that is not there ("not found: " and the absolute path
// that was looked at).
inline constexpr const char* kImportFailedPrefix = "Import failed: ";
inline constexpr const char* kConversionFailedPrefix = "Conversion failed: ";
std::string notFoundReason(const std::string& path);

PickedFile pickedFileFor(const std::string& path);

// A picked file's size as the list shows it: "%.0f KB" below a megabyte (at least 1 KB), "%.1f MB"
// below a gigabyte, else "%.2f GB"; empty when the size is not known.
std::string pickedSizeText(double sizeMb);

// A file of a batch that was refused, and why (the reason without the file's name).
struct RefusedFile {
    std::string path, reason;
};

// The last line of a batch that refused files: "14 opened, 1 refused: broken.ply: reason", the
// refused named one after another ("; "), at most kTallyNamed of them and then how many more.
inline constexpr size_t kTallyNamed = 4;
std::string batchTallyText(size_t opened, const std::vector<RefusedFile>& refused);

// The clouds of one batch on their way: those still to land, those that landed and those refused.
struct OpenBatchTally {
    bool active = false;
    std::vector<std::string> waiting;
    size_t opened = 0;
    std::vector<RefusedFile> refused;
};
// Counts a landed (reason empty) or failed cloud of the batch; false when path is not one of it.
bool tallyBatchCloud(OpenBatchTally& tally, const std::string& path, const std::string& failure);

// How the files named on the command line open: several as one pick of the Open panel; a
// project on its own; a drawing, or a text cloud that needs its columns, as a pick of the Open
// panel; anything else as a cloud, converted and built without asking (or named unsupported).
enum class CommandLineRoute { none, pick, project, cloud };
CommandLineRoute commandLineRoute(const std::vector<std::string>& found);

// The list a picked file goes to (first matching rule): ".dxf" drawings; "metadata.json"
// (any case) direct clouds; ".nirpo" and ".json" projects; LAS, LAZ, E57, PLY, PTS and PTX
// the open job's clouds; ReCap and text clouds direct clouds; anything else unopenable.
enum class OpenListKind { drawing, directCloud, project, jobCloud, unopenable };
OpenListKind openListKind(const std::string& fileName);

struct SortedOpenList {
    std::vector<std::string> drawings, directClouds, projects, jobClouds;
    int unopenable = 0;
};
SortedOpenList sortOpenList(const std::vector<PickedFile>& rows);

// What opening a project does: join it, load it, or first ask to save the open one.
enum class ProjectOpenAction { join, load, askSaveFirst };
ProjectOpenAction projectOpenAction(bool joinTicked, bool unsaved);
// "Joining x to the open project" / "Opening x" / "", then the note on the other picked rows.
std::string projectOpenStatus(ProjectOpenAction action, const std::string& fileName, size_t pickedRows);
// "Opening x" for one cloud, "Opening N clouds" for several, "" for none.
std::string cloudsOpenStatus(size_t total, const std::string& singleFileName);
// "site.xyz not opened: cancelled" once the question before its open was answered Cancel.
std::string openCancelledStatus(const std::string& fileName);
// Appends a part after "; " when the status already holds text.
void appendStatusPart(std::string& status, const std::string& part);

// The kind of a cloud source, by its lower-cased extension ("metadata.json" by name).
enum class CloudSourceKind { recap, e57, ply, pts, text, las, octree, unsupported };
CloudSourceKind cloudSourceKind(const std::string& path);
// ReCap, E57, PLY, PTS/PTX and text clouds are converted to LAS before their octree is built.
bool isConvertedKind(CloudSourceKind kind);

// What an open loads for a converted source: the converted LAS when it exists (else an older
// conversion's LAS, else where a conversion writes). Empty for other kinds, and for ReCap,
// which this build cannot convert.
std::string convertedTargetOf(CloudSourceKind kind, const std::string& path);

// The octree folder an open of path builds into (a converted source's: the one its converted LAS
// lives in); empty for octree folders and kinds that are not built.
std::string octreeFolderOfOpen(const std::string& path);

// True when the single open of path must first convert and/or build: a converted kind whose
// target is missing or whose octree folder is not current; a LAS or LAZ whose octree folder is
// not current. Octree folders and their metadata.json never need a build.
bool cloudNeedsBuild(const std::string& path);

// Where an open builds a file's octree folder: beside the file, in the place noted for its
// folder, or, when the folder cannot be written, in the default place (noted only once the user
// answers Build).
struct BuildPlace {
    std::string folder;          // the octree folder
    bool besideWritable = true;  // a file can be made in the file's own folder
    bool elsewhere = false;      // the folder is not beside the file
    std::string place;           // the place to note for the file's folder; empty: none to note
    std::string error;           // why the folder the user picked cannot be used
};
BuildPlace buildPlaceOf(const std::string& path);
// The user picked a folder to build in: its place for the file's folder when a file can be
// made there, else error says so and the choice stays as it was.
void chooseBuildFolder(BuildPlace& where, const std::string& path, const std::string& picked);
// Notes where's place for the folder of path; false with the reason.
bool noteBuildPlace(const BuildPlace& where, const std::string& path, std::string* error);
// The line above the folder: beside the file, in a place because the file's folder cannot be
// written (or that no place is known yet), or in the place noted before.
std::string buildPlaceText(const BuildPlace& where);
// The nearest folder that exists at or above path (for its free space); empty when none.
std::string nearestExistingFolder(const std::string& path);

// The figures of the "Build octree?" question.
struct OctreeQuestion {
    std::string path;
    uint64_t points = 0;           // 0 when the header cannot be read
    bool pointsEstimated = false;  // a text cloud's count, estimated from a sample of its lines
    double diskBytes = 0.0;        // estimate of the octree on disk
    double sourceBytes = -1.0;     // size of the file; -1 when it cannot be read
    std::string error;             // why the header says the file cannot be opened: nothing to ask
    BuildPlace where;
};
OctreeQuestion octreeQuestionFor(const std::string& path);
// "%s points -> about %s on disk.", the count starting with "About " when it is estimated.
std::string octreeEstimateText(const OctreeQuestion& q);

// The text cloud dialog's note on what an import writes and where: the converted LAS and the
// column mapping, in the octree folder where the build goes; the file itself stays as it is.
std::string asciiImportNote(const std::string& path, const BuildPlace& where);

// Before an open without the question converts or builds path: a file whose folder cannot be
// written is given the default place. False with the reason when it has none.
bool placeBuildOf(const std::string& path, std::string* error);

// The question's note under the size estimate for a file that is not a ReCap project: the
// temporary files, and that the file itself (named by its own extension) is left as it is.
std::string octreeBuildNote(const std::string& path);

}  // namespace tolm
