// Firmware programmer: writes the images of a firmware package into their
// partitions and records them in the partition table; the erase of
// partitions with the storage-area layout.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The image table at the start of a package or programming buffer: seven
// {start, end} pairs in the order bst, bld, pba, pri, rmd, rom, dsp.
#define FWPROG_IMAGES 7
#define FWPROG_TABLE_SIZE 56
typedef struct fwprog_image_table {
  uint32_t start[FWPROG_IMAGES];
  uint32_t end[FWPROG_IMAGES];
} fwprog_image_table_t;
void fwprog_table_parse(const uint8_t *raw, fwprog_image_table_t *t);

// The report: eight result words (bst, bld, pba, pri, bak, rmd, rom, dsp),
// then the magic.
#define FWPROG_REPORT_MAGIC 0xb0329ac3u
#define FWPROG_REPORT_SIZE 36
typedef struct fwprog_report {
  uint32_t result[8];
  uint32_t magic;
} fwprog_report_t;
static_assert(sizeof(fwprog_report_t) == FWPROG_REPORT_SIZE, "fwprog_report_t is 36 bytes");

// Result texts by the code's absolute value ("program ok" ... "set ptb
// failed").
const char *fwprog_result_text(int code);

// Header check with its messages: magic, version, date, then the length
// against avail (the bytes behind the header) and limit (what the image's
// partition takes), then the CRC-32. 0, -1, -2, -3, -4 or -5.
int fwprog_header_check(const uint8_t *header, uint32_t avail, uint32_t limit);

// Programs the image behind header (avail bytes follow it) into partition
// id; 0 or a negative result code.
int program_image(int id, const uint8_t *header, uint32_t avail);
// The whole package in buf (len bytes); writes the report to *rep and prints
// it; 0 when every present image was programmed, else -1.
int fwprog_main(const uint8_t *buf, uint32_t len, fwprog_report_t *rep);
// The boot loader's form for a programming buffer received over the serial
// line: refuses the whole buffer when an image lies outside it.
int program_all(const uint8_t *buf, uint32_t received);

// Storage areas of the NAND in the order prf, cal, raw, stg.
typedef struct fwprog_area {
  uint32_t first, blocks, reserve, zones, flags;
} fwprog_area_t;
int fwprog_storage_layout(fwprog_area_t areas[4]);
int erase_partition(int id);

void fwprog_progress(int percent);

#ifdef __cplusplus
}
#endif
