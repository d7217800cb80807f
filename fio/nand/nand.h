// NAND flash host driver: the chip table, the device record, the flash I/O
// controller requests and the page, sector, block and partition operations
// with bad-block handling.
//
// Results: 0, or NAND_OP_*; every failure is printed and appended to the
// error log of slot 0. Block numbers are absolute (0 = first block of the
// chip) unless a function says it adds a partition start.
#pragma once

#include <stdint.h>

#include "fio/nand/flpart.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NAND_OP_DRIVER_ER (-1)
#define NAND_OP_ERASE_ER (-2)
#define NAND_OP_PROG_ER (-3)
#define NAND_OP_READ_ER (-4)
#define NAND_OP_WP_ER (-5)
#define NAND_OP_NOT_READY_ER (-6)
#define NAND_OP_MARK_BBLK_ER (-7)

// Page areas of the dev operations.
#define NAND_AREA_MAIN 0       // main data
#define NAND_AREA_SPARE 1      // spare bytes
#define NAND_AREA_MAIN_ECC 2   // main data, the hardware ECC kept in the spare
#define NAND_AREA_SPARE_ECC 3  // spare bytes with the controller's check bytes

// Bad-block classes (nand_dev_is_bad_block).
#define NAND_BLOCK_GOOD 0
#define NAND_BLOCK_INITIAL_BAD 1  // factory-marked (pages 0-1)
#define NAND_BLOCK_LATE_BAD 2     // marked by this software (pages 2-3)
#define NAND_BLOCK_OTHER_BAD 4

#define NAND_CHIP_COUNT 36
#define NAND_TIMINGS 23

// One known chip: 52 words.
typedef struct nand_chip {
  const char *name;
  uint32_t one;  // 1 in every row
  uint32_t banks;
  uint32_t ctrl;    // NAND control register value (bank field replaced)
  uint32_t option;  // 1 only in row 0
  uint32_t id[4];   // maker, device, third, fourth
  uint32_t main_size;
  uint32_t spare_size;
  uint32_t page_total;
  uint32_t pages_per_block;
  uint32_t blocks_per_plane;
  uint32_t blocks_per_zone;
  uint32_t blocks_per_chip;
  uint32_t planes_per_chip;
  uint32_t total_blocks;
  uint32_t total_zones;
  uint32_t total_planes;
  uint32_t plane_mask;
  uint32_t copyback;  // 0 never; 1 interleaved, 2 contiguous, 3 both
  uint32_t col_cycles;
  uint32_t row_cycles;
  uint32_t param;
  uint32_t bus_width;
  uint32_t capacity_mb;
  uint32_t media_bus_width;
  uint32_t dies;
  uint32_t t[NAND_TIMINGS];  // ns, in packing order
} nand_chip_t;
static_assert(sizeof(nand_chip_t) == 52 * 4, "a chip row is 52 words");

// The table of known chips, closed by a null pointer.
extern const nand_chip_t *const nand_chip_table[NAND_CHIP_COUNT + 1];

typedef struct nand_host nand_host_t;
typedef struct nand_dev nand_dev_t;

// Host operations, in slot order; each takes the controller lock around one
// request. Addresses are byte addresses in the whole device, split in two
// 32-bit halves; areas as NAND_AREA_*; ecc 0 none, 1 spare check, 2 main.
typedef struct nand_host_ops {
  int (*reset)(nand_host_t *h, nand_dev_t *d, uint8_t bank);
  int (*read_id)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, uint32_t *id, uint8_t bank);
  int (*pre_read_id)(nand_host_t *h, nand_dev_t *d, uint32_t *id);
  int (*read_status)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, uint32_t *st, uint8_t bank);
  int (*reserved)(void);
  int (*read_auto_status)(nand_host_t *h, nand_dev_t *d, uint32_t *st);
  int (*copyback)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, uint32_t dlo, uint32_t dhi,
                  uint8_t bank);
  int (*erase)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, uint8_t bank);
  int (*read)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, void *buf, uint32_t len, int area,
              int ecc, uint8_t bank);
  int (*burst_read)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, void *buf, uint32_t len,
                    uint32_t ppb_minus1, uint8_t bank);
  int (*prog)(nand_host_t *h, nand_dev_t *d, uint32_t lo, uint32_t hi, const void *buf, uint32_t len,
              int area, int ecc, uint8_t bank);
  int (*set_timing)(nand_host_t *h, nand_dev_t *d);
} nand_host_ops_t;

// The one NAND device record.
struct nand_dev {
  uint32_t id;  // maker in bits 31-24
  char name[64];
  uint32_t ctrl;  // control word with the bank field
  uint32_t option;
  uint8_t found;          // 1 when a chip was recognised
  uint8_t layout_failed;  // a flash partition did not fit
  uint8_t pad[2];
  int32_t part_type;  // partition type of the A: drive: 0 none found, >0 FAT, <0 unusable
  uint32_t one_a, one_b;
  uint32_t banks;
  int32_t minus1_a, media_attr;
  uint32_t main_size, spare_size, page_total, sector_size, pages_per_block, sectors_per_page,
      sectors_per_block;
  uint32_t blocks_per_plane, blocks_per_zone, blocks_per_chip, planes_per_chip, total_blocks, total_planes,
      total_zones, plane_mask, copyback, col_cycles, row_cycles, param, bus_width, capacity_mb,
      media_bus_width, dies;
  nftl_area_t areas[NFTL_AREAS];
  nftl_geom_t geom[NFTL_AREAS];
  uint32_t timing[6];  // packed timing register words
  const nand_host_ops_t *ops;
};

