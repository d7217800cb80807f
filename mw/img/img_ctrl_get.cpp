// The image control interface's records: its control record, the simple
// getters and setters of the parameter records it keeps, the 3A enables and
// the function tables with their callbacks.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/img/aaa_af.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_params.h"
#include "mw/mw.h"

// Holds the image control interface's state and hands its parameter records in and out by copy, so
// callers keep no pointer into it. Most setters only store; a few also pass the change on, to the
// DSP for the statistics set-up or to the recorder for processing functions and a video parameter.
// img_ctrl_init has to come first, as it clears the two flags that gate the function tables: the
// ids must be set before a function can be enabled, and the callbacks can be registered once.
img_ctrl_t img_ctrl;
img_ctrl_recs_t img_ctrl_recs;

namespace {

// The vignette records as last given, video (0) and still (1).
uint8_t vignette_rec[2][24];

// Only the still mode itself selects set 1; capture-ready falls to the video set.
int set_of(uint8_t mode) { return mode == IMG_MODE_STILL ? 1 : 0; }

// One of the 3A enables: the on byte into the 3A flag and the enable byte,
// the run byte beside it; switching on makes 3A active, off leaves it.
int enable(int idx, uint8_t on, uint16_t run)
{
  uint8_t *en[3] = {&img_param.ae_enable, &img_param.awb_enable, &img_param.af_enable};
  *en[idx] = on;
  img_param.aaa_flags[idx] = on;
  img_ctrl_recs.aaa_run[idx] = uint8_t(run);
  // Only a zero is replaced, so an aaa_active that is already nonzero keeps its value.
  if (on != 0 && img_param.aaa_active == 0)
    img_param.aaa_active = 1;
  return 0;
}

// The recorder told that a processing function is switched on or off.
void tell_recorder(uint32_t id, uint8_t on)
{
  // The recorder gets a plain 0 or 1, whereas the table keeps the byte as given: an on of 2 is
  // stored as 2 and sent as 1.
  const uint32_t rec[2] = {id, on ? 1u : 0u};
  (void)mw_rec_cmd(MW_REC_ENABLE_PREVIEW_PROC, 0, mw_cmd_arg(rec));
}

// A function table's enable byte: on, with the recorder told, once the
// function ids are set; otherwise 0.
int enable_func(int table, uint32_t id, uint8_t on)
{
  // Without ids the byte is forced to 0 even for a switch-on, and the recorder is not told. The
  // return is 0 on both paths, so it does not show whether the enable took effect.
  if (!img_ctrl.func_ids_set) {
    img_tables.t764[table][0] = 0;
    printk("\tno function id.\n");
    return 0;
  }
  img_tables.t764[table][0] = on;
  tell_recorder(id, on);
  return 0;
}

}  // namespace

