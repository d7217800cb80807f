// The identity images that stand for code in the bst, bld and pri
// partitions on the host: a 64-byte record at the image's start, padded to
// the image's length. A jump decides by the record at the entry.
#pragma once

#include <stdint.h>
#include <string.h>

#include "base/byteorder.h"

#define HOST_IMAGE_MAGIC "VXHI"
#define HOST_IMAGE_RECORD 64

// Names of the programs an identity image may stand for.
#define HOST_IMAGE_BOOTSTRAP "bootstrap"
#define HOST_IMAGE_LOADER "vexboot"
#define HOST_IMAGE_PROGRAMMER "fwprog"
#define HOST_IMAGE_MAIN "camsim"

typedef struct host_image {
  char name[24];    // 0x04
  char build[32];   // 0x1c
  uint32_t length;  // 0x3c
} host_image_t;

inline void host_image_write(const host_image_t *h, uint8_t *raw)
{
  memset(raw, 0, HOST_IMAGE_RECORD);
  memcpy(raw, HOST_IMAGE_MAGIC, 4);
  memcpy(raw + 0x04, h->name, sizeof(h->name));
  memcpy(raw + 0x1c, h->build, sizeof(h->build));
  put_le32(raw + 0x3c, h->length);
}

// 0 and *h when raw holds a record, else -1.
inline int host_image_parse(const uint8_t *raw, host_image_t *h)
{
  if (memcmp(raw, HOST_IMAGE_MAGIC, 4) != 0)
    return -1;
  memcpy(h->name, raw + 0x04, sizeof(h->name));
  h->name[sizeof(h->name) - 1] = 0;
  memcpy(h->build, raw + 0x1c, sizeof(h->build));
  h->build[sizeof(h->build) - 1] = 0;
  h->length = get_le32(raw + 0x3c);
  return 0;
}
