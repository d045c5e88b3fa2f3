# cmake -DNIRPO_SRC=<src/app> [-DSTAMP=<file>] -P CheckGuiRooms.cmake
#
# The rule for the interface code, beside the poison headers' rule for logic: a role's gui/ code
# includes no other role's gui/ state header (<role>/.../gui/*_state.h). A role is the first
# folder under src/app (vr/session and vr/render are one role); the shell's gui/ is the App,
# which owns every role's state, so it may include them all. Crossings go through the App's
# shared services (shell/gui/app_services.h).
file(GLOB_RECURSE _files ${NIRPO_SRC}/*.cpp ${NIRPO_SRC}/*.h)
list(FILTER _files INCLUDE REGEX "/gui/")
set(_bad "")
foreach(_f IN LISTS _files)
  file(RELATIVE_PATH _rel ${NIRPO_SRC} ${_f})
  string(REGEX MATCH "^[^/]+" _role "${_rel}")
  if(_role STREQUAL "shell")
    continue()
  endif()
  file(STRINGS ${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]*/gui/[^\"/]*_state\\.h\"")
  foreach(_i IN LISTS _incs)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" _h "${_i}")
    string(REGEX MATCH "^[^/]+" _hrole "${_h}")
    if(NOT _hrole STREQUAL _role)
      string(APPEND _bad "\n  ${_rel} includes ${_h}")
    endif()
  endforeach()
endforeach()
if(_bad)
  message(FATAL_ERROR "A role's gui/ code includes another role's gui/ state header; "
    "reach it through the App's shared services (shell/gui/app_services.h):${_bad}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
