/*
 * Reads a project file completely into a private ProjectContent and only then changes the shared
 * block. readProjectFile loads the text, has checkProjectText refuse an unsuitable file, indexes
 * the top-level members and lets readContent fill the content. A load then publishes everything,
 * while a join hands the drawing to the caller's record. Layers are read first, because the
 * readers of lines, faces and surfaces take the layer list. An element that cannot be read is
 * dropped with a note and does not fail the file.
 */
#include "project/project_reader.h"

#include <cstdio>
#include <mutex>
#include <new>

#include <glm/gtc/type_ptr.hpp>

#include "platform/atomic_file.h"
#include "project/json_scan.h"
#include "project/project_elements.h"
#include "project/project_paths.h"
#include "project/project_settings.h"
#include "shell/crash_notes.h"

namespace tolm {

namespace {
// Everything a file holds, read before anything is published.
struct ProjectContent {
    std::string layout, sections, panels;
    ProjectMeta meta;
    ResolvedProjectPath cloud;
    std::vector<std::string> cloudList;
    // One flag for each entry of cloudList, in the same order: 1 when the resolved path leaves the
    // project folder.
    std::vector<uint8_t> cloudListLeaves;
    std::vector<std::string> cloudLines;
    std::vector<Layer> layers;
    // The number the file itself holds, taken before a default layer is added to an empty list.
    size_t layersInFile = 0;
    std::vector<LineSeg> lines;
    std::vector<Dimension> dimensions;
    std::vector<ControlPoint> controlPoints;
    std::vector<Face> faces;
    std::vector<Surface3D> surfaces;
    std::vector<VrBookmark> bookmarks;
    std::vector<GradStop> gradStops, skyStops;
    std::vector<WorkPlane> planes;
    // Index into planes as kept, after unreadable ones were dropped; -1 for none.
    int32_t activePlane = -1;
    // A view that owns no characters: it has to be used while the file's text is still held, which
    // is so in publishLoad.
    std::string_view settingsBody;
    bool hasView = false;
    glm::mat4 viewNav{1.0f};
    float viewScale = 1.0f;
};

void addNote(ProjectReadExtras* extras, const char* array, size_t index, const std::string& why) {
    if (!extras) return;
    extras->notes.push_back(std::string(array) + " " + std::to_string(index + 1) + ": " + why);
}

std::vector<std::string_view> elementsOf(const std::vector<JsonMember>& top, const char* key) {
    return splitJsonObjects(jsonValueInside(jsonMemberValue(top, key), '[', ']'));
}

// Reads every element of one array with read(obj, out, why); dropped ones get a note.
template <class T, class ReadFn>
std::vector<T> readElements(const std::vector<JsonMember>& top, const char* key, ProjectReadExtras* extras,
                            ReadFn&& read) {
    std::vector<T> out;
    std::vector<std::string_view> objects = elementsOf(top, key);
    out.reserve(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        // A new item in each round, so values from a half-read element cannot leak into the next
        // one.
        T item{};
        std::string why;
        if (read(objects[i], &item, &why)) {
            out.push_back(std::move(item));
        } else {
            // Uses the place in the file and not in the result, so the number stays right after
            // earlier drops.
            addNote(extras, key, i, "dropped, " + why);
        }
    }
    return out;
}

void readTexts(const std::vector<JsonMember>& top, const std::string& folder, ProjectContent& c) {
    c.layout = jsonValueString(jsonMemberValue(top, "layout"));
    c.cloud = resolveProjectPathChecked(folder, jsonValueString(jsonMemberValue(top, "cloudrel")),
                                        jsonValueString(jsonMemberValue(top, "cloud")));
    // A list whose key is at the top level: wrap it back into a tiny object for the scanner.
    auto list = [&](const char* key, std::vector<std::string>* out) {
        std::string_view v = jsonMemberValue(top, key);
        // A missing list becomes {"k": []} and so reads as empty.
        std::string obj = "{\"k\": " + std::string(v.empty() ? "[]" : v) + "}";
        jsonStringList(obj, "k", out);
    };
    list("cloudlist", &c.cloudList);
    std::vector<std::string> rel;
    list("cloudlistrel", &rel);
    for (size_t i = 0; i < c.cloudList.size(); ++i) {
        // The relative list may be shorter than the main one or absent; an entry without a partner
        // is resolved from its absolute path alone. With three clouds and one relative path, only
        // the first has both.
        ResolvedProjectPath r =
            resolveProjectPathChecked(folder, i < rel.size() ? rel[i] : std::string(), c.cloudList[i]);
        c.cloudList[i] = r.path;
        // Pushed for every cloud, whatever the flag, to keep the two lists in step.
        c.cloudListLeaves.push_back(r.leavesFolder ? 1 : 0);
    }
    list("cloudxf", &c.cloudLines);
    c.sections = jsonValueString(jsonMemberValue(top, "sections"));
    c.panels = jsonValueString(jsonMemberValue(top, "panels"));
    std::string_view meta = jsonValueInside(jsonMemberValue(top, "meta"), '{', '}');
    if (!meta.empty()) {
        c.meta.project = jsonString(meta, "project");
        c.meta.client = jsonString(meta, "client");
        c.meta.site = jsonString(meta, "site");
        c.meta.job = jsonString(meta, "job");
        c.meta.surveyor = jsonString(meta, "surveyor");
        c.meta.notes = jsonString(meta, "notes");
    }
}

void readLayers(const std::vector<JsonMember>& top, ProjectContent& c, ProjectReadExtras* extras) {
    std::vector<std::string_view> objects = elementsOf(top, "layers");
    c.layersInFile = objects.size();
    for (size_t i = 0; i < objects.size(); ++i) {
        Layer l;
        std::string why;
        readLayerElement(objects[i], &l, &why);
        // A layer is kept even when its reader gives a reason, so the note does not say "dropped"
        // and each layer keeps its place in the file's order.
        if (!why.empty()) addNote(extras, "layers", i, why);
        c.layers.push_back(l);
    }
    // The drawing has at least one layer from here on; layersInFile stays 0 in this case.
    if (c.layers.empty()) {
        Layer l;
        setFixedText(l.name, "0");
        c.layers.push_back(l);  // 255, 234, 0, 255, visible, unlocked, expanded
    }
}

void readSurfaces(const std::vector<JsonMember>& top, ProjectContent& c, const ProjectProgress& progress,
                  ProjectReadExtras* extras) {
    std::vector<std::string_view> objects = elementsOf(top, "surfaces");
    const size_t n = objects.size();
    for (size_t i = 0; i < n; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "Surface %zu of %zu...", i + 1, n);
        // The surfaces fill the range from 0.25 to 0.95: the third of four reports 0.25 + 0.7 * 2
        // / 4 = 0.6. The division is sound because the loop does not run when n is 0.
        reportProgress(progress, 0.25f + 0.7f * static_cast<float>(i) / static_cast<float>(n), text);
        Surface3D s;
        std::string why;
        if (!readSurfaceElement(objects[i], c.layers, &s, &why)) {
            addNote(extras, "surfaces", i, "dropped, " + why);
            continue;
        }
        // The base must be copied before the smoothing hook changes the vertices, or the heights
        // as read would be lost.
        s.baseVertices = s.vertices;
        if (extras && extras->smoothSurface) extras->smoothSurface(s);
        c.surfaces.push_back(std::move(s));
    }
}

// Planes may be dropped, so the active index is carried through to the plane it named.
void readPlanes(const std::vector<JsonMember>& top, ProjectContent& c, ProjectReadExtras* extras) {
    std::vector<std::string_view> objects = elementsOf(top, "workPlanes");
    // Maps a plane's place in the file to its place in c.planes. If the second of three is
    // dropped, the map is 0, -1, 1: an active plane 2 becomes 1, and an active plane 1 becomes
    // none.
    std::vector<int32_t> readIndex(objects.size(), -1);
    for (size_t i = 0; i < objects.size(); ++i) {
        WorkPlane p;
        std::string why;
        if (readWorkPlaneElement(objects[i], &p, &why)) {
            readIndex[i] = static_cast<int32_t>(c.planes.size());
            c.planes.push_back(p);
        } else {
            addNote(extras, "workPlanes", i, "dropped, " + why);
        }
    }
    double active = -1;
    std::string obj = "{\"activePlane\": " + std::string(jsonMemberValue(top, "activePlane")) + "}";
    // The range is tested as a double, because converting a negative or too large value to size_t
    // would be undefined.
    if (jsonLookupNumber(obj, "activePlane", 16, &active) == NumberLookup::Found && active >= 0 &&
        active < static_cast<double>(readIndex.size()))
        c.activePlane = readIndex[static_cast<size_t>(active)];
}

void readView(const std::vector<JsonMember>& top, ProjectContent& c, ProjectReadExtras* extras) {
    std::string_view view = jsonValueInside(jsonMemberValue(top, "view"), '{', '}');
    if (view.empty()) return;
    NumberScan n = scanNumbers(view);
    // Takes the numbers of the view in the order they are written: 16 for the matrix, then the
    // scale. One bad number discards the whole view with a note; fewer than 17 numbers discard it
    // silently.
    if (n.bad) {
        if (extras) extras->notes.push_back("view: ignored, a bad number");
        return;
    }
    if (n.values.size() < 17) return;
    float* m = glm::value_ptr(c.viewNav);
    // glm stores matrices by column, so the values 12 to 15 are the fourth column.
    for (size_t i = 0; i < 16; ++i) m[i] = static_cast<float>(n.values[i]);
    c.viewScale = static_cast<float>(n.values[16]);
    c.hasView = true;
}

void readContent(const std::vector<JsonMember>& top, const std::string& folder,
                 const ProjectProgress& progress, ProjectReadExtras* extras, ProjectContent& c) {
    readTexts(top, folder, c);
    reportProgress(progress, 0.05f, "Layers...");
    readLayers(top, c, extras);
    reportProgress(progress, 0.1f, "Lines...");
    c.lines =
        readElements<LineSeg>(top, "lines", extras, [&](std::string_view o, LineSeg* l, std::string* why) {
            return readLineElement(o, c.layers, l, why);
        });
    reportProgress(progress, 0.15f, "Dimensions...");
    c.dimensions = readElements<Dimension>(top, "dimensions", extras, readDimensionElement);
    reportProgress(progress, 0.16f, "Control points...");
    size_t pointsRead = 0;  // unnamed points are named by their place among those read
    c.controlPoints = readElements<ControlPoint>(
        top, "controlpoints", extras, [&](std::string_view o, ControlPoint* cp, std::string* why) {
            bool ok = readControlPointElement(o, pointsRead, cp, why);
            // Counts only the points that were kept, so a dropped one leaves no gap in the
            // generated names.
            if (ok) ++pointsRead;
            return ok;
        });
    reportProgress(progress, 0.2f, "Faces...");
    c.faces = readElements<Face>(top, "faces", extras, [&](std::string_view o, Face* f, std::string* why) {
        return readFaceElement(o, c.layers, f, why);
    });
    readSurfaces(top, c, progress, extras);
    reportProgress(progress, 0.96f, "Bookmarks and settings...");
    c.bookmarks = readElements<VrBookmark>(top, "bookmarks", extras, readBookmarkElement);
    c.gradStops = readElements<GradStop>(top, "gradStops", extras, readGradStopElement);
    c.skyStops = readElements<GradStop>(top, "skyStops", extras, readGradStopElement);
    // The sky takes at most five stops; further ones are cut from the end.
    if (c.skyStops.size() > 5) c.skyStops.resize(5);
    c.settingsBody = jsonValueInside(jsonMemberValue(top, "settings"), '{', '}');
    readPlanes(top, c, extras);
    readView(top, c, extras);
}

// Both modes: a gradient the list does not hold yet becomes "From project" (or "From project
// N" with the first free N from 2).
void addGradientScale(VrShared& shared, const std::vector<GradStop>& stops) {
    // A single stop makes no gradient, and a file without gradStops adds nothing.
    if (stops.size() < 2) return;
    // Held from the comparison to the push, so no other thread can add the same scale or name in
    // between.
    std::lock_guard<std::mutex> g(shared.scales.mutex);
    std::vector<ColourScale>& scales = shared.scales.scales;
    // Compares the stops and not the names, so loading the same project again does not add its
    // gradient twice.
    for (const ColourScale& s : scales)
        if (sameGradStops(s.stops, stops)) return;
    auto taken = [&](const std::string& name) {
        for (const ColourScale& s : scales)
            if (s.name == name) return true;
        return false;
    };
    std::string name = "From project";
    if (taken(name)) {
        // If "From project" and "From project 2" are taken, the loop stops at "From project 3".
        for (int k = 2; k <= 99; ++k) {
            name = "From project " + std::to_string(k);
            if (!taken(name)) break;
        }
    }
    scales.push_back(ColourScale{name, stops});
}

void publishWorkPlanes(VrShared& shared, ProjectContent& c) {
    int32_t active = c.activePlane;
    // An index outside the list is treated as no active plane, so the access below stays in range.
    if (active < 0 || static_cast<size_t>(active) >= c.planes.size()) active = -1;
    WorkPlane activePlane;
    // Copied out first, because the next step moves the planes away.
    if (active >= 0) activePlane = c.planes[static_cast<size_t>(active)];
    shared.savedPlanes.replace(std::move(c.planes));
    shared.activeSavedPlane.store(active);
    const bool vr = shared.running.load();
    if (active < 0) {
        // Without an active plane the working plane is switched off, so one from the previous
        // project does not stay on. The revision is raised only while a session runs.
        shared.workPlaneOn.store(false);
        if (vr) shared.workPlaneRevision.fetch_add(1);
        return;
    }
    {
        std::lock_guard<RankedMutex> g(shared.workPlane.mutex);
        auto& w = shared.workPlane;
        std::copy(activePlane.n, activePlane.n + 3, w.n);
        std::copy(activePlane.p, activePlane.p + 3, w.p);
        w.roll = activePlane.roll;
        // The hand copy gets the same normal and point, so both start out equal.
        std::copy(activePlane.n, activePlane.n + 3, w.handN);
        std::copy(activePlane.p, activePlane.p + 3, w.handP);
    }
    // Switched on after the lock is released with the new values in place, so a thread that sees
    // it on does not find the old plane.
    shared.workPlaneOn.store(true);
    if (vr) shared.workPlaneHandovers.fetch_add(1);
}

void publishView(VrShared& shared, const ProjectContent& c) {
    // A file without a usable view leaves the current navigation as it is.
    if (!c.hasView) return;
    {
        std::lock_guard<std::mutex> g(shared.nav.mutex);
        shared.nav.transform2 = c.viewNav;
        shared.nav.scale2 = c.viewScale;
        // The current view as well: a save before a VR session takes the request keeps it.
        shared.nav.transform = c.viewNav;
        shared.nav.scale = c.viewScale;
    }
    // A scale of zero or less does not reach worldScale.
    if (c.viewScale > 0) shared.worldScale.store(c.viewScale);
    // Raised last, so a thread that notices the request finds the new transform and scale stored.
    shared.navRequests.fetch_add(1);
}

void publishLoad(VrShared& shared, ProjectContent& c, ProjectReadExtras* extras) {
    const size_t layersInFile = c.layersInFile;
    shared.layers.replace(std::move(c.layers));
    shared.lines.replace(std::move(c.lines));
    shared.faces.replace(std::move(c.faces));
    shared.surfaces.replace(std::move(c.surfaces));
    shared.dimensions.replace(std::move(c.dimensions));
    shared.controlPoints.replace(std::move(c.controlPoints));
    // Taken before the move empties the vector.
    const int32_t marks = static_cast<int32_t>(c.bookmarks.size());
    shared.bookmarks.replace(std::move(c.bookmarks));
    shared.bookmarkCount.store(marks);
    publishWorkPlanes(shared, c);
    // With fewer than two stops the present sky stays.
    if (c.skyStops.size() >= 2) {
        std::lock_guard<std::mutex> g(shared.scales.mutex);
        shared.scales.sky = c.skyStops;
    }
    // Runs after the lists are replaced and receives the count from the file, so a file without
    // layers passes 0 although the shared list holds the default one.
    readSettingsBlock(shared, c.settingsBody, layersInFile, extras ? &extras->notes : nullptr);
    publishView(shared, c);
}
}  // namespace

