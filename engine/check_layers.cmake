# The engine's layers, bottom to top. A layer includes headers of its own and
# of the layers below it, never of a layer above it.
#
#   cmake -DENGINE_DIR=<engine folder> -P check_layers.cmake
#
# scans every #include "engine/<layer>/..." of every file under ENGINE_DIR and
# fails, naming each file and include, when one names a layer above the
# file's own (or a folder that is no layer).
set(LAYERS base prop ndb ltp pst output session)

if(NOT IS_DIRECTORY "${ENGINE_DIR}")
  message(FATAL_ERROR "check_layers: ENGINE_DIR '${ENGINE_DIR}' is not a folder")
endif()

file(GLOB_RECURSE files RELATIVE "${ENGINE_DIR}" "${ENGINE_DIR}/*.h" "${ENGINE_DIR}/*.cc" "${ENGINE_DIR}/*.inc")
list(SORT files)
set(violations "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^([^/]+)/")
    continue()
  endif()
  set(layer "${CMAKE_MATCH_1}")
  list(FIND LAYERS "${layer}" rank)
  if(rank EQUAL -1)
    string(APPEND violations "  engine/${file}: engine/${layer} is no layer; add it to LAYERS in engine/check_layers.cmake\n")
    continue()
  endif()
  list(SUBLIST LAYERS 0 ${rank} below)
  list(JOIN below ", " allowed)
  if(allowed STREQUAL "")
    set(allowed "none")
  endif()
  file(STRINGS "${ENGINE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]engine/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "engine/([^/\">]+)/" match "${line}")
    set(target "${CMAKE_MATCH_1}")
    list(FIND LAYERS "${target}" used)
    if(used EQUAL -1 OR used GREATER rank)
      string(STRIP "${line}" line)
      string(APPEND violations
        "  engine/${file}: ${line}  (engine/${layer} may include itself and the layers below it: ${allowed})\n")
    endif()
  endforeach()
endforeach()

if(NOT violations STREQUAL "")
  list(JOIN LAYERS " < " order)
  message(FATAL_ERROR "Engine layers include a layer above their own (order: ${order}):\n${violations}")
endif()
