// The ATAG walk: the command line out of the boot loader's tag list.
//
// The list comes from outside (another program left it in DRAM), so every
// read is bounded: the walk never leaves DRAM, and a tag too small to hold
// its own header, a CMDLINE tag whose size cannot hold the bias of 3, or one
// whose text would cross the end of DRAM ends it without a command line.
#include <string.h>

#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/bootopt/boot_opts_internal.h"

namespace {

constexpr uint32_t DRAM_LOW = 0xc0000000u;
constexpr uint64_t DRAM_HIGH = 0xc8000000u;  // exclusive
constexpr uint32_t TAG_HEADER = 8;           // size word and code word
constexpr uint32_t TAG_MIN_WORDS = 2;        // a tag holds at least its header
constexpr uint32_t CMDLINE_BIAS = 3;         // CMDLINE size word = length + 3

char cmdline[BOOT_CMDLINE_SIZE];

// The boot loader's hand-over words (boot_handover_set).
uint32_t handover_machine;
uint32_t handover_atags;

bool in_dram(uint64_t addr, uint64_t len) { return addr >= DRAM_LOW && addr + len <= DRAM_HIGH; }

uint32_t word_at(uint64_t addr)
{
  uint32_t w;
  memcpy(&w, reinterpret_cast<const void *>(uintptr_t(addr)), sizeof(w));
  return w;
}

// Tags the walk steps over.
bool skipped(uint32_t code)
{
  switch (code) {
  case ATAG_MEM:
  case ATAG_VIDEOTEXT:
  case ATAG_RAMDISK:
  case ATAG_INITRD:
  case ATAG_SERIAL:
  case ATAG_REVISION:
  case ATAG_VIDEOLFB:
  case ATAG_INITRD2:
  case ATAG_ACORN:
  case ATAG_MEMCLK: return true;
  default: return false;
  }
}

// Address of the CMDLINE tag, or 0 when the walk ends without one.
uint64_t find_cmdline(uint64_t tag)
{
  if (tag % 4 != 0 || !in_dram(tag, TAG_HEADER) || word_at(tag + 4) != ATAG_CORE)
    return 0;
  for (;;) {
    uint32_t size = word_at(tag);
    if (size < TAG_MIN_WORDS)
      return 0;
    tag += uint64_t(size) * 4;
    if (!in_dram(tag, TAG_HEADER))
      return 0;
    uint32_t code = word_at(tag + 4);
    if (code == ATAG_CMDLINE)
      return tag;
    if (!skipped(code))  // NONE ends the list; an unknown code ends the walk
      return 0;
  }
}

}  // namespace

void boot_atag_parse_at(uint32_t atag_addr)
{
  memset(cmdline, 0, sizeof(cmdline));
  boot_option_forget();

  uint64_t tag = find_cmdline(atag_addr);
  if (tag == 0)
    return;
  uint32_t size = word_at(tag);
  if (size < CMDLINE_BIAS)
    return;
  uint32_t n = size - CMDLINE_BIAS;
  if (uint64_t(n) + 1 > BOOT_CMDLINE_SIZE || !in_dram(tag + TAG_HEADER, n))
    return;
  const auto *text = reinterpret_cast<const unsigned char *>(uintptr_t(tag + TAG_HEADER));
  for (uint32_t i = 0; i < n; ++i) {
    if (text[i] < 0x20 || text[i] > 0x7e)
      return;
  }
  memcpy(cmdline, text, n);
}

void boot_handover_set(uint32_t machine, uint32_t atag_addr)
{
  handover_machine = machine;
  handover_atags = atag_addr;
}

void boot_atag_parse(void) { boot_atag_parse_at(handover_atags); }

const char *boot_cmdline_get(void) { return cmdline; }
