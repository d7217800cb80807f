// The image control interface's lens and sensor pass-throughs: the lens
// information, ranges and status records, the focus auxiliary operation,
// the sensor summary, gain information, queries and its operation A. Each
// returns 0 whatever the driver answers.
#include <string.h>

#include "mw/img/img_mgr.h"
#include "peripheral/lens.h"
#include "peripheral/ov5653.h"
#include "peripheral/ov5653_ops.h"

extern "C" {

int img_get_lens_info(img_lens_summary_t *out)
{
  if (out == nullptr)
    return 0;
  lens_info_t li{};
  lens_get_info(&li);
  *out = {};
  out->present = li.lens_cap ? 1 : 0;
  out->kind = img_state.lens_kind;
  out->v[0] = li.zoom_ratio;
  out->v[1] = li.focal_max;
  out->v[2] = li.focal_min;
  out->v[3] = li.lens_id;
  return 0;
}

int img_get_zoom_range(img_lens_range_t *out)
{
  if (out == nullptr)
    return 0;
  lens_info_t li{};
  lens_get_info(&li);
  *out = {li.zoom_range ? 1u : 0u, li.zoom_range, li.zoom_pi_point, li.zoom_wide, li.zoom_tele};
  return 0;
}

int img_get_focus_range(img_lens_range_t *out)
{
  if (out == nullptr)
    return 0;
  lens_info_t li{};
  lens_get_info(&li);
  *out = {li.focus_range ? 1u : 0u, li.focus_range, li.focus_pi_point, li.focus_inf, li.focus_upper};
  return 0;
}

int img_get_zoom_status(void *out)
{
  if (out != nullptr)
    (void)lens_get_zoom_status(static_cast<lens_zoom_status_t *>(out));
  return 0;
}

int img_get_focus_status(void *out)
{
  if (out != nullptr)
    (void)lens_get_focus_status(static_cast<lens_focus_status_t *>(out));
  return 0;
}

int img_get_iris_status(void *out)
{
  if (out != nullptr)
    (void)lens_get_iris_status(static_cast<lens_iris_status_t *>(out));
  return 0;
}

// The record's first word receives the focus distance of the first
// auxiliary operation; the second then runs.
int img_lens_focus_aux(void *rec)
{
  uint32_t distance = 0;
  (void)lens_focus_aux_a(&distance);
  (void)lens_focus_aux_b();
  if (rec != nullptr)
    memcpy(rec, &distance, sizeof distance);
  return 0;
}

int img_get_sensor_info(uint8_t *out14)
{
  if (out14 == nullptr)
    return 0;
  ov5653_status_t st{};
  (void)ov5653_get_status(&st);
  const ov5653_state_t &s = ov5653_state;
  const uint8_t b[14] = {st.kind,
                         st.bayer,
                         st.flip,
                         st.nmodes,
                         uint8_t(st.full_w),
                         uint8_t(st.full_w >> 8),
                         uint8_t(st.full_h),
                         uint8_t(st.full_h >> 8),
                         st.still_mode,
                         s.cur_mode,
                         uint8_t(s.cur_fps),
                         uint8_t(s.cur_fps >> 8),
                         uint8_t(s.gain_entry),
                         uint8_t(s.gain_entry >> 8)};
  memcpy(out14, b, sizeof b);
  return 0;
}

int img_get_sensor_timing(void *out)
{
  if (out != nullptr)
    (void)ov5653_get_agc_info(static_cast<ov5653_agc_info_t *>(out));
  return 0;
}

int img_sensor_query(uint8_t q, uint16_t *out)
{
  const ov5653_state_t &s = ov5653_state;
  uint16_t v = 0;
  switch (q) {
  case 0: v = s.gain_entry; break;
  case 1: v = s.gain_ev; break;
  case 2: v = s.gain_db; break;
  case 3: v = s.shutter_index; break;
  case 4: v = s.cur_fps; break;
  default: v = 0; break;
  }
  if (out != nullptr)
    *out = v;
  return 0;
}

// Operation A of the sensor: this sensor has none.
int img_sensor_op_a(uint8_t) { return ov5653_unsupported_op(); }

}  // extern "C"
