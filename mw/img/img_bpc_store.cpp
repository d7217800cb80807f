// The stored bad-pixel masks: the page layout of the stored area (packed
// pages from its byte 78), packing a class's mask into its page and
// unpacking it back with the correction set up.
#include <string.h>

#include "comsvc/print/printk.h"
#include "comsvc/mem/mem.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_mgr.h"

bpc_store_t img_bpc_store;
// A stored mask is corrected at the first level until a level is set.
bpc_strength_t img_bpc_strength[IMG_BPC_CLASSES] = {{1, {}, 0}, {1, {}, 0}, {1, {}, 0}};

namespace {

// Pages of classes 0..3 in the stored area and the class masks: the full
// readout, and the sensor's 2x and 4x binned readouts.
constexpr uint32_t CAPACITY[4] = {71680, 40960, 20480, 0};
constexpr uint32_t MASK_W[IMG_BPC_CLASSES] = {2816, 1536, 768}, MASK_H[IMG_BPC_CLASSES] = {1944, 972, 486};
constexpr uint32_t FRAME_W[IMG_BPC_CLASSES] = {2592, 1296, 648};

uint8_t *area_base;
uint8_t detecting;  // 1 while a detection builds the masks
uint32_t area_size;
void *mask[IMG_BPC_CLASSES];

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
uint8_t *ptr(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }

// The mode's class: the still mode and the video modes read the full
// readout on this board.
int class_of(uint8_t mode) { return mode == 1 || mode == 4 || mode == 5 ? 0 : -1; }

void write_back()
{
  if (area_base)
    memcpy(area_base + 4, &img_bpc_store, sizeof img_bpc_store);
}

}  // namespace

