// Storage insertion: a reported drive is checked (initialised within
// 100 ms, a medium, formatted), and the preferred one becomes the current
// storage after its service files and the one-time test file.
#include "app/app_storage.h"

#include <string.h>

#include "app/afw.h"
#include "app/app_calib.h"
#include "app/app_sys.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "fio/slot/slot.h"
#include "mw/aops/aops.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_word.h"
#include "mw/vxp/vxp_file.h"
#include "peripheral/hmi.h"
#include "platform/kernel/itron.h"

namespace {

constexpr char DRIVES[] = {'A', 'C', 'D', 'E', 'L', 'I', 'J', 'K'};
// Highest priority first. J and K can be looked up but are not listed here, so app_card_insert
// marks them handled without making them the current storage.
constexpr char PREFERENCE[] = {'D', 'I', 'E', 'L', 'C', 'A'};
constexpr uint32_t TEST_FILE_BYTES = 131072;

struct drive_flags {
  uint8_t status;
  uint8_t switch_pending;
};
// Parallel to DRIVES, so an entry is found by table position and not by drive index: L has index
// 11 but uses flags[4].
drive_flags flags[sizeof DRIVES];

drive_flags *lookup(int index)
{
  for (unsigned i = 0; i < sizeof DRIVES; i++)
    if (DRIVES[i] - 'A' == index)
      return &flags[i];
  printk("unknown card slot %d", index);
  return nullptr;
}

int last_error()
{
  int cls = 0, code = 0;
  ff_get_last_error(&cls, &code);
  return code;
}

bool present(int index)
{
  scardmgr_status_t st = {};
  return scardmgr_get_status(index, &st) == 0 && st.present;
}

void widen(uint16_t *dst, const char *src)
{
  // The terminator is copied too, so dst needs strlen(src) + 1 elements; the uint8_t cast keeps
  // characters above 0x7f from being sign-extended.
  while ((*dst++ = uint8_t(*src++)) != 0) {
  }
}

// "X:\name" of a file in the root of the drive.
bool root_file_exists(char letter, const char *name)
{
  char path[32];
  uint16_t w[32];
  path[0] = letter;
  path[1] = ':';
  path[2] = '\\';
  strncpy(path + 3, name, sizeof path - 4);
  path[sizeof path - 1] = 0;
  widen(w, path);
  ff_stat_t st = {};
  // An empty file counts as absent, so a zero-length firmware or calibration file starts nothing.
  return ff_fstat(w, &st) == 0 && (st.size_lo | st.size_hi) != 0;
}

void write_test_file(char letter)
{
  char path[8] = {letter, ':', '\\', '.', 'z', 'z', 'z', 0};
  uint16_t w[8];
  widen(w, path);
  ff_file_t *f = ff_fopen(w, u"w");
  if (!f) {
    printk("fopen %s error, %d", path, last_error());
    return;
  }
  static uint8_t filler[4096];
  // 131072 / 4096 gives 32 writes; a short write ends the loop early, and the file is still closed
  // and removed below.
  for (uint32_t done = 0; done < TEST_FILE_BYTES; done += sizeof filler) {
    if (ff_fwrite(filler, 1, sizeof filler, f) != sizeof filler) {
      printk("fwrite fail %d", last_error());
      break;
    }
  }
  (void)ff_fclose(f);
  if (ff_remove(w) != 0)
    printk("ffremove fail %d", last_error());
}

}  // namespace

uint8_t *app_drive_status(int index)
{
  drive_flags *d = lookup(index);
  return d ? &d->status : nullptr;
}

// Slot 3 with event 1 gives 0x10301, the same word app_card_announce posts for that drive at
// start-up.
void app_card_hotplug(int slot, int event)
{
  (void)hmi_post_event(0x10000u | (uint32_t(slot) << 8) | uint32_t(event & 0xff));
}

int app_card_announce(int slot)
{
  drive_flags *d = lookup(slot);
  if (!d)
    return -1;
  // Clearing the byte drops the handled and tested bits, so the next app_card_insert can run in
  // full and the test file can be written again.
  d->status = 0;
  scardmgr_status_t st = {};
  int r = scardmgr_get_status(slot, &st);
  if (r != 0)
    return r;
  if (st.present) {
    d->status |= APP_DRV_AT_BOOT;
    sys_status.storage = APP_STORAGE_UNSET;
    (void)hmi_post_event(0x10001u | (uint32_t(slot) << 8));
  }
  return 0;
}

int app_preferred_storage(uint8_t *code)
{
  *code = 0;
  // The first drive present wins: with C and D both in, D is met first and the code is 3 + 1 = 4.
  // With none present it stays 0.
  for (char l : PREFERENCE) {
    if (present(l - 'A')) {
      *code = uint8_t(l - 'A' + 1);
      break;
    }
  }
  return 0;
}

int app_storage_letter(void)
{
  uint8_t s = sys_status.storage;
  return (s == 0 || s == APP_STORAGE_UNSET) ? 0 : 'A' + s - 1;
}

