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
#define HDMI_CLK_ENABLE 0x00c   // bit 0 HDMI clock enable, bit 2 CEC enable
#define HDMI_CLK_ON 0x1u
#define HDMI_CEC_ENABLE 0x4u
#define HDMI_STATUS 0x014            // status
#define HDMI_STATUS_HPD 0x2u         // bit 1: hot plug
#define HDMI_STATUS_RXSENSE 0x2000u  // bit 13: receiver sense

#define HDMI_V_TIMING 0x290   // v front 12-17, v sync 6-11, v back 0-5
#define HDMI_H_TIMING 0x294   // h front 20-29, h sync 10-19, h back 0-9
#define HDMI_V_ACTIVE 0x298   // active lines (per field when interlaced)
#define HDMI_H_ACTIVE 0x29c   // active pixels per line
#define HDMI_SYNC_MODE 0x2a0  // bit 2 interlaced, bit 1 v sync negative, bit 0 h sync negative
#define HDMI_SYNC_INTERLACED 0x4u
#define HDMI_SYNC_VNEG 0x2u
#define HDMI_SYNC_HNEG 0x1u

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
