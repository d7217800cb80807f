// I2S serial audio controller at 0x6000a000: PCM between the audio DMA rings
// and the board codec, clocked by the audio PLL's MCLK. Shared by the audio
// layer's I2S functions and the controller's model.
#pragma once

#define I2S_BASE 0x6000a000u
#define I2S_SIZE 0x100u

// Registers (offsets from I2S_BASE).
#define I2S_MODE 0x00u        // mode of the configuration
#define I2S_REG04 0x04u       // 2 at initialisation
#define I2S_FRAME_CTRL 0x08u  // frame control: 0x20 or 0x28
#define I2S_WLEN 0x0cu        // word length - 1: 15 or 23
#define I2S_WLEN2 0x10u       // second length field
#define I2S_SLOT 0x14u        // mode 6: the slot width, else 0
#define I2S_REG18 0x18u       // 0x10 at initialisation
#define I2S_REG1C 0x1cu       // 0x40 at initialisation
#define I2S_CLK_DIV 0x20u     // bits 4:0 divider, 0x3c0 set, bit 10 clock gate
#define I2S_CTRL 0x24u        // control (I2S_CTRL_*)
#define I2S_STATUS 0x28u      // status (I2S_STA_*)
#define I2S_RX_DATA 0x38u     // receive data, CPU read
#define I2S_RX_COUNT 0x40u    // receive FIFO count, words
#define I2S_TX_THRESH 0x44u   // FIFO thresholds, 8 at initialisation
#define I2S_RX_THRESH 0x48u
#define I2S_AUX_EN 0x4cu   // auxiliary output enable
#define I2S_WIDE 0x50u     // 1: 24-bit samples
#define I2S_RX_PORT 0x80u  // receive data, DMA source
#define I2S_TX_DATA 0xc0u  // transmit data, DMA destination

// Control (I2S_CTRL).
#define I2S_CTRL_ON 0x1u  // controller on
#define I2S_CTRL_RX 0x2u  // receive enable
#define I2S_CTRL_TX 0x4u  // transmit enable

// Status (I2S_STATUS).
#define I2S_STA_TX_EMPTY 0x1u  // transmit FIFO empty

// Clock divider (I2S_CLK_DIV).
#define I2S_DIV_MASK 0x1fu
#define I2S_DIV_FIXED 0x3c0u
#define I2S_DIV_GATE 0x400u  // bit 10: the codec's clock gate

// The receive FIFO holds one 32-bit word per channel sample, left then
// right, the sample in the low bits sign-extended (16 or 24 bits). The bit
// clock is MCLK / (2 x (divider + 1)) and a frame is 64 bit clocks, so the
// sample rate is MCLK / (128 x (divider + 1)): 256 x the rate at divider 1.
#define I2S_FIFO_WORDS 64
#define I2S_FRAME_BITS 64
