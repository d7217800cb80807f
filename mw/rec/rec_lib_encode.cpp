// The encode records' setters: defaults, GOP, bit rate, rate-control bytes,
// I-picture control and the VUI, each under the lock bits of its record; and
// the records as the DSP operation API takes them.
#include <string.h>

#include "mw/cmd/mw_cmd_mon.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"

// The recorder's records have the DSP's layouts: the DSP-side words at the
// same offsets.
static_assert(sizeof(rec_h264_setup_t) == sizeof(h264_enc_setup_t));
// The conversions below copy whole records, so equal sizes alone are not enough: two swapped
// fields would keep the size and still give the DSP wrong words. These checks pin chosen fields
// along each layout, so a new field must go in at the same place on both sides.
static_assert(offsetof(rec_h264_setup_t, average_bitrate) == offsetof(h264_enc_setup_t, average_bitrate));
static_assert(offsetof(rec_h264_setup_t, vbr_setting) == offsetof(h264_enc_setup_t, rate_control));
static_assert(offsetof(rec_h264_setup_t, idr_interval) == offsetof(h264_enc_setup_t, idr_interval));
static_assert(offsetof(rec_h264_setup_t, bits_obj) == offsetof(h264_enc_setup_t, bits_obj));
static_assert(sizeof(rec_h264_encode_t) == sizeof(h264_enc_t));
static_assert(offsetof(rec_h264_encode_t, frame_crop_left_offset) ==
              offsetof(h264_enc_t, frame_crop_left_offset));
static_assert(offsetof(rec_h264_encode_t, vui_flags) == offsetof(h264_enc_t, vui_flags));
static_assert(offsetof(rec_h264_encode_t, num_reorder_frames) == offsetof(h264_enc_t, num_reorder_frames));
static_assert(offsetof(rec_h264_encode_t, au_type) == offsetof(h264_enc_t, au_type));
static_assert(sizeof(rec_preview_t) == sizeof(video_preproc_t));
static_assert(offsetof(rec_preview_t, input_center_x) == offsetof(video_preproc_t, input_center_x));

void rec_setup_to_dsp(const rec_h264_setup_t *s, h264_enc_setup_t *out)
{
  // Each field crosses by its offset and not by its name: the recorder's vbr_setting, for one,
  // arrives as the DSP's rate_control.
  memcpy(out, s, sizeof *out);
  out->cavlc_ctrl = 0;  // the motion-JPEG object pointer is the recorder's
}

void rec_encode_to_dsp(const rec_h264_encode_t *e, h264_enc_t *out)
{
  memcpy(out, e, sizeof *out);
  out->pass0 = out->pass1 = 0;  // the extension-track bytes are the recorder's
}

int rec_h264_setup_defaults(rec_h264_setup_t *s)
{
  // These four fields tie the record to its stream and objects and are not encode settings. They
  // are read before the memset, which would otherwise lose them, and put back after it.
  uint32_t obj = s->bits_obj;
  uint8_t stream = s->stream, stream_hi = s->stream_hi;
  void *mjpeg = s->mjpeg_obj;
  memset(s, 0, sizeof *s);
  s->stream = stream;
  s->stream_hi = stream_hi;
  s->mode = 1;
  s->M = 4;
  s->N = 32;
  // The same value rec_gop_rule gives for M 4 outside kind 1: M 4 is third in its table, and 4 |
  // (3 << 5) is 100.
  s->quality = 100;
  s->average_bitrate = 15000000;
  s->vbr_cntl = 0x30323232;
  s->vbr_setting = 1;
  s->cpb_buf_idc = 1;
  s->vin_frame_rate = 3;
  s->vout_frame_rate = 3;
  // Counted in groups of N pictures and not in pictures: 4 groups of 32 put an IDR every 128
  // pictures.
  s->idr_interval = 4;
  s->mjpeg_obj = mjpeg;
  s->bits_obj = obj;
  return 0;
}

