// The USB device controller as start-up sees it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the application's USB event table as the controller's callback
// record.
void udc_set_callback_ctx(const void *table);

#ifdef __cplusplus
}
#endif
