# Dear ImGui from the source folder scripts/setup unpacked, compiled once as a static library
# with its GLFW and Vulkan back ends.
if(NOT NIRPO_IMGUI_DIR OR NOT EXISTS "${NIRPO_IMGUI_DIR}/imgui.cpp")
  set(_cache_file "$ENV{HOME}/.cache/nirpo/imgui_dir")
  if(DEFINED ENV{NIRPO_CACHE})
    set(_cache_file "$ENV{NIRPO_CACHE}/imgui_dir")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_cache_file "$ENV{XDG_CACHE_HOME}/nirpo/imgui_dir")
  endif()
  if(EXISTS ${_cache_file})
    file(STRINGS ${_cache_file} _dir LIMIT_COUNT 1)
    set(NIRPO_IMGUI_DIR "${_dir}" CACHE PATH "Dear ImGui source folder (printed by scripts/setup)" FORCE)
  endif()
endif()
if(NOT EXISTS "${NIRPO_IMGUI_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui source not found: run scripts/setup and pass -DNIRPO_IMGUI_DIR=<folder>")
endif()
add_library(imgui STATIC
  ${NIRPO_IMGUI_DIR}/imgui.cpp
  ${NIRPO_IMGUI_DIR}/imgui_draw.cpp
  ${NIRPO_IMGUI_DIR}/imgui_tables.cpp
  ${NIRPO_IMGUI_DIR}/imgui_widgets.cpp
  ${NIRPO_IMGUI_DIR}/imgui_demo.cpp
  ${NIRPO_IMGUI_DIR}/backends/imgui_impl_glfw.cpp
  ${NIRPO_IMGUI_DIR}/backends/imgui_impl_vulkan.cpp
  ${CMAKE_SOURCE_DIR}/src/app/shell/gui/imgui_hooks/test_engine_hooks.cpp)
target_include_directories(imgui SYSTEM PUBLIC ${NIRPO_IMGUI_DIR} ${NIRPO_IMGUI_DIR}/backends)
# The automation records every item through Dear ImGui's test-engine hooks.
target_compile_definitions(imgui PUBLIC IMGUI_DEFINE_MATH_OPERATORS IMGUI_ENABLE_TEST_ENGINE)
target_link_libraries(imgui PUBLIC Vulkan::Vulkan PkgConfig::GLFW)
set_target_properties(imgui PROPERTIES UNITY_BUILD OFF)
