# The layering check, run by the build as
#   cmake -DMANIFEST=<file> -DSTAMP=<file> -P check_layers.cmake
# The manifest (written at configure time by fw_check_layering) names every
# library with its directory, layer, rank, DEPS and files. Every #include of
# a library's files that resolves to a file of another library must name a
# library the includer declares in DEPS, of its own layer or a lower one
# (cmake/layers.cmake states the order). All faults are listed, then the
# check fails; on success it touches STAMP so that it runs again only when a
# file, a DEPS list or the layer order changes.

cmake_minimum_required(VERSION 3.25)
include(${MANIFEST})

set(errors "")

# Owner library of a path relative to the source root: the library with the
# longest directory holding it; "" when none.
function(owner_of rel out)
  set(best "")
  set(best_len 0)
  foreach(lib ${FW_CHECK_LIBS})
    set(d ${FW_CHECK_${lib}_DIR})
    string(LENGTH "${d}" len)
    if(len GREATER best_len AND rel MATCHES "^${d}/")
      set(best ${lib})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

foreach(lib ${FW_CHECK_LIBS})
  set(layer ${FW_CHECK_${lib}_LAYER})
  set(rank ${FW_CHECK_${lib}_RANK})
  set(deps ${FW_CHECK_${lib}_DEPS})
  foreach(dep ${deps})
    if(NOT DEFINED FW_CHECK_${dep}_RANK)
      list(APPEND errors "layering: ${lib} (${layer}) declares ${dep} in DEPS, which is no library")
    elseif(FW_CHECK_${dep}_RANK GREATER rank)
      list(APPEND errors "layering: ${lib} (${layer}) declares ${dep} (${FW_CHECK_${dep}_LAYER}) in DEPS, a higher layer")
    endif()
  endforeach()

  foreach(file ${FW_CHECK_${lib}_FILES})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    if(NOT lines)
      continue()
    endif()
    get_filename_component(here ${file} DIRECTORY)
    file(RELATIVE_PATH file_rel ${FW_CHECK_ROOT} ${file})
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(form "${CMAKE_MATCH_1}")
      set(inc "${CMAKE_MATCH_2}")
      # As the compiler looks: beside the file for a quoted name, then the
      # source root (every library's include path), then the library's own
      # directory.
      set(found "")
      if(form STREQUAL "\"" AND EXISTS ${here}/${inc})
        set(found ${here}/${inc})
      elseif(EXISTS ${FW_CHECK_ROOT}/${inc})
        set(found ${FW_CHECK_ROOT}/${inc})
      elseif(form STREQUAL "\"" AND EXISTS ${FW_CHECK_ROOT}/${FW_CHECK_${lib}_DIR}/${inc})
        set(found ${FW_CHECK_ROOT}/${FW_CHECK_${lib}_DIR}/${inc})
      endif()
      if(found STREQUAL "" OR IS_DIRECTORY ${found})
        continue()   # a system or toolchain header
      endif()
      get_filename_component(found ${found} REALPATH)
      file(RELATIVE_PATH rel ${FW_CHECK_ROOT} ${found})
      if(rel MATCHES "^\\.\\./")
        continue()   # outside the source tree
      endif()
      if(NOT DEFINED owner_${rel})
        owner_of(${rel} o)
        set(owner_${rel} "${o}")
      endif()
      set(owner "${owner_${rel}}")
      if(owner STREQUAL lib)
        continue()
      endif()
      set(where "(${file_rel})")
      if(owner STREQUAL "")
        list(APPEND errors "layering: ${lib} (${layer}) includes ${rel}, which belongs to no library ${where}")
      elseif(FW_CHECK_${owner}_RANK GREATER rank)
        list(APPEND errors "layering: ${lib} (${layer}) includes ${rel} of ${owner} (${FW_CHECK_${owner}_LAYER}), a higher layer ${where}")
      elseif(NOT owner IN_LIST deps)
        list(APPEND errors "layering: ${lib} (${layer}) includes ${rel} of ${owner} (${FW_CHECK_${owner}_LAYER}), which it does not declare in DEPS ${where}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(errors)
  list(REMOVE_DUPLICATES errors)
  list(JOIN errors "\n" text)
  file(REMOVE ${STAMP})
  message(NOTICE "${text}")
  message(FATAL_ERROR "layering check failed (the layer order and the rules: cmake/layers.cmake)")
endif()
file(TOUCH ${STAMP})
