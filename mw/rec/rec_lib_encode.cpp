// The encode records' setters: defaults, GOP, bit rate, rate-control bytes,
// I-picture control and the VUI, each under the lock bits of its record.
#include <string.h>

#include "mw/cmd/mw_cmd_mon.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"

uint32_t rec_rc_word(uint8_t vbr_setting, uint8_t allow_I_adv, uint8_t cpb_buf_idc, uint8_t bits)
{
  return uint32_t(vbr_setting) | uint32_t(allow_I_adv) << 8 | uint32_t(cpb_buf_idc) << 16 |
         uint32_t(bits) << 24;
}

int rec_h264_setup_defaults(h264_enc_setup_t *s)
{
  uint32_t obj = s->bits_obj;
  memset(s, 0, sizeof *s);
  s->mode = 1;
  s->M = 4;
  s->N = 32;
  s->quality = 100;
  s->average_bitrate = 15000000;
  s->vbr_cntl = 0x30323232;
  s->rate_control = rec_rc_word(1, 0, 1, 0);
  s->vin_frame_rate = 3;
  s->vout_frame_rate = 3;
  s->idr_interval = 4;
  s->bits_obj = obj;
  return 0;
}

int rec_h264_encode_defaults(h264_enc_t *e)
{
  memset(e, 0, sizeof *e);
  e->start_encode_frame_no = 0xffffffffu;
  e->encode_duration = 0xffffffffu;
  e->is_flush = 1;
  e->res_rate_min = 40;
  e->en_loop_filter = 2;
  e->max_upsampling_rate = 2;
  e->slow_shutter_upsampling_rate = 1;
  e->frame_crop_right_offset = 1440;
  e->frame_crop_bottom_offset = 1080;
  e->aspect_ratio_idc = 1;
  e->video_format = 5;
  e->colour_primaries = e->transfer_characteristics = e->matrix_coefficients = 1;
  e->num_reorder_frames = 1;
  e->I_IDR_sp_rc_handle_mask = 12;
  e->IDR_QP_adj_str = 10;
  e->IDR_class_adj_limit = 3;
  e->I_QP_adj_str = 8;
  e->I_class_adj_limit = 3;
  e->firstGOPstartB = 1;
  e->au_type = 0;
  // Overscan info present and appropriate; the signal type and colour
  // description are present so that the colour words reach the stream.
  e->vui_flags = REC_VUI_OVERSCAN | REC_VUI_OVERSCAN_OK | REC_VUI_SIGNAL | REC_VUI_COLOUR;
  return 0;
}

int rec_set_gop(rec_gop_t *user, h264_enc_setup_t *s)
{
  rec_lock lk(REC_LOCK_SETUP, "rec_set_gop");
  if (!lk.held())
    return -1;
  rec_gop_out_t g;
  (void)rec_gop_rule(user, &g);
  s->quality = g.quality;
  s->M = g.M;
  s->N = g.N;
  s->idr_interval = g.idr_interval;
  s->cpb_user_size = g.cpb_user_size;
  s->rate_control = rec_rc_word(uint8_t(REC_RC_VBR_SETTING(s->rate_control)),
                                uint8_t(REC_RC_ALLOW_I_ADV(s->rate_control)), g.cpb_buf_idc, g.rc_bits);
  return 0;
}

int rec_set_bitrate(const rec_brate_req_t *q)
{
  rec_lock l1(REC_LOCK_SETUP, "rec_set_bitrate");
  if (!l1.held())
    return -1;
  rec_lock l4(REC_LOCK_RC, "rec_set_bitrate");
  if (!l4.held())
    return -1;
  rec_brate_out_t o;
  (void)rec_brate_rule(q->user, &o);
  h264_enc_setup_t *s = q->setup;
  s->rate_control = rec_rc_word(q->user->mode, uint8_t(REC_RC_ALLOW_I_ADV(s->rate_control)),
                                uint8_t(REC_RC_CPB_BUF_IDC(s->rate_control)),
                                uint8_t(REC_RC_BITS(s->rate_control)));
  s->vbr_cntl = q->vbr_cntl;
  s->average_bitrate = o.average;
  s->target_storage_space = 0;
  s->vbr_cbp_rate = o.vbr_cbp_rate;
  *q->rec = o.rec;
  if (q->second)
    q->second->mode = 0;
  if (q->user->mode == 2 && q->pcbr_mon >= 0) {
    const uint32_t target[2] = {MW_MON_PCBR_TARGET, o.average};
    (void)mw_mon_cmd_set(q->pcbr_mon, target);
  }
  return 0;
}

int rec_set_rc_bytes(const uint8_t b[3], h264_enc_setup_t *s)
{
  rec_lock lk(REC_LOCK_RC, "rec_set_rc_bytes");
  if (!lk.held())
    return -1;
  s->rate_control = rec_rc_word(b[0], b[1], b[2], uint8_t(REC_RC_BITS(s->rate_control)));
  return 0;
}

int rec_set_iframe_ctrl(const rec_iframe_ctrl_t *src, h264_enc_t *e)
{
  uint8_t b[5] = {};
  if (src->enable)
    memcpy(b, src->b, sizeof b);
  e->I_IDR_sp_rc_handle_mask = b[0];
  e->IDR_QP_adj_str = b[1];
  e->IDR_class_adj_limit = b[2];
  e->I_QP_adj_str = b[3];
  e->I_class_adj_limit = b[4];
  return 0;
}

double rec_get_frame_rate(const h264_enc_setup_t *s)
{
  rec_lock lk(REC_LOCK_SETUP, "rec_get_frame_rate");
  return rec_frame_rate_lut(s->vout_frame_rate);
}

int rec_set_vui(uint8_t flag, h264_enc_t *e, const rec_size_t *size, const h264_enc_setup_t *s,
                rec_sar_t *disp)
{
  rec_lock lk(REC_LOCK_WINDOW, "rec_set_vui");
  if (!lk.held())
    return -1;
  e->vui_flags = uint16_t((e->vui_flags & ~REC_VUI_ENABLE) | (flag ? REC_VUI_ENABLE : 0));
  rec_sar_t sar;
  (void)rec_calc_sar(size->w, size->h, size->aspect, &sar);
  e->aspect_ratio_idc = sar.aspect_ratio_idc;
  if (sar.aspect_ratio_idc != 0)
    e->vui_flags |= REC_VUI_ASPECT;
  bool explicit_sar = sar.aspect_ratio_idc != 0 && sar.aspect_ratio_idc != 1;
  e->SAR_width = explicit_sar ? sar.sar_w : 0;
  e->SAR_height = explicit_sar ? sar.sar_h : 0;
  rec_vui_out_t v;
  (void)rec_vui_rule(size->w, size->h, s->mode, e->avc_compat & 1, &v);
  e->max_bytes_per_pic_denom = v.max_bytes_per_pic_denom;
  e->num_reorder_frames = v.num_reorder_frames;
  e->max_dec_frame_buffering = v.max_dec_frame_buffering;
  e->colour_primaries = e->transfer_characteristics = e->matrix_coefficients = v.colour;
  e->frame_cropping_flag = v.frame_cropping_flag;
  e->frame_crop_left_offset = e->frame_crop_right_offset = e->frame_crop_top_offset = 0;
  e->frame_crop_bottom_offset = v.frame_cropping_flag ? v.crop_bottom : 0;
  if (disp)
    *disp = sar;
  return 0;
}

uint32_t rec_set_limit16(uint32_t value) { return value > 16 ? 16 : value; }
