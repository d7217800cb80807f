// The 256-byte header in front of every partition image of a firmware
// package, and its check.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PART_HEADER_MAGIC 0xa324eb90u
#define PART_HEADER_SIZE 256
#define PART_FLAG_IN_PLACE 0x1u  // the boot loader never copies the image to memory
#define PART_FLAG_GZIP 0x2u      // gzip-compressed, inflated to mem_addr when loaded

typedef struct part_header {
  uint32_t crc32;     // CRC-32 of the img_len bytes behind the header
  uint32_t ver_num;   // major << 16 | minor
  uint32_t ver_date;  // year << 16 | month << 8 | day
  uint32_t img_len;   // image bytes, header not included
  uint32_t mem_addr;  // load and entry address; 0 when never loaded
  uint32_t flag;      // PART_FLAG_*
  uint32_t magic;     // PART_HEADER_MAGIC
  uint8_t zero[228];
} part_header_t;
static_assert(sizeof(part_header_t) == PART_HEADER_SIZE, "part_header_t is 256 bytes");

// Results of the header check (also programming result codes).
#define PART_HDR_OK 0
#define PART_HDR_BAD_MAGIC (-1)
#define PART_HDR_BAD_LENGTH (-2)
#define PART_HDR_BAD_CRC (-3)
#define PART_HDR_BAD_VERSION (-4)
#define PART_HDR_BAD_DATE (-5)

// Reads a header from its 256 on-medium bytes and writes one.
void part_header_parse(const uint8_t *raw, part_header_t *h);
void part_header_write(const part_header_t *h, uint8_t *raw);

// Checks the header at raw, followed by at most avail image bytes: magic,
// version, date, then the length against avail and the CRC-32. The first
// failing test decides; *computed (may be null) gets the image's CRC-32 when
// it was computed.
int part_header_check(const uint8_t *raw, size_t avail, uint32_t *computed);

// A header for an image: its CRC-32 and length filled in, magic set.
void part_header_make(part_header_t *h, const void *image, uint32_t len, uint32_t ver_num, uint32_t ver_date,
                      uint32_t mem_addr, uint32_t flag);

#ifdef __cplusplus
}
#endif
