// The card manager command: slot status, software insert and eject,
// suspend and resume, sync, mounting, power management, I/O statistics, the
// free-space information of FAT32 cards, door and disc operations, the
// suspend action and the card-detect debouncer, each one card-manager call
// framed by fixed messages.
#include <stdint.h>
#include <string.h>

#include "fio/ff/ff.h"
#include "fio/scardmgr/debou.h"
#include "fio/scardmgr/fsi.h"
#include "fio/scardmgr/scardmgr.h"
#include "comsvc/util/util.h"
#include "fio/sd/sdprf.h"
#include "shell/util/str_util.h"
#include "shell/vexsh_cmds.h"

namespace {

// Runs one card operation per command line, given as a drive letter, an operation word and
// optional arguments. vexsh_cmd_cardmgr turns the letter into a slot and first handles the
// operations that check the medium themselves or do without that check. The remaining words are
// looked up in a list, need_card confirms a medium, and card_op makes the call. Most simple calls
// go through framed, which picks the message and turns a negative return into RESULT_FAILED.
// Results are 0 or negative, so a script can tell wrong usage, a missing card and a failed
// operation apart.
constexpr int RESULT_USAGE = -1;
constexpr int RESULT_NO_STATUS = -10;
constexpr int RESULT_NO_CARD = -11;
constexpr int RESULT_FAILED = -2;
constexpr int FSI_DRIVES = 14;      // drives with an FSInfo switch in the file API
constexpr int IOSTAT_BAR_MAX = 40;  // characters of the longest bar
constexpr uint32_t SECTOR_BYTES = 512;

constexpr const char *usage_lines[] = {
    "\tvalid ops:\n",
    "\tinfo - information of card\n",
    "\tinsert - software insert\n",
    "\teject - software eject\n",
    "\tsuspend - suspend card operations\n",
    "\tresume - resume card operations\n",
    "\tsync - sync card operations\n",
    "\ten_ffmon - enable free fall monitor\n",
    "\tdis_ffmon - disable free fall monitor\n",
    "\tset_susp_act - set suspend action [action]\n",
    "\tget_susp_act - get suspend action\n",
    "\treinit - re-initialize devices operations\n",
    "\tmount [slot]\n",
    "\tunmount [slot]\n",
    "\tfast_ecn [slot] [pages]\n",
    "\t\tSD working frequence:\n",
    "\t\t\t[KHz]\n",
    "\t\tCF transfer mode list:\n",
    "\t\t\tpccard_mem\n",
    "\t\t\tpccard_cont_io\n",
    "\t\t\tpccard_pri_io\n",
    "\t\t\tpccard_sec_io\n",
    "\t\t\tide_pio[0|1|2|3|4|5|6]\n",
    "\t\t\tide_mdma[0|1|2|3|4]\n",
    "\t\t\tide_udma[0|1|2|3|4]\n",
    "\tset_pm [val]\n",
    "\tget_pm\n",
    "\tiostat_enable\n",
    "\tiostat_disable\n",
    "\tiostat [diagram bar number]\n",
    "\tfs_fsi [on|off]\n",
    "\tfsi_cache_set [1|0]\n",
    "\tfsi_status\n",
    "\tfsi_get\n",
    "\tfat32_ecl\n",
    "\tfsi_sync\n",
    "\tfsi_flush\n",
    "\tswitch [cf|sd2]\n",
    "\tlock\n",
    "\tunlock\n",
    "\tformat_unit\n",
    "\tfinalize\n",
    "\tudf\n",
    "\tdebou\n",
};

// CF transfer modes of the CF slot's reinit, in the order of their codes.
constexpr const char *cf_modes[] = {
    "pccard_mem", "pccard_cont_io", "pccard_pri_io", "pccard_sec_io", "ide_pio0",  "ide_pio1",  "ide_pio2",
    "ide_pio3",   "ide_pio4",       "ide_pio5",      "ide_pio6",      "ide_mdma0", "ide_mdma1", "ide_mdma2",
    "ide_mdma3",  "ide_mdma4",      "ide_udma0",     "ide_udma1",     "ide_udma2", "ide_udma3", "ide_udma4",
};

// Returns the usage result itself, so a handler can print the help and leave in one statement.
int usage(vexsh_job_t *job, const char *cmd)
{
  vexsh_printf(job, "Usage: %s [drive] op\n", cmd);
  for (const char *l : usage_lines)
    vexsh_printf(job, "%s", l);
  return RESULT_USAGE;
}

// The whole value is compared, not single bits: 41 contains the bits of 9, yet only an exact 9
// reads as SD memory. Other combinations give "unknown".
const char *card_type_name(uint32_t kind)
{
  switch (kind) {
  case 1: return "memory";
  case 3: return "memory + I/O combo";
  case 5: return "mechanical memory";
  case 9: return "SD memory";
  case 17: return "MMC memory";
  case 41: return "SDHC memory";
  default: return "unknown";
  }
}

// The codes are the type bytes of an MBR partition entry. Values outside the list, negative ones
// included, give "UNKNOWN".
const char *part_type_name(int32_t type)
{
  switch (type) {
  case 0x01: return "FAT12";
  case 0x04: return "FAT16S";
  case 0x05: return "Extended MS-DOS FAT16";
  case 0x06: return "FAT16";
  case 0x0b: return "FAT32";
  case 0x0c: return "FAT32L";
  case 0x0e: return "FAT16L";
  case 0x0f: return "Extended MS-DOS FAT16L";
  case 0x8c: return "ROMFS";
  default: return "UNKNOWN";
  }
}

// These texts carry their own newline, unlike the names returned by the two functions above, so
// the caller prints them with a bare "%s".
const char *susp_act_text(uint32_t act)
{
  switch (act) {
  case 0: return "Controlled unload.\n";
  case 1: return "Uncontrolled unload - Wait DMA done.\n";
  case 2: return "Uncontrolled unload - Force to power off.\n";
  default: return "Unknown suspend action.\n";
  }
}

// One framed call: the success text, or the failure text and a failure
// result that a script can test.
int framed(vexsh_job_t *job, int rc, const char *ok, const char *fail)
{
  // Zero and positive returns both count as success. An empty ok text makes success silent, as
  // mount and umount use it.
  vexsh_printf(job, "%s", rc < 0 ? fail : ok);
  return rc < 0 ? RESULT_FAILED : 0;
}

// The slot's status with a medium in it: 0, or the result after the
// message.
int need_card(vexsh_job_t *job, int slot, scardmgr_status_t *st, int no_status, int no_card)
{
  // Cleared first, so a field that the status call leaves alone reads as zero rather than as stack
  // contents.
  memset(st, 0, sizeof *st);
  if (scardmgr_get_status(slot, st) < 0) {
    vexsh_printf(job, "cannot get status!\n");
    return no_status;
  }
  if (!st->present) {
    vexsh_printf(job, "no card in slot!\n");
    return no_card;
  }
  return 0;
}

// Does not go through need_card, because an empty slot is a valid answer here: it prints "no" and
// returns 0 instead of RESULT_NO_CARD.
int op_info(vexsh_job_t *job, int slot)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof st);
  if (scardmgr_get_status(slot, &st) < 0) {
    vexsh_printf(job, "cannot get status!\n");
    return RESULT_NO_STATUS;
  }
  vexsh_printf(job, "slot '%c' info\n", index_to_drive(slot));
  vexsh_printf(job, "present:\t%s\n", st.present ? "yes" : "no");
  if (!st.present)
    return 0;
  // Both strings are ended by force before "%s" prints them, so a name that fills its array cannot
  // run on into the next field; it loses its last character instead.
  st.name[sizeof st.name - 1] = 0;
  st.clock[sizeof st.clock - 1] = 0;
  vexsh_printf(job, "type:\t\t%s\n", card_type_name(st.kind));
  vexsh_printf(job, "name:\t\t%s\n", st.name);
  vexsh_printf(job, "bus width:\t%d\n", int(st.bus_width));
  vexsh_printf(job, "total sectors:\t%d\n", int(st.sectors));
  vexsh_printf(job, "sector size:\t%d\n", int(st.sector_size));
  vexsh_printf(job, "write-protect:\t%s\n", st.write_protected ? "yes" : "no");
  vexsh_printf(job, "format:\t\t%s\n", part_type_name(st.part_type));
  vexsh_printf(job, "speed:\t\t%s\n", st.clock);
  return 0;
}

