// The device controller's callback record and VBUS status. The controller
// driver that calls through the record, its endpoints and its PHY come with
// the USB module; until then those entries do nothing.
#include "usb/udc.h"

#include "chip/udc.h"
#include "platform/bus/io.h"

namespace {

const void *callback_ctx;

}  // namespace

void udc_set_callback_ctx(const void *table) { callback_ctx = table; }

const void *udc_get_callback_ctx(void) { return callback_ctx; }

int udc_get_vbus(void) { return (readl(UDC_VBUS_STATUS) & UDC_VBUS_PRESENT) ? 1 : 0; }

void udc_init_endpoints(void) {}

void udc_reset_phy(void) {}

void udc_conn_reset(void) {}

void udc_nop(void) {}
