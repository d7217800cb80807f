// Video input block at 0x60009000: the sensor's or the video decoder's
// pictures on their way into the DSP. Shared by the drivers and the block's
// model.
#pragma once

#define VIN_BASE 0x60009000u
#define VIN_BLOCK_SIZE 0x100u

// Control: the enable and reset bits, the rest from the 12-byte
// configuration (b0 << 16 | b1 << 12 | b2 << 11 | b3 << 10 | b4 << 9 |
// b5 << 8 | b6 << 5 | b7 << 4 | b8 << 3 | b9 << 2 | b10 << 1 | b11).
#define VIN_CTRL 0x60009000u
#define VIN_CTRL_VS_POL 0x1u        // bit 0: vertical sync on the falling edge
#define VIN_CTRL_HS_POL 0x2u        // bit 1: horizontal sync on the falling edge
#define VIN_CTRL_DATA_EDGE 0x4u     // bit 2: data sampled on the falling edge
#define VIN_CTRL_EMB_SYNC 0x8u      // bit 3: embedded (CCIR656) syncs, else 601
#define VIN_CTRL_SYNC_MASTER 0x10u  // bit 4: the block drives the syncs
#define VIN_CTRL_WIN_EN 0x20u       // bit 5: capture window on
#define VIN_CTRL_ENABLE 0x80u       // bit 7: input enabled
#define VIN_CTRL_FIELD0_POL 0x100u  // bit 8: field 0 polarity
#define VIN_CTRL_ALT_FIELD 0x200u   // bit 9: alternate field mode
#define VIN_CTRL_PULSE 0x400u       // bit 10: reset on interrupt; pulsed on a restart
#define VIN_CTRL_YUV_SHIFT 11       // bits 11-15: YUV mode
#define VIN_CTRL_YUV_MASK 0x1fu     //
#define VIN_CTRL_INPUT_SHIFT 16     // bits 16-23: input select
#define VIN_CTRL_INPUT_MASK 0xffu   //
#define VIN_CTRL_DONE 0x40000000u   // bit 30: reads 1 once a reset has completed
#define VIN_CTRL_RESET 0x80000000u  // bit 31: reset the block
#define VIN_RESET_POLLS 2000        // reads of the control word a reset waits at most

// Status.
#define VIN_STATUS 0x60009008u
#define VIN_STATUS_VSYNC 0x1u       // bit 0: a vertical sync was seen
#define VIN_STATUS_STATE_SHIFT 1    // bits 1-2: 0 reset, 1 idle, 2 run
#define VIN_STATUS_STATE_MASK 0x3u  //
#define VIN_STATE_RESET 0u
#define VIN_STATE_IDLE 1u
#define VIN_STATE_RUN 2u
#define VIN_STATUS_FIELD 0x40u      // bit 6: field id
#define VIN_STATUS_FIELD_SHIFT 6    // bits 6-8 as a 3-bit value
#define VIN_STATUS_FIELD_MASK 0x7u  //

// Window and timing words (offsets from VIN_BASE).
#define VIN_REG_0C 0x0cu  // a << 16 | (b - 1): widths
#define VIN_REG_10 0x10u  // a << 16 | b: horizontal offsets (top, bottom)
#define VIN_REG_14 0x14u  // (a - 1) << 16 | (b - 1): frame size
#define VIN_REG_18 0x18u  // (a - 1) << 16 | (b - 1)
#define VIN_REG_1C 0x1cu  // a << 29 | b << 28 | high << 16 | low
#define VIN_REG_20 0x20u  // the same form
#define VIN_REG_24 0x24u
#define VIN_REG_28 0x28u        // read back as its low 12 bits
#define VIN_REG_28_MASK 0xfffu  //
#define VIN_CAP_START 0x2cu     // capture window start: x << 16 | y
#define VIN_CAP_END 0x30u       // capture window end
#define VIN_CAP_X_MASK 0x1fffu  // x: 13 bits
#define VIN_CAP_Y_MASK 0x0fffu  // y: 12 bits
#define VIN_REG_34 0x34u        // p0 << 20 | p10 << 16 | p8
#define VIN_REG_38 0x38u        // p2 | p6 << 16
#define VIN_REG_3C 0x3cu        // four words 0x3c-0x48, read as 16 bits
#define VIN_REG_4C 0x4cu        // four 15-bit signed words 0x4c-0x58
#define VIN_S15_MASK 0x7fffu    //
#define VIN_S15_SIGN 0x4000u    // bit 14: the sign
#define VIN_GROUP_WORDS 4       // words of the 0x3c and 0x4c groups
#define VIN_REG_END 0x5cu       // past the last register
