# Fails when a source under ROOT includes a header of a folder higher in
# LAYERS (lowest first; a folder may include its own and any lower one).
# The program's entry (main.cpp) is the only unit allowed at ROOT itself,
# and it stands above every layer.
#
#   cmake -DROOT=tools/kxrun -DLAYERS=base,io,cli -DINCLUDE_DIRS=surface
#         -P check_include_layers.cmake
#
# (Lists are given with commas, which pass through a test's command line.)
#
# A quoted include is looked up as the compiler does: beside the including
# file, then in ROOT, then in each of INCLUDE_DIRS (relative to ROOT). One
# that is found nowhere under ROOT (kx.h, a system header) is not ours.
cmake_minimum_required(VERSION 3.16)
foreach(var ROOT LAYERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_include_layers: -D${var}=... is required")
  endif()
endforeach()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
string(REPLACE "," ";" LAYERS "${LAYERS}")
string(REPLACE "," ";" INCLUDE_DIRS "${INCLUDE_DIRS}")

# The rank of the folder that holds `rel` (a path relative to ROOT), or
# "none" when it lies in no layer.
function(layer_rank rel out)
  list(LENGTH LAYERS top)
  if(NOT rel MATCHES "/")
    set(${out} ${top} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/.*" "" folder "${rel}")
  list(FIND LAYERS "${folder}" rank)
  if(rank EQUAL -1)
    set(rank none)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/*.h")
set(problems "")
foreach(rel IN LISTS sources)
  layer_rank("${rel}" rank)
  if(rank STREQUAL "none")
    string(REGEX REPLACE "/.*" "" folder "${rel}")
    list(APPEND problems "${rel}: folder ${folder}/ is in no layer")
    continue()
  endif()
  if(NOT rel MATCHES "/" AND NOT rel STREQUAL "main.cpp")
    list(APPEND problems "${rel}: only main.cpp may stand at the root, every other unit in its layer's folder")
    continue()
  endif()
  get_filename_component(dir "${rel}" DIRECTORY)
  file(STRINGS "${ROOT}/${rel}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    set(target "")
    set(candidates "")
    if(dir)
      list(APPEND candidates "${dir}/${included}")
    endif()
    list(APPEND candidates "${included}")
    foreach(inc IN LISTS INCLUDE_DIRS)
      list(APPEND candidates "${inc}/${included}")
    endforeach()
    foreach(candidate IN LISTS candidates)
      if(EXISTS "${ROOT}/${candidate}")
        set(target "${candidate}")
        break()
      endif()
    endforeach()
    if(target STREQUAL "")
      continue()
    endif()
    layer_rank("${target}" target_rank)
    if(target_rank STREQUAL "none" OR target_rank GREATER rank)
      list(APPEND problems "${rel} includes ${target}, which is in a higher layer")
    endif()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  list(JOIN LAYERS " < " order)
  message(FATAL_ERROR "includes against the layer order (${order} < main.cpp):\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files, every include points down or within its folder")
