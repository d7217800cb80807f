// Model of the flash I/O controller at 0x60001000 with the NAND chip of the
// board behind it (interrupt 16 for a finished command, 17 for a finished
// transfer; page data through the FIFO on DMA channel 0).
//
// Commands (reset, ID, status, erase, copy-back) and page transfers run on
// the virtual clock. A page transfer reads or programs whole pages of the
// areas the NAND control register selects; with the main-area ECC the
// controller keeps a 3-byte Hamming code of every 512-byte sector in the
// spare (stored inverted), corrects one flipped bit on a read and reports
// two as uncorrectable (bit 26 of the transfer status). Program and erase
// fail while GPIO 39 (write protect) is low. Registers that are not modelled
// keep what was written (the SD host's pin routing lives here too).
#pragma once

#include <stdint.h>

#include "sim/models/nand_chip.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NAND_MODEL_READ_NS 25000ull   // per page
#define NAND_MODEL_PROG_NS 200000ull  // per page
#define NAND_MODEL_ERASE_NS 2000000ull
#define NAND_MODEL_CMD_NS 2000ull  // reset, ID, status

int nand_ctrl_model_attach(void);
// Back to the power-on state; the chip stays.
void nand_ctrl_model_reset(void);

// The chip on the board (NULL: none; an ID read then gives 0).
void nand_ctrl_model_set_chip(nand_chip_t *chip);
nand_chip_t *nand_ctrl_model_chip(void);

// The controller's ECC of one 512-byte sector (not inverted).
void nand_model_hw_ecc(const uint8_t *sector, uint8_t ecc[3]);
// What an ECC program leaves in the spare of a page: the inverted ECC of
// every sector at its place (bytes 6-8 of a 16-byte spare, 8-10 of each
// 16-byte slice of a larger one); other bytes are not touched.
void nand_model_put_ecc(const nand_chip_geom_t *g, const uint8_t *page, uint8_t *spare);
// What an ECC read does with a page and its spare: every sector checked
// against its stored code, one flipped bit corrected. 0, or -1 when a sector
// is uncorrectable.
int nand_model_correct(const nand_chip_geom_t *g, uint8_t *page, const uint8_t *spare);

// Faults: the next n requests never complete (no interrupt, no status).
void nand_ctrl_model_drop_completions(int n);

// Requests the controller ran, oldest first (the newest 256).
typedef struct nand_ctrl_trace {
  uint8_t code;    // FIO_NAND_CMD_* (0xe read, 0xf program)
  uint32_t addr;   // flash byte address
  uint32_t count;  // transfer bytes
  uint32_t ctr;    // NAND control register
} nand_ctrl_trace_t;
int nand_ctrl_model_trace_count(void);
int nand_ctrl_model_trace_get(int i, nand_ctrl_trace_t *out);
void nand_ctrl_model_trace_clear(void);

#ifdef __cplusplus
}
#endif
