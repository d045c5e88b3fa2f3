/*
 * Composes the project as one JSON text and puts it on disk. composeProjectText lays down the
 * members in a fixed order, with writeDrawing supplying the lists and the view from VrShared and
 * writeSettingsBlock the settings. Each list is locked only while its own text is made, so a list
 * is whole in itself, while another thread may change a later one in between. composeProjectFile
 * turns running out of memory into an error text, and writeProjectFile touches the disk only after
 * composing is done, with the list mutexes released.
 */
#include "project/project_writer.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/atomic_file.h"
#include "project/json_scan.h"
#include "project/project_elements.h"
#include "project/project_paths.h"
#include "project/project_settings.h"

namespace tolm {

namespace {
// Only the value is escaped, so key must be plain text. The trailing comma means another member
// must follow.
void writeStringMember(std::string& out, const char* key, const std::string& value) {
    out += "  \"";
    out += key;
    out += "\": \"";
    out += jsonEscape(value);
    out += "\",\n";
}

void writeStringListMember(std::string& out, const char* key, const std::vector<std::string>& values) {
    out += "  \"";
    out += key;
    out += "\": [";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        out += jsonEscape(values[i]);
        out += '"';
    }
    out += "],\n";
}

// "  "key": [", one element a line, "  ],"; appendElement(out, i) writes element i.
template <class Fn>
void writeElementArray(std::string& out, const char* key, size_t count, Fn&& appendElement) {
    // A caller passing a shared list must hold its mutex for the whole call, since count is fixed
    // on entry and appendElement reads the live items by index. An empty list gives an empty
    // array, still valid JSON.
    out += "  \"";
    out += key;
    out += "\": [\n";
    for (size_t i = 0; i < count; ++i) {
        out += "    ";
        appendElement(out, i);
        out += i + 1 < count ? ",\n" : "\n";
    }
    out += "  ],\n";
}

void writeMeta(std::string& out, const ProjectMeta& m) {
    const std::pair<const char*, const std::string*> fields[6] = {
        {"project", &m.project}, {"client", &m.client},     {"site", &m.site},
        {"job", &m.job},         {"surveyor", &m.surveyor}, {"notes", &m.notes}};
    // With one field filled, all six are written, the others as empty strings; with none, the
    // member is left out.
    bool any = false;
    for (const auto& f : fields) any = any || !f.second->empty();
    if (!any) return;
    out += "  \"meta\": {";
    for (int i = 0; i < 6; ++i) {
        if (i) out += ", ";
        out += '"';
        out += fields[i].first;
        out += "\": \"";
        out += jsonEscape(*fields[i].second);
        out += '"';
    }
    out += "},\n";
}

void writeClouds(std::string& out, const std::string& folder, const std::string& cloud,
                 const std::vector<std::string>* cloudList, const std::vector<std::string>* cloudLines) {
    writeStringMember(out, "cloud", cloud);
    // cloud is written even when empty, but a relative path is made only when there is a path to
    // relate to the folder.
    if (!cloud.empty()) writeStringMember(out, "cloudrel", relativeToProject(folder, cloud));
    if (cloudList && !cloudList->empty()) {
        std::vector<std::string> rel;
        rel.reserve(cloudList->size());
        // Entry i of cloudlistrel belongs to entry i of cloudlist, so every path gets an entry
        // here, in the same order.
        for (const std::string& p : *cloudList) rel.push_back(relativeToProject(folder, p));
        writeStringListMember(out, "cloudlist", *cloudList);
        writeStringListMember(out, "cloudlistrel", rel);
    }
    if (cloudLines && !cloudLines->empty()) writeStringListMember(out, "cloudxf", *cloudLines);
}

// The layer lookup of lines, faces and surfaces: the first layer of each name. Built with the
// layers mutex held.
using LayerIndex = std::unordered_map<std::string, int32_t>;
LayerIndex indexLayers(const std::vector<Layer>& layers) {
    LayerIndex index;
    // emplace keeps an entry that is already there: layers A, B, A give A the index 0, not 2.
    for (size_t i = 0; i < layers.size(); ++i)
        index.emplace(fixedText(layers[i].name), static_cast<int32_t>(i));
    return index;
}

int32_t layerIndexOf(const LayerIndex& index, const char (&name)[32]) {
    auto it = index.find(fixedText(name));
    // A name that matches no layer falls to the first one, index 0.
    return it == index.end() ? 0 : it->second;
}

// Each block locks afresh and lets go at its closing brace, so a thread that needs one list does
// not wait for the whole drawing.
void writeDrawing(std::string& out, VrShared& shared) {
    {
        std::lock_guard<RankedMutex> g(shared.layers.mutex);
        const auto& layers = shared.layers.items;
        writeElementArray(out, "layers", layers.size(),
                          [&](std::string& o, size_t i) { appendLayerElement(o, layers[i]); });
    }
    {
        std::lock_guard<RankedMutex> gl(shared.layers.mutex);
        // The index spares a scan of the layers for each line. Taking the layers mutex first is a
        // fixed order: code that locks lines first and then layers could deadlock with this block.
        LayerIndex index = indexLayers(shared.layers.items);
        std::lock_guard<RankedMutex> g(shared.lines.mutex);
        const auto& lines = shared.lines.items;
        writeElementArray(out, "lines", lines.size(), [&](std::string& o, size_t i) {
            appendLineElement(o, lines[i], layerIndexOf(index, lines[i].layer));
        });
    }
    {
        std::lock_guard<RankedMutex> g(shared.savedPlanes.mutex);
        const auto& planes = shared.savedPlanes.items;
        writeElementArray(out, "workPlanes", planes.size(),
                          [&](std::string& o, size_t i) { appendWorkPlaneElement(o, planes[i]); });
        // Loaded while the planes are still locked, so code that takes that mutex cannot add or
        // remove a plane between the list and its index.
        out += "  \"activePlane\": ";
        appendInteger(out, shared.activeSavedPlane.load());
        out += ",\n";
    }
    {
        std::lock_guard<std::mutex> g(shared.scales.mutex);
        std::vector<GradStop> grad;
        // Of the colour scales only the first one's stops go in here; with no scale, gradStops is
        // an empty array.
        if (!shared.scales.scales.empty()) grad = shared.scales.scales.front().stops;
        const auto& sky = shared.scales.sky;
        writeElementArray(out, "gradStops", grad.size(),
                          [&](std::string& o, size_t i) { appendGradStopElement(o, grad[i]); });
        writeElementArray(out, "skyStops", sky.size(),
                          [&](std::string& o, size_t i) { appendGradStopElement(o, sky[i]); });
    }
    {
        std::lock_guard<RankedMutex> g(shared.dimensions.mutex);
        const auto& dims = shared.dimensions.items;
        writeElementArray(out, "dimensions", dims.size(),
                          [&](std::string& o, size_t i) { appendDimensionElement(o, dims[i]); });
    }
    {
        std::lock_guard<RankedMutex> g(shared.controlPoints.mutex);
        const auto& cps = shared.controlPoints.items;
        writeElementArray(out, "controlpoints", cps.size(),
                          [&](std::string& o, size_t i) { appendControlPointElement(o, cps[i]); });
    }
    {
        std::lock_guard<RankedMutex> gl(shared.layers.mutex);
        // The layers are locked and indexed again, because the mutex was let go after the lines
        // and the list may have changed since.
        LayerIndex index = indexLayers(shared.layers.items);
        std::lock_guard<RankedMutex> g(shared.faces.mutex);
        const auto& faces = shared.faces.items;
        writeElementArray(out, "faces", faces.size(), [&](std::string& o, size_t i) {
            appendFaceElement(o, faces[i], layerIndexOf(index, faces[i].layer));
        });
    }
    {
        std::lock_guard<RankedMutex> gl(shared.layers.mutex);
        LayerIndex index = indexLayers(shared.layers.items);
        std::lock_guard<RankedMutex> g(shared.surfaces.mutex);
        const auto& surfaces = shared.surfaces.items;
        writeElementArray(out, "surfaces", surfaces.size(), [&](std::string& o, size_t i) {
            appendSurfaceElement(o, surfaces[i], layerIndexOf(index, surfaces[i].layer));
        });
    }
    {
        std::lock_guard<RankedMutex> g(shared.bookmarks.mutex);
        const auto& marks = shared.bookmarks.items;
        writeElementArray(out, "bookmarks", marks.size(),
                          [&](std::string& o, size_t i) { appendBookmarkElement(o, marks[i]); });
    }
    {
        // Transform and scale are read under one lock, so they belong to the same moment.
        std::lock_guard<std::mutex> g(shared.nav.mutex);
        out += "  \"view\": ";
        appendNavigation(out, shared.nav.transform, shared.nav.scale);
        out += ",\n";
    }
}
}  // namespace

