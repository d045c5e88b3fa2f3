// Dear ImGui's ini text carried over to panels whose names changed.
#pragma once

#include <string>

namespace tolm {

// The start-up renames, in order: "View 2D" to "View 3D", "File & VR" to "Open/Save",
// "Open V2" to "Open", and "Open/Save" to "Open" only when no "[Window][Open]" section is left.
// True when the text changed.
bool migrateIniWindowNames(std::string& ini);

}  // namespace tolm