// What the last argument means depends on the slot: a transfer mode name for drive c, a clock in
// kHz for d, e and l. Other drives are refused, but only after the medium check.
int op_reinit(vexsh_job_t *job, int slot, int argc, char **argv)
{
  if (argc != 4)
    return usage(job, argv[0]);
  scardmgr_status_t st;
  // reinit reports a missing status or card with results of its own, -50 and -51, where the
  // operations in card_op give -10 and -11.
  int rc = need_card(job, slot, &st, -50, -51);
  if (rc != 0)
    return rc;
  const char *value = argv[3];
  if (slot == drive_to_index('c')) {
    // The position in cf_modes is the code passed on, so the table's order must not change:
    // "pccard_mem" is 0, "ide_pio0" 4, "ide_mdma0" 11 and "ide_udma0" 16.
    for (uint32_t m = 0; m < sizeof cf_modes / sizeof cf_modes[0]; m++)
      if (strcmp(value, cf_modes[m]) == 0) {
        if (scardmgr_set_cf_mode(slot, m) < 0) {
          vexsh_printf(job, "cannot reinit card!\n");
          return RESULT_FAILED;
        }
        vexsh_printf(job, "card reinit to %s mode\n", cf_modes[m]);
        return 0;
      }
    // Reached when no name matched; the message is the same as for a mode the card manager
    // refused.
    vexsh_printf(job, "cannot reinit card!\n");
    return RESULT_FAILED;
  }
  if (slot == drive_to_index('d') || slot == drive_to_index('e') || slot == drive_to_index('l')) {
    uint32_t khz;
    // The same call as for the CF slot, here with a frequency in place of a mode code. khz is read
    // only after the parse succeeded, and success prints nothing.
    if (str_to_u32(value, &khz) < 0 || scardmgr_set_cf_mode(slot, khz) < 0) {
      vexsh_printf(job, "cannot reinit card!\n");
      return RESULT_FAILED;
    }
    return 0;
  }
  vexsh_printf(job, "not supported!\n");
  return RESULT_FAILED;
}