std::string composeProjectText(const std::string& path, VrShared& shared, const std::string& layout,
                               const std::string& cloud, const std::string& sections, const ProjectMeta* meta,
                               const std::string& panels, const std::vector<std::string>* cloudList,
                               const std::vector<std::string>* cloudLines,
                               const std::vector<uint8_t>* thumbnail) {
    std::string out;
    // The reader refuses a file that does not open with the version, so no member may go ahead of
    // this one.
    out += "{\n  \"version\": ";
    appendInteger(out, kProjectFormatVersion);
    out += ",\n";
    if (meta) writeMeta(out, *meta);
    if (thumbnail && !thumbnail->empty()) writeStringMember(out, "thumb", base64Encode(*thumbnail));
    writeClouds(out, projectFolder(path), cloud, cloudList, cloudLines);
    writeStringMember(out, "layout", layout);
    writeStringMember(out, "sections", sections);
    writeStringMember(out, "panels", panels);
    writeDrawing(out, shared);
    // Comes last because its text ends without a comma; a member added after it would break the
    // JSON.
    writeSettingsBlock(out, shared);
    out += "}\n";
    return out;
}

bool composeProjectFile(std::string& text, const std::string& path, VrShared& shared, const std::string& layout,
                        const std::string& cloud, std::string* error, const std::string& sections,
                        const ProjectMeta* meta, const std::string& panels,
                        const std::vector<std::string>* cloudList, const std::vector<std::string>* cloudLines,
                        const std::vector<uint8_t>* thumbnail) {
    try {
        // text is assigned only once the whole text exists, so after bad_alloc it holds what it
        // held before. Other exceptions pass through to the caller.
        text = composeProjectText(path, shared, layout, cloud, sections, meta, panels, cloudList, cloudLines,
                                  thumbnail);
    } catch (const std::bad_alloc&) {
        if (error) *error = "cannot write " + path + " (out of memory while composing the project)";
        return false;
    }
    return true;
}

bool writeProjectFile(const std::string& path, VrShared& shared, const std::string& layout,
                      const std::string& cloud, std::string* error, const std::string& sections,
                      const ProjectMeta* meta, const std::string& panels,
                      const std::vector<std::string>* cloudList, const std::vector<std::string>* cloudLines,
                      const std::vector<uint8_t>* thumbnail) {
    std::string text;
    if (!composeProjectFile(text, path, shared, layout, cloud, error, sections, meta, panels, cloudList, cloudLines,
                            thumbnail))
        return false;
    std::string why;
    if (!writeFileAtomic(path, text, &why)) {
        // why holds only the reason, so the path is added here; a failure to compose has already
        // filled *error itself.
        if (error) *error = projectWriteFailure(path, why);
        return false;
    }
    return true;
}

std::string projectWriteFailure(const std::string& path, const std::string& why) {
    return "cannot write " + path + " (" + why + ")";
}

}  // namespace tolm
