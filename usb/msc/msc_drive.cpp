// Which drives the computer sees: the 14 drive records on the card
// manager's slots, the mount table the middleware fills before the class
// starts, the LUN records the command set reads, the media operations all
// sector I/O passes through, hot-plug handling, the class's init and
// finalize.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/msc/msc_priv.h"

namespace {

// Lasting per-drive settings, kept apart from luns because prepare_luns zeroes the LUN records at
// each class start while attributes set earlier must survive. The slot is what the card manager's
// calls take; for drive 13 it is 25, so the two numbers are not interchangeable.
struct msc_drive {
  uint32_t number;
  uint32_t slot;
  uint32_t state;  // bit 0 present, bit 1 held by the camcorder
  uint32_t attributes;
};
constexpr uint32_t DS_PRESENT = 0x1u, DS_HELD = 0x2u;

msc_drive drives[MSC_DRIVES] = {
    {0, 0, 0, 2}, {1, 1, 0, 2}, {2, 2, 0, 2}, {3, 3, 0, 2},   {4, 4, 0, 2},   {5, 5, 0, 2},   {6, 6, 0, 2},
    {7, 7, 0, 2}, {8, 8, 0, 2}, {9, 9, 0, 2}, {10, 10, 0, 2}, {11, 11, 0, 2}, {12, 12, 0, 2}, {13, 25, 0, 2},
};
uint8_t defaults_pending = 1;
ID table_lock;
// Drives 2 and 3; the entries left out are zero.
const uint8_t default_mount[MSC_DRIVES] = {0, 0, 1, 1};

// The list order becomes the LUN order. locked is set by prepare_luns and cleared by
// msc_class_fini, so the list can't change while LUN numbers derived from it are in use.
struct {
  uint8_t locked;
  uint32_t count;
  uint8_t list[MSC_DRIVES];
  uint32_t initialised;
} mounts;

const char s_vendor[] = "VEXA", s_product[] = "Storage", s_rev[] = "v1.0", s_empty[] = "";
// An entry is null (use the default), one of the static strings, or a heap block owned by this
// table.
const char *inquiry[MSC_DRIVES][4];
msc_lun_t luns[MSC_DRIVES];

const msc_card_ops_t *card;

// Compares addresses, not text: a heap copy that reads the same as a default still has to be
// released.
bool is_default(const char *p) { return !p || p == s_vendor || p == s_product || p == s_rev || p == s_empty; }

const char *inq_string(int drive, int k)
{
  static const char *const dflt[4] = {s_vendor, s_product, s_rev, s_empty};
  return inquiry[drive][k] ? inquiry[drive][k] : dflt[k];
}

// A drive held by the camcorder counts as absent for the computer, so the two never work on the
// same card through these operations.
bool drive_usable(int drive)
{
  return drive >= 0 && drive < MSC_DRIVES && (drives[drive].state & DS_PRESENT) &&
         !(drives[drive].state & DS_HELD);
}

// ---- Media operations --------------------------------------------------------------
int op_read(int drive, uint8_t *buf, uint32_t lba, uint32_t count)
{
  if (!drive_usable(drive))
    return -1;
  return card->read(int(drives[drive].slot), buf, lba, count);
}
int op_write(int drive, const uint8_t *buf, uint32_t lba, uint32_t count)
{
  if (!drive_usable(drive))
    return -1;
  return card->write(int(drives[drive].slot), buf, lba, count);
}
// The record is zeroed first, so a caller sees no card in it when the drive is refused.
int op_status(int drive, msc_card_status_t *st)
{
  memset(st, 0, sizeof *st);
  if (!drive_usable(drive))
    return -1;
  return card->get_status(int(drives[drive].slot), st);
}

// Asks the card manager directly and ignores DS_HELD, unlike drive_usable; start and finish need
// the real state of the slot.
bool card_present(int slot)
{
  msc_card_status_t st{};
  return card->get_status(slot, &st) == 0 && st.present;
}
int op_ready(int drive) { return drive_usable(drive) ? 1 : 0; }
// The storage task holds this lock for a whole command. The semaphore has a count of one, so a
// task that already holds it must not take it again.
int op_lock()
{
  if (table_lock > 0)
    wai_sem(table_lock);
  return 0;
}
int op_unlock()
{
  if (table_lock > 0)
    sig_sem(table_lock);
  return 0;
}
const msc_media_ops_t media_ops = {op_read, op_write, op_status, op_ready, op_lock, op_unlock};

// The caller checks the drive's range first, since it indexes drives here.
bool slot_known(int drive)
{
  char name[MSC_NAME_LEN];
  char letter = 0;
  return card && card->get_drive_info(int(drives[drive].slot), name, &letter) == 0;
}

int mount_one(int drive)
{
  if (mounts.locked) {
    printk("[msc] mount table is locked...");
    return -1;
  }
  if (mounts.count >= MSC_DRIVES) {
    printk("[msc] mount table is full...");
    return -1;
  }
  if (drive < 0 || drive >= MSC_DRIVES || !slot_known(drive)) {
    printk("[msc] drive %d is not valid...", drive);
    return -1;
  }
  // Refusing duplicates keeps one LUN per drive; luns has a single record for each.
  for (uint32_t i = 0; i < mounts.count; i++) {
    if (mounts.list[i] == drive) {
      printk("[msc] drive %d has mounted...", drive);
      return -1;
    }
  }
  mounts.list[mounts.count++] = uint8_t(drive);
  return 0;
}

// The count before the increment is the LUN number. With the default list, drive 2 gets LUN 0 and
// drive 3 gets LUN 1. At most 14 drives are listed, so the 16-entry map can't overflow.
int add_lun(int drive)
{
  if (drive < 0 || drive >= MSC_DRIVES) {
    printk("[msc] invalid drive: %d", drive);
    return -1;
  }
  // A fixed, write-protected medium is never written: the class only
  // serves what the computer asks of it.
  msc_lun_t &l = luns[drive];
  l.activity = 0;
  l.access_ms = 0;
  l.lun = uint8_t(msc_lun_count);
  msc_lun_map[msc_lun_count++] = uint8_t(drive);
  return 0;
}

void register_luns(const uint8_t *list, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    int d = list[i];
    msc_lun_t &l = luns[d];
    char letter = 0;
    if (card->get_drive_info(int(drives[d].slot), l.name, &letter) != 0) {
      printk("[msc] fail to mount %d...", d);
      // The drive takes no LUN number, so the following ones move up without a gap: if drive 2
      // fails here, drive 3 becomes LUN 0.
      continue;
    }
    // Takes the card away from the camcorder's file system before the computer gets it.
    card->umount(int(drives[d].slot));
    l.name[sizeof l.name - 1] = 0;
    l.letter = uint8_t(letter);
    // The record borrows these pointers; the text stays with the inquiry table or the static
    // defaults.
    for (int k = 0; k < 4; k++)
      l.inq[k] = inq_string(d, k);
    l.removable = (drives[d].attributes & MSC_ATTR_REMOVABLE) ? 1 : 0;
    l.wp = (drives[d].attributes & MSC_ATTR_WP) ? 1 : 0;
    l.cdrom = (drives[d].attributes & MSC_ATTR_CDROM) ? 1 : 0;
    add_lun(d);
  }
}

