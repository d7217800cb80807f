// Model of the USB device controller at 0x60006000 (interrupt 4) and the
// host-side entries that drive it as a host's transactions do.
//
// Registers follow chip/usb.h: endpoint status and the interrupt registers
// are write-1-to-clear, control bits flush, poll demand, set and clear NAK
// act once. Data moves by DMA through the endpoint's descriptor chain in
// DRAM: a descriptor must be host ready (buffer status 0); it becomes DMA
// done. OUT: a descriptor without the last bit takes one packet, one with
// the last bit takes the rest of the transfer into its buffer, at most the
// count the driver wrote in it (the rest is NAKed); the last descriptor used
// holds the count of the whole reception. IN: the chain armed by poll
// demand is sent whole; on an isochronous endpoint each IN token takes the
// chain's next descriptor as the (micro-)frame's one packet. A buffer or descriptor outside DRAM sets host
// error and is printed. The controller answers SET_ADDRESS itself and holds the status stage of
// SET_CONFIGURATION and SET_INTERFACE until the driver sets configuration done. A SETUP sets NAK on endpoint
// 0 OUT until the driver clears it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int udc_model_attach(void);
void udc_model_reset(void);

// Results of the host-side entries besides a byte count.
#define UDC_MODEL_NAK (-1)    // NAK (nothing armed, NAK in force, no host-ready descriptor)
#define UDC_MODEL_STALL (-2)  // the endpoint is stalled
#define UDC_MODEL_ERROR (-3)  // DMA outside DRAM, or an endpoint the controller does not serve
#define UDC_MODEL_CRC (-4)    // the transaction failed its CRC (an injected fault): try again

// A bus reset at high (1) or full (0) speed: bus reset now, enumeration
// done when the reset ends 10 ms later; the speed ends at full when the
// device configuration limits it.
void udc_model_bus_reset(int high_speed);
// The host suspends (no SOF) or resumes the bus.
void udc_model_suspend(int on);
// A SETUP packet on endpoint 0: 0; SET_ADDRESS, SET_CONFIGURATION and
// SET_INTERFACE are the controller's own.
int udc_model_setup(const uint8_t setup[8]);
// Non-zero while the status stage of a SET_CONFIGURATION or SET_INTERFACE
// waits for the driver's configuration done.
int udc_model_status_held(void);
// An OUT transfer of len bytes on hardware endpoint hw: the bytes taken (the
// rest is NAKed), or a negative result above.
int udc_model_out(int hw, const uint8_t *data, uint32_t len);
// An IN token on hardware endpoint hw: the bytes of the armed chain (at most
// max kept), or a negative result above.
int udc_model_in(int hw, uint8_t *buf, uint32_t max);
// The address set by SET_ADDRESS.
int udc_model_address(void);
// The endpoint configuration register k (0..6).
uint32_t udc_model_ep_cfg(int k);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// The configuration value set by SET_CONFIGURATION; 1 at high speed; 1
// while the bus is suspended.
int udc_model_config(void);
int udc_model_high_speed(void);
int udc_model_suspended(void);
// Non-zero while the device's pull-up is on (soft disconnect off).
int udc_model_connected(void);
// An injected fault: "nak-in" N (the next N IN tokens on endpoints 1-3 are
// NAKed), "stall-next" EP (endpoint address EP stalls as if the device had
// halted it), "reset-in" MS or "detach-in" MS (a bus reset, or the cable
// out, after MS of virtual time), "crc-error" EP (the next three
// transactions on endpoint address EP fail their CRC), "babble" EP (the
// next IN transaction on EP runs past the host's packet). 0, or -1 for an
// unknown fault.
int udc_model_fault(const char *kind, uint32_t arg);
// Isochronous IN descriptors completed with an error because their
// micro-frame had passed before a token took them (high speed).
uint32_t udc_model_iso_late(void);
// On (the default at attach): isochronous IN follows the descriptors'
// micro-frames. Off: every token takes the next descriptor, for a test
// that pulls the packets back to back as its own host.
void udc_model_iso_timing(int on);
#ifdef __cplusplus
}
#endif
