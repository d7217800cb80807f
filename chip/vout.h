// Video output controller at 0x60008000: the register map of channel 0 as
// the VOUT driver, the DSP interface and the controller's model use it.
// h = horizontal field in bits 16-27, v = vertical field in bits 0-10.
#pragma once

#define VOUT_BASE 0x60008000u
#define VOUT_REG(off) (VOUT_BASE + (off))

#define VOUT_CTRL 0x400u                  // control
#define VOUT_CTRL_RESET 0x80000000u       // bit 31 written alone: reset
#define VOUT_CTRL_RESET_DONE 0x40000000u  // bit 30: reads 1 when the reset is done
#define VOUT_CTRL_RUN 0x03000000u         // bits 24-25: both set while the output runs
#define VOUT_CTRL_BIT4 0x10u
#define VOUT_STAT 0x404u            // status
#define VOUT_STAT_CLUT_READY 0x20u  // bit 5: look-up table ready for a write
#define VOUT_STATUS_PARITY 0x10u    // bit 4: field parity of the scan (clear = polarity 1)
#define VOUT_STATUS VOUT_REG(VOUT_STAT)
#define VOUT_FRAME 0x408u      // h total - 1, v total - 1
#define VOUT_HSYNC 0x40cu      // start bits 0-11, end bits 16-27 (clocks)
#define VOUT_VSYNC0 0x410u     // field 0: start bits 0-14, end bits 16-30 (clocks from the field start)
#define VOUT_VSYNC1 0x414u     // field 1, same layout
#define VOUT_ACT_START 0x418u  // active window start (h, v)
#define VOUT_ACT_END 0x41cu    // active window end (h, v)
#define VOUT_VID_START 0x420u  // video window start (h, v), bit 15 enable
#define VOUT_VID_END 0x424u    // video window end
#define VOUT_VID_ENABLE 0x8000u
#define VOUT_BG 0x428u  // background: Y bits 16-23, Cb 8-15, Cr 0-7
#define VOUT_42C 0x42cu
#define VOUT_TVE_CTRL 0x430u  // TV encoder control
#define VOUT_CLK_DIV 0x434u   // bits 0-2: output clock divider code
#define VOUT_OUT_FMT 0x438u   // output format, scan (bit 11), pattern control
#define VOUT_OUT_FMT_INTERLACED 0x800u
#define VOUT_PAT0 0x43cu     // four words of pattern 0
#define VOUT_PAT1 0x44cu     // four words of pattern 1
#define VOUT_L2_CTRL 0x45cu  // layer 2 (OSD): zoom - 1 bits 0-3 / 4-7, bits 8-11 blend, bit 12 enable
#define VOUT_L2_START 0x460u
#define VOUT_L2_END 0x464u
#define VOUT_L4_CTRL 0x468u  // layer 4, same layouts
#define VOUT_L4_START 0x46cu
#define VOUT_L4_END 0x470u
#define VOUT_LAYER_ENABLE 0x1000u
#define VOUT_CURSOR 0x474u  // v bits 0-10, bits 11-14, enable bit 15, h bits 16-27, bits 28-31
#define VOUT_CURSOR_ENABLE 0x8000u
#define VOUT_TVE_COEF 0x478u   // TV encoder coefficient words 0x478-0x4a8 (0x49c excepted)
#define VOUT_VTOTAL2 0x49cu    // bits 0-10: v total of the second field - 1
#define VOUT_TVE_PARAM 0x4acu  // bits 0-11
#define VOUT_TVE_660 0x660u    // three TV encoder words (0x660 bit 31 = flag)
#define VOUT_CSC_A 0x66cu      // matrix A: six coefficient words, then three limit words at 0x684
#define VOUT_CSC_A_LIM 0x684u
#define VOUT_CSC_B 0x690u  // matrix B (HDMI): coefficients, limits at 0x6a8
#define VOUT_CSC_B_LIM 0x6a8u
#define VOUT_CLUT 0x800u        // 256 look-up-table words
#define VOUT_CURSOR_BMP 0xc00u  // 32 words of eight 2-bit pixels
#define VOUT_CURSOR_PAL 0xc80u  // four words in the look-up-table format

// A look-up table entry: bits 28-31 blend value, 16-23 Y, 8-15 Cb, 0-7 Cr.
#define VOUT_CLUT_ENTRY(v, y, cb, cr) \
  ((((v)&0xfu) << 28) | (((y)&0xffu) << 16) | (((cb)&0xffu) << 8) | ((cr)&0xffu))
