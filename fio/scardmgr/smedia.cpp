// Sector media: the flash partitions laid out on an SD card, for a system
// that boots from the card.
#include "fio/scardmgr/smedia.h"

#include <string.h>

#include "base/sector.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/scardmgr/scardmgr.h"
#include "fio/scardmgr/sd_link.h"
#include "fio/scardmgr/stk.h"
#include "fio/slot/slot.h"

namespace {

// Lays a table of flash partitions over one card and serves reads, writes and erases by partition
// id. sm_dev_init brings the card up, learns its size and has the table computed: fixed-size
// partitions from sector 0 upwards, two stores at the very end, and the storage partition in the
// gap between. The part functions turn a partition-relative sector into a card sector through the
// shared record. Set-up must therefore come first; until then the record holds no read or write
// function and these calls return -1.
constexpr uint32_t STG_ALIGN = 8192;  // sectors (4 MB)
constexpr uint32_t ERASE_SECTORS = 16;

// Partition ids.
enum { BST, PTB, BLD, PBA, PRI, BAK, RMD, ROM, DSP, RAW, STG, PRF, CAL, SPARE };

// Byte sizes of the partitions laid from sector 0, in id order up to spare.
constexpr uint32_t front_bytes[] = {
    2048, 256 * 1024, 256 * 1024, 0, 6 * 1024 * 1024, 0, 0, 5 * 1024 * 1024, 2 * 1024 * 1024, 0x406000,
};

sm_part_t sm;

uint32_t sectors_of(uint32_t bytes) { return (bytes + SECTOR_SIZE - 1) / SECTOR_SIZE; }

int card_read(int slot, void *buf, uint32_t sector, uint32_t count)
{
  return scardmgr_read_sectors(slot, static_cast<uint8_t *>(buf), sector, count);
}

int card_write(int slot, void *buf, uint32_t sector, uint32_t count)
{
  return scardmgr_write_sectors(slot, static_cast<const uint8_t *>(buf), sector, count);
}

uint32_t card_sectors(int slot)
{
  scardmgr_status_t st;
  memset(&st, 0, sizeof(st));
  if (scardmgr_get_status(slot, &st) != 0)
    return 0;
  return st.sectors;
}

int lay_out()
{
  uint32_t at = 0;
  for (int id = BST; id <= RAW; id++) {
    // An empty partition gets start 0 and takes no space. In 512-byte sectors PTB starts at 4, BLD
    // at 516 and PRI at 1028; after RAW the running position is 35892.
    uint32_t n = sectors_of(front_bytes[id]);
    sm.part[id] = {n ? at : 0, n};
    at += n;
  }
  sm.part[SPARE] = {0, 0};
  uint32_t cal = sectors_of(256 * 1024), prf = sectors_of(512 * 1024);
  // Keeps the unsigned subtractions below from wrapping. A card whose size could not be read has a
  // total of 0 and ends here.
  if (sm.total < cal + prf)
    return -1;
  sm.part[CAL] = {sm.total - cal, cal};
  sm.part[PRF] = {sm.total - cal - prf, prf};
  uint32_t stg = at;
  if (sm.slot == 3 || sm.slot == 4 || sm.slot == 11)
    stg = (stg + STG_ALIGN - 1) / STG_ALIGN * STG_ALIGN;
  if (stg >= sm.part[PRF].start)
    return -1;
  // STG takes whatever is left. On a card of 1000000 sectors it starts at 40960 (35892 rounded
  // up), PRF starts at 998464, and STG gets 957504 sectors.
  sm.part[STG] = {stg, sm.part[PRF].start - stg};
  return 0;
}

}  // namespace

extern "C" {

int sm_dev_init(int drive)
{
  if (drive < 0)
    return 0;  // no card is the sector medium
  memset(&sm, 0, sizeof(sm));
  sm.slot = drive;
  sm.sector_size = SECTOR_SIZE;
  sm.read = card_read;
  sm.write = card_write;
  int rc = 0;
  if (scm_sd_card_present(drive)) {
    rc = scm_sd_bring_up(drive, 20);
    if (rc != 0)
      printk("%s: sdmmc_init_card fail", "sm_dev_init");
  }
  sm.total = card_sectors(drive);
  if (rc == 0)
    rc = lay_out();
  if (rc == 0 && drive == scardmgr_get_cur_slot())
    stk_post(drive);
  if (rc != 0) {
    printk("Secotr-Media initial failure: %d", rc);
    return rc;
  }
  sm.ready = 1;
  return 0;
}

sm_part_t *sm_get_part_table(void) { return &sm; }

sm_entry_t *sm_get_part(int id) { return id >= 0 && id < SM_PARTS ? &sm.part[id] : nullptr; }

int sm_get_media_param(void) { return sm.ready; }

uint32_t sm_get_part_sectors(int id)
{
  if (id == SM_PART_WHOLE)
    return sm.slot == 3 || sm.slot == 11 ? card_sectors(sm.slot) : 0;
  sm_entry_t *e = sm_get_part(id);
  return e ? e->count : 0;
}

int sm_part_read(int id, void *buf, uint32_t first, uint32_t count)
{
  sm_entry_t *e = sm_get_part(id);
  // Summed in 64 bits: first 0xffffffff with count 2 would wrap to 1 in 32 bits and pass the
  // check.
  if (!e || !sm.read || uint64_t(first) + count > e->count)
    return -1;
  return sm.read(sm.slot, buf, e->start + first, count);
}

int sm_part_write(int id, const void *buf, uint32_t first, uint32_t count)
{
  sm_entry_t *e = sm_get_part(id);
  if (!e || !sm.write || uint64_t(first) + count > e->count)
    return -1;
  return sm.write(sm.slot, const_cast<void *>(buf), e->start + first, count);
}

int sm_part_erase(int id)
{
  // The whole medium is no table entry: its range is the card's.
  sm_entry_t whole = {0, sm_get_part_sectors(SM_PART_WHOLE)};
  sm_entry_t *e = id == SM_PART_WHOLE ? &whole : sm_get_part(id);
  if (!e || !sm.write)
    return -1;
  void *buf = nullptr, *raw = nullptr;
  if (get_align_buf(&buf, &raw, ERASE_SECTORS * SECTOR_SIZE, 8, 1) != 0)
    return -1;
  memset(buf, 0, ERASE_SECTORS * SECTOR_SIZE);
  // Every chunk is tried; the first failure is the result.
  int rc = 0;
  // Erasing means writing zeros. A range of 40 sectors goes out as 16, 16 and 8; an empty one
  // writes nothing and gives 0.
  for (uint32_t s = 0; s < e->count; s += ERASE_SECTORS) {
    uint32_t n = e->count - s < ERASE_SECTORS ? e->count - s : ERASE_SECTORS;
    int r = sm.write(sm.slot, buf, e->start + s, n);
    if (r < 0 && rc >= 0)
      rc = r;
  }
  (void)rel_align_buf(raw, 1);
  return rc;
}

static int sm_reserved_query(void) { return 0; }

// Filled by position, so the order must follow sm_ops_t. The extern declaration in the header
// gives this const table external linkage.
const sm_ops_t sm_ops = {sm_get_media_param, sm_get_part_sectors, sm_part_read,
                         sm_part_write,      sm_part_erase,       sm_reserved_query};

}  // extern "C"