// Draws one histogram, scaled to its own largest bin. The read and write diagrams are therefore
// not on one scale, and the counts in brackets are what can be compared between them.
void print_diagram(vexsh_job_t *job, const char *title, const uint32_t *hist, int bars)
{
  static const char line[] = "-----------------------------------";  // 35
  vexsh_printf(job, "%s", title);
  vexsh_printf(job, "%s\n", line);
  // Only the bins that are shown take part, so asking for fewer bars can change the scale.
  uint32_t top = 0;
  for (int i = 0; i < bars; i++)
    top = hist[i] > top ? hist[i] : top;
  // Besides giving an empty diagram its text, this keeps the division below from dividing by zero.
  if (top == 0) {
    vexsh_printf(job, "No diagram\n");
  } else {
    char bar[IOSTAT_BAR_MAX + 1];
    for (int i = 0; i < bars; i++) {
      // Bar i counts the transfers of up to 2^i sectors; its length is the
      // count against the largest one.
      int n = int(uint64_t(hist[i]) * IOSTAT_BAR_MAX / top);
      // A small count must not look like none. With a top of 1000, a count of 500 gives 20 stars,
      // while 10 gives 400 / 1000 = 0 and is raised to 1. A count never exceeds top, so n stays
      // within 40 and the terminator fits in bar.
      if (n == 0 && hist[i] != 0)
        n = 1;
      memset(bar, '*', size_t(n));
      bar[n] = 0;
      vexsh_printf(job, "[--%5d secs] ", 1 << i);
      // The bar is padded to its full width, so the counts behind it line up in a column.
      vexsh_printf(job, "%-*s [%d]\n", IOSTAT_BAR_MAX, bar, int(hist[i]));
    }
  }
  vexsh_printf(job, "%s\n", line);
}

