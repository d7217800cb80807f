// The edit journal shared by the format editors: an edit that moves
// clusters between files is first written down as a plan of file
// operations, complete with the names and sizes each step leaves, and the
// plan is then run step by step. The journal file on the edited drive says
// which step comes next; after a power cut (or a failed step) the next
// start finds the journal and runs the plan to its end, so that every edit
// ends in the new files and no cluster is lost or left in two files. A plan
// writes everything the outputs need (their heads) before its first step.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The steps of one file's edit (at most 24) and behind them the removes and
// renames of every other file of a split recording (up to 99 files).
#define EDTJRNL_EDIT_STEPS 24
#define EDTJRNL_STEPS 128
#define EDTJRNL_NAME_LEN 64  // wide characters, the terminator included

enum edtjrnl_op {
  EDTJRNL_DIVIDE = 1,   // a is split at arg; b gets the rest (a then holds arg bytes)
  EDTJRNL_COMBINE = 2,  // b's clusters go behind a's; a then holds arg bytes and b is gone
  EDTJRNL_REMOVE = 3,   // a is removed
  EDTJRNL_RENAME = 4,   // a is renamed to b
  EDTJRNL_WRITE = 5,    // the data bytes are written into a at arg
};

typedef struct edtjrnl_step {
  uint8_t op;
  uint8_t len;  // bytes of data (EDTJRNL_WRITE)
  uint16_t pad;
  uint32_t arg;
  uint8_t data[8];
  uint16_t a[EDTJRNL_NAME_LEN];
  uint16_t b[EDTJRNL_NAME_LEN];
} edtjrnl_step_t;
static_assert(sizeof(edtjrnl_step_t) == 272, "a journal step is 272 bytes");

typedef struct edtjrnl_plan {
  uint32_t magic;
  uint32_t steps;
  uint32_t next;  // the step to run next
  uint32_t crc;   // CRC-32 of the steps
  edtjrnl_step_t step[EDTJRNL_STEPS];
} edtjrnl_plan_t;
static_assert(sizeof(edtjrnl_plan_t) == 16 + 272 * EDTJRNL_STEPS, "the journal layout");

// Plan building: 0, or -1 when the plan is full or a name does not fit.
void edtjrnl_init(edtjrnl_plan_t *p);
int edtjrnl_add(edtjrnl_plan_t *p, uint32_t op, const uint16_t *a, const uint16_t *b, uint32_t arg);
int edtjrnl_add_write(edtjrnl_plan_t *p, const uint16_t *a, uint32_t at, const uint8_t *data, uint32_t len);

// Before an edit makes files of its own ahead of its plan (the outputs'
// heads), the steps that take them away again are written as the undo
// journal: a power cut before the plan is on the card leaves the sources as
// they were and the undo removes the rest. 0, or -1.
int edtjrnl_prepare(edtjrnl_plan_t *undo);

// Writes the plan to the journal of the drive of its first name (then the
// undo journal goes) and runs it: 0 when every step was done and the journal removed, -1 when a step
// failed (the journal stays and the next edtjrnl_resume finishes the plan).
int edtjrnl_run(edtjrnl_plan_t *p);

// Steps that must follow the next plan in the same journal (the renames of
// the other files of a recording after one file's edit): the next
// edtjrnl_run appends them to its plan, so a power cut leaves the edit and
// the renames done together or not at all. A run whose plan cannot take
// them refuses (-1) before its first step. Null drops them; the edit that
// ran no plan takes them back with edtjrnl_unfollowed (null: none left).
void edtjrnl_follow(const edtjrnl_plan_t *tail);
const edtjrnl_plan_t *edtjrnl_unfollowed(void);

// Finishes the plan a journal on the drive holds: 0 when there was none or
// it ran to its end, -1 when a step failed again. A journal whose plan was
// not written whole is removed (nothing of it had been done) and the undo
// journal, when there is one, is run instead.
int edtjrnl_resume(uint16_t drive_letter);

// Called with the number of the step about to run, and with the step count
// once the plan is done (null: none). The board's tests take copies of the
// card there, as a power cut between two steps would leave it.
extern void (*edtjrnl_observer)(uint32_t next);

// The journal's file name on a drive (undo 1: the undo journal's).
void edtjrnl_name(uint16_t drive_letter, uint16_t *out, int undo);

// The observer's number for the moment after an edit's own files are made
// and before its plan is written.
#define EDTJRNL_BEFORE_PLAN 0xffffffffu

#ifdef __cplusplus
}
#endif