// Request record of the controller (one, used under the controller lock).
typedef struct nand_req {
  uint32_t dev_class;  // 0 NAND, 1 NOR
  uint32_t cmd;        // 2 reset, 7 copy-back, 9 erase, 10 ID, 12 status, 14 read, 15 program
  uint32_t bank;
  uint32_t addr;      // byte address inside the bank
  uint32_t dst_addr;  // copy-back destination
  void *buf;
  uint32_t count;
  uint32_t ecc;                  // 0 none, 1 or 3 spare, 2 main
  uint32_t area;                 // 1 main, 2 spare, 3 both
  uint32_t *result;              // ID and status reads
  volatile uint32_t dma_status;  // written by the DMA completion handler
} nand_req_t;

struct nand_host {
  ID flag_id;  // bit 0 controller, bit 1 DMA
  nand_dev_t *dev;
  const nand_host_ops_t *ops;
  nand_req_t req;
};

// ---- Start-up -------------------------------------------------------------------------------
int nand_host_init(void);
int nand_init(nand_dev_t *dev);
int nand_identify(nand_host_t *host, nand_dev_t *dev);
nand_dev_t *nand_get_dev(void);
nand_host_t *nand_get_host(void);
int nand_dev_open(void);
int nand_dev_close(void);
// Completion handlers called from the flash controller's interrupts.
void nand_host_isr(void);
void nand_dma_isr(void);
// ns in flash-clock cycles: rounded up, minus 1 in mode 1, at least 1.
uint32_t nand_ns_to_cycles(int mode, uint32_t ns);
// The chip row of an ID and a bank count (the rules of identification
// without probing): the first row with all four bytes and that bank count,
// else the first with all four bytes and one bank, else the first with the
// maker and device bytes; NULL when none.
const nand_chip_t *nand_find_chip(uint32_t id, uint32_t banks);
// Copies a row into the device record (geometry words, name, control word
// with the bank field for banks).
void nand_dev_from_chip(nand_dev_t *dev, const nand_chip_t *chip, uint32_t banks);

// ---- Page and block operations ------------------------------------------------------------
int nand_dev_read_pages(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area);
int nand_dev_prog_pages(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int area);
int nand_dev_erase_block(uint32_t block);
int nand_dev_burst_read(uint32_t block, uint32_t count, void *buf);
int nand_dev_read(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area);
int nand_dev_prog(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int area);
int nand_dev_read_span(uint32_t block, uint32_t page, uint32_t pages, void *buf, int area);
int nand_dev_prog_span(uint32_t block, uint32_t page, uint32_t pages, const void *buf, int area);
int nand_dev_read_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, void *buf,
                          int area);
int nand_dev_write_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, const void *buf,
                           int area);
int nand_dev_erase(uint32_t block);
int nand_dev_copyback(uint32_t src_block, uint32_t page, uint32_t dst_block);
int nand_dev_reset(void);
int nand_dev_read_status(uint32_t bank, uint32_t *status);
int nand_dev_read_id(uint32_t bank, uint32_t *id);
int nand_dev_is_bad_block(uint32_t block);
int nand_dev_mark_bad_block(uint32_t block);
int nand_dev_write_bad_marker(uint32_t block, uint8_t value);
// Non-zero for a block of the firmware partitions (bst to dsp), whose
// readers skip bad blocks: a failing read there does not mark the block.
int nand_dev_in_fw_area(uint32_t block);

// Partition-relative forms: part_start + block.
int nand_oread(uint32_t part_start, uint32_t block, uint32_t page, uint32_t pages, void *buf, int area);
int nand_owrite(uint32_t part_start, uint32_t block, uint32_t page, uint32_t pages, const void *buf,
                int area);
int nand_oread_sectors(uint32_t part_start, uint32_t block, uint32_t page, uint32_t sector, uint32_t count,
                       void *buf, int area);
int nand_owrite_sectors(uint32_t part_start, uint32_t block, uint32_t page, uint32_t sector, uint32_t count,
                        const void *buf, int area);
int nand_oerase(uint32_t part_start, uint32_t block);
int nand_ocopyback(uint32_t part_start, uint32_t src_block, uint32_t page, uint32_t dst_block);

// ---- Partitions (NFTL area index 0-4) ------------------------------------------------------
void nand_report_bad_block(uint32_t block, int cls);
int nand_part_erase(int part, int skip_bad);
int nand_part_blank_spare(int part);
int nand_part_blank_full(int part);

// ---- Error texts and the software ECC ------------------------------------------------------
// "Driver error" ... "Mark bad block error" for -1 to -7, NULL otherwise.
const char *nand_err_text(int code);
void nand_sw_ecc_256(const uint8_t *data, uint8_t out[3]);
void nand_sw_ecc_512(const uint8_t *data, uint8_t out[3]);
void nand_sw_ecc_parity(const uint8_t ecc[3], uint8_t out[2]);

#ifdef __cplusplus
}
#endif
