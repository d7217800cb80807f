// The partition interface: each call runs the core under the partition's mutex.
#include "comsvc/irq/cpu_lock.h"
#include "fio/nftl/nftl.h"

namespace {

template <typename F>
int locked(int id, F f)
{
  nftl_part_t *p = nftl_get_part(id);
  if (!p)
    return -1;
  mtx_guard g(p->lock_used ? p->mutex : 0);
  return f(p);
}

}  // namespace

extern "C" {

int nftl_api_init(int id, int mode) { return locked(id, [&](nftl_part_t *p) { return nftl_init(p, mode); }); }
int nftl_api_deinit(int id) { return locked(id, [](nftl_part_t *p) { return nftl_deinit(p); }); }
int nftl_api_is_init(int id) { return locked(id, [](nftl_part_t *p) { return p->core.initialised ? 1 : 0; }) == 1; }
int nftl_api_flush(int id) { return locked(id, [](nftl_part_t *p) { return nftl_flush_tables(p); }); }

int nftl_api_read(int id, uint8_t *buf, uint32_t sector, int count)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_lread(p, buf, sector, count); });
}

int nftl_api_write(int id, const uint8_t *buf, uint32_t sector, int count)
{
  return locked(id, [&](nftl_part_t *p) { return nftl_lwrite(p, buf, sector, count); });
}

uint32_t nftl_api_get_sectors(int id)
{
  int n = locked(id, [](nftl_part_t *p) { return p->core.initialised ? int(p->core.total_sectors) : 0; });
  return n > 0 ? uint32_t(n) : 0;
}

// The A: drive's block driver comes with the FAT drive of the flash.
int flprf2_media_insert(void) { return -1; }
int flprf2_media_eject(void) { return -1; }
int flprf2_format_drive(const char *) { return -1; }

}  // extern "C"
