# Compiler launcher, linker and warnings shared by every target of the project.
find_program(NIRPO_CCACHE ccache)
if(NIRPO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${NIRPO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${NIRPO_CCACHE})
endif()

find_program(NIRPO_MOLD mold)
if(NIRPO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

if(NIRPO_LINE_TABLES)
  add_compile_options(-g1)
endif()

# Warnings apply to our own code only (third-party code is compiled with its own flags).
add_library(nirpo_warnings INTERFACE)
target_compile_options(nirpo_warnings INTERFACE -Wall -Wextra)
