// The OSD graphics implementation's operation table. Its operations come
// with the graphics module; until then only the initialiser exists.
#include "mw/gfx/gfx.h"

namespace {

uint8_t inited;

int gfx_init() { return mw_init_once(&inited, "OSD graphics"); }

}  // namespace

const mw_gfx_ops_t gfx_osd_ops = {gfx_init, {}, nullptr, nullptr};
