// Sector media: the boot images on an SD or MMC card in 512-byte sectors.
// The card driver (initialisation, commands, DMA transfers split at 512 KB
// boundaries), the partition layout and the byte-level helpers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SM_SECTOR 512u
#define SM_PARTS 14
#define SM_TYPE_SD 3    // SD slot
#define SM_TYPE_MMC 11  // MMC slot

// Command words: index << 8 | the response flags of the SD host controller.
#define SM_RSP_NONE 0x00u
#define SM_RSP_136 0x09u  // R2: 136 bits, CRC checked
#define SM_RSP_48 0x1au   // R1, R6, R7: CRC and index checked
#define SM_RSP_R3 0x02u   // R3 (OCR): no CRC, no index
#define SM_RSP_48B 0x1bu  // R1b: busy after the response
#define SM_RSP_DATA 0x20u
static inline uint32_t sm_cmd(uint32_t index, uint32_t flags) { return index << 8 | flags; }

typedef struct sm_pair {
  uint32_t first;
  uint32_t sectors;
} sm_pair_t;

// The sector-media record, in the loader's SD state area.
typedef struct sm_state {
  sm_pair_t part[SM_PARTS];
  uint32_t initialised;
  uint32_t type;           // SM_TYPE_SD or SM_TYPE_MMC
  uint32_t sector_size;    // 512
  uint32_t total;          // the card's sector count (from its CSD)
  uint32_t high_capacity;  // addresses are sector numbers (else bytes)
  uint32_t rca;
  uint32_t csd[4];  // as the response registers hold it
} sm_state_t;

sm_state_t *sm_state(void);

// Card initialisation and the layout; 0 or negative. The layout of a card
// of total sectors for a device type: 0, or -1 when it does not fit.
int sm_init(int type);
// The card's commands from reset to the transfer state, its address mode,
// address and CSD into s; 0 or negative.
int sm_card_init(sm_state_t *s, int type);
int sm_layout(sm_state_t *s, int type, uint32_t total);
// The card's sector count from its CSD (registers' layout); 0 when it
// tells none.
uint32_t sm_csd_sectors(const uint32_t csd[4], int mmc);
// The pair of id 0-13, else null. Initialises the card first when needed.
// (Named apart from the firmware card manager's entry lookup, which the
// host programs and tests link beside the loader.)
const sm_pair_t *sm_get_pair(int id);

int sm_read(uint32_t sector, uint8_t *buf, uint32_t bytes);
int sm_write(uint32_t sector, const uint8_t *buf, uint32_t bytes);
// Zero-filled sectors over [first, first + count), one at a time; the sum
// of the results.
int sm_erase(uint32_t first, uint32_t count);
// Writes data in runs of at most 128 KB into [first_sector, + sectors),
// each run read back and compared; 0 or -1.
int sm_write_verify(const uint8_t *data, uint32_t bytes, uint32_t first_sector, uint32_t sectors,
                    void (*progress)(int percent));

// The boot parameter record (sector 1) for bld, pba or pri: 0, or -1 for
// another id or a failed write.
#define SM_BOOT_PARAM_SECTOR 1
#define SM_BOOT_INIT_DELAY 0x100u
int sm_write_boot_param(int id);
// The partition table in the first four sectors of ptb: 0 or -1.
#define SM_PTB_BYTES 2048u
int sm_ptb_read(uint8_t *buf2048);
int sm_ptb_write(const uint8_t *buf2048);

// The card driver.
int sdmmc_command(uint32_t word, uint32_t arg, uint32_t timeout_ms);
// One DMA transfer of count sectors; a buffer crossing a 512 KB boundary is
// refused. 0 or -1.
int sdmmc_read_sectors(uint32_t sector, uint32_t count, uint8_t *buf);
int sdmmc_write_sectors(uint32_t sector, uint32_t count, const uint8_t *buf);
// Splitting forms: any buffer, any count.
int sdmmc_read(uint32_t sector, uint32_t count, uint8_t *buf);
int sdmmc_write(uint32_t sector, uint32_t count, const uint8_t *buf);
// Response of the last command (registers' layout).
const uint32_t *sdmmc_response(void);

#ifdef __cplusplus
}
#endif