void prepare_luns()
{
  msc_lun_count = 0;
  memset(msc_lun_map, 0, sizeof msc_lun_map);
  memset(luns, 0, sizeof luns);
  // A null table tells the storage task to serve no commands and only wait for a stop request.
  msc_media = card ? &media_ops : nullptr;
  if (!card)
    return;
  // Runs once, and before the lock is set, because mount_one refuses a locked table. A default
  // drive that was already mounted by hand is just refused as a duplicate.
  if (defaults_pending) {
    for (int d = 0; d < MSC_DRIVES; d++)
      if (default_mount[d])
        mount_one(d);
    defaults_pending = 0;
  }
  mounts.locked = 1;
  register_luns(mounts.list, mounts.count);
}

// Changes only the drive record; register_luns copies the bits into the LUN record, which is what
// a running class uses.
int set_attr(int drive, uint32_t bit, int value)
{
  if (drive < 0 || drive >= MSC_DRIVES) {
    printk("[msc] invalid drive: %d", drive);
    return -1;
  }
  if (value)
    drives[drive].attributes |= bit;
  else
    drives[drive].attributes &= ~bit;
  return 0;
}

}  // namespace

uint32_t msc_lun_count;
uint8_t msc_lun_map[16];

void msc_set_card_ops(const msc_card_ops_t *ops) { card = ops; }
const msc_media_ops_t *msc_media;

// ---- Middleware services ---------------------------------------------------------------

int msc_mount(int drive) { return mount_one(drive); }

int msc_unmount(int drive)
{
  if (mounts.locked) {
    printk("[msc] mount table is locked...");
    return -1;
  }
  for (uint32_t i = 0; i < mounts.count; i++) {
    if (mounts.list[i] == drive) {
      // Closes the gap and keeps the order of the rest: removing 3 from 2, 3, 5 moves 3 - 1 - 1 =
      // 1 byte and leaves 2, 5.
      memmove(&mounts.list[i], &mounts.list[i + 1], mounts.count - i - 1);
      mounts.count--;
      return 0;
    }
  }
  printk("[msc] drive %d is not mounted...", drive);
  return -1;
}

