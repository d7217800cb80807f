// The boot loader's hand-over: the ATAG list and the two hand-over words.
#include "sim/board/handover.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "base/byteorder.h"
#include "base/crc.h"

#include "platform/bus/dram.h"

// Prepares what the firmware finds at its start: data in DRAM and two words for the jump.
// board_handover builds a tag list from the command line, while board_handover_load takes both
// from a checked file. Either way the words are set last, after the memory they refer to is
// filled. DRAM must be mapped at its own address, as addresses are used directly as pointers.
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
  // Clears what an earlier, longer list left behind, and supplies the text's terminating zero.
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
    // Only the command line tag is skipped; the list is still ended and the words are still set.
    rc = -1;
  } else if (len > 0) {
    *w++ = uint32_t(len) + 3;  // the start-up code takes size - 3 as the length
    *w++ = ATAG_CMDLINE;
    memcpy(w, cmdline, len);  // NUL and padding from the memset
    // Rounds up to whole words with room for the NUL: 3 characters take one word, 4 or 5 take two.
    w += (len + 4) / 4;
  }

  *w++ = 0;
  *w++ = ATAG_NONE;

  board_handover_words[BOARD_HANDOVER_MACHINE] = BOARD_MACHINE_TYPE;
  board_handover_words[BOARD_HANDOVER_ATAGS] = BOARD_ATAG_ADDR;
  return rc;
}

int board_handover_load(const char *path)
{
  FILE *f = fopen(path, "rb");
  std::vector<uint8_t> v;
  if (f) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      v.insert(v.end(), buf, buf + n);
    fclose(f);
  }
  auto bad = [&](const char *why) {
    fprintf(stderr, "camsim: hand-over file %s: %s\n", path, why);
    return -1;
  };
  if (!f)
    return bad("cannot be read");
  if (v.size() < 32 || memcmp(v.data(), "VXHO", 4) != 0 || get_le32(&v[4]) != 1)
    return bad("not a hand-over file");
  if (crc32_update(0, v.data() + 32, v.size() - 32) != get_le32(&v[28]))
    return bad("CRC-32 mismatch");
  uint32_t r1 = get_le32(&v[16]), r2 = get_le32(&v[20]), count = get_le32(&v[24]);
  size_t pos = 32;
  for (uint32_t i = 0; i < count; i++) {
    // pos never passes the end of the data, so the subtraction can't wrap; comparing what remains
    // also avoids overflow in pos + len.
    if (v.size() - pos < 12)
      return bad("region past the end of the file");
    uint32_t addr = get_le32(&v[pos]), len = get_le32(&v[pos + 4]), crc = get_le32(&v[pos + 8]);
    pos += 12;
    if (v.size() - pos < len || !dram_contains(addr, len))
      return bad("region outside the file or DRAM");
    if (crc32_update(0, &v[pos], len) != crc)
      return bad("region CRC-32 mismatch");
    // Each region is copied as soon as it passes, so a bad later one returns -1 with earlier
    // regions already in DRAM but the hand-over words unchanged.
    memcpy(reinterpret_cast<void *>(uintptr_t(addr)), &v[pos], len);
    pos += len;
  }
  board_handover_words[BOARD_HANDOVER_MACHINE] = r1;
  board_handover_words[BOARD_HANDOVER_ATAGS] = r2;
  return 0;
}
