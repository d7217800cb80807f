// Flash partitions: the images placed for each partition.
#include "fio/fwpart/fwpart.h"

#include <string.h>

namespace {

constexpr int PARTS = 13;
struct placed {
  const uint8_t *image;
  uint32_t size;
};
placed parts[PARTS];

const placed *part_of(int part)
{
  return part >= 0 && part < PARTS && parts[part].image && parts[part].size ? &parts[part] : nullptr;
}

}  // namespace

int fwpart_check_ptb_entry(int part) { return part_of(part) ? 0 : -1; }

uint32_t fwpart_get_size(int part)
{
  const placed *p = part_of(part);
  return p ? p->size : 0;
}

int fwpart_read(int part, void *buf, uint32_t part_size, uint32_t len)
{
  const placed *p = part_of(part);
  if (!p || len > p->size || len > part_size)
    return -1;
  memcpy(buf, p->image, len);
  return 0;
}

int fwpart_scan_bad_blocks(int part) { return part_of(part) ? 0 : -1; }

void fwpart_set_image(int part, const uint8_t *image, uint32_t size)
{
  if (part >= 0 && part < PARTS)
    parts[part] = {image, size};
}
