// The firmware around the calibration script and manager, left out of their
// fuzz targets: nothing printed, no card file, a store that holds nothing.
#pragma once

#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/nvd/nvd.h"
#include "mw/img/calib_proc.h"
#include "mw/img/img_black.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_vignette.h"
#include "mw/img/img_sensor_proc.h"
#include "mw/img/lens_cal.h"

int printk(const char *, ...) { return 0; }
int ff_fstat(const void *, ff_stat_t *) { return -1; }
ff_file_t *ff_fopen(const void *, const void *) { return nullptr; }
int ff_fclose(ff_file_t *) { return 0; }
uint32_t ff_fread(void *, uint32_t, uint32_t, ff_file_t *) { return 0; }
int ff_get_code_mode(void) { return FF_CODE_8BIT; }
int ff_set_code_mode(int) { return 0; }
int nvd_obj_get_size(int, int) { return 0; }
int nvd_obj_load(int, int, void *, uint32_t) { return -1; }
int nvd_obj_save(int, int, const void *, uint32_t) { return 0; }
int nvd_obj_erase(int, int) { return 0; }
img_wb_cal_t img_wb_cal;
// No motor lens: the af site's calibration is not supported.
int lens_cal_dispatch(int, const calib_desc_t *d)
{
  if (d && d->addr)
    *reinterpret_cast<uint8_t *>(uintptr_t(d->addr)) = LENS_CAL_UNSUPPORTED;
  return -1;
}
// No measuring procedure runs in the fuzz target.
int cal_not_supported(const int16_t *, calib_result_t *r)
{
  r->code = CALIB_ERR_NOT_SUPPORTED;
  return -1;
}
int cal_vignette(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_bad_pixel(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_wb(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_iris(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_mshutter(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_gyro(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_blc(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
int cal_fixed_lens(const int16_t *p, calib_result_t *r) { return cal_not_supported(p, r); }
// The calibrated black level is not applied.
int img_set_black_level_cal(const int16_t *) { return 0; }
// The stored masks and the vignette tables are not applied.
bpc_store_t img_bpc_store;
int img_bpc_map_init(uint8_t *, uint32_t) { return -1; }
int img_bpc_unpack_mask(uint8_t) { return -1; }
void img_vig_comp_of(const vig_cal_out_t *, vig_comp_t *c) { *c = {}; }
int img_apply_vignette(uint8_t, const vig_comp_t *) { return -1; }
int img_vig_load_calibrated(const vig_comp_t *, const uint8_t *) { return -1; }
int img_set_vignette_enable(uint8_t) { return 0; }
