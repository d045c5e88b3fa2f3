// The help of the Register options dialog, a modal of its own; ask opens it (and is cleared).
#pragma once

namespace tolm {

void drawRegisterOptionsHelp(bool& ask);

}  // namespace tolm
