// The LAS 1.2 writers of the synthetic point lists: point format 2, scale 0.001, no offset,
// one text of generating software each. Written through "<path>.tmp" and renamed, so a failed
// write never leaves a half file in place of a good one.
#pragma once

#include <string>
#include <vector>

#include "synth/synth_point.h"

namespace tolm {

// Helix and height field: "tolm-las-gen", every class byte 0.
bool writeLasRgb(const std::string& path, const std::vector<Pt>& pts, std::string* error);
// Tutorial lessons and ground sheet: "tolm-synth-tutorial", the points' classes.
bool writeTutorialLas(const std::string& path, const std::vector<Pt>& pts, std::string* error);
// Dam: "tolm-synth-dam", the points' classes.
bool writeDamLas(const std::string& path, const std::vector<Pt>& pts, std::string* error);

}  // namespace tolm
