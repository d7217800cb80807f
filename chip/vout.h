// Video output controller at 0x60008000: the registers the DSP interface
// and the VOUT channel driver use. Shared by the drivers and the
// controller's model. Each output has a channel block of its own (VOUT 0 at
// +0x400, VOUT 1 at +0x600) and a 256-word colour look-up table.
#pragma once

#define VOUT_BASE 0x60008000u
#define VOUT_STATUS 0x60008404u   // status of VOUT 0
#define VOUT_STATUS_PARITY 0x10u  // bit 4: field parity (clear = polarity 1)

#define VOUT_CHAN0 0x60008400u  // channel block of VOUT 0
#define VOUT_CHAN1 0x60008600u  // channel block of VOUT 1
#define VOUT_CHAN(n) ((n) ? VOUT_CHAN1 : VOUT_CHAN0)
#define VOUT_CLUT0 0x60008800u  // look-up table of VOUT 0
#define VOUT_CLUT1 0x60008c00u  // look-up table of VOUT 1
#define VOUT_CLUT(n) ((n) ? VOUT_CLUT1 : VOUT_CLUT0)

// Register offsets inside a channel block.
#define VOUT_REG_CTRL 0x00                // main control
#define VOUT_CTRL_RESET 0x80000000u       // bit 31: channel reset
#define VOUT_CTRL_RESET_DONE 0x40000000u  // bit 30: reads 1 while the reset is taken
#define VOUT_CTRL_BIT4 0x10u              // bit 4: device drive (cleared when the LCD is released)
#define VOUT_CTRL_ENABLE 0x1u             // bit 0: channel enable
#define VOUT_REG_STATUS 0x04              // status: bit 5 look-up table ready, bit 4 parity
#define VOUT_REG_OUT_EN 0x08              // output enables: bit 0 video, bit 1 OSD, bits 2-3 further layers
#define VOUT_REG_SCAN 0x0c                // bit 0: interlaced scan
#define VOUT_REG_TIMING_SIZE 0x10         // active width << 16 | active height
#define VOUT_REG_TIMING_START 0x14        // active start x << 16 | y
#define VOUT_REG_OSD_ADDR 0x18            // address of the shown OSD buffer
#define VOUT_REG_OSD_SIZE 0x1c            // shown OSD width << 16 | height
#define VOUT_REG_OSD_STRIDE 0x20          // OSD line stride in bytes
#define VOUT_REG_OSD_OFFSET 0x24          // OSD left offset << 16 | top offset
#define VOUT_REG_428 0x28                 // fields 16-23, 8-15 and 0-7 (16, 128, 128 after a configuration)
#define VOUT_REG_OSD_ZOOM 0x2c            // horizontal zoom << 16 | vertical zoom
#define VOUT_REG_BLEND 0x30               // bits 8-11: OSD blend level 0-15 (word 2 after 0x428)
#define VOUT_BLEND_SHIFT 8
#define VOUT_REG_CSC 0x40       // six matrix words, then three clamp words (LCD and TV)
#define VOUT_REG_CSC_HDMI 0x80  // the same for the HDMI transmitter

// A look-up table entry: bits 28-31 blend value, 16-23 Y, 8-15 Cb, 0-7 Cr.
#define VOUT_CLUT_ENTRY(v, y, cb, cr) \
  ((((v)&0xfu) << 28) | (((y)&0xffu) << 16) | (((cb)&0xffu) << 8) | ((cr)&0xffu))
