// Two clouds' meeting as the layout check's tests write it: who met, whether they clash, whether
// they agree (the sights left empty).
#pragma once

#include <cstdint>

#include "registration/workflow/layout_check.h"

inline tolm::LayoutMeeting layoutMeet(int32_t a, int32_t b, bool clash, bool agree) {
    tolm::LayoutMeeting m;
    m.a = a;
    m.b = b;
    m.clash = clash;
    m.agree = agree;
    return m;
}
