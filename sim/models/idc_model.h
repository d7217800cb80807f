// Model of the I2C (IDC) controller at 0x70003000 and the two bus channels
// behind it: channel 0 on the controller's own pins, channel 1 while GPIO
// pin 87 is in its on-chip function.
//
// Device models attach to a channel by 7-bit address. Every byte command
// (START with an address, one byte, the last byte) takes its bit times on
// the virtual clock at the programmed prescaler and then raises interrupt
// line 19; STOP completes without an interrupt, and a byte command outside
// a START ... STOP is ignored. The controller has no
// acknowledge status: an address or a byte that nobody acknowledges (no
// device at the address, or a device that does not answer) completes as
// usual, and a read from nobody gives 0xff. A channel without any device has
// no pull-ups: its clock stays low and no step completes, as on a hung bus
// (clock held low by a faulty device), which can also be injected.
#pragma once

#include <stdint.h>

#include "platform/kernel/vcpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDC_MODEL_CHANNELS 2
#define IDC_MODEL_DEVICES 16  // devices on both channels together
#define IDC_MODEL_APB_HZ_DEFAULT 108000000u
#define IDC_MODEL_CHANNEL_PIN 87  // in its function: channel 1

// A device on the bus. Every slot may be NULL: start and write then
// acknowledge, read gives 0xff. All run in hardware context.
typedef struct idc_dev_ops {
  // Addressed after a START (read = bit 0 of the address byte); non-zero
  // acknowledges.
  int (*start)(void *ctx, int read);
  // A byte from the master; non-zero acknowledges.
  int (*write)(void *ctx, uint8_t byte);
  // A byte to the master; ack = the master acknowledges it (more follow).
  uint8_t (*read)(void *ctx, int ack);
  void (*stop)(void *ctx);
} idc_dev_ops_t;

// Attaches the controller in its power-on state with no devices: 0 or -1.
int idc_model_attach(void);
// Controller back to the power-on state; devices and faults are kept.
void idc_model_reset(void);

// Adds a device at a 7-bit address of a channel: 0, or -1 for a bad
// channel or address, an address in use or a full table (printed).
int idc_model_add_device(int channel, uint8_t addr7, const idc_dev_ops_t *ops, void *ctx, const char *name);
int idc_model_remove_device(int channel, uint8_t addr7);
void idc_model_remove_all(void);

// Fault injection: a device that stops answering its address (0) or
// answers again (1); a bus that hangs (1) or is released (0).
int idc_model_set_answer(int channel, uint8_t addr7, int answers);
void idc_model_set_hang(int hang);

// Source of the peripheral clock in Hz; NULL restores 108 MHz.
void idc_model_set_clock(uint32_t (*apb_hz)(void));
// Prescaler as programmed and the time of one bit at it:
// 4 * (prescaler + 1) peripheral clocks.
uint32_t idc_model_prescaler(void);
vtime_t idc_model_bit_ns(void);

// What happened on the wires, in order (at most IDC_MODEL_TRACE_MAX kept).
#define IDC_EV_START 1  // byte = address byte; ack = a device acknowledged it
#define IDC_EV_WRITE 2  // byte from the master; ack = the device acknowledged
#define IDC_EV_READ 3   // byte to the master; ack = the master acknowledged
#define IDC_EV_STOP 4
#define IDC_MODEL_TRACE_MAX 4096
typedef struct idc_model_event {
  vtime_t at;
  uint8_t kind;
  uint8_t channel;
  uint8_t byte;
  uint8_t ack;
} idc_model_event_t;
int idc_model_trace_count(void);
// The i-th kept event, oldest first: 0, or -1 when i is out of range.
int idc_model_trace_get(int i, idc_model_event_t *out);
void idc_model_trace_clear(void);

#ifdef __cplusplus
}
#endif
