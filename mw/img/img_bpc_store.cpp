// The stored bad-pixel masks: the page layout of the stored area (packed
// pages from its byte 78), packing a class's mask into its page and
// unpacking it back with the correction set up.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_dzoom.h"
#include "mw/img/img_mgr.h"
#include "peripheral/ov5653.h"

bpc_store_t img_bpc_store;
uint8_t img_bpc_detect_class, img_bpc_save_flag;
bpc_detect_param_t img_bpc_detect_rec;
// A stored mask is corrected at the first level until a level is set.
bpc_strength_t img_bpc_strength[IMG_BPC_CLASSES] = {{1, {}, 0}, {1, {}, 0}, {1, {}, 0}};

namespace {

// Pages of classes 0..3 in the stored area.
constexpr uint32_t CAPACITY[4] = {71680, 40960, 20480, 0};
// Window phase constants: the first pixel at bit 0 of the addressed byte
// (bit 2 on sensor kind 6).
constexpr int PHASE_A = 8, PHASE_B = 7, PHASE_A6 = 10, PHASE_B6 = 5;
constexpr uint8_t KIND_6 = 6, KIND_23 = 23;

uint8_t *area_base;
uint8_t detecting;  // 1 while a detection builds the masks (the state byte)
uint32_t area_size;
// The mask record: a descriptor a class (its pages allocated on first use)
// and the sensor's skip/bin description behind it.
img_bpc_class_t desc[IMG_BPC_CLASSES];
ov5653_skip_bin_t skip_bin[IMG_BPC_CLASSES];
bool described;
void *page_raw[IMG_BPC_CLASSES][8];
uint8_t orientation;                                     // 0 stored order, else rotated
uint8_t unpacked[IMG_BPC_CLASSES] = {0xff, 0xff, 0xff};  // orientation last unpacked
uint8_t last_mode;

uint32_t addr_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
uint8_t *ptr(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }
uint32_t pitch_of(uint32_t width) { return (width / 8 + 31) & ~31u; }

uint8_t sensor_kind()
{
  ov5653_status_t st{};
  (void)ov5653_get_status(&st);
  return st.kind;
}

// The classes the sensor describes: width (the pitch x 8) and height.
void describe()
{
  if (described)
    return;
  described = true;
  for (uint32_t c = 0; c < IMG_BPC_CLASSES; c++) {
    ov5653_skip_bin_t &d = skip_bin[c];
    if (ov5653_set_skip_bin_table(c, &d) != 0 || !d.valid) {
      d = {};
      continue;
    }
    desc[c].width = uint16_t(pitch_of(d.mask_w) * 8);
    desc[c].height = uint16_t(d.mask_h);
  }
}

// The class's pages: page 0 first, then the shifted ones the description
// asks for (a shifted page that cannot be had stays absent: the windows of
// its phase take page 0). False when page 0 cannot be had.
bool pages(uint32_t c)
{
  describe();
  img_bpc_class_t &d = desc[c];
  if (d.width == 0 || d.height == 0)
    return false;
  if (d.page[0])
    return true;
  uint32_t bytes = d.width / 8u * d.height;
  for (int i = 0; i < 8; i++) {
    if (!(skip_bin[c].pages >> i & 1) && i != 0)
      continue;
    void *a = nullptr;
    if (get_align_buf(&a, &page_raw[c][i], bytes, 32, 1) != 0) {
      printk("ERR: no memory for page %d of the badpixel mask of class %d", i, int(c));
      page_raw[c][i] = nullptr;
      if (i == 0)
        return false;
      continue;
    }
    memset(a, 0, bytes);
    d.page[i] = addr_of(a);
  }
  return true;
}

void write_back()
{
  if (area_base)
    memcpy(area_base + 4, &img_bpc_store, sizeof img_bpc_store);
}

// The window of a mode in readout pixels: the still readout's for the
// still mode; for the video modes the current zoom step's capture window
// (the sensor mode's window while no zoom table is set).
bool window_of(uint8_t mode, uint16_t win[4], uint32_t *pitch)
{
  ov5653_status_t st{};
  (void)ov5653_get_status(&st);
  const ov5653_mode_win_t *w = mode == IMG_MODE_STILL ? &st.mode[st.still_mode % OV5653_MODES]
                                                      : ov5653_mode_win(ov5653_state.cur_mode);
  if (w == nullptr)
    return false;
  win[0] = w->win_x, win[1] = w->win_y, win[2] = w->out_w, win[3] = w->out_h;
  if (pitch)
    *pitch = pitch_of(w->read_w);
  uint16_t crop[4] = {};
  if (mode != IMG_MODE_STILL && img_dzoom_get_crop(mode, crop) == 0 && crop[2] && crop[3])
    memcpy(win, crop, sizeof crop);
  return true;
}

// The class the mode's correction takes: the detection class on sensor
// kind 23 while a detection runs.
int class_for(uint8_t mode)
{
  if (sensor_kind() == KIND_23 && detecting)
    return img_bpc_detect_class;
  return mode == IMG_MODE_STILL ? 0 : img_bpc_set_mode(mode);
}

}  // namespace