// Bits per millisecond divided by 1000 are megabits per second: 1000000 bytes in 500 ms give
// 8000000 / 1000 / 500 = 16. No elapsed time gives 0 instead of a division by zero.
double mbits(uint64_t bytes, uint32_t ms) { return ms ? double(bytes) * 8.0 / 1000.0 / double(ms) : 0.0; }

int op_iostat(vexsh_job_t *job, int slot, int argc, char **argv)
{
  // Without an argument all bins are drawn.
  int bars = SDPRF_HIST;
  if (argc >= 4) {
    // The bar count only selects the bins there are.
    uint32_t n;
    // str_to_count accepts 0 as a number, so an empty diagram has to be refused separately.
    if (str_to_count(argv[3], SDPRF_HIST, &n) < 0 || n == 0)
      return usage(job, argv[0]);
    bars = int(n);
  }
  uint64_t rd_bytes = 0, wr_bytes = 0;
  uint32_t rd_ms = 0, wr_ms = 0;
  // Always full-sized, whatever bar count was asked for: the call gets no length, and bars limits
  // only the drawing.
  uint32_t rd_hist[SDPRF_HIST] = {}, wr_hist[SDPRF_HIST] = {};
  if (scardmgr_get_iostat(slot, &rd_bytes, &wr_bytes, &rd_ms, &wr_ms, rd_hist, wr_hist) < 0) {
    vexsh_printf(job, "Get IO statistics fail!\n");
    return RESULT_FAILED;
  }
  print_diagram(job, "Read diagram:\n", rd_hist, bars);
  print_diagram(job, "Write diagram:\n", wr_hist, bars);
  vexsh_printf(job, "IO statistics:\n");
  vexsh_printf(job, "bytes read: %u\n", unsigned(rd_bytes));
  vexsh_printf(job, "read time elapsed: %u ms\n", unsigned(rd_ms));
  vexsh_printf(job, "bytes writen: %u\n", unsigned(wr_bytes));
  vexsh_printf(job, "write time elapsed: %u ms\n", unsigned(wr_ms));
  vexsh_printf(job, "Read throughput: %f Mbit/sec\n", mbits(rd_bytes, rd_ms));
  vexsh_printf(job, "Write throughput: %f Mbit/sec\n", mbits(wr_bytes, wr_ms));
  return 0;
}

int op_fast_ecn(vexsh_job_t *job, int slot, int argc, char **argv)
{
  // Stays 0 when no count is given, and that 0 is passed on. The largest count accepted is
  // 8388607, whose buffer would be 4294966784 bytes.
  uint32_t pages = 0;
  if (argc >= 4) {
    // The count becomes a buffer of pages * 512 bytes: a count whose size
    // does not fit 32 bits is refused, not wrapped.
    if (str_to_count(argv[3], UINT32_MAX / SECTOR_BYTES, &pages) < 0) {
      vexsh_printf(job, "%s: page count '%s' too large!\n", argv[0], argv[3]);
      return usage(job, argv[0]);
    }
  }
  // The unsigned difference of the two times stays right when the millisecond counter wraps
  // between them: from 0xfffffff0 to 0x10 is 32 ms.
  uint32_t t0 = sys_time_ms();
  int n = fast_ecn_count(slot, pages);
  uint32_t t1 = sys_time_ms();
  // One return value carries both outcomes: a negative n is an error code, anything else the
  // number of clusters.
  if (n < 0) {
    vexsh_printf(job, "fast_ecn failed (%d)!\n", n);
    return RESULT_FAILED;
  }
  vexsh_printf(job, "\nTakes %d ms to get free space!\n", int(t1 - t0));
  vexsh_printf(job, "empty clusters: %d\n", n);
  return 0;
}

int op_fsi_cache_set(vexsh_job_t *job, int slot, int argc, char **argv)
{
  uint32_t mode;
  if (argc != 4 || str_to_u32(argv[3], &mode) < 0)
    return usage(job, argv[0]);
  // Success returns from inside the switch; each failure prints its own text and then shares the
  // RESULT_FAILED below.
  switch (fsi_cache_set(slot, int(mode))) {
  case 0: vexsh_printf(job, "FSI cache status set\n"); return 0;
  case -1: vexsh_printf(job, "Card is not presented!\n"); break;
  case -2: vexsh_printf(job, "Card is not mechanical type!\n"); break;
  case -3: vexsh_printf(job, "Don't support on non-FAT32 file system\n"); break;
  default: vexsh_printf(job, "FSI setting failed\n"); break;
  }
  return RESULT_FAILED;
}

