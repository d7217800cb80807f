// fw_morph: an image file from a card into a HEAP buffer, checked, then
// moved to its load address and started.
#include "shell/util/fw_morph.h"

#include "boot/fwfmt/part_header.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "shell/util/crc32.h"

namespace {

constexpr uint32_t RELOC_ROOM = 260;  // the relocation routine behind the image

bool overlaps(uint64_t a, uint64_t alen, uint64_t b, uint64_t blen) { return a < b + blen && b < a + alen; }

}  // namespace

extern "C" {

void fw_morph_unsupported(void) { printk("not yet supported!"); }

int fw_morph(const char *path, uint32_t load_addr)
{
  ff_stat_t st;
  if (ff_fstat(path, &st) != 0) {
    printk("morph failed: unable to fstat '%s'!", path);
    return -1;
  }
  if (st.size_hi != 0 || st.size_lo == 0 || st.size_lo > 0x7fffffffu) {
    printk("morph failed: '%s' is not a valid image!", path);
    return -1;
  }
  uint32_t size = st.size_lo;
  VP blk = nullptr;
  if (get_mpl(HEAP_MPL_ID, size + RELOC_ROOM, &blk) != E_OK || !blk) {
    printk("morph failed: unable to allocate %d bytes of buffer!", int(size + RELOC_ROOM));
    return -1;
  }
  uint8_t *buf = static_cast<uint8_t *>(blk);
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    printk("morph failed: unable to open '%s'!", path);
    (void)rel_mpl(HEAP_MPL_ID, blk);
    return -1;
  }
  uint32_t got = ff_fread(buf, 1, size, f);
  (void)ff_fclose(f);
  if (got != size) {
    printk("morph failed: read error in '%s'!", path);
    (void)rel_mpl(HEAP_MPL_ID, blk);
    return -1;
  }
  // The image must be what its header says, and must not land on the
  // buffer it comes from or on the running image.
  const char *why = nullptr;
  part_header_t h{};
  if (size < PART_HEADER_SIZE) {
    why = "no image header";
  } else {
    part_header_parse(buf, &h);
    if (h.magic != PART_HEADER_MAGIC)
      why = "bad header magic";
    else if (h.img_len == 0 || h.img_len > size - PART_HEADER_SIZE)
      why = "bad image length";
    else if (crc32_calc(buf + PART_HEADER_SIZE, h.img_len) != h.crc32)
      why = "CRC mismatch";
    else if (overlaps(load_addr, h.img_len, uintptr_t(buf), size + RELOC_ROOM))
      why = "load address overlaps the load buffer";
    else if (overlaps(load_addr, h.img_len, MEMMAP_IMAGE_START, MEMMAP_IMAGE_END - MEMMAP_IMAGE_START))
      why = "load address overlaps the running image";
  }
  if (why) {
    printk("morph failed: '%s' is not a valid image (%s)!", path, why);
    (void)rel_mpl(HEAP_MPL_ID, blk);
    return -1;
  }
  printk_no_crlf("Morphing...\r\n\r\n");
  const uint8_t *image = buf + PART_HEADER_SIZE;
  (void)fw_morph_start(image, load_addr, image + h.img_len);
  (void)rel_mpl(HEAP_MPL_ID, blk);
  return -1;
}

}  // extern "C"
