// The display implementation's operation table. Its operations come with the
// display module; until then only the initialiser exists.
#include "mw/display/display.h"

namespace {

uint8_t inited;

int display_init() { return mw_init_once(&inited, "display"); }

}  // namespace

const mw_display_ops_t display_ops = {display_init, {}, nullptr, nullptr};
