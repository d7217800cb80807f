// The RAM disk: one block of HEAP memory that the shell can fill from a
// file, save to a file and look at.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rd_record {
  uint8_t *base;
  uint32_t size;        // bytes
  uint32_t block_size;  // 512
  uint32_t sectors;     // size / 512
  uint32_t reads, writes;
  uint8_t flags;
} rd_record_t;

// A disk of size bytes (rounded up to a multiple of 1024): 0; -1 size 0,
// -2 a RAM disk exists, -3 no memory.
int rd_setup(uint32_t size);
// A disk of the file's size holding the file (path in the calling task's
// path form): 0; -1 the file cannot be examined, -2 it cannot be opened,
// -3 a RAM disk exists or no memory (then nothing is read), -4 it could
// not be read whole (the disk is given back).
int rd_create_from_file(const void *path);
// Writes the whole disk to the file: 0; -1 no RAM disk, -2 the file cannot
// be opened for writing, -3 fewer bytes written than the disk holds.
int rd_save_to_file(const void *path);
void rd_status(rd_record_t *out);
// Frees the memory and clears the record: 0, or -1 without a RAM disk.
int rd_destroy(void);

#ifdef __cplusplus
}
#endif
