// Locks of the non-volatile store's objects.
#include "fio/nvd/nvd.h"

#include "platform/kernel/itron.h"

namespace {

struct nvd_lock {
  int enabled;
  ID mutex;
};

nvd_lock locks[NVD_OBJS];

}  // namespace

extern "C" {

int nvd_init_lock(int obj)
{
  if (obj < 0 || obj >= NVD_OBJS)
    return E_PAR;
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0)
    return E_NOMEM;
  locks[obj] = {1, m};
  return 0;
}

}  // extern "C"
