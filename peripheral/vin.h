// Register accessors of the video input block (chip/vin.h), through which
// the sensor or the video decoder feeds the DSP. They keep no state of
// their own; each returns 0 (the readers fill their out-arguments).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the reset bit, then reads the control word until its done bit is
// set, at most VIN_RESET_POLLS reads (running out is not reported).
int vin_reset(void);
// Packs the 12-byte configuration into the control word (the enable bit
// cleared): b0 << 16 | b1 << 12 | b2 << 11 | ... | b10 << 1 | b11.
int vin_config(const uint8_t cfg[12]);
int vin_enable(void);
int vin_disable(void);
// Disable, the control word with the pulse bit and at once without it,
// enable: the DSP's hang recovery.
int vin_restart(void);
// Bits 6-8 of the status register (bit 6 is the field id).
int vin_get_status_field(uint8_t *out);

int vin_set_reg0c(uint16_t a, uint16_t b);  // a << 16 | (b - 1)
int vin_set_reg10(uint16_t a, uint16_t b);  // a << 16 | b
int vin_set_reg14(uint16_t a, uint16_t b);  // (a - 1) << 16 | (b - 1)
int vin_set_reg18(uint16_t a, uint16_t b);  // (a - 1) << 16 | (b - 1)

// The record of registers 0x1c and 0x20: a << 29 | b << 28 | high << 16 | low.
typedef struct vin_sync_rec {
  uint8_t a;
  uint8_t b;
  uint16_t low;
  uint16_t high;
} vin_sync_rec_t;
static_assert(sizeof(vin_sync_rec_t) == 6, "two bytes and two halfwords");
int vin_set_reg1c(const vin_sync_rec_t *rec);
int vin_set_reg20(const vin_sync_rec_t *rec);

// The record of registers 0x24, 0x34 and 0x38: 0x24 = p4,
// 0x38 = p2 | p6 << 16, 0x34 = p0 << 20 | p10 << 16 | p8.
typedef struct vin_timing_rec {
  uint8_t p0;
  uint8_t reserved;
  uint16_t p2;
  uint16_t p4;
  uint16_t p6;
  uint16_t p8;
  uint8_t p10;
} vin_timing_rec_t;
static_assert(sizeof(vin_timing_rec_t) == 12, "eleven bytes and a pad byte");
int vin_set_regs_24_38(const vin_timing_rec_t *rec);

// Register 0x28; it reads back as its low 12 bits.
int vin_set_reg28(uint32_t reserved, uint16_t value);
uint32_t vin_get_reg28(void);

// Capture window start and end as x << 16 | y (x 13 bits, y 12 bits);
// the decode drops the bits above them.
int vin_set_capture_window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
int vin_decode_window(uint16_t *x0, uint16_t *y0, uint16_t *x1, uint16_t *y1);

// Registers 0x3c-0x48 as 16-bit values.
int vin_read_regs_3c_48(uint16_t *a, uint16_t *b, uint16_t *c, uint16_t *d);
// Registers 0x4c-0x58: 15-bit signed values; the read copies bit 14 (the
// sign) into bit 15.
int vin_set_regs_4c_58(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
int vin_read_regs_4c_58(uint16_t *a, uint16_t *b, uint16_t *c, uint16_t *d);

#ifdef __cplusplus
}
#endif
