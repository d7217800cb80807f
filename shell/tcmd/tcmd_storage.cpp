// The storage tests' sub-commands of "t" and what they share.
#include "shell/tcmd/tcmd_storage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "fio/ff/ff.h"
#include "fio/slot/slot.h"
#include "shell/tcmd/test_cmd.h"
#include "shell/util/str_util.h"

namespace {

// Common ground for the storage tests. Pattern names become codes that drive the filling of write
// buffers and the check of read ones, and sub-command tables are searched by one dispatcher. The
// throughput run times transfers made through a function the caller supplies, gathers its results
// in memory and writes them to the card after the last timing. At start-up the registration call
// hands the top-level tests to the "t" registry.
constexpr uint32_t LOG_BYTES = 32 * 1024;

}  // namespace

extern "C" {

int tcmd_pattern_of(const char *name, int write)
{
  if (strcmp(name, "rand") == 0)
    return TCMD_PAT_RAND;
  if (strcmp(name, "inc") == 0)
    return TCMD_PAT_INC;
  if (strcmp(name, "dec") == 0)
    return TCMD_PAT_DEC;
  if (write && strcmp(name, "zero") == 0)
    return TCMD_PAT_ZERO;
  if (!write && strcmp(name, "dump") == 0)
    return TCMD_PAT_DUMP;
  return -1;
}

void tcmd_fill_pattern(uint8_t *buf, uint32_t len, int pat)
{
  // The patterns depend only on the index and repeat every 256 bytes: dec runs from 255 at index 0
  // to 0 at index 255, then starts again. Any other code, dump included, fills zeros.
  for (uint32_t i = 0; i < len; i++)
    buf[i] = pat == TCMD_PAT_RAND  ? uint8_t(rand())
             : pat == TCMD_PAT_INC ? uint8_t(i)
             : pat == TCMD_PAT_DEC ? uint8_t(255 - i % 256)
                                   : 0;
}

int tcmd_check_pattern(vexsh_job_t *job, const uint8_t *buf, uint32_t len, uint32_t unit, int pat,
                       const char *what)
{
  // Only inc and dec can be worked out again from the index; rand bytes cannot, so they are not
  // compared. The data must start at a multiple of 256 within the pattern.
  if (pat == TCMD_PAT_INC || pat == TCMD_PAT_DEC)
    for (uint32_t i = 0; i < len; i++) {
      uint8_t want = pat == TCMD_PAT_INC ? uint8_t(i) : uint8_t(255 - i % 256);
      if (buf[i] != want) {
        // With a unit of 512, index 1030 is reported as unit 2, byte 6, and inc expects 0x06
        // there. The unit must not be zero.
        vexsh_printf(job, "%s %d byte %d is 0x%x but should be 0x%x\n", what, int(i / unit), int(i % unit),
                     buf[i], want);
        vexsh_printf(job, "failed!\n");
        return -1;
      }
    }
  if (pat == TCMD_PAT_DUMP) {
    vexsh_printf(job, "==================");
    for (uint32_t i = 0; i < len; i++)
      vexsh_printf(job, i % 16 == 0 ? "\n%2x " : "%2x ", buf[i]);
    vexsh_printf(job, "\n==================\n");
  }
  vexsh_printf(job, "success\n");
  return 0;
}

int tcmd_dispatch(vexsh_job_t *job, int argc, char **argv, const tcmd_sub_t *subs, const char *title)
{
  if (argc >= 2)
    for (const tcmd_sub_t *s = subs; s->name; s++)
      if (strcmp(argv[1], s->name) == 0)
        return s->fn(job, argc - 1, argv + 1);
  vexsh_printf(job, "%s", title);
  for (const tcmd_sub_t *s = subs; s->name; s++)
    vexsh_printf(job, "\t%s\n", s->name);
  return argc < 2 ? -1 : -2;
}

int tcmd_thruput(const tcmd_thruput_t *t, tcmd_xfer_fn xfer)
{
  vexsh_job_t *job = t->job;
  // areas must not be zero and bs must be at least 512, because a chunk of 0 would never advance
  // the loop below. Sectors left over by the division are not tested: 100 sectors in 3 areas give
  // 33 each and leave one out.
  uint32_t chunk = t->bs / 512, area = t->sectors / t->areas;
  vexsh_printf(job, "area size: %d MB\n", int(area / 2048));
  heap_buf buf(t->bs), log(LOG_BYTES);
  if (!buf.p || !log.p) {
    vexsh_printf(job, "out of memory\n");
    return 0;
  }
  char *text = static_cast<char *>(log.p);
  uint32_t used = 0;
  text[0] = 0;
  for (uint32_t k = 0; k < t->areas; k++) {
    float rate[2] = {0, 0};
    // Writing comes first, so the read pass covers sectors just written. The loop variable is also
    // the index: rate[1] is write, rate[0] is read.
    for (int write = 1; write >= 0; write--) {
      uint32_t start = sys_time_ms();
      for (uint32_t done = 0; done < area;) {
        // The last transfer shrinks to fit the area: 1000 sectors in chunks of 128 make seven full
        // transfers and one of 104.
        uint32_t n = area - done < chunk ? area - done : chunk;
        (void)xfer(write, k * area + done, n, buf.p, t->ctx);
        done += n;
      }
      uint32_t elapsed = sys_time_ms() - start;
      float secs = float(elapsed) / 1000.0f;
      // A sector is 4096 bits, so 256 sectors make one Mbit: 204800 sectors in 10 seconds give 800
      // / 10 = 80 Mbit/s.
      rate[write] = float(area / 256) / secs;
      const char *what = write ? "write" : "read";
      vexsh_printf(job, "area %d start from %d MB", int(k), int(k * (area / 2048)));
      vexsh_printf(job, "%s time elapsed : %f sec\n", what, double(secs));
      vexsh_printf(job, "%s time throughput : %f Mbit/sec\n", what, double(rate[write]));
    }
    // snprintf returns the untruncated length, which could carry used past the buffer's end. The
    // 100-byte margin leaves room for a line; once it is reached, further areas are printed but
    // not logged.
    if (used < LOG_BYTES - 100)
      used += uint32_t(snprintf(text + used, LOG_BYTES - used, "%d,%f,%f\n", int(k * (area / 2048)),
                                double(rate[0]), double(rate[1])));
  }
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  // The log is optional: without a card, or when the file cannot be written, the result is still
  // 0.
  if (scardmgr_get_status(SCARDMGR_SLOT_SD, &st) == 0 && st.present) {
    ff_file_t *f = ff_fopen(t->log_path, "w");
    if (!f) {
      vexsh_printf(job, "fopen failed (%d)", pfl_errnum());
    } else {
      if (ff_fwrite(text, 1, used, f) != used)
        vexsh_printf(job, "fwrite failed (%d)", pfl_errnum());
      (void)ff_fclose(f);
    }
  }
  return 0;
}

int tcmd_storage_register(void)
{
  static const tcmd_sub_t cmds[] = {{"flash", tcmd_flash},
                                    {"flash_op", tcmd_flash_op},
                                    {"sd", tcmd_sd},
                                    {"fioprf_thruput", test_fioprf_thruput},
                                    {"fioprf_randvrfy", test_fioprf_randvrfy},
                                    {"fioprf_lgfvrfy", test_fioprf_lgfvrfy},
                                    {"fioffs_randvrfy", test_fioffs_randvrfy},
                                    {"fioffs_uc", test_fioffs_uc},
                                    {"fioffs_thruput", test_fioffs_thruput},
                                    {"chk_low_spd", chk_low_spd},
                                    {"fast_ecn", test_fast_ecn}};
  tcmd_sd_layout_reset();
  int rc = 0;
  // One failed registration does not stop the rest; it only turns the result into -1.
  for (const tcmd_sub_t &c : cmds)
    if (test_cmd_register(c.name, c.fn) != 0)
      rc = -1;
  return rc;
}

}  // extern "C"