int rec_h264_encode_defaults(rec_h264_encode_t *e)
{
  // The extension-track bytes outlive the reset, as the object pointers do in the setup record.
  uint8_t ext[2] = {e->ext_track[0], e->ext_track[1]};
  memset(e, 0, sizeof *e);
  e->ext_track[0] = ext[0];
  e->ext_track[1] = ext[1];
  e->start_encode_frame_no = -1;
  e->encode_duration = -1;
  e->is_flush = 1;
  e->res_rate_min = 40;
  e->en_loop_filter = 2;
  e->max_upsampling_rate = 2;
  e->slow_shutter_upsampling_rate = 1;
  // The memset left frame_cropping_flag at 0, so these two offsets crop nothing. rec_set_vui later
  // replaces them.
  e->frame_crop_right_offset = 1440;
  e->frame_crop_bottom_offset = 1080;
  e->aspect_ratio_idc = 1;
  e->video_format = 5;
  e->colour_primaries = e->transfer_characteristics = e->matrix_coefficients = 1;
  e->num_reorder_frames = 1;
  // These five values hold until rec_set_iframe_ctrl, which overwrites all of them together.
  e->I_IDR_sp_rc_handle_mask = 12;
  e->IDR_QP_adj_str = 10;
  e->IDR_class_adj_limit = 3;
  e->I_QP_adj_str = 8;
  e->I_class_adj_limit = 3;
  e->firstGOPstartB = 1;
  e->au_type = 0;
  // Overscan info present and appropriate; the signal type and colour
  // description present, so that the colour words reach the stream.
  e->vui_flags = REC_VUI_OVERSCAN | REC_VUI_OVERSCAN_OK | REC_VUI_SIGNAL | REC_VUI_COLOUR;
  return 0;
}

// Applies rec_gop_rule to a request and stores the result in the setup record. When the lock is
// not taken, neither the request nor the record changes.
int rec_set_gop(rec_gop_req_t *user, rec_h264_setup_t *s)
{
  rec_lock lk(REC_LOCK_H264_SETUP, "rec_set_gop");
  if (!lk.held())
    return -1;
  // M and N are limited before they are narrowed to bytes: a plain cast would turn 256 into 0.
  rec_gop_t g = {uint8_t(user->kind), uint8_t(user->M > 255 ? 255 : user->M),
                 uint8_t(user->N > 255 ? 255 : user->N), 0, user->idr};
  rec_gop_out_t o;
  (void)rec_gop_rule(&g, &o);
  // The caller gets back the values really used. M 4, N 30 and an IDR period of 100 come back as
  // 4, 28 and 84, and the record gets an idr_interval of 3.
  user->M = g.M;
  user->N = g.N;
  user->idr = g.idr_period;
  s->quality = o.quality;
  s->M = o.M;
  s->N = o.N;
  s->idr_interval = o.idr_interval;
  s->cpb_buf_idc = o.cpb_buf_idc;
  // The rule leaves rc_bits and cpb_user_size at 0 except for one special case, so leaving that
  // case also clears these controls from the record.
  s->en_panic_rc = o.rc_bits & 0x3;
  s->cpb_cmp_idc = (o.rc_bits >> 2) & 0x3;
  s->fast_rc_idc = (o.rc_bits >> 4) & 0xf;
  s->cpb_user_size = o.cpb_user_size;
  return 0;
}

int rec_set_bitrate(rec_bitrate_req_t *q)
{
  // The setup lock is taken before the rate lock. Code that needs both should keep this order, or
  // two tasks could each wait for the other's lock. If the second one fails, the destructor gives
  // the first back and nothing has been written.
  rec_lock l1(REC_LOCK_H264_SETUP, "rec_set_bitrate", REC_LOCK_LONG_MS);
  if (!l1.held())
    return -1;
  rec_lock l4(REC_LOCK_RATE, "rec_set_bitrate", REC_LOCK_LONG_MS);
  if (!l4.held())
    return -1;
  rec_brate_user_t user = {uint8_t(q->mode), q->average, q->max, q->min};
  rec_brate_out_t o;
  (void)rec_brate_rule(&user, &o);
  rec_h264_setup_t *s = q->setup;
  s->vbr_setting = user.mode;
  s->vbr_cntl = q->vbr_cntl;
  s->average_bitrate = o.average;
  s->target_storage_space = 0;
  s->vbr_cbp_rate = o.vbr_cbp_rate;
  // The setup record has only the average; the limits go to the separate rate record, when the
  // caller passes one.
  if (q->rate) {
    q->rate->mode = o.rec.mode;
    q->rate->max = o.rec.maximum;
    q->rate->min = o.rec.minimum;
  }
  if (q->second)
    q->second->mode = 0;
  // Mode 2 also needs its target in the monitor, which gets the average the rule returned. The
  // command's result does not affect the return value.
  if (user.mode == 2) {
    const uint32_t target[2] = {MW_MON_PCBR_TARGET, o.average};
    (void)mw_mon_cmd_set(int32_t(q->pcbr_monitor), target);
  }
  return 0;
}