extern "C" {

int img_bpc_map_init(uint8_t *area, uint32_t size)
{
  if (area == nullptr || size < IMG_BPC_PAGES_AT) {
    printk("ERR: img_bpc_map_init: no stored area");
    return -1;
  }
  describe();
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
    e.bits = c < IMG_BPC_CLASSES ? uint32_t(desc[c].width) * desc[c].height : 0;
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
  if (cls >= IMG_BPC_CLASSES || !pages(cls))
    return nullptr;
  if (width)
    *width = desc[cls].width;
  if (height)
    *height = desc[cls].height;
  if (pitch)
    *pitch = desc[cls].width / 8u;
  return ptr(desc[cls].page[0]);
}

const img_bpc_class_t *img_bpc_class_desc(uint32_t cls)
{
  describe();
  return cls < IMG_BPC_CLASSES ? &desc[cls] : nullptr;
}

int img_bpc_set_mode(uint8_t mode)
{
  last_mode = mode;
  if (mode == IMG_MODE_STILL)
    return 0;
  if (mode != IMG_MODE_PREVIEW && mode != IMG_MODE_VIDEO)
    return -1;
  // The readout the sensor gives: the class of the column it reads (a
  // bad-pixel pass sets another than the mode's), else the zoom step's.
  const ov5653_state_t &ss = ov5653_state;
  uint8_t b = ss.powered && ss.column ? ss.binning : img_dzoom_step_binning(mode);
  return b <= 2 ? b : -1;
}

void img_bpc_set_orientation(uint8_t rotated) { orientation = rotated; }

int img_bpc_set_window_offset(uint8_t mode)
{
  if (mode == 0)
    mode = IMG_MODE_PREVIEW;
  if (mode != IMG_MODE_PREVIEW && mode != IMG_MODE_STILL && mode != IMG_MODE_VIDEO)
    return -1;
  describe();
  int c = class_for(mode);
  if (c < 0 || c >= int(IMG_BPC_CLASSES) || !skip_bin[c].valid) {
    printk("img_bad_correction() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return -1;
  }
  const ov5653_skip_bin_t &d = skip_bin[c];
  // The offsets place the window's readout on the mask: the mask's origin
  // plus the readout's start on the array less the class's, in mask pixels
  // (an odd row offset raised to even, to keep the Bayer rows). A class's
  // frame is its mask from the top left, and the zoom steps of this sensor
  // keep each mode's readout and crop inside it: the still takes the
  // class's origin, a video mode the origin of its own window.
  img_bpc_class_t &t = desc[mode == IMG_MODE_STILL ? 0 : c];
  const ov5653_mode_win_t *w = ov5653_mode_win(ov5653_state.cur_mode);
  bool own = mode != IMG_MODE_STILL && ov5653_state.powered && w != nullptr && w->ready;
  t.x_offset = int16_t(own ? -int32_t(w->win_x) : d.origin_x);
  t.y_offset = int16_t(own ? -int32_t(w->win_y) : d.origin_y);
  return 0;
}

int img_get_bad_pixel_map_offset(uint8_t mode, uint16_t x, uint16_t y, uint32_t *out)
{
  int c = img_bpc_set_mode(mode);
  if (mode == IMG_MODE_STILL)
    c = 0;
  if (c < 0 || c >= int(IMG_BPC_CLASSES) || out == nullptr) {
    printk("img_get_bad_pixel_map_offset() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return -1;
  }
  uint8_t kind = sensor_kind();
  bool k6 = kind == KIND_6 && (c == 0 || mode == IMG_MODE_STILL);
  int a = k6 ? PHASE_A6 : PHASE_A, b = k6 ? PHASE_B6 : PHASE_B;
  const img_bpc_class_t &d = desc[c];
  int16_t xp = int16_t(x + d.x_offset), yp = int16_t(y + d.y_offset);
  if (xp < 0 || yp < 0 || xp >= int(d.width) || yp >= int(d.height)) {
    // A window the mask does not cover: no address before or past it.
    printk("img_get_bad_pixel_map_offset() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return -1;
  }
  int phase = (a - xp % 8) % 8;
  uint32_t page = d.page[phase] ? d.page[phase] : d.page[0];
  if (kind == KIND_23 && detecting) {
    if (img_bpc_detect_class >= IMG_BPC_CLASSES)
      return -1;
    page = desc[img_bpc_detect_class].page[0];
  }
  if (page == 0)
    return -1;
  *out = page + uint32_t((xp + b) / 8) + uint32_t(yp) * (d.width / 8u);
  return 0;
}

uint32_t img_unpack_reverse(const uint8_t *packed, uint32_t size, uint8_t *mask, uint32_t *len)
{
  int c = last_mode == IMG_MODE_STILL ? 0 : img_bpc_set_mode(last_mode);
  uint32_t pad = 0;
  if (c < 0 || c >= int(IMG_BPC_CLASSES)) {
    printk("img_unpack_reverse() ERROR !!!!!!!!!!!!");
  } else {
    describe();
    uint32_t fw = skip_bin[c].frame_w;
    pad = desc[c].width > fw ? (desc[c].width - fw) / 8u : 0;
  }
  return img_bpc_unpack_rotated(packed, size, mask, len, pad);
}

int img_save_bad_pixel(uint8_t mode)
{
  int c = mode == IMG_MODE_STILL ? 0 : img_bpc_set_mode(mode);
  if (c < 0 || c >= int(IMG_BPC_CLASSES)) {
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
  if (mode == 0)
    return -1;
  // A detection builds the masks with the correction off: a reload in its
  // captures' returns to preview would switch it on over the frames.
  if (detecting)
    return 0;
  int c = img_bpc_set_mode(mode);
  if (c < 0 || c >= int(IMG_BPC_CLASSES))
    return 0;
  int rc = 0;
  bpc_strength_t rec = img_bpc_strength[c];
  for (int k = 0; k <= c; k++) {
    const bpc_page_entry_t &e = img_bpc_store.page[k];
    if (orientation == unpacked[k] || e.packed == 0 || e.addr == 0)
      continue;
    uint32_t h = 0, pitch = 0;
    uint8_t *m = img_bpc_class_mask(uint32_t(k), nullptr, &h, &pitch);
    if (m == nullptr) {
      rc = -1;
      continue;
    }
    uint32_t len = pitch * h;
    uint32_t count = orientation ? img_unpack_reverse(ptr(e.addr), e.packed, m, &len)
                                 : img_bpc_unpack(ptr(e.addr), e.packed, m, &len);
    printk("unpacked badpixel mask: page:%d count:%d size:%d byte", k, int(count), int(e.packed));
    if (len * 8 == e.bits) {
      img_bpc_build_maps(&desc[k]);
      unpacked[k] = orientation;
      rc = 0;
    } else {
      rc = -1;
    }
  }
  if (rc != 0)
    return -1;
  return img_bad_correction(mode, &rec);
}

int img_bad_correction(uint8_t mode, const bpc_strength_t *rec)
{
  if (mode == 0)
    mode = IMG_MODE_PREVIEW;
  if ((mode != IMG_MODE_PREVIEW && mode != IMG_MODE_STILL && mode != IMG_MODE_VIDEO) || rec == nullptr)
    return -1;
  (void)img_bpc_set_window_offset(mode);
  uint16_t win[4] = {};
  uint32_t pitch = 0;
  int c = class_for(mode);
  if (mode == IMG_MODE_STILL) {
    (void)window_of(mode, win, &pitch);
    c = 0;
    img_bpc_strength[0] = *rec;
  } else if (c < 0 || c >= int(IMG_BPC_CLASSES)) {
    printk("img_bad_correction() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    (void)window_of(mode, win, nullptr);
  } else {
    (void)window_of(mode, win, nullptr);
    img_bpc_strength[c] = *rec;
    pitch = desc[c].width / 8u;
  }
  if (rec->level > IMG_BPC_LEVELS)
    return 0;
  uint32_t addr = 0;
  if (c >= 0 && c < int(IMG_BPC_CLASSES) && pages(uint32_t(c)) &&
      img_get_bad_pixel_map_offset(mode, win[0], win[1], &addr) != 0)
    addr = 0;
  // Issued now when the DSP takes image commands; the set-up is kept.
  (void)img_bpc_correction_setup(rec->level, addr, pitch, win[2], win[3]);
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
  int c = mode == IMG_MODE_STILL ? 0 : img_bpc_set_mode(mode);
  describe();
  if (c < 0 || c >= int(IMG_BPC_CLASSES) || width == nullptr || height == nullptr || desc[c].width == 0) {
    printk("img_get_bad_pixel_map_size() ERROR!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    return -1;
  }
  *width = desc[c].width;
  *height = desc[c].height;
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

int img_bpc_check_raw(const uint16_t *raw, const uint8_t *mask)
{
  if (raw == nullptr || mask == nullptr)
    return -1;
  const img_bpc_setup_t &s = img_bpc_setup;
  // The raw frame's rows are the window's width rounded up to 16 pixels.
  uint32_t stride = (s.width + 15) & ~15u;
  for (uint32_t y = 0; y < s.height; y++)
    for (uint32_t x = 0; x < s.width; x++)
      if ((raw[y * stride + x] >> 15 & 1) != (mask[y * s.pitch + x / 8] >> (x % 8) & 1))
        return -1;
  return 0;
}

void img_bpc_mark_dirty(void) { detecting = 1; }
uint8_t img_bpc_detecting(void) { return detecting; }
void img_bpc_clear_dirty(void) { detecting = 0; }

int img_bpc_class_frame(uint32_t cls, uint32_t *width, uint32_t *height)
{
  describe();
  if (cls >= IMG_BPC_CLASSES || width == nullptr || height == nullptr || !skip_bin[cls].valid)
    return -1;
  *width = skip_bin[cls].frame_w;
  *height = skip_bin[cls].frame_h;
  return 0;
}

int img_set_bad_pixel_correction_strength(uint8_t mode, uint8_t level)
{
  int c = mode == IMG_MODE_STILL ? 0 : img_bpc_set_mode(mode == 0 ? uint8_t(IMG_MODE_PREVIEW) : mode);
  if (c < 0 || c >= int(IMG_BPC_CLASSES)) {
    printk("img_set_bad_pixel_correction_strength() ERROR !!!!!!!!!!!!");
    return -1;
  }
  bpc_strength_t rec = img_bpc_strength[c];
  rec.level = level;
  return img_bad_correction(mode, &rec);
}

}  // extern "C"
