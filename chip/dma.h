// General-purpose DMA controller at 0x60005300: five channels and one
// completion interrupt (line 15). Shared by the DMA driver and its model.
#pragma once

#define DMA_BASE 0x60005300u
#define DMA_BLOCK_SIZE 0x100u
#define DMA_CHANNELS 5
#define DMA_IRQ 15

// Channel registers (offsets from DMA_BASE).
#define DMA_CH_STRIDE 0x10u
#define DMA_CH_CTRL(n) (0x00u + DMA_CH_STRIDE * (n))  // control: go, mode, count
#define DMA_CH_SRC(n) (0x04u + DMA_CH_STRIDE * (n))   // source address
#define DMA_CH_DST(n) (0x08u + DMA_CH_STRIDE * (n))   // destination address
#define DMA_CH_STA(n) (0x0cu + DMA_CH_STRIDE * (n))   // status; written 0 to clear
#define DMA_CH_DESC(n) (0x80u + 4u * (n))             // descriptor address
#define DMA_INT_STA 0xf0u                             // bit n: channel n completed

#define DMA_CTRL_RESET 0x38000000u
#define DMA_CTRL_GO 0x80000000u          // bit 31: start
#define DMA_CTRL_DESC 0x40000000u        // bit 30: descriptor mode
#define DMA_CTRL_COUNT_MASK 0x003fffffu  // bits 0-21: byte count
#define DMA_STA_DONE_MASK 0xffc00000u    // upper ten bits: completion code
#define DMA_STA_DONE 0x00400000u         // completed
#define DMA_STA_DONE_ALT 0x18400000u     // completed (second form)
#define DMA_STA_ERROR 0x1u               // bit 0: failed

// Descriptor chains: six words {src, dst, link, report, count, control}.
// The controller follows the link words until a descriptor's control word
// has the stop bit; after each descriptor it ORs its report into the word at
// the report address and raises the channel's interrupt.
#define DMA_DESC_WORDS 6
#define DMA_DESC_STOP 0x01000000u  // control bit 24: the chain ends after this descriptor
#define DMA_RPT_DONE 0x08000000u   // report bit 27: the descriptor's transfer is done
#define DMA_RPT_STOP 0x10000000u   // report bit 28: the chain stopped after it

// Channels: the flash controller's FIFO; the audio rings (output on 2,
// input on 1).
#define DMA_CH_FIO 0
#define DMA_CH_AUD_RX 1
#define DMA_CH_AUD_TX 2