namespace {
void noteIgnoredContent(const std::string& path, const ProjectReadExtras& extras) {
    // Writes one line for the whole file, with the total and the first note as a sample.
    if (extras.notes.empty()) return;
    crashNote("[project] %s: %zu element(s) or value(s) ignored, first: %s", path.c_str(),
              extras.notes.size(), extras.notes.front().c_str());
}
}  // namespace

bool checkProjectText(std::string_view text, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("the file is empty");
    std::vector<JsonMember> top;
    std::string reason;
    if (!indexJsonObject(text, &top, &reason)) return fail("it is not a whole project file: " + reason);
    // The version has to be the first member; the same key further down is not accepted.
    if (top.empty() || top.front().key != "version") return fail("it does not begin with the format version");
    double version = 0;
    // The lookup works on an object, so the bare value is wrapped again, as in {"version": 1}.
    std::string obj = "{\"version\": " + std::string(top.front().value) + "}";
    if (jsonLookupNumber(obj, "version", 32, &version) != NumberLookup::Found)
        return fail("its format version is not a number");
    // Only the exact number passes: with format 1, the versions 0, 2 and 1.5 are all refused.
    if (version != kProjectFormatVersion)
        return fail("it is in project format version " + std::string(top.front().value) +
                    ", which this version of the program does not read");
    return true;
}

