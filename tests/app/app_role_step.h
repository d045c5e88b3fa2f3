// A role's interface step called as the App hands it over: on the role's state (or none), with
// the App's shared services made for the call.
#pragma once

#include <utility>

#include "shell/gui/app.h"
#include "shell/gui/app_services.h"

namespace app_test {

template <class State, class F, class... A>
auto roleStep(App& a, State& state, F f, A&&... args) {
    tolm::AppServices sv = a.services();
    return f(state, sv, std::forward<A>(args)...);
}

// The same for a test helper that holds the App const: the step only reads it through them.
template <class State, class F, class... A>
auto roleStep(const App& a, State& state, F f, A&&... args) {
    tolm::AppServices sv = a.services();
    return f(state, sv, std::forward<A>(args)...);
}

// A step that takes the services alone.
template <class F, class... A>
auto servicesStep(App& a, F f, A&&... args) {
    tolm::AppServices sv = a.services();
    return f(sv, std::forward<A>(args)...);
}

}  // namespace app_test
