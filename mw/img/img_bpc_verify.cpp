// The bad-pixel correction's verification: a raw capture with the
// correction in force, the pixels the DSP marked as corrected (bit 15 of
// their sample) that the mask holds listed on the card beside the frame,
// and the preview window of the verification on the display.
#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_pipe.h"
#include "mw/mw.h"
#include "peripheral/ov5653.h"

namespace {

// The raw capture's request is tried at most this often, 100 ms apart.
constexpr int CAPTURE_TRIES = 50;
constexpr uint16_t CORRECTED = 0x8000;
// The verification preview: the layer record of the display mode it
// shows in, its window.
constexpr vout_dev_cfg_t PREVIEW_RECORD = {VOUT_DEV_ANY, 38, 0, VOUT_DEV_ANY};
constexpr display_rect_t PREVIEW_RECT = {0, 0, 320, 240};
// The sensor's video-input set-up of the verification's end (and of the
// video listing on sensor kinds 4 and 7): 2048 x 1536, mode word 1, 30 fps.
constexpr img_vin_setup_t VERIFY_READOUT = {IMG_VIN_SETUP_SENSOR, {}, 2048, 1536, 1, 30, {}};
constexpr uint8_t KIND_4 = 4, KIND_7 = 7;

bool put(ff_file_t *f, const void *p, uint32_t n) { return f == nullptr || ff_fwrite(p, 1, n, f) == n; }

}  // namespace

extern "C" {

int img_bpc_save_coordinates(uint8_t kind)
{
  // Sensors of kinds 4 and 7 read the video listing from the verification
  // readout.
  ov5653_status_t st{};
  (void)ov5653_get_status(&st);
  if ((st.kind == KIND_4 || st.kind == KIND_7) && kind == 1)
    (void)img_rec_vin_setup(&VERIFY_READOUT);
  img_raw_pic_t raw{};
  if (img_raw_take(kind == 0 ? IMG_RAW_FULL : IMG_RAW_VIDEO, CAPTURE_TRIES, &raw) != 0)
    return -1;
  // The set-up the capture was corrected with (the capture's own, not the
  // preview's that its return brings back).
  const img_bpc_setup_t s = img_bpc_setup;
  const uint8_t *mask = reinterpret_cast<const uint8_t *>(uintptr_t(s.input_addr));
  if (mask == nullptr || s.width == 0 || s.height == 0 || s.pitch * 8 < s.width) {
    printk("ERR: img_bpc_save_coordinates: no correction set up");
    img_raw_leave();
    return -1;
  }
  const char *what = kind == 0 ? "still" : "video";
  char text_name[32], raw_name[48];
  snprintf(text_name, sizeof text_name, "d:\\bpc_coord_%s.txt", what);
  snprintf(raw_name, sizeof raw_name, "d:\\bpc_%s_%dx%d.raw", what, int(s.width), int(s.height));
  if (raw.width < s.width || raw.height < s.height) {
    printk("ERR: img_bpc_save_coordinates: the raw picture (%dx%d) is smaller than the window",
           int(raw.width), int(raw.height));
    img_raw_leave();
    return -1;
  }
  printk("===== bad pixel coordinates =====");
  ff_file_t *text = img_card_create(text_name), *frame = img_card_create(raw_name);
  const uint8_t *base = reinterpret_cast<const uint8_t *>(uintptr_t(raw.addr));
  bool written = true;
  for (uint32_t y = 0; y < s.height; y++)
    written = put(frame, base + size_t(y) * raw.pitch, s.width * 2) && written;
  // The pixels the DSP corrected that the mask holds; the listing is
  // right when every marked pixel is a mask bit and every mask bit marked.
  uint32_t count = 0, wrong = 0;
  for (uint32_t y = 0; y < s.height; y++) {
    const uint16_t *row = reinterpret_cast<const uint16_t *>(base + size_t(y) * raw.pitch);
    for (uint32_t x = 0; x < s.width; x++) {
      bool marked = (row[x] & CORRECTED) != 0, bad = (mask[y * s.pitch + x / 8] >> (x % 8) & 1) != 0;
      if (marked != bad)
        wrong++;
      if (!(marked && bad))
        continue;
      char line[16];
      int n = snprintf(line, sizeof line, "%4d,%4d\n", int(x), int(y));
      written = put(text, line, uint32_t(n)) && written;
      count++;
    }
  }
  img_raw_leave();
  int result = count > 0 && wrong == 0 ? 0 : -1;
  printk("==== verify bad pixel count:%d result:%d ====", int(count), result);
  char tail[24];
  int n = snprintf(tail, sizeof tail, "count=%d", int(count));
  written = put(text, tail, uint32_t(n)) && written;
  if (!written)
    printk("ERR: img_bpc_save_coordinates: short write");
  if (text)
    (void)ff_fclose(text);
  if (frame)
    (void)ff_fclose(frame);
  return text && frame && written ? result : -1;
}

int img_bpc_set_preview(uint8_t on)
{
  if (!on)
    return img_rec_vin_setup(&VERIFY_READOUT);
  display_win_del_t del = {&PREVIEW_RECORD, 0, 1};
  display_win_req_t win = {&PREVIEW_RECORD, 0, &PREVIEW_RECT, 1};
  int rc = mw_display_cmd(MW_DISP_REMOVE_WINDOW, mw_cmd_arg(&del), 0);
  if (mw_display_cmd(MW_DISP_SET_WINDOW, mw_cmd_arg(&win), 0) < 0)
    rc = -1;
  return rc < 0 ? -1 : 0;
}

}  // extern "C"
