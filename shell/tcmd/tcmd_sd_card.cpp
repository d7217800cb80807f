// The "t sd" commands that drive the SD host and card directly: the card
// clock on and off, the identification sequence with a status-polling loop
// (basic) or a write/read/verify loop over the first 256 sectors (vdata),
// the card's driver stage register and the hosts' time-outs.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "chip/fio.h"
#include "chip/sdhc.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/rct/rct.h"
#include "fio/sd/sdmmc.h"
#include "fio/sd/sdvex.h"
#include "fio/slot/slot.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "shell/tcmd/tcmd_storage.h"
#include "shell/util/str_util.h"

namespace {

constexpr uint32_t SECTOR = 512;
// One vdata pass moves 256 * 512 = 131072 bytes, so the DMA area must hold at least that much.
constexpr uint32_t VDATA_SECTORS = 256;
constexpr uint32_t IDENT_KHZ = 350;
constexpr uint32_t VDATA_KHZ = 25000;
constexpr uint32_t LIMIT_MS = 1000;  // the ACMD41 loop and the clock-stable wait
constexpr uint32_t ACMD41_FIRST_ARG = 0xff0000u;
constexpr uint32_t OCR_READY = 0x80000000u;
constexpr uint32_t OCR_HCS_SHIFT = 30;

// The driver's result codes by name, for the failure report.
void print_code(vexsh_job_t *job, int rc)
{
  static const char *const NAMES[] = {"SDMMC_ERR_TIMEOUT", "SDMMC_ERR_BADCRC", "SDMMC_ERR_FAILED",
                                      "SDMMC_ERR_INVALID", "SDMMC_ERR_UNUSABLE"};
  // -1 picks entry 0 and -5 entry 4; a code outside this range prints no name.
  if (rc <= -1 && rc >= -5)
    vexsh_printf(job, "<sd test> %s\n", NAMES[-rc - 1]);
}

// Only 0 counts as success, so callers must first map positive results to 0. On failure the
// response register is read directly, so call this before another command replaces its content.
void report(vexsh_job_t *job, int rc)
{
  if (rc == 0) {
    vexsh_printf(job, "done!\n");
    return;
  }
  print_code(job, rc);
  vexsh_printf(job, "<sd test> R1: 0x%x\n", unsigned(readl(SDHC_BASE + SDHC_RESP0)));
}

// Clock, voltage and power go to the host driver together, so a caller that changes just one of
// them must pass the others again.
void set_bus(sdvex_host_t *h, sdmmc_card_t *c, uint32_t khz, uint16_t vdd)
{
  sdmmc_ios_t ios = {khz, 0, vdd, 1, SDMMC_POWER_ON};
  h->ops.set_ios(h, &ios, c);
}

// The card clock of host 0 at khz: the divider halves the base clock until
// it is at most the desired clock.
int set_clock(vexsh_job_t *job, uint32_t khz, bool power_up, bool sd1)
{
  uint32_t reg = SDHC_BASE + SDHC_CLK_CTL;
  // clkon asks for power because it may run on an idle host; basic and vdata pass false, as
  // identify has already powered the card through set_bus.
  if (power_up) {
    if (sd1)
      clrbitsl(FIO_BASE + FIO_CTR, FIO_CTR_PIN_EN);
    writeb(SDHC_BASE + SDHC_PWR_CTL, 0x0f);
  }
  // The card clock is gated before the divider changes, so the card sees no irregular pulses
  // during the switch.
  writew(reg, uint16_t(readw(reg) & ~SDHC_CLK_SD_EN));
  uint32_t desired = khz * 1000, base = get_sd_freq(), actual = base, n = 0;
  // n = 0 means undivided, otherwise the clock is base / (2 * n) with n a power of two. For
  // example, a base of 100 MHz and 25000 kHz give 50 MHz at n = 1 and 25 MHz at n = 2, where the
  // loop stops. At the divider limit the actual clock may remain above the desired one.
  while (actual > desired && n < SDHC_CLK_DIV_MAX) {
    n = n == 0 ? 1 : 2 * n;
    actual = base / (2 * n);
  }
  // Keeping only the low byte drops the old divider but preserves the other control bits. The card
  // clock stays off while the internal clock starts.
  writew(reg, uint16_t((readw(reg) & 0x00ffu) | (n << SDHC_CLK_DIV_SHIFT) | SDHC_CLK_INT_EN));
  uint32_t start = sys_time_ms();
  while (!(readw(reg) & SDHC_CLK_INT_STABLE)) {
    // The unsigned difference stays right when the millisecond counter wraps: from 0xffffff00 to
    // 0x100 it is 512. A time-out returns with the card clock still off.
    if (sys_time_ms() - start > LIMIT_MS) {
      vexsh_printf(job, "<sd test> the SD clock did not become stable within %d ms!\n", int(LIMIT_MS));
      return -1;
    }
    (void)dly_tsk(1);
  }
  vexsh_printf(job, "SD/MMC desired clk = %d\n", int(desired));
  vexsh_printf(job, "SD/MMC actual clk  = %d\n", int(actual));
  // The card gets its clock only now that the internal clock is stable.
  writew(reg, uint16_t(readw(reg) | SDHC_CLK_SD_EN));
  return 0;
}

// The card identification sequence; full adds the selection, four data
// lines and the block length.
int identify(vexsh_job_t *job, sdvex_host_t *h, sdmmc_card_t *c, bool full)
{
  // The SD standard limits identification to 400 kHz, so the slow clock must be set before the
  // first command.
  set_bus(h, c, IDENT_KHZ, SDMMC_VDD_330);
  int rc = sdmmc_go_idle_state(h, c);
  if (rc != 0) {
    vexsh_printf(job, "<sd test> failed at cmd0!\n");
    return rc;
  }
  uint32_t hcs = 1;
  rc = sdmmc_send_if_cond(h, c);
  // Cards older than version 2.00 of the SD standard do not answer CMD8. They are reset once more
  // and then addressed without the high-capacity bit; only result -5 ends the sequence here.
  if (rc != 0) {
    hcs = 0;
    if (rc == -5)
      return rc;
    rc = sdmmc_go_idle_state(h, c);
    if (rc != 0) {
      vexsh_printf(job, "<sd test> failed at cmd0!\n");
      return rc;
    }
  }
  // ocr keeps the answer to the first ACMD41 and serves as argument for the later ones and for the
  // voltage choice below. The polls therefore write to reply instead. If the first command fails,
  // the loop is skipped.
  uint32_t ocr = 0, reply = 0;
  rc = sdmmc_sd_send_op_cond(h, c, ACMD41_FIRST_ARG | hcs << OCR_HCS_SHIFT, &ocr);
  uint32_t start = sys_time_ms();
  while (rc == 0) {
    rc = sdmmc_sd_send_op_cond(h, c, ocr | hcs << OCR_HCS_SHIFT, &reply);
    if (rc == 0 && (reply & OCR_READY))
      break;
    // Checked after the ready bit, so a card that becomes ready in a late poll is still accepted.
    if (rc == 0 && sys_time_ms() - start > LIMIT_MS) {
      vexsh_printf(job, "<sd test> the card did not become ready within %d ms!\n", int(LIMIT_MS));
      rc = -1;
    }
  }
  if (rc == 0) {
    // Takes the lowest voltage bit the card reported: an ocr of 0x00ff8000 gives 15. With none of
    // bits 0 to 23 set, vdd ends at 24.
    uint16_t vdd = 0;
    while (vdd < 24 && !(ocr & (1u << vdd)))
      vdd++;
    set_bus(h, c, IDENT_KHZ, vdd);
    rc = sdmmc_all_send_cid(h, c);
  }
  // This message covers the CMD2 sent by sdmmc_all_send_cid as well as the ACMD41 loop.
  if (rc != 0) {
    vexsh_printf(job, "<sd test> failed at acmd41!\n");
    return rc;
  }
  rc = sdmmc_send_relative_addr(h, c);
  if (rc != 0) {
    vexsh_printf(job, "<sd test> failed at cmd3!\n");
    return rc;
  }
  // basic stops here: CMD13 addresses the card by its relative address and needs no selection.
  if (!full)
    return 0;
  // With identification over, the clock may rise to 25 MHz. The card must be selected next,
  // because ACMD6 and CMD16 are accepted only in the transfer state.
  set_bus(h, c, VDATA_KHZ, SDMMC_VDD_330);
  if ((rc = sdmmc_select_card(h, c)) != 0) {
    vexsh_printf(job, "<sd test> failed at cmd7!\n");
    return rc;
  }
  // 2 is the ACMD6 code for four data lines, not a line count. The width is recorded in the card
  // structure only after the card has answered, and falls back to 1 on failure.
  rc = sdmmc_sd_set_bus_width(h, c, 2);
  c->bus_width = rc != 0 ? 1 : 4;
  if (rc != 0) {
    vexsh_printf(job, "<sd test> failed at acmd6!\n");
    return rc;
  }
  if ((rc = sdmmc_set_blocklen(h, c, SECTOR)) != 0)
    vexsh_printf(job, "<sd test> failed at cmd16!\n");
  return rc;
}

// The target as clkon, clkoff, basic and dsr take it: sd1 and sd2 by name,
// sdio as sd1; null for another name.
const tcmd_sd_target_t *host_target(const char *name)
{
  return strcmp(name, "sdio") == 0 ? tcmd_sd_target("sd1") : tcmd_sd_target(name);
}

// The same gate as need_test_mode in tcmd_sd.cpp, reached through the accessor because the flag is
// private to that file.
bool test_mode_or_say(vexsh_job_t *job)
{
  if (tcmd_sd_test_mode())
    return true;
  vexsh_printf(job, "please enable SD test mode before proceeding!\n");
  return false;
}

int clkon(vexsh_job_t *job, int argc, char **argv)
{
  const tcmd_sd_target_t *t = argc == 3 ? host_target(argv[2]) : nullptr;
  if (!t) {
    vexsh_printf(job, "Usage: %s [KHz] [sd1|sd2]\n", argv[0]);
    // With the right argument count only the name can be wrong, which gives -2; clkoff and
    // open_card use the same codes.
    return argc == 3 ? -2 : -1;
  }
  if (!test_mode_or_say(job))
    return -1;
  // atoi turns text that is not a number into 0, and set_clock then goes down to its divider
  // limit.
  return set_clock(job, uint32_t(atoi(argv[1])), true, t->host == 0);
}

int clkoff(vexsh_job_t *job, int argc, char **argv)
{
  const tcmd_sd_target_t *t = argc == 2 ? host_target(argv[1]) : nullptr;
  if (!t) {
    vexsh_printf(job, "Usage: %s [sd1|sd2]\n", argv[0]);
    return argc == 2 ? -2 : -1;
  }
  if (!test_mode_or_say(job))
    return -1;
  uint32_t reg = SDHC_BASE + SDHC_CLK_CTL;
  // Stops both the internal and the card clock but leaves the divider bits alone; set_clock turns
  // both clocks on again.
  writew(reg, uint16_t(readw(reg) & ~(SDHC_CLK_INT_EN | SDHC_CLK_SD_EN)));
  vexsh_printf(job, "SDCLK turned off!\n");
  return 0;
}

// The host and first card of a target; null without a host.
sdmmc_card_t *card_of(const tcmd_sd_target_t *t, sdvex_host_t **host)
{
  *host = sdmmc_get_host(t->host);
  return *host ? &(*host)->card[0] : nullptr;
}

// The start basic and vdata share: the target, the test mode and the card's
// identification (full: with the selection, four lines and the block
// length). False with the command's result in *rc when it cannot go on.
bool open_card(vexsh_job_t *job, int argc, char **argv, const tcmd_sd_target_t *t, bool full,
               sdvex_host_t **h, sdmmc_card_t **c, int *rc)
{
  // The caller looks up t, because basic treats sdio as sd1 while vdata does not. Name and test
  // mode are checked before any hardware access.
  if (!t) {
    vexsh_printf(job, "Usage: %s [KHz] [count] [sd1|sd2]\n", argv[0]);
    *rc = argc == 4 ? -2 : -1;
    return false;
  }
  if (!test_mode_or_say(job)) {
    *rc = -1;
    return false;
  }
  *c = card_of(t, h);
  *rc = *c ? identify(job, *h, *c, full) : -3;
  // A missing host arrives here as -3 and is reported like a failed identification.
  if (*rc != 0) {
    vexsh_printf(job, "<sd test> sdmmc_init_card failed\n");
    report(job, *rc);
    return false;
  }
  return true;
}

int basic(vexsh_job_t *job, int argc, char **argv)
{
  const tcmd_sd_target_t *t = argc == 4 ? host_target(argv[3]) : nullptr;
  sdvex_host_t *h = nullptr;
  sdmmc_card_t *c = nullptr;
  int rc;
  if (!open_card(job, argc, argv, t, false, &h, &c, &rc))
    return rc;
  // The requested clock is applied only after open_card, since identification has to run at its
  // own slow clock.
  if ((rc = set_clock(job, uint32_t(atoi(argv[1])), false, t->host == 0)) == 0) {
    int count = atoi(argv[2]);
    // A count of 0 polls until CMD13 fails, and text that atoi cannot read also gives 0. A
    // negative count does no polls.
    for (int i = 0; count == 0 || i < count; i++) {
      // One dot for every 100 polls, starting with the first: 250 polls print three.
      if (i % 100 == 0)
        vexsh_printf(job, ".");
      rc = sdmmc_send_status(h, c, &c->status);
      if (rc != 0) {
        vexsh_printf(job, "<sd test> cmd13 failed at %dth time\n", i);
        break;
      }
    }
    vexsh_printf(job, "\r\n");
  }
  report(job, rc);
  return rc;
}

int vdata(vexsh_job_t *job, int argc, char **argv)
{
  const tcmd_sd_target_t *t = argc == 4 ? tcmd_sd_target(argv[3]) : nullptr;
  sdvex_host_t *h = nullptr;
  sdmmc_card_t *c = nullptr;
  int rc;
  if (!open_card(job, argc, argv, t, true, &h, &c, &rc))
    return rc;
  // Replaces the 25 MHz that identify left behind with the clock under test, before any data
  // moves.
  rc = set_clock(job, uint32_t(atoi(argv[1])), false, t->host == 0);
  if (rc == 0 && (rc = sdmmc_set_blocklen(h, c, SECTOR)) != 0)
    vexsh_printf(job, "<sd test> failed at cmd16\n");
  if (rc != 0) {
    report(job, rc);
    return rc;
  }
  // The file I/O DMA area, which the storage drivers also use for their
  // unaligned transfers.
  uint8_t *buf = reinterpret_cast<uint8_t *>(uintptr_t(MEMMAP_FIOS_DMA_START));
  vexsh_printf(job, "Writing %d block(s) of data to card\n", int(VDATA_SECTORS));
  vexsh_printf(job, "Card content *WILL* be destroyed!\n");
  vexsh_printf(job, "Please reformat card before normal use ...\n");
  int count = atoi(argv[2]);
  // The buffer is a fixed shared area, not an allocation: nothing is freed at the end, and another
  // user of it during the loop would spoil the pattern.
  const uint32_t len = VDATA_SECTORS * SECTOR;
  // Unlike in basic, a count of 0 does no passes at all, so the card keeps its content.
  for (int pass = 0; pass < count; pass++) {
    // Each byte is the low byte of its offset, so the pattern repeats every 256 bytes: buf[300] is
    // 44. The buffer is refilled in each pass because the read overwrites it.
    for (uint32_t i = 0; i < len; i++)
      buf[i] = uint8_t(i);
    if ((rc = scardmgr_write_sectors(t->slot, buf, 0, VDATA_SECTORS)) < 0) {
      vexsh_printf(job, "failed in write (%d)\n", pass);
      break;
    }
    // Bytes 1 to 3 now differ from the pattern, so a read that returns success without filling the
    // buffer fails the compare.
    memset(buf, 0, 4);
    if ((rc = scardmgr_read_sectors(t->slot, buf, 0, VDATA_SECTORS)) < 0) {
      vexsh_printf(job, "failed in read (%d)\n", pass);
      break;
    }
    for (uint32_t i = 0; i < len; i++)
      if (buf[i] != uint8_t(i)) {
        vexsh_printf(job, "verify failed at buf[%d] 0x%.2x != 0x%.2x\n", int(i), buf[i],
                     unsigned(uint8_t(i)));
        break;
      }
    vexsh_printf(job, ".");
  }
  // The sector calls signal failure by a negative value only, while report expects exactly 0 for
  // success, hence the mapping.
  report(job, rc < 0 ? rc : 0);
  return rc < 0 ? rc : 0;
}

int dsr(vexsh_job_t *job, int argc, char **argv)
{
  const tcmd_sd_target_t *t = argc == 4 ? host_target(argv[1]) : nullptr;
  uint32_t d1 = 0, d2 = 0;
  // Both values are parsed before the test mode check, so a bad number shows the usage in either
  // mode.
  if (!t || str_to_u32(argv[2], &d1) != 0 || str_to_u32(argv[3], &d2) != 0) {
    vexsh_printf(
        job,
        "Usage: %s [sd1|sd2] [dsr1] [dsr2]\nDSR1                 3    2    1    0    (bit)\nTswitch-on max "
        "      5    20   100  500  (ns)\nTswitch-on min       2    10   50   200  (ns)\nDSR2\nIpeak min "
        "           100  20   5    1    (mA)\nIpeak max            200  50   10   2    (mA)\nTrise typ  "
        "          5    20   100  500  (ns)\n",
        argv[0]);
    return argc == 4 && !t ? -2 : -1;
  }
  if (!test_mode_or_say(job))
    return -1;
  sdvex_host_t *h;
  sdmmc_card_t *c = card_of(t, &h);
  // CMD9 uses the card's relative address and this command does no identification itself, so the
  // card must have been identified earlier. The fresh CSD tells whether the card has a driver
  // stage register at all.
  if (!c || sdmmc_send_csd(h, c) != 0) {
    vexsh_printf(job, "<sd test> failed at cmd9\n");
    return -3;
  }
  if (!c->csd.dsr_imp) {
    vexsh_printf(job, "csd is not implemented in sd card\n");
    return -4;
  }
  // dsr2 forms the high byte and dsr1 the low one: 0x04 and 0x02 give 0x0204. Bits 8 to 15 of dsr1
  // are merged into the high byte too, so keep it within 0xff.
  if (sdmmc_set_dsr(h, c, uint16_t((d1 & 0xffffu) | (d2 % 256) << 8)) != 0)
    vexsh_printf(job, "<sd test> failed at cmd4\n");
  return 0;
}

int timeout(vexsh_job_t *job, int argc, char **argv)
{
  // The target is the last argument in both forms. The argc test keeps the command's own name from
  // being taken for it. Test mode is not required here.
  const tcmd_sd_target_t *t = argc >= 2 ? tcmd_sd_target(argv[argc - 1]) : nullptr;
  // Hands rc back so that each check can print the usage and return its own code in one statement.
  auto usage = [&](int rc) {
    vexsh_printf(job,
                 "Usage: %s [show] [sd1|sd2|sdio]\nUsage: %s [timeout value] [init|tran] [sd1|sd2|sdio]\n",
                 argv[0], argv[0]);
    return rc;
  };
  if (!t)
    return usage(-1);
  if (argc != 3 && argc != 4)
    return usage(-2);
  // Time-outs are kept per card: the host's number plus twice its card index.
  int slot = t->host + 2 * t->card;
  if (argc == 3 && strcmp(argv[1], "show") != 0)
    return usage(-3);
  if (argc == 4) {
    // 1 and 2 are the type numbers the driver calls take, and 0 marks an unknown word. Type and
    // value are both checked before the set call, so bad input leaves the stored time-outs
    // unchanged.
    int type = strcmp(argv[2], "init") == 0 ? 1 : strcmp(argv[2], "tran") == 0 ? 2 : 0;
    uint32_t ms = 0;
    if (!type || str_to_u32(argv[1], &ms) != 0)
      return usage(-4);
    (void)sdmmc_set_timeout(slot, type, ms);
  }
  // Both values are read back after a set as well, so the output shows what the driver now holds.
  uint32_t init_ms = 0, tran_ms = 0;
  (void)sdmmc_get_timeout(slot, 1, &init_ms);
  (void)sdmmc_get_timeout(slot, 2, &tran_ms);
  // The number in brackets is the computed slot: 0 for sd1, 1 for sd2 and 2 for sdio.
  vexsh_printf(job, "\nSDMMC [%d] init timeout = %d ms\n", slot, int(init_ms));
  vexsh_printf(job, "SDMMC [%d] tran timeout = %d ms\n", slot, int(tran_ms));
  return 0;
}

}  // namespace

extern "C" {

// These wrappers give the handlers external C names for the command table in tcmd_sd.cpp, since
// the functions themselves are local to this file.
int tcmd_sd_clkon(vexsh_job_t *job, int argc, char **argv) { return clkon(job, argc, argv); }
int tcmd_sd_clkoff(vexsh_job_t *job, int argc, char **argv) { return clkoff(job, argc, argv); }
int tcmd_sd_basic(vexsh_job_t *job, int argc, char **argv) { return basic(job, argc, argv); }
int tcmd_sd_vdata(vexsh_job_t *job, int argc, char **argv) { return vdata(job, argc, argv); }
int tcmd_sd_dsr(vexsh_job_t *job, int argc, char **argv) { return dsr(job, argc, argv); }
int tcmd_sd_timeout(vexsh_job_t *job, int argc, char **argv) { return timeout(job, argc, argv); }

}  // extern "C"
