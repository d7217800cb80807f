// The RAM disk: one block of HEAP memory that the shell can fill from a
// file, save to a file and inspect. The record is touched under the CPU
// lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RD_BLOCK_SIZE 512

typedef struct rd_status {
  uint32_t base;        // address of the disk's memory (0: no disk)
  uint32_t size;        // bytes, a multiple of 1024
  uint32_t block_size;  // 512
  uint32_t sectors;     // size / 512
  uint32_t reads;       // sector reads counted
  uint32_t writes;      // sector writes counted
  uint8_t flag;         // 1 while a disk exists
} rd_status_t;

// A disk of size bytes (rounded up to a multiple of 1024): 0; -1 size 0;
// -2 a disk exists; -3 no memory.
int rd_setup(uint32_t size);
// A disk of the file's size holding the file: 0; -1 the file cannot be
// examined; -2 it cannot be opened; -3 a disk exists, no memory, or the
// file could not be read whole (no disk is left then).
int rd_create_from_file(const char *path);
// The whole disk into a file: 0; -1 no disk; -2 the file cannot be opened
// for writing; -3 fewer bytes written than the disk holds.
int rd_save_to_file(const char *path);
// Copies the record: 0, or -1 when there is no disk (the record is copied
// all the same).
int rd_status(rd_status_t *out);
// Frees the disk and clears the record: 0, or -1 when there is none.
int rd_destroy(void);

#ifdef __cplusplus
}
#endif
