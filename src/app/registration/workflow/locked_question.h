// The "Locked clouds" question a registration run asks before it starts where locked clouds
// would anchor it: which run waits on the answer, and the answers its buttons give.
#pragma once

#include <cstdint>

namespace tolm {

// Which run waits on the answer (0 none).
enum : uint8_t { kLockedAskNone = 0, kLockedAskGlobal = 1, kLockedAskRegisterSolve = 2, kLockedAskGuided = 3 };
// The question's buttons: unlock all but the fixed cloud and run, run as they are, or cancel.
enum class LockedAnswer : uint8_t { unlockAllButFixed, keepLocks, cancel };

}  // namespace tolm
