# Runs the layering check on a small tree of four libraries, one case per
# include: the check must pass the allowed ones and fail the others with a
# message that names both libraries. Then on DEPS graphs of one layer, one
# case per graph: an acyclic one passes, a cycle fails naming its libraries.
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch dir> -P layering_check_test.cmake
cmake_minimum_required(VERSION 3.25)

# Libraries: low (rank 0), mid (rank 1, DEPS low), mid2 (rank 1, no DEPS),
# high (rank 2).
function(write_tree root)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/low/low.h "#pragma once\n")
  file(WRITE ${root}/mid/sub/inner.h "#pragma once\n")
  file(WRITE ${root}/mid2/mid2.h "#pragma once\n")
  file(WRITE ${root}/high/high.h "#pragma once\n")
endfunction()

function(write_manifest root mid_deps)
  set(m "set(FW_CHECK_ROOT \"${root}\")\nset(FW_CHECK_LIBS low mid mid2 high)\n")
  set(rank 0)
  foreach(lib low mid mid2 high)
    if(lib STREQUAL mid2)
      set(r 1)
    elseif(lib STREQUAL high)
      set(r 2)
    elseif(lib STREQUAL mid)
      set(r 1)
    else()
      set(r 0)
    endif()
    file(GLOB_RECURSE files ${root}/${lib}/*)
    string(APPEND m "set(FW_CHECK_${lib}_DIR ${lib})\nset(FW_CHECK_${lib}_LAYER L${r})\n"
           "set(FW_CHECK_${lib}_RANK ${r})\nset(FW_CHECK_${lib}_FILES \"${files}\")\n")
  endforeach()
  string(APPEND m "set(FW_CHECK_mid_DEPS ${mid_deps})\n")
  file(WRITE ${root}/manifest.cmake "${m}")
endfunction()

# case: name, the include line of mid/mid.cpp, mid's DEPS, expected output
# ("" = the check passes).
set(cases
  "own header beside the file|#include \"sub/inner.h\"|low|"
  "own header from the root|#include \"mid/sub/inner.h\"|low|"
  "declared lower library|#include \"low/low.h\"|low|"
  "system header|#include <string.h>|low|"
  "header of no library is not in the tree|#include \"nowhere/none.h\"|low|"
  "higher layer|#include \"high/high.h\"|low|layering: mid (L1) includes high/high.h of high (L2), a higher layer (mid/mid.cpp)"
  "higher layer by a relative path|#include \"../high/high.h\"|low|layering: mid (L1) includes high/high.h of high (L2), a higher layer"
  "undeclared lower library|#include <low/low.h>||layering: mid (L1) includes low/low.h of low (L0), which it does not declare in DEPS (mid/mid.cpp)"
  "undeclared library of the same layer|#  include \"mid2/mid2.h\"|low|layering: mid (L1) includes mid2/mid2.h of mid2 (L1), which it does not declare in DEPS"
  "declared higher library|#include \"low/low.h\"|low,high|layering: mid (L1) declares high (L2) in DEPS, a higher layer"
  "declared unknown library|#include \"low/low.h\"|low,nope|layering: mid (L1) declares nope in DEPS, which is no library"
)

set(failures 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 line)
  list(GET parts 2 deps)
  string(REPLACE "," ";" deps "${deps}")
  list(LENGTH parts n)
  set(expect "")
  if(n GREATER 3)
    list(GET parts 3 expect)
  endif()
  set(root ${WORK}/tree)
  write_tree(${root})
  file(WRITE ${root}/mid/mid.cpp "// fixture\n${line}\n")
  write_manifest(${root} "${deps}")
  file(REMOVE ${root}/stamp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${root}/manifest.cmake -DSTAMP=${root}/stamp
                          -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0 OR NOT EXISTS ${root}/stamp)
      message(NOTICE "FAIL ${name}: the check failed or left no stamp:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(FIND "${out}" "${expect}" at)
    if(rc EQUAL 0 OR EXISTS ${root}/stamp OR at EQUAL -1)
      message(NOTICE "FAIL ${name}: expected a failure with\n  ${expect}\ngot (${rc}):\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
# Graphs: "lib:dep,dep lib:..." in one layer, libraries without files; the
# lines the check must print, "&" between them ("" = the check passes).
set(graphs
  "chain|a:b b:c c:|"
  "diamond|a:b,c b:d c:d d:|"
  "a library on itself|a:a b:a|layering: a cycle in DEPS: a -> a"
  "two libraries|a:b b:a|layering: a cycle in DEPS: a -> b -> a"
  "three libraries, reached from outside the cycle|top:a a:b b:c c:a|layering: a cycle in DEPS: a -> b -> c -> a"
  "two cycles|a:b b:a c:d d:c e:a,c|layering: a cycle in DEPS: a -> b -> a&layering: a cycle in DEPS: c -> d -> c"
)
foreach(c IN LISTS graphs)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 name)
  list(GET parts 1 graph)
  list(LENGTH parts n)
  set(expect "")
  if(n GREATER 2)
    list(GET parts 2 expect)
  endif()
  set(root ${WORK}/graph)
  file(REMOVE_RECURSE ${root})
  string(REPLACE " " ";" graph "${graph}")
  set(libs "")
  set(m "")
  foreach(entry IN LISTS graph)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 lib)
    list(LENGTH entry en)
    set(deps "")
    if(en GREATER 1)
      list(GET entry 1 deps)
      string(REPLACE "," ";" deps "${deps}")
    endif()
    list(APPEND libs ${lib})
    string(APPEND m "set(FW_CHECK_${lib}_DIR ${lib})\nset(FW_CHECK_${lib}_LAYER L0)\n"
           "set(FW_CHECK_${lib}_RANK 0)\nset(FW_CHECK_${lib}_DEPS ${deps})\nset(FW_CHECK_${lib}_FILES \"\")\n")
  endforeach()
  file(WRITE ${root}/manifest.cmake "set(FW_CHECK_ROOT \"${root}\")\nset(FW_CHECK_LIBS ${libs})\n${m}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${root}/manifest.cmake -DSTAMP=${root}/stamp
                          -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "")
    if(NOT rc EQUAL 0 OR NOT EXISTS ${root}/stamp)
      message(NOTICE "FAIL ${name}: the check failed or left no stamp:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  else()
    string(REPLACE "&" ";" lines "${expect}")
    set(missing "")
    foreach(line IN LISTS lines)
      string(FIND "${out}" "${line}" at)
      if(at EQUAL -1)
        set(missing TRUE)
      endif()
    endforeach()
    if(rc EQUAL 0 OR EXISTS ${root}/stamp OR missing)
      message(NOTICE "FAIL ${name}: expected a failure with\n  ${expect}\ngot (${rc}):\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layering case(s) failed")
endif()
