// t sd: the SD diagnostics a service engineer drives by hand: the test
// mode that keeps the card manager's storage task away from the cards, and
// card sectors read and written with test patterns.
#include <stdint.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "fio/scardmgr/stk.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdvex.h"
#include "fio/slot/slot.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_storage.h"
#include "shell/util/str_util.h"

namespace {

// Buffer sizes and the count limit of range_ok both rest on this value: UINT32_MAX / 512 allows at
// most 8388607 sectors.
constexpr uint32_t SECTOR = 512;

// Set by test_mode and cleared by normal_mode. It is set even when no task could be suspended, so
// it says that the commands are unlocked, not that the storage task is stopped.
bool test_mode_on = false;

using target = tcmd_sd_target_t;

// Name, host number, card index on that host, and storage slot. sdio is the second card of host 0,
// so it shares its host with sd1. Lookups hand out pointers into this table.
const target targets[] = {
    {"sd1", 0, 0, SCARDMGR_SLOT_SD}, {"sd2", 1, 0, SCARDMGR_SLOT_SD2}, {"sdio", 0, 1, SCARDMGR_SLOT_SDIO}};

const target *target_of(const char *name) { return tcmd_sd_target(name); }

// Prints the refusal itself, so a caller only has to return. rs and ws call it after parsing the
// target and before they touch the card.
bool need_test_mode(vexsh_job_t *job)
{
  if (!test_mode_on)
    vexsh_printf(job, "please enable SD test mode before proceeding!\n");
  return test_mode_on;
}

bool memory_card(const target *t) { return tcmd_sd_memory_card(t->host, t->card) != 0; }

// Unlocks the commands first, then tries to suspend the storage task; a missing or dormant task
// does not make the command fail.
int test_mode(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 1) {
    vexsh_printf(job, "Usage: %s\n", argv[0]);
    return -1;
  }
  test_mode_on = true;
  ID id = stk_task_id();
  T_RTSK r;
  // ITRON can count nested suspensions, so an already suspended task is left alone: a second
  // test_mode must not add a request that the single rsm_tsk in normal_mode would not undo. The
  // bit test also catches a task that is both waiting and suspended.
  if (id > 0 && ref_tsk(id, &r) == E_OK && r.tskstat != TTS_DMT && !(r.tskstat & TTS_SUS) &&
      sus_tsk(id) == E_OK)
    vexsh_printf(job, "suspended task NAME=%s ID=%d\n", "stktask_func", int(id));
  vexsh_printf(job, "SD diagnostic commands ready to be used!\n");
  return 0;
}

// Undoes test_mode: the commands are locked again before the task resumes. The result of rsm_tsk
// is ignored, because a task that was not suspended merely yields an error.
int normal_mode(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 1) {
    vexsh_printf(job, "Usage: %s\n", argv[0]);
    return -1;
  }
  test_mode_on = false;
  ID id = stk_task_id();
  T_RTSK r;
  if (id > 0 && ref_tsk(id, &r) == E_OK && r.tskstat != TTS_DMT) {
    (void)rsm_tsk(id);
    vexsh_printf(job, "resumed task NAME=%s ID=%d\n", "stktask_func", int(id));
  }
  vexsh_printf(job, "SD diagnostic finished, resume normal operations\n");
  return 0;
}

// The sector range of rs and ws: a count of 0, one whose byte size does not
// fit 32 bits, and a range past the card are refused.
bool range_ok(vexsh_job_t *job, const target *t, const char *first_s, const char *count_s, uint32_t *first,
              uint32_t *count)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  // The order matters: both numbers are converted before they are used, and the status is fetched
  // before st.sectors is read. The sum is taken in 64 bits, so first 0xffffffff with count 1 gives
  // 0x100000000 and is refused instead of wrapping to 0.
  if (str_to_count(first_s, UINT32_MAX, first) < 0 || str_to_count(count_s, UINT32_MAX / SECTOR, count) < 0 ||
      *count == 0 || scardmgr_get_status(t->slot, &st) != 0 || uint64_t(*first) + *count > st.sectors) {
    vexsh_printf(job, "invalid argument!\n");
    return false;
  }
  return true;
}

