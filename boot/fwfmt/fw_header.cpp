// Firmware package header and SD boot parameter record: parse and write.
#include "boot/fwfmt/fw_header.h"

#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/part_id.h"

namespace {

// Converts the package header and the SD boot record between raw little-endian bytes and structs,
// field by field at fixed offsets, so neither host byte order nor struct padding matters. Each
// parse and write pair must use the same offsets. Small helpers beside them tell which images are
// present, which partition an image belongs to, and fill in a default plan.
void get_pairs(const uint8_t *raw, fw_pair_t *p, int n)
{
  for (int i = 0; i < n; i++) {
    p[i].a = get_le32(raw + 8 * i);
    p[i].b = get_le32(raw + 8 * i + 4);
  }
}

void put_pairs(uint8_t *raw, const fw_pair_t *p, int n)
{
  for (int i = 0; i < n; i++) {
    put_le32(raw + 8 * i, p[i].a);
    put_le32(raw + 8 * i + 4, p[i].b);
  }
}

}  // namespace

extern "C" {

// raw must hold at least 0x198 bytes, where the last of the five 16-byte plan entries ends. The
// magic is stored but not checked, so that is up to the caller.
void fw_header_parse(const uint8_t *raw, fw_header_t *h)
{
  memset(h, 0, sizeof(*h));
  get_pairs(raw + 0x000, h->image, FW_IMAGES);
  h->magic = get_le32(raw + 0x038);
  // The three partition tables lie back to back, 0x48 bytes or nine pairs each: 0x3c, 0x84, 0xcc,
  // ending at 0x114.
  get_pairs(raw + 0x03c, h->nand, FW_PARTS);
  get_pairs(raw + 0x084, h->nor, FW_PARTS);
  get_pairs(raw + 0x0cc, h->sm, FW_PARTS);
  memcpy(h->opaque, raw + 0x114, sizeof(h->opaque));
  for (int i = 0; i < 4; i++)
    h->size[i] = get_le32(raw + 0x138 + 4 * i);
  for (int i = 0; i < 5; i++) {
    const uint8_t *q = raw + 0x148 + 16 * i;
    h->plan[i] = {get_le32(q), get_le32(q + 4), get_le32(q + 8), get_le32(q + 12)};
  }
}

void fw_header_write(const fw_header_t *h, uint8_t *raw)
{
  // Clears the whole header first, so bytes that no field covers go out as zero.
  memset(raw, 0, FW_HEADER_SIZE);
  put_pairs(raw + 0x000, h->image, FW_IMAGES);
  put_le32(raw + 0x038, h->magic);
  put_pairs(raw + 0x03c, h->nand, FW_PARTS);
  put_pairs(raw + 0x084, h->nor, FW_PARTS);
  put_pairs(raw + 0x0cc, h->sm, FW_PARTS);
  memcpy(raw + 0x114, h->opaque, sizeof(h->opaque));
  for (int i = 0; i < 4; i++)
    put_le32(raw + 0x138 + 4 * i, h->size[i]);
  for (int i = 0; i < 5; i++) {
    uint8_t *q = raw + 0x148 + 16 * i;
    put_le32(q, h->plan[i].zone_limit);
    put_le32(q + 4, h->plan[i].per_mille);
    put_le32(q + 8, h->plan[i].minimum);
    put_le32(q + 12, h->plan[i].flags);
  }
}

// An image is present when its pair is a non-empty range: a equal to b means absent. The index is
// checked before the array is touched.
int fw_header_has_image(const fw_header_t *h, int img)
{
  return img >= 0 && img < FW_IMAGES && h->image[img].a < h->image[img].b;
}

void fw_header_default_plan(fw_header_t *h)
{
  static const uint32_t sizes[4] = {0x80000, 0x40000, 0x406000, 0};
  for (int i = 0; i < 4; i++)
    h->size[i] = sizes[i];
  // The third value is 5 for entries 0 and 1 and 24 for the rest; the last is 16 for entries 3 and
  // 4 only.
  for (int i = 0; i < 5; i++)
    h->plan[i] = {1000, 24, i < 2 ? 5u : 24u, i >= 3 ? 16u : 0u};
}

// The table follows the order of the header's image pairs. FLPART_BAK has no image there, so image
// 4 is FLPART_RMD; an index out of range gives -1.
int fw_image_part(int img)
{
  static const int part[FW_IMAGES] = {FLPART_BST, FLPART_BLD, FLPART_PBA, FLPART_PRI,
                                      FLPART_RMD, FLPART_ROM, FLPART_DSP};
  return img >= 0 && img < FW_IMAGES ? part[img] : -1;
}

void sdboot_param_write(const sdboot_param_t *p, uint8_t *raw)
{
  // The gaps at 0x04, 0x0c and 0x38 to 0x6f are written as zero. The parser does not keep them, so
  // parsing and writing back clears whatever they held.
  memset(raw, 0, SDBOOT_PARAM_SIZE);
  put_le32(raw + 0x00, p->magic);
  put_le32(raw + 0x08, p->init_delay);
  for (int i = 0; i < 10; i++)
    put_le32(raw + 0x10 + 4 * i, p->dram[i]);
  put_le32(raw + 0x70, p->start_block);
  put_le32(raw + 0x74, p->blocks);
  put_le32(raw + 0x78, p->mem_target);
}

void sdboot_param_parse(const uint8_t *raw, sdboot_param_t *p)
{
  memset(p, 0, sizeof(*p));
  p->magic = get_le32(raw + 0x00);
  p->init_delay = get_le32(raw + 0x08);
  for (int i = 0; i < 10; i++)
    p->dram[i] = get_le32(raw + 0x10 + 4 * i);
  p->start_block = get_le32(raw + 0x70);
  p->blocks = get_le32(raw + 0x74);
  p->mem_target = get_le32(raw + 0x78);
}

}  // extern "C"
