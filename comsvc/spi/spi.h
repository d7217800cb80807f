// SPI master driver (bus 0): per-chip-select settings, FIFO-fed transmit
// and polled receive. Frames are 16-bit values in the caller's arrays
// whatever the frame size. One semaphore serialises all transfers and
// configuration; each transfer feeds or drains the FIFOs under the CPU lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_MODE_MAX 8      // 0-3 SPI (phase bit 0, polarity bit 1), 4 SSP, 5-8 Microwire
#define SPI_RATE_NONE (-1)  // spi_config: leave the divider 0

// Settings of one chip select (12 bytes).
typedef struct spi_cs_cfg {
  uint8_t mode;
  uint8_t cpol;
  uint8_t cpha;
  uint8_t format;  // 0 SPI, 1 synchronous serial, 2 Microwire
  uint8_t dfs;     // data frame size - 1
  uint8_t cfs;     // control frame size - 1
  uint16_t clk_div;
  uint8_t mw_handshake;  // modes 7 and 8
  uint8_t mw_dir;        // set per transfer: 1 = the master writes
  uint8_t mw_seq;        // modes 6 and 8
  uint8_t unused;
} spi_cs_cfg_t;
static_assert(sizeof(spi_cs_cfg_t) == 12, "chip-select settings are 12 bytes");

// Creates the bus semaphore and sets the SPI clock (once, at start-up): 0 or -1.
int spi_init(void);
// size: bits 3:0 data frame size - 1, bits 7:4 control frame size - 1.
// rate in Hz, or SPI_RATE_NONE. 0; -1 for a bus other than 0, a chip select
// above 7, a mode above 8 or a rate of 0 or below -1 (printed).
int spi_config(int bus, int cs, int mode, int size, int rate);
// 0; -1 on a bad argument, a transmit overflow or a controller that stops
// taking frames.
int spi_write(int bus, int cs, const uint16_t *frames, int count);
// 0; -1 on a bad argument, a receive error or a give-up (no frame for far
// longer than one frame takes).
int spi_read(int bus, int cs, uint16_t *frames, int count);
int spi_write_read(int bus, int cs, const uint16_t *tx, uint16_t *rx, int tx_count, int rx_count);
// Waits for the end of a transfer, deselects and disables the controller;
// returns the interrupt status bits within mask.
uint32_t spi_wait_done(int bus, uint32_t mask);

// The stored settings of a chip select: 0, or -1 for a bad one.
int spi_get_cs_cfg(int cs, spi_cs_cfg_t *out);

// ---- Empty entry points --------------------------------------------------------
// Part of the driver's interface that nothing calls: no effect.
int spi_deinit(int bus);  // 0
void spi_suspend(int bus);
void spi_resume(int bus);
void spi_cs_hold(int bus, int cs);
void spi_cs_release(int bus, int cs);

#ifdef __cplusplus
}
#endif
