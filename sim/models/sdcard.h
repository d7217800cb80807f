// Model of the cards that go into the SD host controller's two slots
// (slot 0 the SD/MMC socket, slot 1 the SDIO slot): SDSC (CSD version 1) and
// SDHC (CSD version 2) memory cards, MMC 4.x cards with EXT_CSD and the bus
// test, SDIO cards and combo cards (SDIO with SD memory) with a CIS.
//
// A memory card is backed by an image file (sparse), opened read-write: a
// block written by the host goes to the file as soon as it has arrived
// whole, so a card pulled in the middle of a transfer leaves every block
// either as it was or as written. The card follows the command state
// machine of its kind, and costs time on the virtual clock: command and data
// bits at the card clock, read access time, programming busy time and an
// optional throughput limit. Faults can be injected per command and per
// sector, and a card can be set to leave its slot after a number of blocks.
// Status errors found while a command runs show in the status of the next
// command and are cleared once reported: a multiple-block read that ends at
// the last sector reads ahead past it, and the status after the stop
// reports OUT_OF_RANGE.
//
// Putting a card in slot 0 or taking it out drives the socket's card-detect
// line (GPIO 67 through the GPIO model, interrupt line 24: low while a card
// is in). Everything here runs in hardware context (a test body, a model
// event, a posted input) or before the kernel boots.
#pragma once

#include <stdint.h>

#include "platform/kernel/vcpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sdcard sdcard_t;

// Kinds of card.
#define SDCARD_SDSC 0   // standard capacity SD (byte addressing, CSD 1.0)
#define SDCARD_SDHC 1   // high capacity SD (block addressing, CSD 2.0)
#define SDCARD_MMC 2    // MMC 4.x (sector mode above 2 GB)
#define SDCARD_SDIO 3   // SDIO card without memory
#define SDCARD_COMBO 4  // SDIO card with SD memory (SDHC above 2 GB, else SDSC)

#define SDCARD_MAX 4  // cards open at once
#define SDCARD_SLOTS 2

typedef struct sdcard_config {
  int kind;            // SDCARD_*
  const char *image;   // memory kinds: the image file (its size is the capacity)
  int write_protect;   // the switch is on and the card refuses writes
  int sdio_functions;  // SDIO and combo: I/O functions 1-7 (0: 1)
  // CIS of function 0 (the common CIS) to 7, as tuple bytes; null: a built-in
  // one (VERS_1 "Camsim", "SDIO model"; FUNCE with the block sizes).
  const uint8_t *cis[8];
  uint32_t cis_len[8];
  uint16_t sdio_block_size[8];  // FUNCE block sizes of the built-in CIS (0: 512, 256 for fn 0)
  int mmc_fail_8bit;            // MMC: the 8-bit bus test fails (4-bit passes)
  int mmc_spec_vers;            // MMC: CSD SPEC_VERS (0: 4)
  int sd_v1;                    // SDSC: a physical layer 1.x card, CMD8 is illegal
  int cmd8_bad_pattern;         // SD: CMD8 echoes 0x55 instead of the check pattern
  int no_high_speed;            // SD: the high-speed function is not supported
  int never_ready;              // ACMD41, CMD1 and CMD5 stay busy for ever
  int ready_after;              // initialisation polls answered busy (0: 3)
  uint32_t max_clock_hz;        // data above this clock fails its CRC (0: 25/50 MHz SD,
                                // 26/52 MHz MMC by the timing mode)
  uint32_t bytes_per_s;         // throughput limit of data blocks (0: none)
  uint32_t read_access_ns;      // time to the first bit of a read command's first block (0: 50 us)
  uint32_t write_busy_ns;       // programming time after a single-block write, and after every
                                // 32nd block of a multi-block write (0: 100 us)
} sdcard_config_t;

// Opens a card: NULL when the image cannot be opened or is too small or
// large for the kind, or SDCARD_MAX cards are open; sdcard_open_error then
// tells why (empty after a success).
sdcard_t *sdcard_open(const sdcard_config_t *cfg);
const char *sdcard_open_error(void);
// Takes the card out of its slot if it is in one and closes its image.
void sdcard_close(sdcard_t *card);

// Slots: 0 the SD/MMC socket (with card detect), 1 the SDIO slot. Insertion
// into an occupied slot fails (-1). A card that is inserted while the bus
// is powered starts in its power-on state.
int sdcard_insert(int slot, sdcard_t *card);
// The card that was in the slot (NULL when it was empty).
sdcard_t *sdcard_remove(int slot);
sdcard_t *sdcard_in_slot(int slot);
// Level of the card-detect line of a slot: 0 with a card in, 1 without.
// Slot 0 drives GPIO 67 and interrupt line 24 with it (sdcard_wire_cd does
// it again after the board's models were reset).
int sdcard_cd_level(int slot);
void sdcard_wire_cd(void);

