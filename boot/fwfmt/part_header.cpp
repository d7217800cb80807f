// Partition image header: parse, write, check.
#include "boot/fwfmt/part_header.h"

#include <string.h>

#include "base/byteorder.h"
#include "base/crc.h"

extern "C" {

// Converts the partition image header between its little-endian form on the medium and
// part_header_t, field by field at fixed offsets, so the host's byte order does not matter.
// part_header_check parses into a local copy and then sums the image bytes right behind the
// header. part_header_make sums the same bytes with the same start value 0, so what it builds
// passes the check as long as length, version and date are non-zero.
void part_header_parse(const uint8_t *raw, part_header_t *h)
{
  memset(h, 0, sizeof(*h));
  h->crc32 = get_le32(raw + 0x00);
  h->ver_num = get_le32(raw + 0x04);
  h->ver_date = get_le32(raw + 0x08);
  h->img_len = get_le32(raw + 0x0c);
  h->mem_addr = get_le32(raw + 0x10);
  h->flag = get_le32(raw + 0x14);
  h->magic = get_le32(raw + 0x18);
}

void part_header_write(const part_header_t *h, uint8_t *raw)
{
  // The bytes behind the magic go out as zeros; h->zero is not copied.
  memset(raw, 0, PART_HEADER_SIZE);
  put_le32(raw + 0x00, h->crc32);
  put_le32(raw + 0x04, h->ver_num);
  put_le32(raw + 0x08, h->ver_date);
  put_le32(raw + 0x0c, h->img_len);
  put_le32(raw + 0x10, h->mem_addr);
  put_le32(raw + 0x14, h->flag);
  put_le32(raw + 0x18, h->magic);
}

int part_header_check(const uint8_t *raw, size_t avail, uint32_t *computed)
{
  part_header_t h;
  part_header_parse(raw, &h);
  if (h.magic != PART_HEADER_MAGIC)
    return PART_HDR_BAD_MAGIC;
  if (h.ver_num == 0)
    return PART_HDR_BAD_VERSION;
  if (h.ver_date == 0)
    return PART_HDR_BAD_DATE;
  // An image that claims more bytes than there are is never read past them.
  if (h.img_len == 0 || h.img_len > avail)
    return PART_HDR_BAD_LENGTH;
  uint32_t crc = crc32_update(0, raw + PART_HEADER_SIZE, h.img_len);
  // Stored before the comparison, so the caller gets the value on PART_HDR_BAD_CRC too.
  if (computed)
    *computed = crc;
  return crc == h.crc32 ? PART_HDR_OK : PART_HDR_BAD_CRC;
}

void part_header_make(part_header_t *h, const void *image, uint32_t len, uint32_t ver_num, uint32_t ver_date,
                      uint32_t mem_addr, uint32_t flag)
{
  memset(h, 0, sizeof(*h));
  h->crc32 = crc32_update(0, image, len);
  h->ver_num = ver_num;
  h->ver_date = ver_date;
  h->img_len = len;
  h->mem_addr = mem_addr;
  h->flag = flag;
  h->magic = PART_HEADER_MAGIC;
}

}  // extern "C"
