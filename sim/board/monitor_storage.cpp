// The board monitor's storage controls: faults of the NAND flash (bad
// blocks, failing programs and erases, flipped bits in a page) and the SD
// card's sustained write rate and write protect switch.
#include "sim/board/monitor_storage.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "sim/models/sdcard.h"

namespace {

// Carries out nand and sd lines on the flash chip and SD card models. A line is first tested for
// being one of these commands; the action then splits a private copy into words and hands those
// after the first to the nand or sd handler, which checks the arguments and replies. Injected NAND
// faults take effect in the chip model and are also noted in a mutex-guarded list, which exists
// only so that "nand faults" can print them.
constexpr int SD_SOCKET = 0;
constexpr int MAX_FAULTS = 64;
constexpr uint32_t ECC_UNIT = 512;  // the ECC corrects one bit in each

// The values index kind_names, so the two must keep the same order.
enum fault_kind { F_BAD, F_PROGRAM, F_ERASE, F_READ };
const char NAND_USAGE[] =
    "error: nand bad BLOCK | nand fault program|erase BLOCK | nand fault read PAGE uncorrectable|BITS | nand faults";
const char SD_USAGE[] = "error: sd speed KBPS | sd wp on|off";
const char *const kind_names[] = {"bad", "program", "erase", "read"};

struct fault {
  fault_kind kind;
  uint32_t where;  // block, or page for read
  int bits;        // read: bits flipped; 0 = uncorrectable (two in one ECC unit)
};

// What was injected, for "nand faults"; the chip keeps the faults itself.
fault faults[MAX_FAULTS];
// Guarded by faults_mtx, like the array. Entries are only appended, so repeating a command lists
// its fault twice.
int fault_count = 0;
std::mutex faults_mtx;

void reply(monitor_reply_fn fn, void *ctx, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Formats one reply line, cut at 159 characters; a null fn drops it.
void reply(monitor_reply_fn fn, void *ctx, const char *fmt, ...)
{
  char line[160];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (fn)
    fn(ctx, line);
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so "010" is 8. Empty text, trailing
// characters and values above 32 bits fail and leave *v untouched.
bool number(const char *s, uint32_t *v)
{
  char *end = nullptr;
  unsigned long long x = strtoull(s, &end, 0);
  if (!s[0] || !end || *end || x > 0xffffffffull)
    return false;
  *v = uint32_t(x);
  return true;
}

// Cuts the line in place and returns pointers into it, so the buffer must outlive the words. Words
// beyond max are dropped.
int split(char *line, char **w, int max)
{
  int n = 0;
  for (char *save = nullptr, *t = strtok_r(line, " \t", &save); t && n < max;
       t = strtok_r(nullptr, " \t", &save))
    w[n++] = t;
  return n;
}

// Once the list is full, a new fault still acts in the chip but is not listed.
void remember(fault_kind kind, uint32_t where, int bits)
{
  std::lock_guard<std::mutex> g(faults_mtx);
  if (fault_count < MAX_FAULTS)
    faults[fault_count++] = {kind, where, bits};
}

void nand_action(char **w, int n, monitor_reply_fn fn, void *ctx)
{
  nand_chip_t *chip = nand_ctrl_model_chip();
  if (!chip) {
    reply(fn, ctx, "error: the board has no NAND flash");
    return;
  }
  const nand_chip_geom_t *g = nand_chip_geom(chip);
  uint32_t blocks = nand_chip_total_blocks(chip), pages = blocks * g->pages_per_block, v = 0;
  if (n == 1 && !strcmp(w[0], "faults")) {
    // Held across the replies, so fn must not run a nand command that takes this mutex again.
    std::lock_guard<std::mutex> lock(faults_mtx);
    if (!fault_count)
      reply(fn, ctx, "nand: no faults");
    for (int i = 0; i < fault_count; i++) {
      const fault &f = faults[i];
      if (f.kind == F_READ && f.bits)
        reply(fn, ctx, "nand: read page %u %d bits", unsigned(f.where), f.bits);
      else if (f.kind == F_READ)
        reply(fn, ctx, "nand: read page %u uncorrectable", unsigned(f.where));
      else
        reply(fn, ctx, "nand: %s block %u", kind_names[f.kind], unsigned(f.where));
    }
    return;
  }
  if (n == 2 && !strcmp(w[0], "bad") && number(w[1], &v) && v < blocks) {
    if (nand_chip_mark_factory_bad(chip, v) != 0) {
      reply(fn, ctx, "error: nand bad %u failed", unsigned(v));
      return;
    }
    remember(F_BAD, v, 0);
    reply(fn, ctx, "nand: block %u is bad", unsigned(v));
    return;
  }
  if (n == 3 && !strcmp(w[0], "fault") && (!strcmp(w[1], "program") || !strcmp(w[1], "erase")) &&
      number(w[2], &v) && v < blocks) {
    if (w[1][0] == 'p') {
      // Program faults are set per page, so the whole block is covered: with 64 pages per block,
      // block 3 means pages 192 to 255.
      for (uint32_t p = 0; p < g->pages_per_block; p++)
        nand_chip_fail_program(chip, v * g->pages_per_block + p, 1);
      remember(F_PROGRAM, v, 0);
    } else {
      nand_chip_fail_erase(chip, v, 1);
      remember(F_ERASE, v, 0);
    }
    reply(fn, ctx, "nand: %s of block %u fails", w[1], unsigned(v));
    return;
  }
  // Stays 0 for "uncorrectable", which is how the code below and the fault list tell the two read
  // forms apart.
  uint32_t bits = 0;
  if (n == 4 && !strcmp(w[0], "fault") && !strcmp(w[1], "read") && number(w[2], &v) && v < pages &&
      (!strcmp(w[3], "uncorrectable") || (number(w[3], &bits) && bits > 0 && bits <= g->page * 8))) {
    // Uncorrectable: two bits in the first ECC unit; otherwise one bit in
    // each unit as far as they go, then more in the same units.
    uint32_t units = g->page / ECC_UNIT ? g->page / ECC_UNIT : 1;
    uint32_t count = bits ? bits : 2;
    // With a 2048-byte page there are 4 units. Five bits flip bit 0 of bytes 0, 512, 1024 and
    // 1536, then bit 1 of byte 37. Uncorrectable flips bit 0 of byte 0 and bit 1 of byte 37, both
    // in unit 0.
    for (uint32_t i = 0; i < count; i++) {
      uint32_t unit = bits ? i % units : 0, round = bits ? i / units : i;
      uint32_t offset = unit * ECC_UNIT + round * 37 % ECC_UNIT;
      (void)nand_chip_flip_bit(chip, v, offset, int(round % 8));
    }
    remember(F_READ, v, int(bits));
    reply(fn, ctx, "nand: page %u reads with %s", unsigned(v), bits ? w[3] : "an uncorrectable error");
    return;
  }
  reply(fn, ctx, "%s", NAND_USAGE);
}

void sd_action(char **w, int n, monitor_reply_fn fn, void *ctx)
{
  sdcard_t *card = sdcard_in_slot(SD_SOCKET);
  if (!card) {
    reply(fn, ctx, "error: no card in the SD card slot");
    return;
  }
  uint32_t kbps = 0;
  // The limit keeps kbps * 1000 within 32 bits: 4294967 is the largest rate accepted.
  if (n == 2 && !strcmp(w[0], "speed") && number(w[1], &kbps) && kbps <= 0xffffffffu / 1000) {
    sdcard_set_throughput(card, kbps * 1000u);
    reply(fn, ctx, "sd: %u KB/s", unsigned(kbps));
  } else if (n == 2 && !strcmp(w[0], "wp") && (!strcmp(w[1], "on") || !strcmp(w[1], "off"))) {
    sdcard_set_write_protect(card, !strcmp(w[1], "on"));
    reply(fn, ctx, "sd: write protect %s", w[1]);
  } else {
    reply(fn, ctx, "%s", SD_USAGE);
  }
}

}  // namespace

extern "C" {

int monitor_storage_is_command(const char *line)
{
  char copy[160];
  snprintf(copy, sizeof copy, "%s", line);
  char *w[3] = {};
  int n = split(copy, w, 3);
  if (n >= 1 && !strcmp(w[0], "nand"))
    return 1;
  // Other sd lines, such as "sd insert", are not claimed here, while every nand line is, so a
  // malformed one gets its usage text from the action.
  return n >= 2 && !strcmp(w[0], "sd") && (!strcmp(w[1], "speed") || !strcmp(w[1], "wp"));
}

void monitor_storage_action(const char *line, monitor_reply_fn fn, void *ctx)
{
  char copy[160];
  snprintf(copy, sizeof copy, "%s", line);
  // The longest form, "nand fault read PAGE BITS", has five words; the sixth slot makes a surplus
  // word count, so such a line matches no form.
  char *w[6] = {};
  int n = split(copy, w, 6);
  if (n >= 1 && !strcmp(w[0], "nand"))
    nand_action(w + 1, n - 1, fn, ctx);
  else
    sd_action(w + 1, n - 1, fn, ctx);
}

}  // extern "C"
