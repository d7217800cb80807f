// The layer conversion of a display channel: the source colour space in
// the high half of value, the target in the low half, for an enabled layer.
#include "mw/display/display.h"

int d1_set_layer_param(uint32_t channel, uint32_t value) { return d1_select_csc(channel, value); }
