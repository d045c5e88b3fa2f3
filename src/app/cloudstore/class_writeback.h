// Saves a cloud's edited classes into its octree folder's "class.bin", at each loaded point's
// place, and the classes an edit gave records it does not hold (folderClasses), leaving the
// classes of the other records as they were.
#pragma once

#include <cstdint>
#include <string>

#include "cloudstore/loaded_octree.h"

namespace tolm {

// Every node range is checked before anything is written, and the new file replaces the old
// one only when it is complete (written as "class.bin.tmp", then renamed), so a failure leaves
// "class.bin" as it was. written (when given) is 0 on failure, else the bytes written.
bool writeClassBin(const LoadedOctree& octree, std::string* error, uint64_t* written);

}  // namespace tolm
