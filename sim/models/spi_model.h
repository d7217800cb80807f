// Model of the SPI master at 0x70002000 with device models on its eight
// chip selects.
//
// Frames shift at the SPI clock divided by the programmed divider; the
// model catches up with virtual time on every register access, so a driver
// that polls the status under the CPU lock sees the FIFOs drain and fill.
// No interrupt line is modelled (the driver polls).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SPI_MODEL_CLK_HZ_DEFAULT 13500000u  // while the clock controller's SPI divider is 0

// Kinds of frame a device sees.
#define SPI_FRAME_DATA 0     // a data frame (both directions)
#define SPI_FRAME_CONTROL 1  // a Microwire control frame sent by the master

// One frame on the wire, as the selected device sees it.
typedef struct spi_frame {
  uint16_t tx;     // what the master shifts out (0 while it only receives)
  uint8_t bits;    // frame size, 4..16
  uint8_t kind;    // SPI_FRAME_*
  uint8_t format;  // frame format (SPI_FRF_*)
  uint8_t cpol;
  uint8_t cpha;
  uint8_t tmod;      // transfer mode (SPI_TMOD_*)
  uint16_t clk_div;  // divider in force
} spi_frame_t;

// A device on one chip select. select() is called when the chip select
// goes active (1) or inactive (0); frame() for every frame exchanged while
// selected, returning what the device shifts back. Either may be NULL.
// Both run in hardware context.
typedef struct spi_device_ops {
  void (*select)(void *ctx, int active);
  uint16_t (*frame)(void *ctx, const spi_frame_t *frame);
} spi_device_ops_t;

// Attaches the controller in its power-on state (disabled, FIFOs empty);
// devices put on the chip selects stay: 0 or -1.
int spi_model_attach(void);
// Back to the power-on state; attached devices stay.
void spi_model_reset(void);

// Source of the SPI clock in Hz; NULL restores the default: the clock
// controller model's APB clock over its SPI divider. Kept across a reset.
void spi_model_set_clock(uint32_t (*hz)(void));

// Puts a device on chip select cs (0-7); ops NULL removes it. 0 or -1.
int spi_model_attach_device(int cs, const spi_device_ops_t *ops, void *ctx);

// Fault injection: a stuck serial clock (no frame completes while on); the
// next n received frames are lost with a receive frame error.
void spi_model_set_stuck(int on);
void spi_model_drop_rx(int n);

// ---- A recording device -------------------------------------------------------
#define SPI_RECORDER_MAX 256

typedef struct spi_recorder {
  spi_frame_t frames[SPI_RECORDER_MAX];
  int count;                         // frames recorded (at most SPI_RECORDER_MAX kept)
  int selects;                       // times the chip select went active
  uint16_t reply[SPI_RECORDER_MAX];  // shifted back, frame by frame; then reply_fill
  int nreply;
  uint16_t reply_fill;
} spi_recorder_t;

// Clears rec and attaches it to chip select cs: 0 or -1.
int spi_recorder_attach(spi_recorder_t *rec, int cs);

#ifdef __cplusplus
}
#endif