int app_card_format(void)
{
  if (afw_is_busy()) {
    printk(">>> app_card_format: the application is busy");
    return -1;
  }
  int letter = app_storage_letter();
  // The internal drive gets FAT16 with 64 sectors a cluster; a card the
  // format's own choice.
  static const uint16_t NAND[] = {'F', 'A', 'T', '1', '6', ',', 's', 'p', 'c', '=', '6', '4', 0};
  static const uint16_t CARD[] = {0};
  // The request is asynchronous and is given pointers, so the path and parameter are static to
  // remain valid after this function returns.
  static uint16_t path[3];
  path[0] = uint16_t(letter);
  path[1] = ':';
  path[2] = 0;
  const uint16_t *param = letter == 'A' ? NAND : CARD;
  int r = mw_async_op_request(MW_ASYNC_FORMAT, uint32_t(mw_cmd_arg(path)), uint32_t(mw_cmd_arg(param)));
  printk(">>> app_card_format  drv:%c  rval:%d", letter ? letter : '0', r);
  return r;
}

int app_storage_ready(int letter)
{
  int index = letter >= 'a' ? letter - 'a' : letter - 'A';
  drive_flags *d = lookup(index);
  char upper = char('A' + index);
  // The bit is set whatever write_test_file met, so a failed test is logged but not repeated until
  // the status byte is cleared.
  if (d && !(d->status & APP_DRV_TESTED)) {
    write_test_file(upper);
    d->status |= APP_DRV_TESTED;
  }
  uint16_t root[3] = {uint16_t(upper), u':', 0};
  if (VXP_set_root(root) != 0)
    sys_status.root_failed = 1;
  // An edit the power cut off is finished (or undone) before anything
  // plays or lists the drive's files.
  if (edtjrnl_resume(uint16_t(upper)) != 0)
    printk("app_storage_ready: the last edit on %c: could not be finished", upper);
  return 0;
}

int app_storage_refresh(void)
{
  int l = app_storage_letter();
  scardmgr_status_t st = {};
  if (!l || scardmgr_get_status(l - 'A', &st) != 0 || !st.present) {
    sys_status.card_ready = 0;
    sys_status.write_protected = 0;
    return -1;
  }
  sys_status.card_ready = uint8_t(st.part_type);
  sys_status.write_protected = st.write_protected;
  return 0;
}

int app_card_insert(int slot)
{
  drive_flags *d = lookup(slot);
  if (!d)
    return -5;
  if (d->status & APP_DRV_HANDLED)
    return 0;
  scardmgr_drive_info_t info = {};
  (void)scardmgr_get_drive_info(slot, &info);
  char letter = info.letter ? info.letter : char('A' + slot);
  scardmgr_status_t st = {};
  int polls = 0;
  for (;;) {
    // Cleared on each pass so no old value survives a failed read; if such a call writes nothing,
    // part_type is 0, the loop ends and the result is -6.
    st = {};
    (void)scardmgr_get_status(slot, &st);
    if (st.part_type != -1)
      break;
    // A part_type of -1 means still initialising. The tenth such read gives up, after nine delays
    // of 10 ms, and leaves the drive unhandled for a retry.
    if (++polls >= 10) {
      printk("Card can't finish init in 100ms");
      return -7;
    }
    (void)dly_tsk(10);
  }
  if (!st.present)
    return -6;
  uint8_t preferred = 0;
  (void)app_preferred_storage(&preferred);
  st = {};
  (void)scardmgr_get_status(slot, &st);
  // Both sides are index + 1: C is slot 2 and gives 3, but with D present preferred is 4, so C is
  // marked handled and the current storage stays.
  if (preferred != uint8_t(slot + 1)) {
    d->status |= APP_DRV_HANDLED;
    return 0;
  }
  if (st.part_type == 0) {
    // Left unhandled, so that a later retry takes the card once it is formatted.
    sys_status.card_ready = 0;
    printk("NOT FORMATTED !!!");
    // An unformatted drive still becomes the current storage, because app_card_format takes its
    // letter from here.
    sys_status.storage = uint8_t(slot + 1);
    return -1;
  }
  d->status |= APP_DRV_HANDLED;
  printk("Card inserted: %c", letter);
  sys_status.card_ready = uint8_t(st.part_type);
  sys_status.write_protected = st.write_protected;
  if (st.write_protected)
    printk("Write protected");
  uint8_t cur = sys_status.storage;
  // Only an already chosen storage is kept during work; with none or unset, the new drive is taken
  // even while busy.
  if ((afw_is_busy() || afw_is_held()) && cur != 0 && cur != APP_STORAGE_UNSET) {
    d->switch_pending = 1;
    return 0;
  }
  if (letter == 'D' || letter == 'I') {
    if (sys_status.fw_check == 1 && root_file_exists(letter, "zkvr42.bin")) {
      sys_status.fw_drive = uint8_t(slot);
      (void)hmi_post_event(0x40050003u);
    }
    // A calibration script of the card: parsed, its countdown started
    // (the calibration mode is REC's to switch on).
    if (root_file_exists(letter, "calib.txt"))
      (void)app_calib_script_check(letter, 0);
  }
  sys_status.storage = uint8_t(slot + 1);
  (void)app_storage_ready(letter);
  return 0;
}

void app_calib_check(void) { (void)app_calib_script_check('D', 1); }

void app_storage_rescan(const uint16_t *drive)
{
  // A negative id means no instance was found, and nothing is changed.
  int32_t id = mw_dmf_find(drive, 0);
  if (id >= 0)
    (void)mw_dmf_set_root(id, drive);
}
