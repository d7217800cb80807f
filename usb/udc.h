// The USB device controller as start-up and the cable polls see it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the application's USB event table as the controller's callback
// record; the record as kept (NULL before).
void udc_set_callback_ctx(const void *table);
const void *udc_get_callback_ctx(void);
// 1 while USB power (VBUS) is present: bit 0 of the status word.
int udc_get_vbus(void);
// The endpoint register map and the PHY reset of the cable set-up.
void udc_init_endpoints(void);
void udc_reset_phy(void);
// The connection state machine back to its initial state (cable removed).
void udc_conn_reset(void);
// Hook after a cable insertion.
void udc_nop(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// The kernel id of the cable poll's cyclic handler, 0 while none runs
// (kept by the HMI's cable poll): the driver reports attach and detach
// itself only without it.
int usb_hmi_get_cyclic_id(void);
#ifdef __cplusplus
}
#endif