int op_fsi_sync(vexsh_job_t *job, int slot, int argc, char **argv)
{
  // The optional word "time" adds the duration. It is printed before the outcome, so a failed sync
  // shows its time as well.
  bool timed = argc >= 4 && strcmp(argv[3], "time") == 0;
  uint32_t t0 = sys_time_ms();
  int rc = fsi_sync(slot);
  // Taken before anything is printed, so console output does not count towards the sync time.
  uint32_t t1 = sys_time_ms();
  if (timed)
    vexsh_printf(job, "\r\n%d(ms)\r\n", int(t1 - t0));
  return framed(job, rc, "FSI sync OK\n", "FSI sync fail!\n");
}

int op_debou(vexsh_job_t *job, int slot, int argc, char **argv)
{
  // argv[2] is "debou" itself, so the sub-operation comes one place later. When it is missing, the
  // empty string matches no branch and leads to the help text.
  const char *op = argc >= 4 ? argv[3] : "";
  // Filled by str_to_count inside the conditions for thresh and ejalm. A bad number makes the
  // condition false and ends in the help, so ms is never used unset; the limit 0x7fffffff keeps it
  // positive when printed with %d.
  uint32_t ms;
  if (strcmp(op, "on") == 0 || strcmp(op, "off") == 0) {
    bool on = strcmp(op, "on") == 0;
    debou_set_enable(slot, on);
    vexsh_printf(job, on ? "debou on\n" : "debou off\n");
  } else if (strcmp(op, "mesg_on") == 0 || strcmp(op, "mesg_off") == 0) {
    bool on = strcmp(op, "mesg_on") == 0;
    debou_set_mesg(slot, on);
    vexsh_printf(job, on ? "debou mesg on\n" : "debou mesg off\n");
  } else if (strcmp(op, "thresh") == 0 && argc == 5 && str_to_count(argv[4], 0x7fffffffu, &ms) == 0) {
    debou_set_threshold(slot, ms);
    vexsh_printf(job, "set debou threshold to %d ms\n", int(ms));
  } else if (strcmp(op, "ejalm") == 0 && argc == 5 && str_to_count(argv[4], 0x7fffffffu, &ms) == 0) {
    debou_set_eject_alarm(slot, ms);
    vexsh_printf(job, "set debou eject alarm to %d ms\n", int(ms));
  } else {
    vexsh_printf(job, "Usage: %s op\n", argv[0]);
    vexsh_printf(job, "\tvalid ops:\n");
    vexsh_printf(job, "\ton - debou on\n");
    vexsh_printf(job, "\toff - debou off\n");
    vexsh_printf(job, "\tmesg_on - debou mesg on\n");
    vexsh_printf(job, "\tmesg_off - debou mesg off\n");
    vexsh_printf(job, "\tthresh [ms] - set debou threshold\n");
    vexsh_printf(job, "\tejalm [ms] - set debou eject alarm\n");
    return RESULT_USAGE;
  }
  return 0;
}