extern "C" {

void img_ctrl_init(void)
{
  img_ctrl = {};
  img_ctrl_recs = {};
  // Has to follow the clearing of img_ctrl_recs, which would otherwise wipe this non-zero start
  // value.
  img_ctrl_recs.still_option = IMG_STILL_OPTION_START;
  memset(vignette_rec, 0, sizeof vignette_rec);
}

int img_set_aux_word(uint16_t v)
{
  img_ctrl.aux_word = v;
  return 0;
}
int img_get_aux_word(uint16_t *out) { return img_rec_copy(out, &img_ctrl.aux_word, sizeof *out); }

int img_set_still_option(const void *rec2) { return img_rec_copy(&img_ctrl_recs.still_option, rec2, 2); }
int img_get_still_option(uint16_t *out) { return img_rec_copy(out, &img_ctrl_recs.still_option, 2); }

int img_get_state_word(uint32_t *out) { return img_rec_copy(out, &img_state.state_word, sizeof *out); }
int img_get_ae_word(uint16_t *out) { return img_rec_copy(out, &img_ctrl_recs.ae_word, sizeof *out); }

int img_get_af_info(uint32_t *out)
{
  af_b_view_t v{};
  // The word is read from a view fetched at each call; nothing is cached here.
  aaa_af_b_get_view(&v);
  return img_rec_copy(out, &v.info_word, sizeof *out);
}

int img_get_vin_mode(uint8_t *out) { return img_rec_copy(out, &img_config.vin_mode, 1); }

int img_set_param14(const void *rec14) { return img_rec_copy(img_tables.t14, rec14, sizeof img_tables.t14); }
int img_get_param14(void *out14) { return img_rec_copy(out14, img_tables.t14, sizeof img_tables.t14); }
int img_set_param98(const void *rec98) { return img_rec_copy(img_tables.t98, rec98, sizeof img_tables.t98); }
int img_get_param402(void *out402)
{
  return img_rec_copy(out402, img_ctrl_recs.param402, sizeof img_ctrl_recs.param402);
}
int img_get_param_pair16(uint16_t *out2)
{
  return img_rec_copy(out2, img_ctrl_recs.param_pair, sizeof img_ctrl_recs.param_pair);
}
int img_get_awb_params(void *out20)
{
  return img_rec_copy(out20, img_ctrl_recs.awb_params, sizeof img_ctrl_recs.awb_params);
}
int img_get_bad_pixel_correction(void *out72)
{
  // Copies the correction's own live set-up, so the result follows whatever set-up is in force at
  // the call.
  return img_rec_copy(out72, &img_bpc_setup, sizeof img_bpc_setup);
}

int img_get_aaa_stat_config(void *out76)
{
  return img_rec_copy(out76, img_tables.stat_config, sizeof img_tables.stat_config);
}

int img_set_aaa_stat_config(const void *rec76)
{
  // The DSP is set up from the stored copy, and only when the copy succeeded, so a refused record
  // does not reach it.
  if (img_rec_copy(img_tables.stat_config, rec76, sizeof img_tables.stat_config) != 0)
    return 0;
  (void)img_dsp_aaa_stat_setup(img_tables.stat_config, img_param.aaa_active);
  return 0;
}

int img_get_af_stat_config(uint8_t mode, void *out20)
{
  // The choice differs from set_of: here capture-ready selects set 1, and every other mode, the
  // still mode included, reads set 0.
  int set = mode == IMG_MODE_CAPTURE_READY ? 1 : 0;
  return img_rec_copy(out20, img_ctrl_recs.af_tiles[set], IMG_AF_STAT_CONFIG_SIZE);
}

int img_set_mode_params(uint8_t mode, const void *rec10)
{
  // The mode is used directly as the row index, so it is checked before the copy; IMG_MODE_VIDEO
  // is the last row accepted.
  if (mode > IMG_MODE_VIDEO)
    return -1;
  return img_rec_copy(img_ctrl_recs.mode_params[mode], rec10, IMG_MODE_PARAMS_SIZE);
}

int img_set_video_param6(const void *rec6)
{
  if (img_rec_copy(img_ctrl_recs.video_param6, rec6, IMG_VIDEO_PARAM6_SIZE) != 0)
    return -1;
  (void)mw_rec_cmd(MW_REC_SET, int32_t(MW_REC_PARAM_VIDEO), img_ctrl_recs.video_param6[0]);
  return 0;
}
int img_get_video_param6(void *out6)
{
  return img_rec_copy(out6, img_ctrl_recs.video_param6, IMG_VIDEO_PARAM6_SIZE);
}

void img_ctrl_note_vignette(uint8_t mode, const void *rec24)
{
  (void)img_rec_copy(vignette_rec[set_of(mode)], rec24, sizeof vignette_rec[0]);
}
int img_get_vignette_params(uint8_t mode, void *out24)
{
  // Reads back what img_ctrl_note_vignette stored for the same set, or zeros if nothing was noted
  // since img_ctrl_init.
  return img_rec_copy(out24, vignette_rec[set_of(mode)], sizeof vignette_rec[0]);
}

int img_get_capture_word(uint32_t *out)
{
  return img_rec_copy(out, &img_ctrl_recs.capture_word, sizeof img_ctrl_recs.capture_word);
}
int img_set_capture_word(uint32_t v)
{
  img_ctrl_recs.capture_word = v;
  return 0;
}

int img_enable_ae(uint8_t on, uint16_t run) { return enable(0, on, run); }
int img_enable_awb(uint8_t on, uint16_t run) { return enable(1, on, run); }
int img_enable_af(uint8_t on, uint16_t run) { return enable(2, on, run); }

int img_enable_adj(uint8_t on)
{
  img_param.aaa_flags[3] = on;
  return 0;
}

int img_ae_off(uint8_t)
{
  img_param.ae_enable = 0;
  img_param.aaa_flags[0] = 0;
  // Read after AE's own flag is cleared, so the result depends on AWB and AF: with flags 0, 1, 0
  // 3A stays active, with 0, 0, 0 it stops. The fourth flag, set by img_enable_adj, does not
  // count. Switching off through enable() never makes this recomputation.
  const uint8_t *f = img_param.aaa_flags;
  img_param.aaa_active = (f[0] || f[1] || f[2]) ? 1 : 0;
  return 0;
}

int img_set_func_table(const void *tbl764)
{
  return img_rec_copy(img_tables.t764[0], tbl764, IMG_FUNC_TABLE_SIZE);
}

int img_set_func_tables(const void *tbl1, const void *tbl2)
{
  (void)img_rec_copy(img_tables.t764[0], tbl1, IMG_FUNC_TABLE_SIZE);
  return img_rec_copy(img_tables.t764[1], tbl2, IMG_FUNC_TABLE_SIZE);
}

int img_get_func_table(void *out764) { return img_rec_copy(out764, img_tables.t764[0], IMG_FUNC_TABLE_SIZE); }

int img_get_func_tables(void *out1, void *out2)
{
  int a = img_rec_copy(out1, img_tables.t764[0], IMG_FUNC_TABLE_SIZE);
  int b = img_rec_copy(out2, img_tables.t764[1], IMG_FUNC_TABLE_SIZE);
  // Both copies are attempted whatever the first returns, so one table may have been delivered
  // even when the result is -1.
  return a == 0 && b == 0 ? 0 : -1;
}

int img_set_func_ids(const uint32_t *ids4)
{
  if (img_rec_copy(img_ctrl_recs.func_ids, ids4, sizeof img_ctrl_recs.func_ids) != 0)
    return -1;
  // Raised only once the ids are stored. From here enable_func accepts switch-ons, until
  // img_ctrl_init clears the flag again.
  img_ctrl.func_ids_set = 1;
  return 0;
}

int img_enable_func1(uint8_t on) { return enable_func(0, IMG_FUNC_ID_1, on); }

int img_enable_func2(uint8_t on)
{
  (void)enable_func(1, IMG_FUNC_ID_2, on);
  // The second function also drives the first table's enable byte, but the recorder is told of the
  // second id alone. Enabling function 2 thus leaves both tables' bytes at on; without ids the
  // first table is not touched.
  if (img_ctrl.func_ids_set)
    img_tables.t764[0][0] = on;
  return 0;
}

int img_set_func_callbacks(const uint32_t *addr3)
{
  // One registration is accepted until the next img_ctrl_init. The flag is raised before the
  // addresses are looked at, so a call with a null list uses it up too.
  if (img_ctrl.callbacks_set)
    return -1;
  img_ctrl.callbacks_set = 1;
  // A zero address leaves its slot as it was, which after img_ctrl_init means empty.
  for (int i = 0; addr3 != nullptr && i < 3; i++)
    if (addr3[i] != 0)
      img_ctrl_recs.func_cb[i] = addr3[i];
  return 0;
}

int img_call_func_callback(const uint32_t *w)
{
  // Only the third slot is called from here, with five words read from w. The callback's nonzero
  // answer means success and becomes 0; its zero becomes -1, the same as an empty slot or null w.
  uint32_t a = img_ctrl_recs.func_cb[2];
  if (a == 0 || w == nullptr)
    return -1;
  img_func_cb_t cb = reinterpret_cast<img_func_cb_t>(uintptr_t(a));
  return cb(w[0], w[1], w[2], w[3], w[4]) != 0 ? 0 : -1;
}

}  // extern "C"
