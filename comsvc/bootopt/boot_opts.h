// Boot command line and boot options.
//
// The boot loader starts the application with an ATAG list whose CMDLINE tag
// carries the boot options. boot_atag_parse (run once before the kernel
// starts any task) validates the list and keeps a 1024-byte copy of the
// command line. The first query splits it into options: space-separated
// words, each a name optionally followed by '=' and a comma-separated list
// of values ("audio=disable", "sdprf2_cache=1,2,3,4"). The option nodes and
// their texts come from the "HEAP" pool, so the first query must come after
// the system pools exist.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_CMDLINE_SIZE 1024  // the copy, terminator included

// ATAG codes.
#define ATAG_NONE 0x00000000u
#define ATAG_CORE 0x54410001u
#define ATAG_MEM 0x54410002u
#define ATAG_VIDEOTEXT 0x54410003u
#define ATAG_RAMDISK 0x54410004u
#define ATAG_INITRD 0x54410005u
#define ATAG_SERIAL 0x54410006u
#define ATAG_REVISION 0x54410007u
#define ATAG_VIDEOLFB 0x54410008u
#define ATAG_CMDLINE 0x54410009u
#define ATAG_INITRD2 0x54420005u
#define ATAG_ACORN 0x41000101u
#define ATAG_MEMCLK 0x41000402u

typedef struct boot_option_value {
  char *value;  // own copy, possibly empty
  struct boot_option_value *next;
} boot_option_value_t;

typedef struct boot_option {
  char *name;  // own copy of the text before the first '='
  uint32_t nvalues;
  boot_option_value_t *values;
  struct boot_option *next;
} boot_option_t;

// What the start-up code keeps of the boot loader's jump: r1 (the machine
// type) and r2 (the address of the ATAG list). Set before the kernel starts
// any task; on the simulated board the board's own first init step sets it.
void boot_handover_set(uint32_t machine, uint32_t atag_addr);

// Takes the command line out of the ATAG list at the address of the reset
// hand-over and forgets any earlier parse. A list that is misplaced, does not
// start with CORE, holds an unknown or malformed tag, runs past the end of
// DRAM, or a command line of 1024 bytes or more or with a byte outside
// 0x20..0x7e, leaves the command line empty.
void boot_atag_parse(void);
// The same for a list at an explicit address (what boot_atag_parse does with
// the hand-over address).
void boot_atag_parse_at(uint32_t atag_addr);

// The 1024-byte command-line copy; "" when the list gave none.
const char *boot_cmdline_get(void);

// Number of values of the first option of that name; -1 for a null or empty
// name or when no option has it.
int boot_option_count(const char *name);
// Value number index (1-based) of the first option of that name; "" for a
// null or empty name, an index below 1, an unknown name or too few values.
// The text stays valid for the whole run.
const char *boot_option_value(const char *name, int index);
// 1 when any option of that name has the value; 0 otherwise and for a null
// or empty argument.
int boot_option_has(const char *name, const char *value);

// The parsed list (parses on first use); for the shell's option command.
const boot_option_t *boot_option_list(void);

#ifdef __cplusplus
}
#endif
