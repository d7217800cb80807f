// Synchronous serial master (SPI bus 0) at 0x70002000: Motorola SPI, TI
// synchronous serial or National Microwire frames of 4 to 16 bits, eight
// chip selects, 16-frame transmit and receive FIFOs. Shared by the SPI
// driver and its model.
#pragma once

#define SPI_BASE 0x70002000u
#define SPI_BLOCK_SIZE 0x1000u
#define SPI_FIFO_DEPTH 16
#define SPI_CHIP_SELECTS 8

// Registers (offsets from SPI_BASE).
#define SPI_CTRL0 0x00u       // control word 0 (fields below)
#define SPI_RX_FRAMES 0x04u   // frames to receive - 1 (receive-only transfers)
#define SPI_ENABLE 0x08u      // controller enable (0/1); 0 also empties both FIFOs
#define SPI_MW_CTRL 0x0cu     // Microwire control
#define SPI_SLAVE_SEL 0x10u   // bit n selects chip select n and starts; 0 deselects
#define SPI_CLK_DIV 0x14u     // clock divider (even, 2-65534; 0 stops the serial clock)
#define SPI_TX_THRESH 0x18u   // transmit FIFO threshold
#define SPI_RX_THRESH 0x1cu   // receive FIFO threshold
#define SPI_TX_LEVEL 0x20u    // transmit FIFO fill level
#define SPI_RX_LEVEL 0x24u    // receive FIFO fill level
#define SPI_STATUS 0x28u      // status
#define SPI_INT_MASK 0x2cu    // interrupt mask
#define SPI_INT_STATUS 0x30u  // interrupt status: raised and not masked
#define SPI_INT_CLEAR 0x48u   // read: clears every interrupt
#define SPI_DATA 0x60u        // data: one 16-bit frame per access

#define SPI_CLK_DIV_MAX 65534u  // largest clock divider

// Control word 0.
#define SPI_CTRL0_CFS_SHIFT 12  // bits 15:12 control frame size - 1 (Microwire)
#define SPI_CTRL0_CFS_MASK 0xf000u
#define SPI_CTRL0_TMOD_SHIFT 8  // bits 9:8 transfer mode
#define SPI_CTRL0_TMOD_MASK 0x300u
#define SPI_CTRL0_CPOL 0x80u   // bit 7 clock polarity
#define SPI_CTRL0_CPHA 0x40u   // bit 6 clock phase
#define SPI_CTRL0_FRF_SHIFT 4  // bits 5:4 frame format
#define SPI_CTRL0_FRF_MASK 0x30u
#define SPI_CTRL0_DFS_MASK 0xfu  // bits 3:0 data frame size - 1

#define SPI_TMOD_TXRX 0  // transmit and receive
#define SPI_TMOD_TX 1    // transmit only
#define SPI_TMOD_RX 2    // receive only

#define SPI_FRF_SPI 0        // Motorola SPI
#define SPI_FRF_SSP 1        // TI synchronous serial
#define SPI_FRF_MICROWIRE 2  // National Microwire

// Microwire control.
#define SPI_MW_HANDSHAKE 0x4u   // bit 2 handshake
#define SPI_MW_WRITE 0x2u       // bit 1 direction: 1 = the master writes
#define SPI_MW_SEQUENTIAL 0x1u  // bit 0 sequential transfer

// Status.
#define SPI_STATUS_BUSY 0x1u  // a transfer is in progress
#define SPI_STATUS_TX_NOT_FULL 0x2u
#define SPI_STATUS_RX_NOT_EMPTY 0x8u

// Interrupt status and mask bits.
#define SPI_INT_TX_EMPTY 0x1u      // the transmit FIFO is at or below its threshold
#define SPI_INT_TX_OVERFLOW 0x2u   // a frame was written into a full transmit FIFO
#define SPI_INT_RX_UNDERFLOW 0x4u  // the data register was read while empty
#define SPI_INT_RX_OVERFLOW 0x8u   // a received frame was lost (receive FIFO full)
#define SPI_INT_RX_FRAME 0x10u     // a receive frame error
#define SPI_INT_RX_ERRORS (SPI_INT_RX_UNDERFLOW | SPI_INT_RX_OVERFLOW | SPI_INT_RX_FRAME)
