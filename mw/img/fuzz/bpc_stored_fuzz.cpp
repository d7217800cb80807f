// Fuzz target of the stored bad-pixel area: any bytes as the area (its
// stored record at byte 4 and the packed pages), laid out at start-up and
// unpacked into the class mask. Nothing may be read or written outside the
// area and the mask.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_dzoom.h"
#include "peripheral/ov5653.h"

int printk(const char *, ...) { return 0; }
int get_align_buf(void **aligned, void **raw, uint32_t size, uint32_t, int)
{
  *aligned = *raw = malloc(size);
  return *aligned ? 0 : -1;
}
int img_dsp_bad_pixel_setup(const void *) { return -1; }
// The sensor's full readout (the one class it describes) and no zoom.
ov5653_state_t ov5653_state;
int ov5653_get_status(ov5653_status_t *out)
{
  *out = {};
  out->kind = OV5653_KIND;
  out->still_mode = OV5653_STILL_MODE;
  out->mode[OV5653_STILL_MODE] = {2592, 1944, 0, 4, 2592, 1948, 10, 1, 1, OV5653_STILL_MODE};
  return 0;
}
const ov5653_mode_win_t *ov5653_mode_win(uint32_t) { return nullptr; }
int ov5653_set_skip_bin_table(uint32_t cls, ov5653_skip_bin_t *out)
{
  *out = {};
  if (cls == 0)
    *out = {0, 0, 0, -4, 2592, 1944, 2592, 1944, 1, 1, 0x55};
  return 0;
}
int img_dzoom_get_crop(uint8_t, uint16_t *) { return 0; }
uint8_t img_dzoom_step_binning(uint8_t) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // The area exactly as large as the input (at most the site's 133120
  // bytes), so that a page read past it is caught.
  size_t n = size < 133120 ? size : 133120;
  uint8_t *area = static_cast<uint8_t *>(malloc(n ? n : 1));
  memcpy(area, data, n);
  if (img_bpc_map_init(area, uint32_t(n)) == 0 && img_bpc_store.page[0].packed)
    (void)img_bpc_unpack_mask(4);
  free(area);
  return 0;
}
