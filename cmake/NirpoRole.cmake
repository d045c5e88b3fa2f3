# nirpo_role(DEPS <libs...> GUI_DEPS <libs...>) in src/app/<role>/CMakeLists.txt.
#
# The *.cpp files of the role folder form nirpo_<role>, a logic library: it may include neither
# Dear ImGui, nor Vulkan, nor GLFW (the poison headers turn such an include into a build error).
# The *.cpp files of its gui/ folder form nirpo_<role>_gui, linked into the executable.
# The poison headers are written into the build tree (they share their names with the real
# headers they stand in front of).
set(NIRPO_POISON_DIR ${CMAKE_BINARY_DIR}/poison)
foreach(_h imgui.h imgui_internal.h vulkan/vulkan.h vulkan/vulkan_core.h GLFW/glfw3.h vk_mem_alloc.h)
  file(WRITE ${NIRPO_POISON_DIR}/${_h}
    "#error \"Logic libraries include neither Dear ImGui, nor Vulkan, nor GLFW: move this file into the role's gui/ folder.\"\n")
endforeach()
set(NIRPO_UNITY_BATCH 12)

function(nirpo_role_name out)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR}/src/app ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _name ${_rel})
  set(${out} ${_name} PARENT_SCOPE)
endfunction()

function(nirpo_unity target)
  if(NIRPO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${NIRPO_UNITY_BATCH})
  endif()
endfunction()

function(nirpo_role)
  cmake_parse_arguments(R "" "" "DEPS;GUI_DEPS" ${ARGN})
  nirpo_role_name(role)
  file(GLOB logic_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB gui_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*.cpp)
  if(logic_src)
    add_library(nirpo_${role} STATIC ${logic_src})
    target_include_directories(nirpo_${role} BEFORE PRIVATE ${NIRPO_POISON_DIR})
    target_include_directories(nirpo_${role} PUBLIC ${CMAKE_SOURCE_DIR}/src/app)
    target_link_libraries(nirpo_${role} PUBLIC glm::glm Threads::Threads ${R_DEPS} PRIVATE nirpo_warnings)
    nirpo_unity(nirpo_${role})
    set_property(GLOBAL APPEND PROPERTY NIRPO_LOGIC_LIBS nirpo_${role})
  endif()
  if(gui_src AND NIRPO_BUILD_GUI)
    add_library(nirpo_${role}_gui STATIC ${gui_src})
    target_include_directories(nirpo_${role}_gui PUBLIC ${CMAKE_SOURCE_DIR}/src/app)
    target_link_libraries(nirpo_${role}_gui PUBLIC imgui GPUOpen::VulkanMemoryAllocator ${R_GUI_DEPS} PRIVATE nirpo_warnings)
    # GLFW declares its Vulkan surface calls only with Vulkan included first; unity batches mix
    # files, so every GUI file gets it the same way.
    target_compile_definitions(nirpo_${role}_gui PUBLIC GLFW_INCLUDE_VULKAN)
    if(logic_src)
      target_link_libraries(nirpo_${role}_gui PUBLIC nirpo_${role})
    endif()
    nirpo_unity(nirpo_${role}_gui)
    set_property(GLOBAL APPEND PROPERTY NIRPO_GUI_LIBS nirpo_${role}_gui)
  endif()
endfunction()

# nirpo_test(<role> LIBS <libs...>): one GoogleTest executable test_<role> of tests/<role>/*.cpp.
function(nirpo_test name)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${src})
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nirpo_warnings)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE NIRPO_TESTDATA_DIR="${NIRPO_TESTDATA_DIR}"
    NIRPO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  nirpo_unity(test_${name})
  if(NIRPO_LEAN_TESTS)
    target_compile_options(test_${name} PRIVATE -O1 -g1)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # Listing the tests of a sanitizer build on a loaded machine takes longer than the default 5 s.
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}" TEST_PREFIX "${name}.")
endfunction()
