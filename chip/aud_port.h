// Second serial audio port at 0x6000b000 (the external codec's and the host
// port's), whose words 0x00-0x14 are also the HDMI transmitter's control
// registers. Shared by the audio DMA rings' port functions and their users.
#pragma once

#define AUD_PORT_BASE 0x6000b000u

// Registers (offsets from AUD_PORT_BASE).
#define AUD_PORT_CFG0 0x00u  // six configuration words 0x00-0x14
#define AUD_PORT_CFG_WORDS 6
#define AUD_PORT_REG18 0x18u
#define AUD_PORT_REG1C 0x1cu
#define AUD_PORT_REG20 0x20u
#define AUD_PORT_CTRL 0x24u   // control (AUD_PORT_CTRL_*)
#define AUD_PORT_REG28 0x28u  // read-only
#define AUD_PORT_REG34 0x34u  // read-only
#define AUD_PORT_REG44 0x44u
#define AUD_PORT_REG48 0x48u
#define AUD_PORT_EN 0x4cu       // bit 0: port enable
#define AUD_PORT_DATA 0x80u     // audio and host-port receive data, DMA source
#define AUD_PORT_TX_DATA 0xc0u  // host-port transmit data, DMA destination

#define AUD_PORT_CTRL_BIT0 0x1u
#define AUD_PORT_CTRL_DMA 0x2u  // external DMA enable
#define AUD_PORT_CTRL_BIT2 0x4u

// Clock-controller word that takes the configuration's tenth word.
#define AUD_PORT_CLK_REG 0x70170048u