int msc_mount_table_first(int drive)
{
  for (uint32_t i = 0; i < mounts.count; i++)
    if (mounts.list[i] == drive)
      return 1;
  return 0;
}

int msc_mount_table_lock_check(void)
{
  if (mounts.locked) {
    printk("[msc] mount table is locked...");
    return -1;
  }
  mounts.count = 0;
  // Otherwise the next start would add drives 2 and 3 to the list the caller is about to build.
  defaults_pending = 0;
  return 0;
}

int msc_drive_set_attr0(int drive, int value) { return set_attr(drive, MSC_ATTR_CDROM, value); }
int msc_drive_set_attr1(int drive, int value) { return set_attr(drive, MSC_ATTR_REMOVABLE, value); }
int msc_drive_set_attr2(int drive, int value) { return set_attr(drive, MSC_ATTR_WP, value); }

void msc_drive_set_busy(int drive, int hold)
{
  if (drive < 0 || drive >= MSC_DRIVES)
    return;
  // Waits out the running command, so ownership can't change between its sector transfers. An
  // outside command handler runs with this lock held and must not call this function.
  op_lock();
  msc_drive &d = drives[drive];
  if (hold) {
    d.state |= DS_HELD;
    if (card && (d.state & DS_PRESENT))
      card->mount(int(d.slot));
  } else {
    d.state &= ~DS_HELD;
    if (card && (d.state & DS_PRESENT))
      card->umount(int(d.slot));
  }
  op_unlock();
}

// The word is nonzero only while a command is marked on the LUN, as msc_lun_unmark clears it.
uint32_t msc_drive_get_size(int drive) { return drive >= 0 && drive < MSC_DRIVES ? luns[drive].activity : 0; }

void msc_drive_get_geometry(uint64_t *out, int drive)
{
  if (out)
    *out = drive >= 0 && drive < MSC_DRIVES ? luns[drive].access_ms : 0;
}

int msc_set_inquiry(int drive, const char *const strings[4])
{
  if (drive < 0 || drive >= MSC_DRIVES || !strings)
    return -1;
  for (int k = 0; k < 4; k++) {
    const char *old = inquiry[drive][k];
    if (!is_default(old))
      rel_mpl(HEAP_MPL_ID, const_cast<char *>(old));
    // Replaces the released pointer before the allocation, so a null string or a failed allocation
    // leaves s_empty. That is not null, so inq_string returns it instead of the default.
    inquiry[drive][k] = s_empty;
    if (!strings[k])
      continue;
    size_t n = strlen(strings[k]);
    VP blk = nullptr;
    if (pget_mpl(HEAP_MPL_ID, n + 1, &blk) == E_OK && blk) {
      memcpy(blk, strings[k], n + 1);
      inquiry[drive][k] = static_cast<const char *>(blk);
    }
  }
  return 0;
}

void msc_scardmgr_sync(void) { printk("[usb] msc_scardmgr_sync is obselete..."); }
void msc_set_drive_infos(void) { printk("[usb] msc_set_drive_infos is obselete..."); }

void msc_hotplug(int slot, int event)
{
  for (msc_drive &d : drives) {
    if (int(d.slot) != slot)
      continue;
    if (event == 1) {
      d.state |= DS_PRESENT;
      // A held drive stays with the camcorder even when its card is changed.
      if (!(d.state & DS_HELD) && card)
        card->umount(slot);
    } else if (event == 2) {
      d.state &= ~DS_PRESENT;
    }
    // Each slot belongs to at most one drive; events for other slots fall through the loop unused.
    return;
  }
}

// ---- Class functions -------------------------------------------------------------------

int msc_class_init(void)
{
  // Done once until msc_class_fini. The slots are polled here because hot-plug events only report
  // later changes; this also drops any earlier hold.
  if (!mounts.initialised && card) {
    T_CSEM cs = {TA_TPRI, 1, 1};
    ER_ID s = acre_sem(&cs);
    table_lock = s > 0 ? s : 0;
    for (msc_drive &d : drives)
      d.state = card_present(int(d.slot)) ? DS_PRESENT : 0;
    card->register_hotplug(msc_hotplug);
    mounts.initialised = 1;
  }
  prepare_luns();
  return msc_usb_start();
}

