// The boot hardware layer on the host: DRAM at its real address, the NAND
// chip model behind the flash operations, the console through the caller's
// two functions, virtual time advanced at every time read and delay, and
// zlib's inflate. A jump goes to the caller's handler.
#pragma once

#include <stdint.h>

#include "sim/models/nand_chip.h"
#include "sim/models/sdcard.h"

typedef struct boot_host_cfg {
  nand_chip_t *chip;  // the flash (null: no device answers)
  uint32_t strap;     // system-configuration register S
  void (*out)(char c);
  int (*in)(void);  // a byte or -1
  // Called by a jump after the boot code's own steps; its result is the
  // jump's (a refused jump returns -1 to the command).
  int (*on_jump)(uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2);
  void (*on_reboot)(void);
  // Read faults: a read of this page (main area) fails as uncorrectable
  // (0xffffffff: none).
  uint32_t fail_read_page;
  // Virtual time that a poll of the console finding nothing costs (0: one
  // register access).
  uint32_t idle_ns;
  // Non-zero: virtual time never runs more than 10 ms ahead of the wall
  // clock (a peer outside the process takes part).
  int realtime;
  // Non-zero: the Ethernet MAC model answers at its registers (its back end
  // set with eth_mac_model_set_backend).
  int ethernet;
  // The card in the SD slot (null: none), powered at installation; its
  // commands and data move at 25 MHz on the bus width the card was set to.
  sdcard_t *card;
} boot_host_cfg_t;

// Maps DRAM when needed and installs the layer; 0 or -1.
int boot_host_install(const boot_host_cfg_t *cfg);
boot_host_cfg_t *boot_host_cfg(void);
// Virtual time in microseconds.
uint64_t boot_host_time_us(void);
// Virtual time spent so far in NAND page reads and in inflate, in ns.
void boot_host_times(uint64_t *nand_read_ns, uint64_t *inflate_ns);
// The inflater's instructions per KB it writes, as tools/boot_bench counts
// them under callgrind; inflate costs that many core cycles at 216 MHz.
#define BOOT_HOST_INFLATE_INSN_PER_KB 16000ull

// The hand-over file: header "VXHO", version 1, entry, r0-r2, region count,
// CRC-32 of what follows; per region its address, length, CRC-32 and bytes.
// Written under a temporary name and renamed. 0 or -1 (printed).
int boot_host_write_handover(const char *path, uint32_t entry, uint32_t r0, uint32_t r1, uint32_t r2);

// Stuck DRAM bits that the memory test meets (at most 8): bit of the word
// at addr reads level whatever was written. 0, or -1 when the table is full
// or addr is outside DRAM; clear removes them all.
int boot_host_dram_stuck(uint32_t addr, int bit, int level);
void boot_host_dram_clear(void);
