# Common build settings: a 32-bit (ILP32, i386) program as the target is ILP32.
set(FW_ARCH_FLAGS -m32 -march=i686)
set(FW_WARN_FLAGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

add_compile_options(${FW_ARCH_FLAGS} ${FW_WARN_FLAGS} -g -fno-omit-frame-pointer)
# The firmware is written against POSIX.1-2008 string functions (strnlen,
# strtok_r), which the target's C library declares only when asked; the ARM
# compile check (scripts/arm_check.sh) defines the same.
add_compile_definitions(_POSIX_C_SOURCE=200809L)
add_link_options(${FW_ARCH_FLAGS})
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
if(FW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

# Every firmware and platform library is registered here; tests and programs
# link them all through one link group, as the firmware links as one image.
set_property(GLOBAL PROPERTY FW_LIBRARIES "")
# Every library, header-only ones included, for the layering check.
set_property(GLOBAL PROPERTY FW_CHECK_LIBS "")

# fw_library(name [DEPS libs...]): one static library from every .cpp and .c
# file under the calling directory (recursively), with the source root on
# the include path and the directory itself on its own. A directory with
# headers only is a header-only (INTERFACE) library; nothing is created
# while the directory holds neither. DEPS names every library whose headers
# the library's files include (cmake/layers.cmake gives the rules, and the
# build checks them); the image links every library as one group, so DEPS
# add nothing to the link.
function(fw_library name)
  cmake_parse_arguments(FL "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/(fuzz|bench)/")
  list(FILTER hdrs EXCLUDE REGEX "/(fuzz|bench)/")
  # A subdirectory with a CMakeLists.txt of its own is a library of its own.
  file(GLOB_RECURSE sublists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(l ${sublists})
    get_filename_component(sub ${l} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${sub}/")
    list(FILTER hdrs EXCLUDE REGEX "^${sub}/")
  endforeach()
  if(NOT srcs AND NOT hdrs)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  fw_layer_of(${rel} layer rank)
  if(layer STREQUAL "")
    message(FATAL_ERROR "layering: library ${name} in ${rel}/ is in no layer; "
            "give its directory one in cmake/layers.cmake")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}
                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC Threads::Threads)
    # Firmware and the simulated board cast the C++ way: a C-style cast
    # fails the build. The host's stand-ins under platform/ are exempt.
    if(NOT rel MATCHES "^platform(/|$)")
      target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror=old-style-cast>)
    endif()
    add_dependencies(${name} fw_layering)
    set_property(GLOBAL APPEND PROPERTY FW_LIBRARIES ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
  endif()
  set_property(GLOBAL APPEND PROPERTY FW_CHECK_LIBS ${name})
  set_property(GLOBAL PROPERTY FW_CHECK_${name} "${rel}" "${layer}" "${rank}")
  set_property(GLOBAL PROPERTY FW_CHECK_${name}_DEPS "${FL_DEPS}")
  set_property(GLOBAL PROPERTY FW_CHECK_${name}_FILES "${srcs};${hdrs}")
endfunction()

# fw_check_layering(): after every library: the manifest of the libraries
# and the build step that checks their includes against it. The step runs
# before any library compiles and again only when a file of a library or
# the manifest changes.
function(fw_check_layering)
  get_property(libs GLOBAL PROPERTY FW_CHECK_LIBS)
  set(content "set(FW_CHECK_ROOT \"${CMAKE_SOURCE_DIR}\")\nset(FW_CHECK_LIBS ${libs})\n")
  set(all_files "")
  foreach(lib ${libs})
    get_property(info GLOBAL PROPERTY FW_CHECK_${lib})
    get_property(deps GLOBAL PROPERTY FW_CHECK_${lib}_DEPS)
    get_property(files GLOBAL PROPERTY FW_CHECK_${lib}_FILES)
    list(GET info 0 dir)
    list(GET info 1 layer)
    list(GET info 2 rank)
    foreach(dep ${deps})
      if(NOT dep IN_LIST libs)
        message(FATAL_ERROR "layering: ${lib} (${layer}) declares ${dep} in DEPS, which is no library")
      endif()
    endforeach()
    string(APPEND content "set(FW_CHECK_${lib}_DIR \"${dir}\")\n"
           "set(FW_CHECK_${lib}_LAYER ${layer})\nset(FW_CHECK_${lib}_RANK ${rank})\n"
           "set(FW_CHECK_${lib}_DEPS ${deps})\nset(FW_CHECK_${lib}_FILES \"${files}\")\n")
    list(APPEND all_files ${files})
  endforeach()
  set(manifest ${CMAKE_BINARY_DIR}/fw_layering_manifest.cmake)
  set(stamp ${CMAKE_BINARY_DIR}/fw_layering.stamp)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${content}")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${manifest} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake ${all_files}
    COMMENT "Checking the layering of the libraries"
    VERBATIM)
  add_custom_target(fw_layering ALL DEPENDS ${stamp})
endfunction()

# Libraries that stand for the host or the chip's hardware rather than the
# firmware image: their state is not reset by a power cycle of the board.
set(FW_HOST_LIBRARIES platform_kernel platform_bus sim_models sim_usb sim_dsp sim_board)

# fw_all: every library as one group, so that layers may call each other
# in both directions as they do inside one firmware image. The firmware
# image's writable data and zero-initialised data are gathered into sections
# of their own, so that a power cycle of the board can put them back to their
# state at power-on (sim/board/image_state.cpp).
function(fw_link_group)
  get_property(libs GLOBAL PROPERTY FW_LIBRARIES)
  add_library(fw_all INTERFACE)
  target_include_directories(fw_all INTERFACE ${CMAKE_SOURCE_DIR})
  if(libs)
    target_link_libraries(fw_all INTERFACE "$<LINK_GROUP:RESCAN,${libs}>" Threads::Threads)
  endif()
  set(data "")
  set(bss "")
  foreach(lib ${libs})
    if(NOT lib IN_LIST FW_HOST_LIBRARIES)
      string(APPEND data "    *lib${lib}.a:*(.data .data.rel .data.rel.local)\n")
      string(APPEND bss "    *lib${lib}.a:*(.bss .bss.* COMMON)\n")
    endif()
  endforeach()
  set(script ${CMAKE_BINARY_DIR}/fw_image_sections.ld)
  file(CONFIGURE OUTPUT ${script} CONTENT
"/* Generated: the firmware image's data, put back by a power cycle. */
SECTIONS
{
  .fw_data : ALIGN(64) {
    __fw_data_start = .;
${data}    __fw_data_end = .;
  }
}
INSERT BEFORE .data;
SECTIONS
{
  .fw_bss : ALIGN(64) {
    __fw_bss_start = .;
${bss}    __fw_bss_end = .;
  }
}
INSERT BEFORE .bss;
")
  target_link_options(fw_all INTERFACE "-Wl,-T,${script}")
endfunction()

# fw_add_subdirectories(): every immediate subdirectory that has a
# CMakeLists.txt of its own.
function(fw_add_subdirectories)
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${subdirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# fw_fuzz_test(name SOURCES files... SEEDS script [NEEDS program]): a
# libFuzzer target built with clang over the sources (the library's files and
# the target's entry) and a short ctest run on the corpus the seed script
# writes, in the plain build when clang's fuzzer runtime and the program the
# seeds need are there.
function(fw_fuzz_test name)
  cmake_parse_arguments(FZ "" "SEEDS;NEEDS" "SOURCES" ${ARGN})
  find_program(FW_CLANGXX NAMES clang++-14 clang++)
  file(GLOB FW_FUZZER_RT /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-i386.a)
  set(needs_ok TRUE)
  if(FZ_NEEDS)
    find_program(FW_FUZZ_NEEDS_${name} ${FZ_NEEDS})
    if(NOT FW_FUZZ_NEEDS_${name})
      set(needs_ok FALSE)
    endif()
  endif()
  if(NOT FW_CLANGXX OR NOT FW_FUZZER_RT OR NOT needs_ok OR FW_SANITIZE)
    return()
  endif()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}_fuzzer)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${FW_CLANGXX} -m32 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fconstexpr-steps=100000000 -I${CMAKE_SOURCE_DIR} ${FZ_SOURCES} -o ${bin}
    DEPENDS ${FZ_SOURCES}
    COMMENT "Building the ${name} fuzz target with libFuzzer"
    VERBATIM)
  add_custom_target(${name}_fuzz ALL DEPENDS ${bin})
  # A corpus folder of its own: the short runs of one folder's targets go side by side.
  set(corpus ${name}_corpus)
  add_test(NAME ${name}_fuzz_short
           COMMAND sh -c "rm -rf ${corpus} && mkdir -p ${corpus} && ${FZ_SEEDS} ${corpus} && \
${bin} -runs=20000 -max_total_time=20 -timeout=10 -rss_limit_mb=1024 ${corpus}"
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name}_fuzz_short PROPERTIES TIMEOUT 120)
endfunction()
