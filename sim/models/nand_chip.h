// Model of a NAND flash chip (one or more banks) over an image file that
// holds the main and spare bytes of every page, page after page:
// page p of the whole device at offset p x (page + spare).
//
// A program ANDs into the page (bits only go from 1 to 0), an erase sets a
// block to 0xff. Copy-back works only between blocks of one plane of one
// bank. Faults can be injected: factory-bad blocks (marker bytes in the
// image), blocks whose program or erase fails, and flipped bits in the
// stored bytes. Program and erase refuse while write protect is on. Every
// change is written to the file before the call returns, a page or a block
// at a time, so the image is never left half-written between two calls.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct nand_chip nand_chip_t;

typedef struct nand_chip_geom {
  uint8_t id[4];   // maker, device, third, fourth byte
  uint32_t page;   // main bytes per page (512 or 2048)
  uint32_t spare;  // spare bytes per page (16 or 64)
  uint32_t pages_per_block;
  uint32_t blocks_per_bank;
  uint32_t banks;
  uint32_t plane_mask;  // block-address bits that select the plane
} nand_chip_geom_t;

// The board's chip: 32 MB, 2048 blocks of 32 pages of 512 + 16 bytes.
extern const nand_chip_geom_t nand_chip_board_geom;

// Opens the image (created filled with 0xff when create is set and the file
// is missing; its size must be that of the geometry). NULL on failure,
// printed on stderr.
nand_chip_t *nand_chip_open(const char *path, const nand_chip_geom_t *g, int create);
void nand_chip_close(nand_chip_t *c);
const nand_chip_geom_t *nand_chip_geom(const nand_chip_t *c);
uint32_t nand_chip_total_blocks(const nand_chip_t *c);

// Page p counts over every bank. Results: 0, or -1 (out of range, refused,
// failed, or a file error).
int nand_chip_read(nand_chip_t *c, uint32_t page, uint8_t *main_buf, uint8_t *spare_buf);
// Either part may be NULL (left as it is).
int nand_chip_program(nand_chip_t *c, uint32_t page, const uint8_t *main_buf, const uint8_t *spare_buf);
int nand_chip_erase(nand_chip_t *c, uint32_t block);
// Same bank and plane: 0; else -1 and nothing is written.
int nand_chip_copyback(nand_chip_t *c, uint32_t src_page, uint32_t dst_page);

// Write protect (the board's GPIO 39 low).
void nand_chip_set_write_protect(nand_chip_t *c, int on);

// Faults.
int nand_chip_mark_factory_bad(nand_chip_t *c, uint32_t block);  // 0x00 markers in pages 0 and 1
// Programs of main data into this page fail (spare-only programs, such as a
// bad-block marker, still go through).
void nand_chip_fail_program(nand_chip_t *c, uint32_t page, int on);
void nand_chip_fail_erase(nand_chip_t *c, uint32_t block, int on);
// Flips one bit of the stored page (offset counts over main then spare).
int nand_chip_flip_bit(nand_chip_t *c, uint32_t page, uint32_t offset, int bit);
void nand_chip_clear_faults(nand_chip_t *c);

// Power cut: the n-th program or erase from now (n >= 1) is interrupted:
// a program changes only a random prefix of its bytes, an erase only a
// random set of the block's pages; from then on the chip has no power and
// every program and erase fails. Reads still answer. seed picks the part
// that was done. n = 0 takes a pending cut back.
void nand_chip_cut_after(nand_chip_t *c, uint32_t n, uint32_t seed);
// 1 once the cut has happened.
int nand_chip_cut_done(const nand_chip_t *c);
// Programs (one page each, copy-back included) and erases carried out so far.
uint64_t nand_chip_programs(const nand_chip_t *c);
uint64_t nand_chip_erases(const nand_chip_t *c);

#ifdef __cplusplus
}
#endif
