// The device controller driver's interface to the stack: logical endpoints
// 0..7 (0/1 endpoint 0 OUT/IN, then OUT/IN of hardware endpoints 1-3), the
// endpoint operations, the profile set by the class start, and the interrupt
// side with its bus connection state.
#pragma once

#include <stdint.h>

#include "chip/usb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UDC_NUM_EP 8
#define UDC_EP_NONE 0xffu  // result of an operation on an endpoint without registers

// udc_ep_ctrl operations.
#define UDC_OP_FLUSH 2
#define UDC_OP_STALL 3
#define UDC_OP_CLEAR_STALL 4
#define UDC_OP_TX_ZLP 5
#define UDC_OP_RX_ZLP 6

// Events of the stack's interrupt queue.
#define UDC_EV_SET_CONFIG 12
#define UDC_EV_SET_INTF 13
#define UDC_EV_IDLE 14
#define UDC_EV_BUS_RESET 15
#define UDC_EV_SUSPEND 16
#define UDC_EV_SOF 17
#define UDC_EV_ENUM_DONE 18
#define UDC_EV_SETUP 19
#define UDC_EV_DMA(ep) (21 + (ep))  // DMA done on logical endpoint ep

// Slots of the application's USB event table.
#define UDC_HMI_SUSPEND 0
#define UDC_HMI_RESUME 1
#define UDC_HMI_SET_CONFIG 2
#define UDC_HMI_BUS_RESET 3
#define UDC_HMI_ATTACH 4
#define UDC_HMI_DETACH 5
#define UDC_HMI_HIGH_SPEED 6
#define UDC_HMI_FULL_SPEED 7
#define UDC_HMI_CLASS_STARTED 8
#define UDC_HMI_CLASS_STOPPED 9
#define UDC_HMI_MSC_RESET 10

// A logical endpoint.
typedef struct udc_ep {
  uint8_t addr;                                  // bit 7 IN, low bits the hardware index
  uint8_t lnum;                                  // its own logical number
  uint8_t type;                                  // type << 4
  uint8_t used;                                  // configured by the profile
  uint16_t mps;                                  // max packet size
  uint32_t bufsz;                                // buffer size
  uint32_t tok_armed, tok_waiting, tok_running;  // IN-token bookkeeping (mode 1)
  uint32_t dflt_buf;                             // default buffer (DRAM)
  usb_dma_desc_t *dflt_desc;                     // default descriptor
  usb_dma_desc_t *ring;                          // ring area, NULL without
  int ring_n;
  usb_dma_desc_t *cur;   // first descriptor of the current chain
  usb_dma_desc_t *last;  // last descriptor of the current chain
} udc_ep_t;

// Profile of the running class.
typedef struct udc_profile {
  uint8_t mode;       // 0 normal, 1 IN after the host's token, 2 isochronous
  uint8_t desc_mode;  // buffer fill, chunked IN descriptors
  uint8_t token_wait;
  uint8_t ring2_on, ring2_armed, ring3_on, ring3_armed;
  uint32_t chunk[2];
  uint32_t iso_step, iso_offset;
  uint32_t self_powered;  // 8 or 0
  uint32_t chip[3];
} udc_profile_t;

// Start-up and hardware.
void udc_init_endpoints(void);
int udc_hw_init(void);
void udc_config_endpoints(void);
int udc_program_ep_cfg(void);
void udc_bus_reset(void);
void udc_set_connect(int on);
void udc_connect(void);
void udc_reset_phy(void);
void udc_set_config_done(void);
void udc_set_intf_done(void);

// Endpoint operations (logical endpoint numbers).
int udc_tx(int ep, const void *buf, uint32_t len);
void udc_rx(int ep, void *buf, uint32_t len);
int udc_ep_ctrl(int ep, int op);
uint32_t _get_last_desc(int ep);
void udc_get_ep_sizes(int ep, uint32_t *mps, uint32_t *bufsz);
void udc_set_ep_size(int ep, uint32_t size);
uint32_t udc_get_ep_mps(int ep);
void udc_get_setup(uint8_t out[8]);
void udc_arm_ep0_out(void);
void udc_flush_fifo(int ep, int in);
void _flush_fifo(int ep, int in, int wait);
void _empty_dma_fifo(void);
void udc_kick_pending_in(void);
void udc_rx_enable(int ep);
void udc_rx_mask_reset(void);
int udc_ep_is_stalled(int ep);
const udc_ep_t *udc_get_ep(int ep);

// Bus and device state.
int udc_get_vbus(void);
int udc_get_speed(void);  // 0 full, 1 high, 2 other
int udc_get_state(void);  // active flag
int udc_get_bus_state(int what);
void udc_read_dev_status(uint16_t *out);
uint32_t udc_get_frame_number(void);
int udc_is_disconnected(void);
void udc_set_mode_flag(int full_speed);
int udc_get_mode_flag(void);

// Profile setters (before the stack starts).
void udc_set_profile_mode(int mode);
void udc_set_desc_mode(int on);
void udc_set_chunk_sizes(uint32_t a, uint32_t b);
void udc_get_chunk_sizes(uint32_t *a, uint32_t *b);
void udc_set_token_wait(int on);
void udc_set_ring2(int on);
void udc_set_ring3(int on);
void udc_set_self_powered(int on);
void udc_set_chip_version(uint32_t family, uint32_t rev, uint32_t sub);
void udc_set_iso_step(uint32_t step);
void udc_set_iso_offset(uint32_t offset);
int udc_get_desc_mode(void);
int udc_is_self_powered(void);
const udc_profile_t *udc_get_profile(void);
void udc_profile_reset(void);

// The stack's device status word, which the driver keeps up to date.
#define UDC_STACK_SUSPENDED 0x2u
#define UDC_STACK_ATTACHED 0x4u
#define UDC_STACK_RESET 0x8u
uint32_t udc_stack_status(void);
uint16_t *udc_stack_status_word(void);
uint32_t udc_stack_config(void);
void udc_set_stack_config(uint32_t value);

// Interrupt side.
#define UDC_INTR_ALL (-0x100000)
#define UDC_INTR_MASKS (-0x200000)
int udc_intr_ctrl(int selector, int op);
void udc_set_intr_masks(int op);
int udc_isr(void);
void udc_speed_done(void);
void udc_conn_event(int event);
void udc_conn_reset(void);
int udc_conn_state(void);
void udc_iso_start_sync(void);
void udc_iso_wait_sync(void);

// The stack's interrupt queue as the interrupt service fills it (always 0),
// and its next event as the stack task takes it (-1 when none waits).
int udc_post_event(int event);
int udc_take_event(void);
void udc_events_clear(void);

// The application's USB event table, slot by slot (no table: nothing).
void udc_hmi_emit(int slot);

#ifdef __cplusplus
}
#endif