// Capacity in 512-byte sectors (0 for an SDIO card).
uint32_t sdcard_sectors(const sdcard_t *card);
void sdcard_set_write_protect(sdcard_t *card, int on);
int sdcard_write_protected(const sdcard_t *card);
void sdcard_set_throughput(sdcard_t *card, uint32_t bytes_per_s);

// ---- Faults ---------------------------------------------------------------------------
#define SDCARD_FAULT_NO_RESPONSE 1  // command: no response (host time-out); data: no data
#define SDCARD_FAULT_CRC 2          // command: bad response CRC; data: bad data CRC
#define SDCARD_FAULT_STATUS 3       // command: R1 with the given status error bits
#define SDCARD_APP_CMD 0x40         // added to an index: the application command

// The next `count` times the card receives command `index` (plus
// SDCARD_APP_CMD for ACMDs) it answers with the fault; `status` is the R1
// error bits of SDCARD_FAULT_STATUS. 0, or -1 when the table is full (8).
int sdcard_fail_command(sdcard_t *card, int index, int fault, uint32_t status, int count);
// The next `count` data blocks that read (write non-zero: are written to)
// `sector` fail with SDCARD_FAULT_CRC or _NO_RESPONSE; nothing is written.
int sdcard_fail_sector(sdcard_t *card, uint32_t sector, int write, int fault, int count);
// Data faults on every block while the card clock is above hz (0: off).
void sdcard_fail_above_clock(sdcard_t *card, uint32_t hz);
// The card leaves its slot once `blocks` more data blocks have moved.
void sdcard_remove_after(sdcard_t *card, uint32_t blocks);
void sdcard_clear_faults(sdcard_t *card);

// ---- Observation -------------------------------------------------------------------------
// Commands received since the card was opened (counts[0..63] commands,
// [64..127] application commands), data blocks moved, and the last command.
typedef struct sdcard_stats {
  uint32_t commands[128];
  uint32_t blocks_read;
  uint32_t blocks_written;
  int last_index;  // last command (plus SDCARD_APP_CMD), -1 before any
  uint32_t last_arg;
  int bus_width;   // card side: 1, 4 or 8
  int high_speed;  // timing switched to high speed
  uint32_t rca;
} sdcard_stats_t;
void sdcard_get_stats(const sdcard_t *card, sdcard_stats_t *out);

// ---- The bus, as the host controller model drives it -------------------------------------
#define SDCARD_BUS_OK 0
#define SDCARD_BUS_NO_RESPONSE 1  // nothing on the line: the host times out
#define SDCARD_BUS_CRC 2          // the response or data block arrived with a bad CRC
#define SDCARD_BUS_WRITE_ERROR 3  // a written block was refused (CRC status error)

// Response: for 48-bit responses bits[0] is the 32-bit field (response bits
// 39:8); for 136-bit ones bits[0..3] are response bits 39:8, 71:40, 103:72
// and 127:104 (CRC removed), as the controller's response registers hold them.
typedef struct sdcard_resp {
  int long_resp;  // 136-bit
  uint32_t bits[4];
  vtime_t busy_ns;  // R1b: time the card holds DAT0 low after the response
} sdcard_resp_t;

typedef struct sdcard_bus {
  uint32_t clock_hz;  // card clock
  int width;          // host bus width: 1, 4 or 8
} sdcard_bus_t;

int sdcard_bus_command(sdcard_t *card, uint32_t index, uint32_t arg, sdcard_resp_t *resp);
// Time the next data block of len bytes takes on the bus, from its request
// to its end (read: access time and transfer; write: transfer only).
vtime_t sdcard_bus_block_time(sdcard_t *card, uint32_t len, const sdcard_bus_t *bus);
int sdcard_bus_read(sdcard_t *card, uint8_t *buf, uint32_t len, const sdcard_bus_t *bus);
// busy_ns: programming time after the block.
int sdcard_bus_write(sdcard_t *card, const uint8_t *buf, uint32_t len, const sdcard_bus_t *bus,
                     vtime_t *busy_ns);
// The host stopped a transfer (a controller reset): the card goes back to
// its transfer state as after a stop command.
void sdcard_bus_abort(sdcard_t *card);
// Bus power: off resets the card to its power-on state.
void sdcard_bus_power(sdcard_t *card, int on);

#ifdef __cplusplus
}
#endif
