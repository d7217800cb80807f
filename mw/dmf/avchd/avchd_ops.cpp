// The AVCHD implementation's table. The BDMV database and its commands come
// with the media file management; until then init hands out id 1.
#include "mw/dmf/avchd/avchd.h"

namespace {

int avchd_init(int32_t *id)
{
  *id = 1;
  return 0;
}

}  // namespace

const mw_dmf_ops_t dmf_avchd_ops = {avchd_init, nullptr, {}, nullptr};