// Operations that read the slot status and need a medium first.
int card_op(vexsh_job_t *job, int slot, const char *op, int argc, char **argv)
{
  // Receives the value for set_pm only, and is read only when str_to_u32 has succeeded.
  uint32_t v;
  if (strcmp(op, "eject") == 0)
    return framed(job, scardmgr_eject(slot), "card ejected\n", "cannot eject card!\n");
  if (strcmp(op, "sync") == 0)
    return framed(job, scardmgr_sync(slot), "card sync'ed\n", "cannot sync card!\n");
  if (strcmp(op, "suspend") == 0)
    return framed(job, scardmgr_suspend(slot), "card suspended\n", "cannot suspend card!\n");
  if (strcmp(op, "resume") == 0)
    return framed(job, scardmgr_resume(slot), "card resumed\n", "cannot resume card!\n");
  if (strcmp(op, "fast_ecn") == 0)
    return op_fast_ecn(job, slot, argc, argv);
  if (strcmp(op, "set_pm") == 0) {
    if (argc != 4 || str_to_u32(argv[3], &v) < 0)
      return usage(job, argv[0]);
    return framed(job, scardmgr_set_pm(slot, v), "power management value set\n",
                  "cannot set power management!\n");
  }
  if (strcmp(op, "get_pm") == 0) {
    // The value and the error share one int, so only a negative return is a failure; 0 is a valid
    // setting and prints as 0x00.
    int pm = scardmgr_get_pm(slot);
    if (pm < 0) {
      vexsh_printf(job, "cannot get power management!\n");
      return RESULT_FAILED;
    }
    vexsh_printf(job, "power management value is 0x%.2x\n", unsigned(pm));
    return 0;
  }
  if (strcmp(op, "fsi_status") == 0) {
    vexsh_printf(job, "fsi cache status: %u\n", unsigned(fsi_get_cache_status(slot)));
    return 0;
  }
  if (strcmp(op, "fsi_get") == 0) {
    vexsh_printf(job, "Free clusters(from cache): %u\n", unsigned(fsi_get_free_clusters(slot)));
    return 0;
  }
  if (strcmp(op, "fat32_ecl") == 0) {
    vexsh_printf(job, "Free clusters(from FAT32): %u\n", unsigned(fsi_get_fat32_free_clusters(slot)));
    return 0;
  }
  if (strcmp(op, "fsi_sync") == 0)
    return op_fsi_sync(job, slot, argc, argv);
  if (strcmp(op, "fsi_flush") == 0) {
    (void)fsi_flush(slot);
    vexsh_printf(job, "FSI flushed\n");
    return 0;
  }
  if (strcmp(op, "lock") == 0)
    return framed(job, scardmgr_lock_door(slot), "Door locked\n", "cannot lock door!\n");
  if (strcmp(op, "unlock") == 0)
    return framed(job, scardmgr_unlock_door(slot), "Door unlocked\n", "cannot unlock door!\n");
  if (strcmp(op, "format_unit") == 0) {
    vexsh_printf(job, scardmgr_format_unit(slot) == 0 ? "Disc ATAPI formatted\n"
                                                      : "Disc already ATAPI formatted\n");
    return 0;
  }
  if (strcmp(op, "finalize") == 0)
    return framed(job, scardmgr_finalize(slot), "Disc finalized\n", "cannot finalize disc!\n");
  return 1;  // not an operation of this group
}

}  // namespace

