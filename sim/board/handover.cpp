// The boot loader's hand-over: the ATAG list and the two hand-over words.
#include "sim/board/handover.h"

#include <stdio.h>
#include <string.h>

#include "platform/bus/dram.h"

uint32_t board_handover_words[2];

namespace {

constexpr uint32_t ATAG_NONE = 0x00000000u;
constexpr uint32_t ATAG_CORE = 0x54410001u;
constexpr uint32_t ATAG_MEM = 0x54410002u;
constexpr uint32_t ATAG_CMDLINE = 0x54410009u;

}  // namespace

int board_handover(const char *cmdline)
{
  auto *area = reinterpret_cast<uint8_t *>(uintptr_t(BOARD_ATAG_ADDR));
  memset(area, 0, BOARD_ATAG_AREA_SIZE);
  auto *w = reinterpret_cast<uint32_t *>(area);
  int rc = 0;

  *w++ = 5;  // size in words, with the two header words
  *w++ = ATAG_CORE;
  *w++ = 1;     // flags: read-only root
  *w++ = 4096;  // page size
  *w++ = 0;     // root device

  *w++ = 4;
  *w++ = ATAG_MEM;
  *w++ = DRAM_SIZE;
  *w++ = DRAM_BASE;

  size_t len = cmdline ? strlen(cmdline) : 0;
  if (len > BOARD_CMDLINE_MAX) {
    fprintf(stderr, "board: command line of %zu characters is too long (at most %u), left out\n", len,
            BOARD_CMDLINE_MAX);
    rc = -1;
  } else if (len > 0) {
    *w++ = uint32_t(len) + 3;  // the start-up code takes size - 3 as the length
    *w++ = ATAG_CMDLINE;
    memcpy(w, cmdline, len);  // NUL and padding from the memset
    w += (len + 4) / 4;
  }

  *w++ = 0;
  *w++ = ATAG_NONE;

  board_handover_words[BOARD_HANDOVER_MACHINE] = BOARD_MACHINE_TYPE;
  board_handover_words[BOARD_HANDOVER_ATAGS] = BOARD_ATAG_ADDR;
  return rc;
}