extern "C" {

int img_bpc_map_init(uint8_t *area, uint32_t size)
{
  if (area == nullptr || size < IMG_BPC_PAGES_AT) {
    printk("ERR: img_bpc_map_init: no stored area");
    return -1;
  }
  bpc_store_t stored;
  memcpy(&stored, area + 4, sizeof stored);
  area_base = area;
  area_size = size;
  bpc_store_t &s = img_bpc_store;
  s = {};
  s.count = IMG_BPC_CLASSES;
  s.area = addr_of(area);
  s.copy = addr_of(area + 4);
  uint32_t at = IMG_BPC_PAGES_AT;
  for (uint32_t c = 0; c < 4; c++) {
    bpc_page_entry_t &e = s.page[c];
    // The pages' capacities add up to the area's size while they start 78
    // bytes into it: the last page ends at the area's end.
    uint32_t room = at < size ? size - at : 0;
    e.capacity = CAPACITY[c] < room ? CAPACITY[c] : room;
    e.addr = addr_of(area + at);
    e.bits = c < IMG_BPC_CLASSES ? MASK_W[c] * MASK_H[c] : 0;
    e.packed = stored.page[c].packed;
    if (e.packed > e.capacity) {
      printk("ERR: stored badpixel mask of page %d: %d bytes do not fit its %d", int(c), int(e.packed),
             int(e.capacity));
      e.packed = 0;
    }
    at += CAPACITY[c];
  }
  write_back();
  return 0;
}

uint8_t *img_bpc_class_mask(uint32_t cls, uint32_t *width, uint32_t *height, uint32_t *pitch)
{
  if (cls >= IMG_BPC_CLASSES)
    return nullptr;
  uint32_t bytes = MASK_W[cls] / 8 * MASK_H[cls];
  if (mask[cls] == nullptr) {
    void *raw = nullptr;
    if (get_align_buf(&mask[cls], &raw, bytes, 32, 1) != 0) {
      printk("ERR: no memory for the badpixel mask of class %d", int(cls));
      mask[cls] = nullptr;
      return nullptr;
    }
    memset(mask[cls], 0, bytes);
  }
  if (width)
    *width = MASK_W[cls];
  if (height)
    *height = MASK_H[cls];
  if (pitch)
    *pitch = MASK_W[cls] / 8;
  return static_cast<uint8_t *>(mask[cls]);
}

int img_save_bad_pixel(uint8_t mode)
{
  int c = class_of(mode);
  if (c < 0) {
    printk("img_save_bad_pixel() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return -1;
  }
  bpc_page_entry_t &e = img_bpc_store.page[c];
  const uint8_t *m = img_bpc_class_mask(uint32_t(c), nullptr, nullptr, nullptr);
  if (area_base == nullptr || m == nullptr || e.capacity == 0)
    return -1;
  uint32_t len = e.capacity;
  uint32_t count = img_bpc_pack(m, e.bits, ptr(e.addr), &len);
  printk("packed badpixel mask: page:%d count:%d size:%d byte", c, int(count), int(len));
  if (len == 0)
    return -1;
  e.packed = len;
  write_back();
  return 0;
}

int img_bpc_unpack_mask(uint8_t mode)
{
  int c = class_of(mode);
  if (mode == 0 || c < 0)
    return -1;
  const bpc_page_entry_t &e = img_bpc_store.page[c];
  if (detecting)
    return 0;  // the masks being detected stay
  if (e.packed == 0 || e.addr == 0)
    return -1;  // nothing stored: no mask is taken
  uint32_t w = 0, h = 0, pitch = 0;
  uint8_t *m = img_bpc_class_mask(uint32_t(c), &w, &h, &pitch);
  if (m == nullptr)
    return -1;
  uint32_t len = pitch * h;
  uint32_t count = img_bpc_unpack(ptr(e.addr), e.packed, m, &len);
  printk("unpacked badpixel mask: page:%d count:%d size:%d byte", c, int(count), int(e.packed));
  if (len * 8 != e.bits)
    return -1;
  // The window is the class's readout from the mask's top left.
  bpc_strength_t rec = img_bpc_strength[c];
  return img_bad_correction(mode, &rec);
}

int img_bad_correction(uint8_t mode, const bpc_strength_t *rec)
{
  int c = class_of(mode == 0 ? 1 : mode);
  if (c < 0 || rec == nullptr)
    return -1;
  img_bpc_strength[c] = *rec;
  if (rec->level > IMG_BPC_LEVELS)
    return 0;
  uint32_t h = 0, pitch = 0;
  uint8_t *m = img_bpc_class_mask(uint32_t(c), nullptr, &h, &pitch);
  uint32_t mask = rec->mask ? rec->mask : addr_of(m);
  // Issued now when the DSP takes image commands; the set-up is kept.
  (void)img_bpc_correction_setup(rec->level, mask, pitch, FRAME_W[c], h);
  return 0;
}

void img_get_bad_pixel_map_addr(uint8_t page, uint32_t *out)
{
  int c = page == 4 ? 0 : page <= 2 ? page : -1;
  if (c < 0 || out == nullptr) {
    printk("img_get_bad_pixel_map_addr() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return;
  }
  uint32_t a = img_bpc_strength[c].mask;
  *out = a ? a : addr_of(img_bpc_class_mask(uint32_t(c), nullptr, nullptr, nullptr));
}

int img_get_bad_pixel_map_size(uint8_t mode, uint16_t *width, uint16_t *height)
{
  int c = class_of(mode);
  if (c < 0 || width == nullptr || height == nullptr) {
    printk("img_get_bad_pixel_map_size() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return -1;
  }
  *width = uint16_t(MASK_W[c]);
  *height = uint16_t(MASK_H[c]);
  return 0;
}

void img_bpc_get_info(void *out74)
{
  if (out74)
    memcpy(out74, &img_bpc_store, sizeof img_bpc_store);
}

void img_bpc_set_info(const void *in74)
{
  if (in74)
    memcpy(&img_bpc_store, in74, sizeof img_bpc_store);
}

void img_bpc_mark_dirty(void) { detecting = 1; }
uint8_t img_bpc_detecting(void) { return detecting; }

int img_bpc_class_frame(uint32_t cls, uint32_t *width, uint32_t *height)
{
  if (cls >= IMG_BPC_CLASSES || width == nullptr || height == nullptr)
    return -1;
  *width = FRAME_W[cls];
  *height = MASK_H[cls];
  return 0;
}
void img_bpc_clear_dirty(void) { detecting = 0; }

int img_set_bad_pixel_correction_strength(uint8_t mode, uint8_t level)
{
  int c = class_of(mode == 0 ? 1 : mode);
  if (c < 0) {
    printk("img_set_bad_pixel_correction_strength() ERROR !!!!!!!!!!!!");
    return -1;
  }
  bpc_strength_t rec = img_bpc_strength[c];
  rec.level = level;
  return img_bad_correction(mode, &rec);
}

}  // extern "C"
