// The print order's job list and its file, shared by the table's commands
// (dpof_ops.cpp), the list (dpof_job.cpp) and the file (dpof_file.cpp).
// Every function here runs with the print order's mutex held.
#pragma once

#include <stdint.h>

#define DPOF_JOBS_PER_BLOCK 64
#define DPOF_TYPE_SHIFT 21
#define DPOF_PATH_CHARS 64  // a picture path of the file: 63 characters and the terminator

typedef struct dpof_job {
  uint32_t type_word;  // print type << 21: 0 standard, 1 index, 2 multi-image, 3 size-specified
  uint32_t qty;
  uint32_t index;  // DCF index of the picture; 0 marks a free slot
} dpof_job_t;

typedef struct dpof_job_block {
  struct dpof_job_block *next;
  uint32_t count;  // jobs in slots 0 to count-1
  dpof_job_t job[DPOF_JOBS_PER_BLOCK];
} dpof_job_block_t;

typedef struct dpof_ctx {
  int16_t mutex;
  uint32_t total_qty;
  uint32_t enable;
  uint32_t ready;  // 1 once switched on
  dpof_job_block_t *jobs;
  uint16_t rev_major;
  uint16_t rev_minor;
  char creator[32];
} dpof_ctx_t;

extern dpof_ctx_t *dpof_ctx;

// The active drive's slot, or -1 without one.
int dpof_active_slot(void);
// DCF index of a picture in the still-picture root of the active drive (0
// when it has none), and the path of an index (0, or -1 with out[0] 0).
uint32_t dpof_index_of(const uint16_t *path);
int dpof_path_of(uint32_t index, uint16_t *out);

// The job of index, or null; block gets its block, slot its slot.
dpof_job_t *dpof_find_job(uint32_t index, dpof_job_block_t **block, uint32_t *slot);
// Adds {type word, qty, index} or, when index has a job, changes only its
// quantity. 0, or -1 (printed) when no block could be had.
int dpof_put_job(uint32_t type_word, uint32_t qty, uint32_t index);
// Removes the job of index; 0 also when it has none.
void dpof_drop_job(uint32_t index);
// Releases every block; the list is empty and total_qty 0.
void dpof_free_jobs(void);

// Writes MISC\AUTPRINT.MRK of the active drive from the list, making MISC
// when it is missing. 0, or -1 (printed) when the file could not be written
// whole.
int dpof_write_file(void);
// Loads the list from the print-order file of drive letter (A..Z) and
// writes it back in the writer's form. 0 also when there is no file.
int dpof_load_file(uint16_t letter);
