// The folder-of-clouds question's answer "Lay out in rows" as it goes on: the clouds still to
// land and the row cursor that places each as it lands (registration's row layout places them).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>

#include "registration/workflow/reg_layout.h"

namespace tolm {

struct FolderAsk {
    bool pending = false;
    std::unordered_set<uint64_t> ids;
    std::set<std::string> paths;  // clouds still to land and be laid out
    int laidOut = 0;
    RowLayout layout;  // the row cursor (clouds per row, gap, rows so far)
};

}  // namespace tolm
