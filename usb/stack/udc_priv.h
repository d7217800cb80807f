// The controller driver's state, shared by its endpoint side and its
// interrupt side.
#pragma once

#include <stdint.h>

#include "usb/stack/udc_drv.h"

#define UDC_HMI_SLOTS 11

// The application's USB event table as the driver calls it.
typedef struct udc_hmi_table {
  void (*emit[UDC_HMI_SLOTS])(void);
} udc_hmi_table_t;

typedef struct udc_drv {
  udc_ep_t ep[UDC_NUM_EP];
  udc_profile_t prof;
  uint8_t prof_set;
  uint8_t active;    // enumeration complete
  uint8_t force_fs;  // forced full speed
  uint8_t ep0_out_armed;
  const void *hmi;
  uint8_t *area;           // DMA area: setup record, descriptors, rings, buffers
  usb_setup_rec_t *setup;  // endpoint 0's setup record
  uint8_t setup_copy[8];   // the last SETUP packet
  uint32_t rx_mask;        // logical OUT endpoints with a reception armed
  uint32_t pending_in;     // logical IN endpoints waiting for clear NAK
  uint32_t ctrl_size;
  uint16_t stack_status;
  uint32_t stack_config;
  uint32_t iso_frame;
  int conn_state;  // -1 initial, 0 reset, 1 enumerated, 2 suspended
} udc_drv_t;

extern udc_drv_t udc_drv;

uint32_t udc_ctrl_reg(int ep);
uint32_t udc_sts_reg(int ep);
uint32_t udc_desc_reg(int ep);
uint32_t udc_ep_int_bit(int ep);
void udc_unmask_ep(int ep);
void udc_mask_ep(int ep);
void udc_delay_loops(uint32_t n);
