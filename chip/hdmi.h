// On-chip HDMI transmitter at 0x6000b000 with its CEC controller
// (0x500-0x544): the registers the HDMI and CEC drivers use, shared by the
// drivers and the transmitter's model. Interrupt line 26.
#pragma once

#define HDMI_BASE 0x6000b000u
#define HDMI_IRQ 26

#define HDMI_INT_ENABLE 0x000   // interrupt enable
#define HDMI_INT_CEC 0x8u       // bit 3: CEC
#define HDMI_INT_STATUS 0x004   // written back with a bit 0 to clear it
#define HDMI_INT_RX 0x8u        // bit 3: CEC frame received
#define HDMI_INT_TX_FAIL 0x10u  // bit 4: CEC transmission failed
#define HDMI_INT_TX_DONE 0x20u  // bit 5: CEC transmission done
#define HDMI_CTRL 0x008         // bit 0 HDMI mode (0 DVI), bit 1 transmitter enable
#define HDMI_CTRL_HDMI 0x1u
#define HDMI_CTRL_TX_ON 0x2u
#define HDMI_CLK_ENABLE 0x00c  // bit 0 HDMI clock enable, bit 2 CEC enable
#define HDMI_CLK_ON 0x1u
#define HDMI_CEC_ENABLE 0x4u
#define HDMI_SOFT_RESET 0x010        // 0, then 1 after 10 ms
#define HDMI_STATUS 0x014            // status
#define HDMI_STATUS_HPD 0x2u         // bit 1: hot plug
#define HDMI_STATUS_RXSENSE 0x2000u  // bit 13: receiver sense

// Audio: over-sampling, clock regeneration, I2S input and channel status.
#define HDMI_AUD_OVERSAMPLE 0x100  // 0-4: 128, 256, 384, 512, 768 fs
#define HDMI_ACR_CTRL 0x104        // bit 0 CTS from software, bit 1 ACR packets on
#define HDMI_ACR_SW_CTS 0x1u
#define HDMI_ACR_ON 0x2u
#define HDMI_ACR_N 0x108    // 20 bits
#define HDMI_ACR_CTS 0x10c  // 20 bits
#define HDMI_ACR_MASK 0xfffffu
#define HDMI_I2S_LINES 0x110  // bits 0-2: I2S input lines 0-2
#define HDMI_CH_STATUS 0x114  // six channel status words
#define HDMI_CH_STATUS_WORDS 6
#define HDMI_CH_STATUS_FS_SHIFT 24  // word 0 bits 24-27: sampling frequency
#define HDMI_AUD_LAYOUT 0x12c       // 0 two-channel, 1 multichannel

// Packets: two enable bits per packet (0 off, 1 once, 2 every frame).
#define HDMI_PKT_ENABLE 0x130
#define HDMI_PKT_GCP_SHIFT 0
#define HDMI_PKT_AVI_SHIFT 6
#define HDMI_PKT_SPD_SHIFT 8
#define HDMI_PKT_AUDIO_SHIFT 10
#define HDMI_PKT_REPEAT 2u
#define HDMI_PKT_LOADED 0x80000000u  // bit 31: the packets are loaded
#define HDMI_GCP 0x134               // bit 0 set AV mute, bit 4 clear AV mute
#define HDMI_GCP_SET_MUTE 0x1u
#define HDMI_GCP_CLEAR_MUTE 0x10u
// InfoFrame windows: header word (type, version, length in bytes 0-2),
// then four pairs of words of 4 and 3 payload bytes (PB0-PB27).
#define HDMI_IF_AVI_WIN 0x1a4
#define HDMI_IF_SPD_WIN 0x1c8
#define HDMI_IF_AUDIO_WIN 0x1ec
#define HDMI_IF_WIN_WORDS 9

// I2S input format, copied from the SoC's I2S controller.
#define HDMI_I2S_FMT0 0x258  // bits 0-2
#define HDMI_I2S_FMT3 0x25c  // bits 0-2
#define HDMI_I2S_FMT1 0x260  // bits 0-4
#define HDMI_I2S_FMT2 0x264  // bits 0-4
#define HDMI_I2S_FMT4 0x270  // bit 5
#define HDMI_AUD_PATH 0x274  // audio sample path: 1 reset, 0 idle, 2 run
#define HDMI_AUD_PATH_RESET 1u
#define HDMI_AUD_PATH_IDLE 0u
#define HDMI_AUD_PATH_RUN 2u
#define HDMI_VIDEO_288 0x288  // bit 0 cleared at video set-up

#define HDMI_V_TIMING 0x290   // v front 12-17, v sync 6-11, v back 0-5
#define HDMI_H_TIMING 0x294   // h front 20-29, h sync 10-19, h back 0-9
#define HDMI_V_ACTIVE 0x298   // active lines (per field when interlaced)
#define HDMI_H_ACTIVE 0x29c   // active pixels per line
#define HDMI_SYNC_MODE 0x2a0  // bit 2 interlaced, bit 1 v sync negative, bit 0 h sync negative
#define HDMI_SYNC_INTERLACED 0x4u
#define HDMI_SYNC_VNEG 0x2u
#define HDMI_SYNC_HNEG 0x1u
#define HDMI_VIDEO_IN 0x2a4    // bit 0 video input enable
#define HDMI_TEST_MODE 0x2a8   // 3: grey bar test output
#define HDMI_TIMING_2B0 0x2b0  // bit 0 set before the timing is written
#define HDMI_TIMING_300 0x300  // written HDMI_TIMING_300_VAL after the timing
#define HDMI_TIMING_300_VAL 0x80000010u
#define HDMI_OUT_STAGE 0x600  // bits 0 and 5: output stage
#define HDMI_OUT_STAGE_BITS 0x21u
#define HDMI_TX_SIZE 0x1000u

#define CEC_CTRL 0x500                 // control
#define CEC_CTRL_ENABLE 0x80000000u    // bit 31: controller enable
#define CEC_CTRL_TX_START 0x40000000u  // bit 30: start a transmission
#define CEC_CTRL_TX_LEN_SHIFT 26       // bits 26-29: transmit length - 1
#define CEC_CTRL_TX_LEN_MASK (0xfu << CEC_CTRL_TX_LEN_SHIFT)
#define CEC_CTRL_RX_LEN_SHIFT 22  // bits 22-25: received length - 1
#define CEC_CTRL_RX_LEN_MASK (0xfu << CEC_CTRL_RX_LEN_SHIFT)
#define CEC_CTRL_SETUP 0x88018000u  // the set-up value
#define CEC_READY 0x504             // bits 0-1 non-zero: ready for a frame
#define CEC_START_BIT 0x508         // start bit timing
#define CEC_BIT0 0x50c              // logical 0 timing
#define CEC_BIT1 0x510              // logical 1 timing
#define CEC_DIVIDER 0x514           // clock divider
#define CEC_TX_DATA 0x518           // four transmit words, big-endian bytes
#define CEC_RX_DATA 0x528           // four receive words
#define CEC_LOG_ADDR 0x538          // bits 0-3: own logical address
#define CEC_RX_TIMING0 0x53c
#define CEC_RX_TIMING1 0x544
