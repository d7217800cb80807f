// Fuzz target of raw re-processing: any request records and any raw file
// (its claimed size in the input's first four bytes, then the request's
// records, the path and the file's bytes). The file goes into the raw load
// area only when it fits; every record posted lies inside the request.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "iav/obj/iavobj.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/mw_transit.h"
#include "platform/kernel/itron.h"

namespace {

const uint8_t *file_data;
size_t file_len;
uint32_t file_claimed;
size_t file_pos;
int fake_file;
uint8_t *load_area;

}  // namespace

img_config_t img_config;
img_param_t img_param;
int printk(const char *, ...) { return 0; }
int ff_fstat(const void *path, ff_stat_t *st)
{
  if (strlen(static_cast<const char *>(path)) == 0)
    return -1;
  *st = {};
  st->size_lo = file_claimed;
  return 0;
}
ff_file_t *ff_fopen(const void *, const void *)
{
  file_pos = 0;
  return reinterpret_cast<ff_file_t *>(&fake_file);
}
uint32_t ff_fread(void *buf, uint32_t size, uint32_t n, ff_file_t *)
{
  size_t want = size_t(size) * n, left = file_len - file_pos;
  size_t got = want < left ? want : left;
  memcpy(buf, file_data + file_pos, got);
  file_pos += got;
  return uint32_t(got / (size ? size : 1));
}
int ff_fclose(ff_file_t *) { return 0; }
int iav_buf_alloc(void **out, void **raw_out, uint32_t size)
{
  if (load_area == nullptr)
    load_area = static_cast<uint8_t *>(malloc(size));
  *out = load_area;
  if (raw_out)
    *raw_out = load_area;
  return load_area ? 0 : -1;
}
// Blocks are taken whole from their records, as the Image Manager's pool
// would; the handlers never run.
void *img_mgr_block(const void *src, size_t src_len, size_t size)
{
  void *b = malloc(size);
  memcpy(b, src, src_len < size ? src_len : size);
  return b;
}
int img_mgr_post(uint32_t, uint32_t a1, uint32_t a2)
{
  free(reinterpret_cast<void *>(uintptr_t(a2 ? a2 : a1)));
  return 0;
}
void img_mgr_free(void *b) { free(b); }
int img_calc_wb_gains(uint16_t *) { return -1; }
ER(dly_tsk)(RELTIM) { return 0; }
void kernel_call_site(const char *, int) {}
int mw_rec_transit(uint32_t, uint32_t) { return 0; }
uint32_t img_raw_still_count(void) { return 1; }
// The sensor's still readout of a full-sensor frame.
int img_get_vin_size(img_vin_size_t *out)
{
  *out = {};
  out->size[1][0] = 2592;
  out->size[1][1] = 1944;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4)
    return 0;
  memcpy(&file_claimed, data, 4);
  data += 4, size -= 4;
  // The request: its records, then a path of at most 63 characters; the
  // rest is the file.
  size_t rec = size < IMG_RAW_REQ_PATH ? size : IMG_RAW_REQ_PATH;
  size_t path = 0;
  while (rec == IMG_RAW_REQ_PATH && rec + path < size && path < 63 && data[rec + path] != 0)
    path++;
  uint8_t *req = static_cast<uint8_t *>(malloc(IMG_RAW_REQ_PATH + path + 1));
  memset(req, 0, IMG_RAW_REQ_PATH + path + 1);
  memcpy(req, data, rec + path);
  size_t used = rec + path + (rec + path < size ? 1 : 0);
  file_data = data + used;
  file_len = size - used;
  (void)img_raw_reprocess(req);
  free(req);
  return 0;
}
