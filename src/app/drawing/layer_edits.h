// Edits of the drawing's layer list that the Layers panel makes: the name a new layer takes,
// renaming (what sits on the layer goes along) and deleting (the clouds and the active index
// stay on their layers).
#pragma once

#include <string>
#include <vector>

#include "drawing/drawing_types.h"

namespace tolm {

class VrShared;

// The layer field holds at most this many bytes of a name (cut between characters).
constexpr size_t kLayerNameBytes = sizeof(Layer::name) - 1;

// "Layer %d" with the list's size, counted on while that name is in use: the project file
// finds a layer by its first equal name, so two layers never share one.
std::string nextFreeLayerName(const std::vector<Layer>& layers);

// Renames layer i (the name cut to the field) and moves its lines, faces and 3D surfaces to
// the new name. False, nothing changed, for a bad index, an empty name or one another layer
// has; the reason in error. The caller holds no drawing lock.
bool renameLayer(VrShared& s, int i, const std::string& name, std::string* error);

// Erases layer i of at least two. active follows its layer (0 when it was the erased last
// one); each cloud on the erased layer goes to layer 0 and those above it move down one.
// False, nothing changed, for a bad index or a list of one.
bool deleteLayer(std::vector<Layer>& layers, int i, int& active, std::vector<int>& cloudLayers);

}  // namespace tolm
