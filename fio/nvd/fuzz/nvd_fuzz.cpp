// Fuzz target: the preferences store over a file of any size and content,
// as "nvd save" puts a card file into it, and over a damaged store. The
// input's first byte picks the item, the rest is the item; its second half
// is also laid over the store's sectors before a restart. Every save that
// succeeds loads back the same; a damaged store is refused or read, never
// read past.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"
#include "fio/scardmgr/smedia.h"
#include "platform/kernel/itron.h"

namespace {

constexpr uint32_t SECTORS = 256;
uint8_t disk[SECTORS * 512];
bool disk_init;

// One fixed-size pool at a time is enough for the store.
struct pool {
  uint8_t *area;
  UINT count, size;
  std::vector<bool> used;
} pools[4];

}  // namespace

extern "C" {
int printk(const char *, ...) { return 0; }
void kernel_call_site(const char *, int) {}
int get_align_buf(void **aligned, void **raw, uint32_t size, uint32_t, int)
{
  *raw = *aligned = calloc(1, size ? size : 1);
  return *raw ? 0 : -1;
}
int rel_align_buf(void *raw, int)
{
  free(raw);
  return 0;
}
ER_ID(acre_mtx)(const T_CMTX *) { return 1; }
ER(del_mtx)(ID) { return E_OK; }
ER(loc_mtx)(ID) { return E_OK; }
ER(unl_mtx)(ID) { return E_OK; }
ER_ID(acre_mpf)(const T_CMPF *c)
{
  for (int i = 0; i < 4; i++)
    if (!pools[i].area) {
      pools[i].area = static_cast<uint8_t *>(c->mpf);
      pools[i].count = c->blkcnt;
      pools[i].size = c->blksz;
      pools[i].used.assign(c->blkcnt, false);
      return i + 1;
    }
  return E_NOID;
}
ER(del_mpf)(ID id)
{
  pools[id - 1] = {};
  return E_OK;
}
ER(pget_mpf)(ID id, VP *blk)
{
  pool &p = pools[id - 1];
  for (UINT i = 0; i < p.count; i++)
    if (!p.used[i]) {
      p.used[i] = true;
      *blk = p.area + i * p.size;
      return E_OK;
    }
  return E_TMOUT;
}
ER(rel_mpf)(ID id, VP blk)
{
  pool &p = pools[id - 1];
  UINT i = UINT((static_cast<uint8_t *>(blk) - p.area) / p.size);
  if (i >= p.count || !p.used[i])
    abort();  // a block the store never took
  p.used[i] = false;
  return E_OK;
}
int nftl_api_init(int, int) { return 0; }
int nftl_api_is_init(int) { return disk_init; }
int nftl_api_erase_partition(int, int)
{
  memset(disk, 0xff, sizeof disk);
  return 0;
}
uint32_t nftl_api_get_sectors(int) { return SECTORS; }
int nftl_api_read(int, uint8_t *buf, uint32_t sector, int count)
{
  if (count < 0 || sector + uint32_t(count) > SECTORS)
    abort();  // the store read past its partition
  memcpy(buf, disk + sector * 512, size_t(count) * 512);
  return 0;
}
int nftl_api_write(int, const uint8_t *buf, uint32_t sector, int count)
{
  if (count < 0 || sector + uint32_t(count) > SECTORS)
    abort();
  memcpy(disk + sector * 512, buf, size_t(count) * 512);
  return 0;
}
int sm_get_media_param(void) { return 0; }
uint32_t sm_get_part_sectors(int) { return 0; }
int sm_part_read(int, void *, uint32_t, uint32_t) { return -1; }
int sm_part_write(int, const void *, uint32_t, uint32_t) { return -1; }
int sm_part_erase(int) { return -1; }

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  memset(disk, 0xff, sizeof disk);
  disk_init = true;
  (void)nvd_init_lock(0);
  if (nvd_obj_init(0) != 0)
    return 0;
  int item = data[0] % (NVD_MAX_ITEMS + 1);  // one past the last: refused
  const uint8_t *body = data + 1;
  uint32_t n = uint32_t(size - 1);
  if (nvd_obj_save(0, item, body, n) == 0) {
    std::vector<uint8_t> back(n);
    if (nvd_obj_get_size(0, item) != int(n) || nvd_obj_load(0, item, back.data(), n) != 0 ||
        memcmp(back.data(), body, n) != 0)
      abort();  // a save that succeeded must load back whole
  }
  (void)nvd_obj_deinit(0);
  // The same bytes over the store's sectors: a damaged store at the next
  // start.
  size_t half = (size - 1) / 2;
  memcpy(disk, body + half, (size - 1 - half) < sizeof disk ? size - 1 - half : sizeof disk);
  if (nvd_obj_init(0) == 0) {
    for (int i = 0; i < NVD_MAX_ITEMS; i++) {
      int got = nvd_obj_get_size(0, i);
      if (got > 0 && got <= int(SECTORS * 512)) {
        std::vector<uint8_t> buf(static_cast<size_t>(got));
        (void)nvd_obj_load(0, i, buf.data(), uint32_t(got));
      }
    }
    (void)nvd_obj_deinit(0);
  }
  (void)nvd_deinit_lock(0);
  return 0;
}
}
