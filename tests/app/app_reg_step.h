// A registration step that takes the workflow run's link beside its own state (the refines, the
// context menus' alignments), called as the App hands it over.
#pragma once

#include <utility>

#include "registration/workflow/gui/reg_run.h"
#include "shell/gui/app.h"
#include "shell/gui/app_services.h"

namespace app_test {

template <class State, class F, class... A>
auto regLinkStep(App& a, State& state, F f, A&&... args) {
    tolm::AppServices sv = a.services();
    tolm::RegRunLink rl = tolm::regRunLink(*a.regRun, sv);
    return f(state, rl, sv, std::forward<A>(args)...);
}

}  // namespace app_test
