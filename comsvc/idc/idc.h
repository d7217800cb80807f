// I2C (IDC) bus driver: one master controller serving channel 0 on its own
// pins and channel 1 through GPIO pin 87's on-chip function. Each transfer
// is a sequence of byte steps, each finished by the controller's interrupt;
// transfers are serialised by one semaphore and run in task context.
//
// Bus addresses are address bytes (the 7-bit address shifted left, bit 0 =
// read): callers pass the even byte to write and the odd byte to read. Data
// buffers hold one item per 16-bit word: an 8-bit item in the low byte
// (zero-extended on reads), a 16-bit item sent and received high byte first.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IDC_CHANNELS 2
#define IDC_CHANNEL_PIN 87  // function mode: channel 1; output: channel 0
#define IDC_STEP_TIMEOUT_MS 1000
#define IDC_FLG_DONE 0x2u  // event flag bit set by idc_isr

// Speed modes of idc_set_speed: the prescaler divides the peripheral clock
// by the mode's divisor.
#define IDC_SPEED_FAST 0    // any mode but 1 and 2: divisor 1,600,000
#define IDC_SPEED_NORMAL 1  // divisor 400,000
#define IDC_SPEED_SLOW 2    // divisor 40,000 (start-up default)

// Transfer types: addressing, register (sub-address) width, item width.
#define IDC_TYPE_NOREG_8 0
#define IDC_TYPE_NOREG_16 1
#define IDC_TYPE_REG8_8 2
#define IDC_TYPE_REG8_16 3
#define IDC_TYPE_REG16_8 4
#define IDC_TYPE_REG16_16 5
#define IDC_TYPE_10BIT 6  // + 0..5: the same with 10-bit addressing
#define IDC_TYPE_MAX 11

// DDC addresses of an HDMI sink.
#define IDC_DDC_SEGMENT 0x60
#define IDC_DDC_EDID 0xa0

// Creates the semaphore and the event flag, installs idc_isr on interrupt
// 19 and enables the controller at speed mode 2: 0, or -1 (printed).
int idc_init(void);
// Programs the prescaler for a speed mode and remembers it: 0, or -1 for a
// controller other than 0.
int idc_set_speed(int controller, int mode);

// The transfers: 0, or -1 for a bad argument, a call before idc_init, or a
// byte step that did not complete within IDC_STEP_TIMEOUT_MS ("IDC bus
// failure" is printed for each such step; the remaining steps still run).
// The controller has no acknowledge status: a missing acknowledge from the
// device is not seen.
int idc_read(int channel, int type, uint16_t addr, uint16_t reg, uint16_t *buf, int count);
int idc_write(int channel, int type, uint16_t addr, uint16_t reg, const uint16_t *buf, int count);
// START with the address, count items received, STOP: no register phase.
int idc_read_nosub(int channel, int type, uint16_t addr, uint16_t *buf, int count);
// idc_write through the controller's 63-entry FIFO.
int idc_write_fifo(int channel, int type, uint16_t addr, uint16_t reg, const uint16_t *buf, int count);
// Reads count bytes of an E-DDC block (segment pointer, then offset) into
// the low bytes of buf, at speed mode 2; the speed mode is restored after.
int idc_read_ddc(int channel, uint8_t segment, uint8_t offset, uint16_t *buf, int count);

// Interrupt 19: sets IDC_FLG_DONE and clears the interrupt.
void idc_isr(void *arg);

// ---- Empty hooks and entry points -----------------------------------------------
// Part of the controller's interface that nothing calls: no effect.
int idc_hook_before_transfer(int channel);  // 0
int idc_hook_after_transfer(int channel);   // 0
void idc_hook_suspend(void);
void idc_hook_resume(void);
void idc_suspend(void);
void idc_resume(void);

#ifdef __cplusplus
}
#endif
