// The microcode loader: task "UCLD" copies the DSP's images from the
// microcode partition (or a card's "u_code_release" folder) to their load
// addresses while the rest of the system starts.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#define UCLD_PART_LOAD_ADDR 0xc34fffb0u  // where the microcode partition is loaded
#define UCLD_TABLE_SIZE 0x50u
#define UCLD_IMAGE_REGION 0x100000u  // each image has 1 MB at its load address
#define UCLD_IMAGES 4

// Status bits.
#define UCLD_ST_ALIVE 0x80000000u
#define UCLD_ST_WAIT1 0x8u
#define UCLD_ST_WAIT2 0x10u
#define UCLD_ST_WAIT3 0x20u
#define UCLD_ST_LOADED 0x2u
#define UCLD_ST_STAGE2 0x4u
#define UCLD_ST_STAGE3 0x10000000u
#define UCLD_ST_FAILED 0x1u
// Flag bits.
#define UCLD_FLG_UCODE 0x1u
#define UCLD_FLG_STAGE2 0x2u
#define UCLD_FLG_STAGE3 0x4u
#define UCLD_FLG_CARD 0x1000u

typedef struct ucode_part_entry {
  uint32_t offset;
  uint32_t size;
  uint32_t crc32;
  uint32_t fill;
} ucode_part_entry_t;
static_assert(sizeof(ucode_part_entry_t) == 16, "a table entry is 16 bytes");

typedef struct ucld_ctx {
  ucode_part_entry_t entry[3];
  void *stack;
  void *stack_raw;
  int16_t task_id;
  int16_t flag;
  uint32_t status;
  uint32_t external;
  uint32_t source;  // 0 partition, else the card's drive index
  uint32_t words[10];
  uint32_t layout[5];
  uint8_t table[UCLD_TABLE_SIZE];
} ucld_ctx_t;

extern ucld_ctx_t ucld_ctx;

int ucld_load_file(uint32_t id, uint32_t offset, uint32_t size);
int wait_load_ucode_done(uint32_t stage);
int ucld_delete_task(uint32_t stage);
int ucld_set_priority(PRI pri);
void ucld_set_source(uint32_t drive);
void ucld_card_event_cb(int slot, int event);
// Marks a stage done by its status bit (UCLD_ST_LOADED, _STAGE2 or _STAGE3):
// sets the bit and the stage's flag bit; -1 for any other value.
int ucld_set_stage_done(uint32_t stage_bit);
// Loads image id (0-2) whole from the partition to addr, or to its layout
// address when addr is 0.
int ucld_load_to(uint32_t id, uint32_t addr);
// Ends the task once the microcode is loaded: 0, or -1 when it is not
// loaded or the task is gone.
int ucld_release_task(void);
// Waits up to 5000 ms for the microcode: 0 loaded, -1 time-out or failure.
int ucld_poll_ucode_ready(void);
// The load address of an image id (0 when it has none).
uint32_t ucld_load_addr(uint32_t id);
void ucld_forget(void);
