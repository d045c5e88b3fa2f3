// The fine octree folder of the App tests of reduced views (tests/support/fine_octree.h).
#pragma once

#include "support/fine_octree.h"

namespace app_test {

using test_support::buildFineOctree;

}  // namespace app_test