extern "C" int vexsh_cmd_cardmgr(vexsh_job_t *job, int argc, char **argv)
{
  // argv[1] and argv[2] are both read below, so drive and operation must be there.
  if (argc < 3)
    return usage(job, argv[0]);
  const char *op = argv[2];
  // The drive: its first letter names the slot; every operation but
  // switch, udf and debou wants exactly one letter.
  int slot = drive_to_index(argv[1][0]);
  // For these three only the first letter of the drive argument counts: "c:" works with switch,
  // while "c: info" gets the usage text.
  bool loose = strcmp(op, "switch") == 0 || strcmp(op, "udf") == 0 || strcmp(op, "debou") == 0;
  if (slot < 0 || (!loose && argv[1][1] != 0))
    return usage(job, argv[0]);

  if (strcmp(op, "info") == 0)
    return op_info(job, slot);
  if (strcmp(op, "insert") == 0) {
    scardmgr_status_t st;
    memset(&st, 0, sizeof st);
    // A medium that is already there counts as success. If the status call itself fails, the
    // insert is still tried.
    if (scardmgr_get_status(slot, &st) >= 0 && st.present) {
      vexsh_printf(job, "card already present!\n");
      return 0;
    }
    return framed(job, scardmgr_insert(slot), "card inserted\n", "cannot insert card!\n");
  }
  if (strcmp(op, "reinit") == 0)
    return op_reinit(job, slot, argc, argv);
  if (strcmp(op, "mount") == 0)
    return framed(job, scardmgr_mount(slot), "", "mount failed!\n");
  if (strcmp(op, "umount") == 0 || strcmp(op, "unmount") == 0)
    return framed(job, scardmgr_umount(slot), "", "umount failed!\n");
  if (strcmp(op, "remount") == 0) {
    int rc = scardmgr_umount(slot);
    // Mounting is tried only after a successful unmount; rc then holds the result of the last step
    // that ran, so either failure gives the same message.
    if (rc >= 0)
      rc = scardmgr_mount(slot);
    return framed(job, rc, "", "remount failed!\n");
  }
  if (strcmp(op, "iostat_enable") == 0 || strcmp(op, "iostat_disable") == 0) {
    // Only two words reach this point, so a single comparison decides between them.
    bool on = strcmp(op, "iostat_enable") == 0;
    return framed(job, scardmgr_iostat_enable(slot, on),
                  on ? "IO statistics enabled\n" : "IO statistics disabled\n", "cannot set IO statistics!\n");
  }
  if (strcmp(op, "iostat") == 0)
    return op_iostat(job, slot, argc, argv);
  if (strcmp(op, "fs_fsi") == 0) {
    bool on = argc == 4 && strcmp(argv[3], "on") == 0;
    bool off = argc == 4 && strcmp(argv[3], "off") == 0;
    // A missing or different word leaves both flags false and is refused, so it is never taken as
    // "off". Slots 0 to 13 pass the range check.
    if ((!on && !off) || slot >= FSI_DRIVES) {
      vexsh_printf(job, "file system fsi fail\n");
      return RESULT_FAILED;
    }
    fsi_set_enabled(slot, on);
    vexsh_printf(job, on ? "file system fsi turn on\n" : "file system fsi turn off\n");
    return 0;
  }
  if (strcmp(op, "en_ffmon") == 0 || strcmp(op, "dis_ffmon") == 0)
    return 0;
  if (strcmp(op, "set_susp_act") == 0) {
    uint32_t act;
    if (argc != 4 || str_to_u32(argv[3], &act) < 0)
      return usage(job, argv[0]);
    // The call takes no slot, so the setting is not tied to the drive named, although a valid
    // drive letter is still required to get here.
    scardmgr_set_susp_act(act);
    return 0;
  }
  if (strcmp(op, "get_susp_act") == 0) {
    vexsh_printf(job, "%s", susp_act_text(scardmgr_get_susp_act()));
    return 0;
  }
  if (strcmp(op, "switch") == 0) {
    // Both words are checked here because the call below gets only a flag: any word other than
    // "sd2" would otherwise select cf.
    if (argc != 4 || (strcmp(argv[3], "cf") != 0 && strcmp(argv[3], "sd2") != 0))
      return usage(job, argv[0]);
    return framed(job, scardmgr_switch_slot(slot, strcmp(argv[3], "sd2") == 0),
                  "ok (media should be ejected)\n", "failed!\n");
  }
  if (strcmp(op, "udf") == 0) {
    vexsh_printf(job, "Unsupported!\n");
    return 0;
  }
  if (strcmp(op, "debou") == 0)
    return op_debou(job, slot, argc, argv);
  if (strcmp(op, "fsi_cache_set") == 0)
    return op_fsi_cache_set(job, slot, argc, argv);

  // The rest work on the medium in the slot.
  static constexpr const char *card_ops[] = {
      "eject",   "sync",      "suspend",  "resume",    "fast_ecn", "set_pm", "get_pm",      "fsi_status",
      "fsi_get", "fat32_ecl", "fsi_sync", "fsi_flush", "lock",     "unlock", "format_unit", "finalize",
  };
  // An operation on the medium has to be in card_ops and in card_op. Missing from the list, it
  // gets the usage text; missing from card_op, the command returns its 1.
  bool known = false;
  for (const char *k : card_ops)
    known = known || strcmp(op, k) == 0;
  // Decided before the slot is queried, so a mistyped operation gets the help and not "no card in
  // slot!".
  if (!known)
    return usage(job, argv[0]);
  scardmgr_status_t st;
  // st serves only this check; card_op does not receive it and asks the card manager itself for
  // what it needs.
  int rc = need_card(job, slot, &st, RESULT_NO_STATUS, RESULT_NO_CARD);
  if (rc != 0)
    return rc;
  return card_op(job, slot, op, argc, argv);
}
