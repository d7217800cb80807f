# The layer order of the firmware, bottom up: the one place it is stated.
#
# A library belongs to the layer of the longest directory below that holds
# it. A library may include its own headers and those of the libraries it
# names in DEPS, and only those: a declared library's own DEPS do not count
# (a header it includes is its business, not the includer's). A library may
# name in DEPS only libraries of its own layer or of a lower one, and the
# DEPS of all libraries have no cycle: inside a layer the libraries stack
# too (the middleware's core below its implementations, the start-up that
# registers them above those). A library calls one above it only through
# what it is handed at run time (an operation table, a hook such as the
# board's reset line that the models drive) or through an entry that a
# header below declares (the managers' entries in mw/mw.h). The build checks
# these rules (cmake/check_layers.cmake) and fails naming the libraries.
# Test programs (tests/) and host programs (sim/camsim, tools/, the FAT
# library's fuzz target) are not libraries of a layer and may include
# anything.
#
#   base      header-only helpers and the chip's register facts
#   platform  the host stand-ins the firmware may call: kernel, bus
#             accessors, FAT library, debugger package
#   comsvc    system services, the boot options beside them, the boot images
#             (bootstrap, boot loader, programmer) and the firmware
#             package and partition-table formats the boot loader shares
#   drivers   file I/O, DSP interface, peripherals, audio, USB
#   mw        middleware: the framework's core, its implementations, and
#             start-up and the player interface above them
#   app       user interface and applications
#   shell     the command shell
#   init      start-up, which calls every layer
#   host      the simulated board and its device models: they boot the
#             firmware and stand for the hardware, so no firmware includes them
set(FW_LAYERS base platform comsvc drivers mw app shell init host)

set(FW_LAYER_DIRS_base base chip)
set(FW_LAYER_DIRS_platform platform)
set(FW_LAYER_DIRS_comsvc comsvc boot)
set(FW_LAYER_DIRS_drivers fio iav peripheral audio usb)
set(FW_LAYER_DIRS_mw mw)
set(FW_LAYER_DIRS_app ui app)
set(FW_LAYER_DIRS_shell shell)
set(FW_LAYER_DIRS_init init)
set(FW_LAYER_DIRS_host sim boot/host)

# fw_layer_of(dir out_layer out_rank): the layer of a source directory
# (relative to the source root), by its longest listed prefix; "" when the
# directory is in no layer.
function(fw_layer_of dir out_layer out_rank)
  set(best "")
  set(best_rank -1)
  set(best_len 0)
  set(rank 0)
  foreach(layer ${FW_LAYERS})
    foreach(d ${FW_LAYER_DIRS_${layer}})
      string(LENGTH "${d}" len)
      if((dir STREQUAL d OR dir MATCHES "^${d}/") AND len GREATER best_len)
        set(best ${layer})
        set(best_rank ${rank})
        set(best_len ${len})
      endif()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(${out_layer} "${best}" PARENT_SCOPE)
  set(${out_rank} ${best_rank} PARENT_SCOPE)
endfunction()
