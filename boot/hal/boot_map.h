// Memory map of the boot images: the boot loader's data areas and the
// addresses the images hand each other.
#pragma once

#include <stdint.h>

#define BOOT_DRAM_BASE 0xc0000000u
#define BOOT_DRAM_END 0xc8000000u  // 128 MB; the last byte is 0xc7ffffff

#define BOOT_LOADER_BASE 0xc0000000u  // the boot loader runs here
#define BOOT_ATAG_ADDR 0xc0000100u    // ATAG area
#define BOOT_ATAG_SIZE 4096u
#define BOOT_NET_BUF_ADDR 0xc0001100u  // network buffers
#define BOOT_NET_BUF_SIZE 0x8000u
#define BOOT_INFLATE_HEAP 0xc0049160u  // inflate heap
#define BOOT_INFLATE_HEAP_END 0xc0051160u
#define BOOT_WORK_BUF 0xc0051160u  // 128 KB PTB and image work buffer
#define BOOT_WORK_BUF_SIZE 0x20000u
#define BOOT_SPARE_BUF 0xc0071160u  // NAND spare buffer
#define BOOT_SPARE_BUF_SIZE 0x20000u
#define BOOT_SD_STATE 0xc0091160u  // SD card state
#define BOOT_SD_STATE_SIZE 0x1000u
#define BOOT_USB_AREA 0xc0092160u  // USB device stack: setup record, DMA descriptors, buffers
#define BOOT_USB_AREA_SIZE 0x5000u
#define BOOT_REPORT_ADDR 0xc00a0000u  // programmer report
#define BOOT_HOOK_ARG_ADDR 0xc00fff40u
#define BOOT_REENTRY_ADDR 0xc00ffffcu
#define BOOT_LOADER_END 0xc0100000u  // end of the loader's own memory

#define BOOT_PRI_ADDR 0xc0100000u      // main application, programmer and package
#define BOOT_UPLOAD_ADDR 0xc1000000u   // USB upload area
#define BOOT_STAGING_ADDR 0xc7e00000u  // compressed images are staged here
#define BOOT_STAGING_SIZE 0x200000u
#define BOOT_BST_STAGE2 0xc7f00000u  // bootstrap second stage

static_assert(BOOT_ATAG_ADDR + BOOT_ATAG_SIZE <= BOOT_NET_BUF_ADDR, "ATAG area and network buffers overlap");
static_assert(BOOT_NET_BUF_ADDR + BOOT_NET_BUF_SIZE <= BOOT_INFLATE_HEAP, "network buffers and heap overlap");
static_assert(BOOT_INFLATE_HEAP_END <= BOOT_WORK_BUF, "heap and work buffer overlap");
static_assert(BOOT_WORK_BUF + BOOT_WORK_BUF_SIZE <= BOOT_SPARE_BUF, "work and spare buffers overlap");
static_assert(BOOT_SPARE_BUF + BOOT_SPARE_BUF_SIZE <= BOOT_SD_STATE, "spare buffer and SD state overlap");
static_assert(BOOT_SD_STATE + BOOT_SD_STATE_SIZE <= BOOT_USB_AREA, "SD state and USB area overlap");
static_assert(BOOT_USB_AREA + BOOT_USB_AREA_SIZE <= BOOT_REPORT_ADDR, "USB area and report overlap");
static_assert(BOOT_REPORT_ADDR + 36 <= BOOT_HOOK_ARG_ADDR, "report and hook argument overlap");
static_assert(BOOT_HOOK_ARG_ADDR < BOOT_REENTRY_ADDR && BOOT_REENTRY_ADDR + 4 == BOOT_LOADER_END,
              "re-entry word ends the loader's memory");
// The staging area is the top 2 MB; the bootstrap's second stage inside it
// has finished before the loader runs.
static_assert(BOOT_STAGING_ADDR + BOOT_STAGING_SIZE == BOOT_DRAM_END, "staging area ends memory");

// Non-zero when [addr, addr + len) is memory that a load, download or
// memory write may use: DRAM above the loader's own megabyte.
static inline int boot_target_ok(uint32_t addr, uint32_t len)
{
  return addr >= BOOT_LOADER_END && addr < BOOT_DRAM_END && len <= BOOT_DRAM_END - addr;
}