// The last caller wins: rec_set_bitrate also writes vbr_setting, and rec_set_gop sets cpb_buf_idc
// back to 1.
int rec_set_rc_bytes(const uint8_t b[3], rec_h264_setup_t *s)
{
  rec_lock lk(REC_LOCK_RATE, "rec_set_rc_bytes", REC_LOCK_LONG_MS);
  if (!lk.held())
    return -1;
  s->vbr_setting = b[0];
  s->allow_I_adv = b[1];
  s->cpb_buf_idc = b[2];
  return 0;
}

int rec_set_iframe_ctrl(const uint8_t src[REC_IFRAME_CTRL_BYTES], rec_h264_encode_t *e)
{
  // The first source byte is a switch. At 0 the five controls are all cleared, not left as they
  // were; otherwise they come from the five bytes after it, in the order stored below.
  uint8_t b[5] = {};
  if (src[0])
    memcpy(b, src + 1, sizeof b);
  e->I_IDR_sp_rc_handle_mask = b[0];
  e->IDR_QP_adj_str = b[1];
  e->IDR_class_adj_limit = b[2];
  e->I_QP_adj_str = b[3];
  e->I_class_adj_limit = b[4];
  return 0;
}

double rec_get_frame_rate(const rec_h264_setup_t *s)
{
  rec_lock lk(REC_LOCK_H264_SETUP, "rec_get_frame_rate", REC_LOCK_LONG_MS);
  // The output rate code is turned into pictures per second; the default code 3 gives about 59.94.
  return rec_frame_rate_lut(s->vout_frame_rate);
}

int rec_set_vui(uint8_t flag, rec_h264_encode_t *e, const rec_size_t *size, const rec_h264_setup_t *s,
                uint8_t aspect, rec_sar_t *disp)
{
  rec_lock lk(REC_LOCK_WINDOW, "rec_set_vui", REC_LOCK_LONG_MS);
  if (!lk.held())
    return -1;
  // Only the enable bit follows the flag; the overscan, signal and colour bits set by the defaults
  // stay.
  e->vui_flags = uint16_t((e->vui_flags & ~REC_VUI_ENABLE) | (flag ? REC_VUI_ENABLE : 0));
  rec_sar_t sar;
  (void)rec_calc_sar(size->width, size->height, aspect, &sar);
  e->aspect_ratio_idc = sar.aspect_ratio_idc;
  if (sar.aspect_ratio_idc != 0)
    e->vui_flags |= REC_VUI_ASPECT;
  // Only idc 255 brings its own ratio, such as 32:27 for 720x480 shown at 16:9. The table rows
  // with idc 2 or 3 hold zeros for it, since the idc itself names the ratio.
  bool explicit_sar = sar.aspect_ratio_idc != 0 && sar.aspect_ratio_idc != 1;
  e->SAR_width = explicit_sar ? sar.sar_w : 0;
  e->SAR_height = explicit_sar ? sar.sar_h : 0;
  rec_vui_out_t v;
  (void)rec_vui_rule(size->width, size->height, s->mode, e->avc_compat & 1, &v);
  e->max_bytes_per_pic_denom = v.max_bytes_per_pic_denom;
  e->num_reorder_frames = v.num_reorder_frames;
  e->max_dec_frame_buffering = v.max_dec_frame_buffering;
  e->colour_primaries = e->transfer_characteristics = e->matrix_coefficients = v.colour;
  e->frame_cropping_flag = v.frame_cropping_flag;
  // Cropping is only ever at the bottom. Clearing the other offsets matters because the defaults
  // leave 1440 in the right one.
  e->frame_crop_left_offset = e->frame_crop_right_offset = e->frame_crop_top_offset = 0;
  e->frame_crop_bottom_offset = v.frame_cropping_flag ? v.crop_bottom : 0;
  if (disp)
    *disp = sar;
  return 0;
}

int rec_set_limit16(int32_t value)
{
  // Both ends are limited before the narrowing: 20 is stored as 16, and -3 as 0 and not as 253.
  int32_t v = value > 16 ? 16 : value;
  rec_mgr_data.limit16 = uint8_t(v < 0 ? 0 : v);
  return 0;
}
