// The DPOF implementation's table. The print order comes with the media file
// management; until then only the initialiser exists.
#include "mw/dmf/dpof/dpof.h"

namespace {

uint8_t inited;

int dpof_init() { return mw_init_once(&inited, "DPOF"); }

}  // namespace

const mw_ops6_t dpof_ops = {dpof_init, {}, nullptr};