// Returns -1 for bad usage, test mode off, a bad range or a failed compare, -2 for an unknown
// target or no memory card, -3 without memory, and otherwise the result of the read.
int rs(vexsh_job_t *job, int argc, char **argv)
{
  int pat = argc == 5 ? tcmd_pattern_of(argv[1], 0) : -1;
  const target *t = argc == 5 ? target_of(argv[4]) : nullptr;
  // A wrong argument count leaves both pat and t unset and so returns -1; -2 means that only the
  // target name was wrong.
  if (pat < 0 || !t) {
    vexsh_printf(job, "Usage: %s [rand|inc|dec|dump] [sec_num] [sec_cnt] [sd1|sd2|sdio]\n", argv[0]);
    return pat < 0 ? -1 : -2;
  }
  if (!need_test_mode(job))
    return -1;
  if (!memory_card(t)) {
    vexsh_printf(job, "not a memory card!\n");
    return -2;
  }
  uint32_t first, count;
  if (!range_ok(job, t, argv[2], argv[3], &first, &count))
    return -1;
  heap_buf buf;
  // The product cannot wrap, since range_ok has limited count.
  if (!buf.get(count * SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return -3;
  }
  vexsh_printf(job, "read from sector %d with %d sectors ... ", int(first), int(count));
  int rc = scardmgr_read_sectors(t->slot, buf.bytes(), first, count);
  if (rc < 0) {
    vexsh_printf(job, "failed!\n");
    return rc;
  }
  if (pat == TCMD_PAT_DUMP) {
    vexsh_printf(job, "\n");
    // Each row shows 16 bytes, and 512 is a multiple of 16, so a row starts exactly at each sector
    // boundary and prints the header there. The row label is the offset in the whole buffer: with
    // first 10 and count 2, sector 11 starts at row 200 (hex).
    for (uint32_t at = 0; at < count * SECTOR; at += 16) {
      if (at % SECTOR == 0) {
        uint32_t s = first + at / SECTOR;
        vexsh_printf(job, "\n\tsector %d (0x%x)\n\t", int(s), unsigned(s));
        for (int i = 0; i < 16; i++)
          vexsh_printf(job, "%02X ", i);
        vexsh_printf(job, "\n\t");
        for (int i = 0; i < 16; i++)
          vexsh_printf(job, "---");
        vexsh_printf(job, "\n");
      }
      vexsh_printf(job, "%4X\t", unsigned(at));
      for (int i = 0; i < 16; i++)
        vexsh_printf(job, "%02X ", buf.bytes()[at + i]);
      vexsh_printf(job, "\n");
    }
    vexsh_printf(job, "success\n");
    return rc;
  }
  // A mismatch becomes -1; otherwise the non-negative result of the read is passed on.
  return tcmd_check_pattern(job, buf.bytes(), count * SECTOR, SECTOR, pat, "sector") != 0 ? -1 : rc;
}

int ws(vexsh_job_t *job, int argc, char **argv)
{
  const target *t = argc == 5 ? target_of(argv[4]) : nullptr;
  // Tested apart from t, which is also null on a wrong count: that case prints the usage and
  // returns -1, while an unknown target name returns -2 without a message.
  if (argc != 5) {
    vexsh_printf(job, "Usage: %s [rand|inc|dec|zero] [sec_num] [sec_cnt] [sd1|sd2]\n", argv[0]);
    return -1;
  }
  if (!t)
    return -2;
  if (!need_test_mode(job))
    return -1;
  if (!memory_card(t)) {
    vexsh_printf(job, "not a memory card!\n");
    return -2;
  }
  uint32_t first, count;
  if (!range_ok(job, t, argv[2], argv[3], &first, &count))
    return -1;
  heap_buf buf;
  if (!buf.get(count * SECTOR)) {
    vexsh_printf(job, "out of memory!\n");
    return -3;
  }
  // The pattern is looked up last, so an unknown one gives -4 only after target, mode, card and
  // range have passed. Nothing has been written to the card by then.
  int pat = tcmd_pattern_of(argv[1], 1);
  if (pat < 0) {
    vexsh_printf(job, "Usage: %s [rand|inc|dec|zero] [sec_num] [sec_cnt] [sd1|sd2]\n", argv[0]);
    return -4;
  }
  tcmd_fill_pattern(buf.bytes(), count * SECTOR, pat);
  vexsh_printf(job, "write to sector %d with %d sectors... ", int(first), int(count));
  int rc = scardmgr_write_sectors(t->slot, buf.bytes(), first, count);
  vexsh_printf(job, rc < 0 ? "failed!\n" : "success\n");
  return rc;
}

// Answers to its name but does no work: the arguments are ignored and the result is always -1.
int dc(vexsh_job_t *job, int, char **)
{
  vexsh_printf(job, "Unsupport CHIP_REV\r\n");
  return -1;
}

}  // namespace

extern "C" {

// Gives the card commands in tcmd_sd_card.cpp read access to the flag, which only this file can
// change.
int tcmd_sd_test_mode(void) { return test_mode_on; }

// The match is exact and case-sensitive, and name must not be null; callers check argc before
// passing an argument. The result points to static data and must not be freed.
const tcmd_sd_target_t *tcmd_sd_target(const char *name)
{
  for (const target &t : targets)
    if (strcmp(name, t.name) == 0)
      return &t;
  return nullptr;
}

// Without a host the answer is 0, the same as for a card that is neither SD nor MMC. card indexes
// h->card unchecked, so pass only an index from the target table.
int tcmd_sd_memory_card(int host, int card)
{
  sdvex_host_t *h = sdmmc_get_host(host);
  if (!h)
    return 0;
  const sdmmc_card_t &c = h->card[card];
  return c.is_sd || c.is_mmc;
}

}  // extern "C"

extern "C" int tcmd_sd(vexsh_job_t *job, int argc, char **argv)
{
  // The null pair ends the table and must stay last. Handlers expect their own name in argv[0] and
  // their arguments from argv[1] on.
  static const tcmd_sub_t subs[] = {{"test_mode", test_mode},
                                    {"normal_mode", normal_mode},
                                    {"clkon", tcmd_sd_clkon},
                                    {"clkoff", tcmd_sd_clkoff},
                                    {"rs", rs},
                                    {"ws", ws},
                                    {"basic", tcmd_sd_basic},
                                    {"vdata", tcmd_sd_vdata},
                                    {"dsr", tcmd_sd_dsr},
                                    {"parse", tcmd_sd_parse},
                                    {"timeout", tcmd_sd_timeout},
                                    {"chk_fmt", tcmd_sd_chk_fmt},
                                    {"dc", dc},
                                    {nullptr, nullptr}};
  return tcmd_dispatch(job, argc, argv, subs, "valid test targets for SD are:\n");
}
