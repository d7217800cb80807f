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

int printk(const char *, ...) { return 0; }
int get_align_buf(void **aligned, void **raw, uint32_t size, uint32_t, int)
{
  *aligned = *raw = malloc(size);
  return *aligned ? 0 : -1;
}
int img_dsp_bad_pixel_setup(const void *) { return -1; }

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
