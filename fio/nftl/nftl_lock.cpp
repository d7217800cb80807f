// NFTL partition contexts and their locks.
#include <string.h>

#include "fio/nftl/nftl.h"

namespace {

// Holds the partition contexts and creates or deletes the priority-inheriting mutex of each.
nftl_part_t parts[NFTL_PARTS];

}  // namespace

extern "C" {

nftl_part_t *nftl_get_part(int id) { return id >= 0 && id < NFTL_PARTS ? &parts[id] : nullptr; }

int nftl_api_init_lock(int id)
{
  nftl_part_t *p = nftl_get_part(id);
  if (!p)
    return -1;
  // Clears the mount state too, so the lock must be set up before nftl_init; doing it later would
  // lose the table pointers.
  memset(p, 0, sizeof(*p));
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0)
    return -1;
  p->mutex = m;
  p->lock_used = 1;
  return 0;
}

int nftl_api_deinit_lock(int id)
{
  nftl_part_t *p = nftl_get_part(id);
  if (!p || !p->lock_used)
    return -1;
  ER er = del_mtx(p->mutex);
  p->mutex = 0;
  p->lock_used = 0;
  return er == E_OK ? 0 : -1;
}

}  // extern "C"
