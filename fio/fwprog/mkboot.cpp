// SD boot configuration: the "vexprom.cfg" text file, its parser, and the
// boot parameter record that programming writes to a boot card.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "boot/fwfmt/part_id.h"
#include "comsvc/print/printk.h"
#include "comsvc/util/util.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/scardmgr/smedia.h"

namespace {

// Writes a text file of boot settings, parses such text into a parameter record, and builds a
// record directly from a partition entry. One key table drives both the writer and the parser, so
// a key's line format, written value and destination stay together in one row. The parser stores
// only the keys it finds and leaves other fields alone, while the builder clears the whole record,
// so parsed values survive only if parsing comes after building.
struct cfg_key {
  const char *name;
  const char *line;  // format of its line in the file
  uint32_t value;    // written by mkboot_write_cfg
  uint32_t sdboot_param_t::*field;
  // Used only when field is null; set_key tests field first.
  int dram;  // index into dram[], or -1
};

const cfg_key keys[SDBOOT_KEYS] = {
    {"SDBOOT_START_BLOCK", "SDBOOT_START_BLOCK\t0x%08x\n", 0x00000002, &sdboot_param_t::start_block, -1},
    {"SDBOOT_BLOCKS", "SDBOOT_BLOCKS\t0x%08x\n", 0x00000000, &sdboot_param_t::blocks, -1},
    {"SDBOOT_MEM_TARGET", "SDBOOT_MEM_TARGET\t0x%08x\n", 0xc0100000, &sdboot_param_t::mem_target, -1},
    {"SDBOOT_INIT_DELAY", "SDBOOT_INIT_DELAY\t0x%08x\n", 0x00000100, &sdboot_param_t::init_delay, -1},
    {"SDBOOT_DRAM_CFG", "SDBOOT_DRAM_CFG\t\t0x%08x\n", 0x1000000a, nullptr, 0},
    {"SDBOOT_DRAM_MODE", "SDBOOT_DRAM_MODE\t0x%08x\n", 0x00001652, nullptr, 1},
    {"SDBOOT_DRAM_EXT_MODE", "SDBOOT_DRAM_EXT_MODE\t0x%08x\n", 0x00000004, nullptr, 2},
    {"SDBOOT_DRAM_TIMING1", "SDBOOT_DRAM_TIMING1\t0x%08x\n", 0x2c5b663a, nullptr, 3},
    {"SDBOOT_DRAM_TIMING2", "SDBOOT_DRAM_TIMING2\t0x%08x\n", 0x0000002a, nullptr, 4},
    {"SDBOOT_DRAM_REF_CTL", "SDBOOT_DRAM_REF_CTL\t0x%08x\n", 0x00008d2d, nullptr, 5},
    {"SDBOOT_DLL0", "SDBOOT_DLL0\t\t0x%08x\n", 0x00100620, nullptr, 6},
    {"SDBOOT_DLL1", "SDBOOT_DLL1\t\t0x%08x\n", 0x00100620, nullptr, 7},
    {"SDBOOT_DLL_OCD", "SDBOOT_DLL_OCD\t\t0x%08x\n", 0x00000000, nullptr, 8},
    {"SDBOOT_DDRIO_CALIB", "SDBOOT_DDRIO_CALIB\t0x%08x\n", 0x00000000, nullptr, 9},
};

const char *const comments[2] = {"# VEXARINTH VEXPROM CONFIGURATION FILE\n", "# SECTOR MEDIA BOOT\n\n"};

void set_key(sdboot_param_t *p, const cfg_key &k, uint32_t v)
{
  if (k.field)
    p->*k.field = v;
  else
    p->dram[k.dram] = v;
}

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

}  // namespace

extern "C" {

// Success returns the length of the last line written, 30 for the SDBOOT_DDRIO_CALIB row, so
// callers must test for a negative result, not a nonzero one.
int mkboot_write_cfg(void)
{
  ff_file_t *f = ff_fopen("vexprom.cfg", "w");
  if (!f) {
    printk("mkboot: fopen() error");
    return -1;
  }
  char line[64];
  int rc = 0;
  for (int i = 0; i < 2 + SDBOOT_KEYS; i++) {
    int n = i < 2 ? snprintf(line, sizeof(line), "%s", comments[i])
                  : snprintf(line, sizeof(line), keys[i - 2].line, unsigned(keys[i - 2].value));
    if (ff_fwrite(line, 1, uint32_t(n), f) != uint32_t(n)) {
      printk("mkboot: fwrite() error");
      // The code tells which line failed: the first comment gives -2, the first key (i = 2) gives
      // -4, and i = 13 onwards gives -15.
      rc = -(i + 2 < 15 ? i + 2 : 15);
      break;
    }
    rc = n;
  }
  // A close failure is reported only if no write failed, so the earlier code is kept.
  if (ff_fclose(f) != 0 && rc >= 0) {
    printk("mkboot: fwrite() error");
    rc = -15;
  }
  return rc;
}

// Tokens alternate between two states: with pending null a token is looked up as a key, otherwise
// it is that key's value. Unknown words, such as those of the heading lines, are skipped.
int mkboot_parse_cfg(const char *text, sdboot_param_t *param)
{
  const char *s = text;
  const cfg_key *pending = nullptr;
  while (*s) {
    while (*s && is_sep(*s))
      s++;
    const char *t = s;
    while (*s && !is_sep(*s))
      s++;
    size_t len = size_t(s - t);
    // Separators at the end of the text leave an empty token here.
    if (!len)
      break;
    char tok[32];
    bool fits = len < sizeof(tok);
    if (fits) {
      memcpy(tok, t, len);
      tok[len] = 0;
    }
    if (pending) {
      // Base 16 accepts the 0x prefix, so 0x00000100 gives 256; a value of 32 characters or more
      // is stored as 0.
      uint32_t v = fits ? uint32_t(strtoul(tok, nullptr, 16)) : 0;
      printk("find token %s %s", pending->name, fits ? tok : "");
      set_key(param, *pending, v);
      pending = nullptr;
      continue;
    }
    if (!fits)
      continue;
    for (const cfg_key &k : keys)
      if (strcmp(tok, k.name) == 0)
        pending = &k;
  }
  param->magic = SDBOOT_MAGIC;
  return 0;
}

int mkboot_build_param(int kind, sdboot_param_t *param)
{
  if (kind != FLPART_BLD && kind != FLPART_PBA && kind != FLPART_PRI)
    return -1;
  memset(param, 0, sizeof(*param));
  param->magic = SDBOOT_MAGIC;
  param->init_delay = 256;
  param->mem_target = kind == FLPART_BLD ? 0xc0000000u : 0xc0100000u;
  // Without an entry the start and count stay 0 from the memset, and the call still succeeds.
  const sm_entry_t *e = sm_get_part(kind);
  if (e) {
    param->start_block = e->start;
    param->blocks = e->count;
  }
  return 0;
}

int drive_letter_to_id(int ch)
{
  int id = drive_to_index(ch);
  return id <= drive_to_index('m') ? id : -1;  // drives a to m only
}

}  // extern "C"