int msc_class_fini(void)
{
  for (uint32_t i = 0; i < mounts.count; i++) {
    const msc_drive &d = drives[mounts.list[i]];
    // The list can be longer than the LUN count, since register_luns skips drives it can't query:
    // with three listed and two registered the count goes 2, 1, 0, 0 and must not wrap.
    if (msc_lun_count)
      msc_lun_count--;
    // Gives the card back to the camcorder's file system.
    if (card && card_present(int(d.slot)))
      card->mount(int(d.slot));
  }
  // The list itself is kept, so the next start offers the same drives unless it is edited.
  mounts.locked = 0;
  if (mounts.initialised) {
    card->unregister_hotplug(msc_hotplug);
    if (table_lock > 0)
      del_sem(table_lock);
    table_lock = 0;
    mounts.initialised = 0;
  }
  return 0;
}

// ---- LUNs ------------------------------------------------------------------------------

msc_lun_t *msc_lun_rec(int lun)
{
  int d = msc_lun_drive(lun);
  return d < 0 ? nullptr : &luns[d];
}

int msc_lun_drive(int lun) { return lun >= 0 && uint32_t(lun) < msc_lun_count ? msc_lun_map[lun] : -1; }

// Queries the card and renews the cached record. A held drive or a sector size of 0 counts as no
// medium, so a hold looks like a removal to the computer.
uint32_t msc_lun_status(int lun)
{
  msc_lun_t *l = msc_lun_rec(lun);
  if (!l || !msc_media)
    return 0;
  int d = msc_lun_drive(lun);
  msc_card_status_t st{};
  bool present = msc_media->is_ready(d) && msc_media->get_status(d, &st) == 0 && st.present == 1 &&
                 st.sector_size != 0;
  l->capacity = present ? st.sectors : 0;
  l->sector_size = present ? st.sector_size : 0;
  l->part_type = present ? st.part_type : 0;
  bool was = (l->status & MSC_ST_PRESENT) != 0;
  // The bit is only ever set here, so a card removed and put back between two looks at the flag
  // still shows as a change, provided a call saw it absent.
  if (present != was)
    l->status |= MSC_ST_CHANGE;
  l->status = present ? l->status | MSC_ST_PRESENT : l->status & ~MSC_ST_PRESENT;
  // Either source is enough, and the drive's own attribute applies even without a card.
  if ((present && st.write_protected) || l->wp)
    l->status |= MSC_ST_WP;
  else
    l->status &= ~MSC_ST_WP;
  return l->status;
}

void msc_lun_refresh_all(void)
{
  for (uint32_t i = 0; i < msc_lun_count; i++) {
    msc_lun_t *l = msc_lun_rec(int(i));
    l->capacity = l->sector_size = 0;
    // Forgetting the presence bit makes a card that is already in count as newly inserted: the
    // call below then sets both MSC_ST_PRESENT and MSC_ST_CHANGE. An empty slot gets no change
    // bit.
    l->status = 0;
    msc_lun_status(int(i));
  }
}

// Answers from the values cached by the last msc_lun_status without asking the card. The outputs
// are written in both cases, as 0 without a medium, so none may be null.
int msc_lun_info(int lun, uint32_t *capacity, uint32_t *size, int32_t *type)
{
  msc_lun_t *l = msc_lun_rec(lun);
  bool present = l && (l->status & MSC_ST_PRESENT);
  *capacity = present ? l->capacity : 0;
  *size = present ? l->sector_size : 0;
  *type = present ? l->part_type : 0;
  return present ? 1 : 0;
}

void msc_lun_mark(int lun, uint8_t opcode)
{
  msc_lun_t *l = msc_lun_rec(lun);
  if (!l)
    return;
  // The top bit means a command is running, the low bits which kind: a WRITE(10) gives 0x80000002.
  l->activity |= 0x80000000u;
  if (opcode == 0x28 || opcode == 0x2a) {
    l->activity |= opcode == 0x28 ? 0x1u : 0x2u;
    SYSTIM t{};
    get_tim(&t);
    // Joins the two halves of the system time: utime 1 and ltime 0x10 give 0x100000010. The cast
    // to 16 bits keeps a high half with its top bit set from being sign-extended.
    l->access_ms = uint64_t(uint16_t(t.utime)) << 32 | t.ltime;
  } else if (opcode == 0x2f) {
    l->activity |= 0x4u;
  }
}

// Leaves access_ms alone, so the time of the last transfer can still be read between commands.
void msc_lun_unmark(int lun)
{
  msc_lun_t *l = msc_lun_rec(lun);
  if (l)
    l->activity = 0;
}
