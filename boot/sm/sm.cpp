// Sector media: the partition layout of the card and the byte-level read,
// write, erase and verified write of the boot images.
#include <string.h>

#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/part_id.h"
#include "boot/hal/boot_map.h"
#include "boot/hal/hal.h"
#include "boot/sm/sm.h"

// Turns card sectors into partitions and byte-length transfers. All state sits in one record at
// BOOT_SD_STATE: sm_init clears it, has the card driver fill in the address mode and CSD, places
// the partitions from the sector count, and sets initialised last. sm_get_pair runs that bring-up
// on first use, so the partition table and boot record calls need no earlier sm_init. Partial
// sectors and the boot record share one static bounce buffer, so these calls must not interrupt
// one another.
static_assert(sizeof(sm_state_t) <= BOOT_SD_STATE_SIZE, "sector-media record fits the SD state area");

namespace {

constexpr uint32_t STG_ALIGN = 8192;   // stg starts on a multiple of this many sectors
constexpr uint32_t STG_START = 40960;  // for the SD, MMC and PROM device types
constexpr uint32_t STG_BEHIND_RAW = 35892;
constexpr uint32_t TAIL = 1536;  // prf and cal at the end of the card
constexpr uint32_t VERIFY_RUN = 0x20000;

uint8_t bounce[SM_SECTOR];
const uint8_t ZERO[SM_SECTOR] = {};

uint32_t round_up(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

}  // namespace

extern "C" {

sm_state_t *sm_state(void)
{
  return reinterpret_cast<sm_state_t *>(boot_mem(BOOT_SD_STATE, sizeof(sm_state_t)));
}

int sm_layout(sm_state_t *s, int type, uint32_t total)
{
  // The used rows follow each other without gaps, and the last ends at 27652 + 8240 = 35892, which
  // is STG_BEHIND_RAW. Changing one size means moving the rows behind it and that constant. The
  // zero rows are empty slots.
  static const sm_pair_t FIXED[10] = {{0, 4}, {4, 512}, {516, 512},     {0, 0},        {1028, 0x3000},
                                      {0, 0}, {0, 0},   {13316, 10240}, {23556, 4096}, {27652, 8240}};
  memset(s->part, 0, sizeof(s->part));
  memcpy(s->part, FIXED, sizeof(FIXED));
  uint32_t start = (type == SM_TYPE_SD || type == SM_TYPE_MMC || type == 4) ? round_up(STG_START, STG_ALIGN)
                                                                            : STG_BEHIND_RAW;
  // The card's own sector count places prf, cal and stg; a card too small
  // for them is refused.
  if (total <= TAIL || start >= total - TAIL) {
    con_puts("Secotr-Media initial failure: ");
    con_putdec(uint32_t(type));
    con_puts("\r\n");
    return -1;
  }
  // With total 1000000 and start 40960, slot 10 gets 957504 sectors and ends at 998464, where slot
  // 11 begins; slot 12 takes the last 512. The check above keeps these subtractions from wrapping,
  // also for a total of 0.
  s->part[10] = {start, total - 1024 - 512 - start};
  s->part[11] = {total - TAIL, 1024};
  s->part[12] = {total - 512, 512};
  s->total = total;
  return 0;
}

int sm_init(int type)
{
  sm_state_t *s = sm_state();
  if (!s)
    return -1;
  memset(s, 0, sizeof(*s));
  s->type = uint32_t(type);
  s->sector_size = SM_SECTOR;
  int rc = sm_card_init(s, type);
  if (rc < 0)
    return rc;
  if (sm_layout(s, type, sm_csd_sectors(s->csd, type == SM_TYPE_MMC)) < 0)
    return -1;
  // Set last, so a failed bring-up leaves it 0 and the next sm_get_pair tries again.
  s->initialised = 1;
  return 0;
}

const sm_pair_t *sm_get_pair(int id)
{
  if (id < 0 || id >= SM_PARTS)
    return nullptr;
  sm_state_t *s = sm_state();
  if (!s || (!s->initialised && sm_init(SM_TYPE_SD) < 0))
    return nullptr;
  return &s->part[id];
}

int sm_read(uint32_t sector, uint8_t *buf, uint32_t bytes)
{
  uint32_t whole = bytes / SM_SECTOR, tail = bytes % SM_SECTOR;
  int rc = 0;
  if (whole)
    rc = sdmmc_read(sector, whole, buf);
  // For 1300 bytes, two sectors go straight to buf and the last 276 bytes come through bounce, so
  // nothing is written past buf + bytes.
  if (rc == 0 && tail) {
    rc = sdmmc_read(sector + whole, 1, bounce);
    if (rc == 0)
      memcpy(buf + whole * SM_SECTOR, bounce, tail);
  }
  return rc;
}

int sm_write(uint32_t sector, const uint8_t *buf, uint32_t bytes)
{
  uint32_t whole = bytes / SM_SECTOR, tail = bytes % SM_SECTOR;
  int rc = 0;
  if (whole)
    rc = sdmmc_write(sector, whole, buf);
  if (rc == 0 && tail) {
    // The rest of the last sector becomes zero; its old contents are not kept.
    memset(bounce, 0, sizeof(bounce));
    memcpy(bounce, buf + whole * SM_SECTOR, tail);
    rc = sdmmc_write(sector + whole, 1, bounce);
  }
  return rc;
}

// A failed sector adds -1 and the loop goes on, so -3 means three sectors failed.
int sm_erase(uint32_t first, uint32_t count)
{
  int sum = 0;
  for (uint32_t i = 0; i < count; i++)
    sum += sdmmc_write(first + i, 1, ZERO);
  return sum;
}

int sm_write_verify(const uint8_t *data, uint32_t bytes, uint32_t first_sector, uint32_t sectors,
                    void (*progress)(int percent))
{
  if (bytes > uint64_t(sectors) * SM_SECTOR) {
    con_puts("image does not fit its partition!\r\n");
    return -1;
  }
  // data must lie outside this work area, or the read back would overwrite it before the compare.
  uint8_t *work = boot_mem(BOOT_WORK_BUF, VERIFY_RUN);
  if (!work)
    return -1;
  uint32_t done = 0, sector = first_sector;
  while (done < bytes) {
    uint32_t run = bytes - done < VERIFY_RUN ? bytes - done : VERIFY_RUN;
    const char *fail = nullptr;
    if (sm_write(sector, data + done, run) != 0)
      fail = " ... failed in program\r\n";
    else if (sm_read(sector, work, run) != 0)
      fail = " ... failed in read back\r\n";
    else if (memcmp(work, data + done, run) != 0)
      fail = " ... failed in verify\r\n";
    if (fail) {
      con_puts("writing sector ");
      con_putdec(sector);
      con_puts(" len ");
      con_putdec(run);
      con_puts(fail);
      return -1;
    }
    done += run;
    sector += VERIFY_RUN / SM_SECTOR;
    // The product needs 64 bits for large images. For 300000 bytes the runs report 43, 87 and 100.
    if (progress)
      progress(int(uint64_t(done) * 100 / bytes));
  }
  return 0;
}

}  // extern "C"

extern "C" {

int sm_write_boot_param(int id)
{
  if (id != FLPART_BLD && id != FLPART_PBA && id != FLPART_PRI)
    return -1;
  const sm_pair_t *p = sm_get_pair(id);
  if (!p)
    return -1;
  sdboot_param_t b = {};
  b.magic = SDBOOT_MAGIC;
  b.init_delay = SM_BOOT_INIT_DELAY;
  b.start_block = p->first;
  b.blocks = p->sectors;
  b.mem_target = id == FLPART_BLD ? BOOT_LOADER_BASE : BOOT_PRI_ADDR;
  memset(bounce, 0, sizeof(bounce));
  sdboot_param_write(&b, bounce);
  // This sector lies inside slot 0 (sectors 0 to 3), so writing more than 512 bytes there
  // afterwards replaces the record.
  return sdmmc_write(SM_BOOT_PARAM_SECTOR, 1, bounce);
}

int sm_ptb_read(uint8_t *buf2048)
{
  const sm_pair_t *p = sm_get_pair(FLPART_PTB);
  return p ? sm_read(p->first, buf2048, SM_PTB_BYTES) : -1;
}

int sm_ptb_write(const uint8_t *buf2048)
{
  const sm_pair_t *p = sm_get_pair(FLPART_PTB);
  return p ? sm_write(p->first, buf2048, SM_PTB_BYTES) : -1;
}

}  // extern "C"
