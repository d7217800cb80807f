// The DCF implementation's table. Folders, names and commands come with the
// media file management; until then init hands out the two ids.
#include "mw/dmf/dcf_v2/dcf.h"

namespace {

int32_t *first_id;

// The first registration's id variable gets 0, the second's 2.
int dcf_init(int32_t *id)
{
  if (first_id == nullptr || first_id == id) {
    first_id = id;
    *id = 0;
    return 0;
  }
  *id = 2;
  return 0;
}

}  // namespace

const mw_dmf_ops_t dmf_dcf_ops = {dcf_init, nullptr, {}, nullptr};
