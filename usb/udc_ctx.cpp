// The device controller's callback record. The controller driver that
// calls through it comes with the USB module.
#include "usb/udc.h"

namespace {

const void *callback_ctx;

}  // namespace

void udc_set_callback_ctx(const void *table) { callback_ctx = table; }
