# Dependencies installed by scripts/setup (DESIGN.md section 1). Nothing is downloaded here.
find_package(Threads REQUIRED)
find_package(glm CONFIG REQUIRED)
find_package(LASzip REQUIRED)
find_package(TIFF REQUIRED)
find_path(NIRPO_STB_INCLUDE stb/stb_image.h REQUIRED)
find_library(NIRPO_STB_LIB stb REQUIRED)
add_library(nirpo::stb INTERFACE IMPORTED)
target_include_directories(nirpo::stb INTERFACE ${NIRPO_STB_INCLUDE}/stb)
target_link_libraries(nirpo::stb INTERFACE ${NIRPO_STB_LIB})
# Shader compilation needs no GPU: the render logic library compiles GLSL itself.
include(Shaderc)
# The VR viewer links Debian's OpenXR loader; without a runtime it lists no extension.
find_package(OpenXR CONFIG REQUIRED)

if(NIRPO_BUILD_GUI)
  find_package(Vulkan REQUIRED)
  find_package(VulkanMemoryAllocator CONFIG REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  include(ImGui)
endif()