bool readProjectFile(const std::string& path, VrShared& shared, std::string* layout, std::string* cloud,
                     std::string* error, std::string* sections, ProjectMeta* meta, std::string* panels,
                     const ProjectProgress& progress, std::vector<std::string>* cloudList,
                     std::vector<std::string>* cloudLines, bool join, ProjectJoinData* joinData,
                     ProjectReadExtras* extras) {
    reportProgress(progress, 0.0f, "Reading the project file...");
    ProjectReadExtras localExtras;
    // A local record stands in when the caller passes none, so the notes are still collected for
    // the crash log.
    if (!extras) extras = &localExtras;
    // A record used before must not carry its old notes into this read.
    extras->notes.clear();
    // Has to live until the end of the function, because the content keeps a view of the settings
    // instead of a copy.
    std::string text;
    if (!readFileAll(path, text, nullptr)) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::string why;
    if (!checkProjectText(text, &why)) {
        if (error) *error = "cannot load " + path + ": " + why + " -- nothing was changed.";
        return false;
    }
    std::vector<JsonMember> top;
    // The result is not tested, as checkProjectText has just indexed the same text successfully.
    indexJsonObject(text, &top, nullptr);
    ProjectContent c;
    try {
        readContent(top, projectFolder(path), progress, extras, c);
    } catch (const std::bad_alloc&) {
        // Still true at this point, since readContent writes only to c and the notes. Other
        // exceptions pass on to the caller.
        if (error) *error = "cannot load " + path + ": not enough memory -- nothing was changed.";
        return false;
    }

    // The outputs are optional and are set only once the whole file has been read, so a failed
    // read leaves them as they were.
    if (layout) *layout = c.layout;
    if (cloud) *cloud = c.cloud.path;
    if (sections) *sections = c.sections;
    if (panels) *panels = c.panels;
    if (meta) *meta = c.meta;
    if (extras) {
        extras->cloudLeavesFolder = c.cloud.leavesFolder;
        extras->cloudListLeavesFolder = c.cloudListLeaves;
    }
    if (cloudList) *cloudList = c.cloudList;
    if (cloudLines) *cloudLines = c.cloudLines;

    // The one change to the shared block that a join makes here too.
    addGradientScale(shared, c.gradStops);
    reportProgress(progress, 0.99f, "Publishing...");
    // A join takes the six drawing lists only; bookmarks, work planes, sky, settings and view of
    // the other project are not applied. The lists are moved, so c must not be used for them
    // afterwards.
    if (join) {
        if (joinData) {
            joinData->layers = std::move(c.layers);
            joinData->lines = std::move(c.lines);
            joinData->faces = std::move(c.faces);
            joinData->surfaces = std::move(c.surfaces);
            joinData->dimensions = std::move(c.dimensions);
            joinData->controlPoints = std::move(c.controlPoints);
        }
        noteIgnoredContent(path, *extras);
        reportProgress(progress, 1.0f, "Read.");
        return true;
    }
    publishLoad(shared, c, extras);
    noteIgnoredContent(path, *extras);
    return true;
}

}  // namespace tolm
