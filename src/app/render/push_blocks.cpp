/*
 * Decides whether point draws must fit the 128-byte push-constant limit.
 */
#include "render/push_blocks.h"

namespace tolm {

bool decidePush128(uint32_t maxPushConstantsSize, const char* forceEnv) {
    return maxPushConstantsSize < kPointPushFull || (forceEnv && forceEnv[0] == '1');
}

}  // namespace tolm
