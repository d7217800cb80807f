// H.264 encoding with libx264: one instance per stream, one thread, sync
// lookahead 0, deterministic. High profile CABAC; the GOP is forced picture
// by picture (IDR every N x idr_interval, I every N, P every M, else B) on a
// structure of M - 1 B pictures without pyramid, adaptation or scene cuts.
// Each output picture is AUD, [SPS, PPS], SEI, one slice, with 4-byte start
// codes; x264's version SEI is dropped.
#include <cstdint>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_model.h"

namespace dspsim {

// Wraps one x264 instance per stream, from h264_open through h264_encode for each picture to
// h264_flush and h264_close. The picture type is forced from the display number n, which also
// travels through x264 as the timestamp and comes back as display_index, since output arrives in
// decode order. The parameters stay in p after opening because h264_scale_rate changes the bitrate
// there and hands the whole set back to x264.
struct h264_encoder {
  x264_t *x = nullptr;
  x264_param_t p{};
  x264_picture_t in{};
  int M = 1, N = 1, idr = 1;
  uint32_t base_rate = 0;
};

namespace {

uint8_t type_of(const x264_picture_t &o)
{
  switch (o.i_type) {
  case X264_TYPE_IDR: return DSP_FT_IDR;
  case X264_TYPE_I: return DSP_FT_I;
  case X264_TYPE_P: return DSP_FT_P;
  default: return DSP_FT_B;
  }
}

// x264's own version SEI: user data unregistered (payload type 5).
bool version_sei(const x264_nal_t &n)
{
  const uint8_t *p = n.p_payload;
  int i = 0;
  // The bound keeps p[i + 2] inside the payload. With 00 00 00 01 the match is at i = 1, so i
  // becomes 4, the NAL header, and p[i + 1] is the SEI payload type. Other SEI types, such as
  // buffering period, are kept.
  while (i < n.i_payload - 4 && !(p[i] == 0 && p[i + 1] == 0 && (p[i + 2] == 1)))
    i++;
  i += 3;  // start code
  return n.i_type == NAL_SEI && i + 1 < n.i_payload && p[i + 1] == 5;
}

void collect(x264_nal_t *nals, int n, const x264_picture_t &o, std::vector<coded_pic> &out)
{
  coded_pic c;
  c.type = type_of(o);
  c.display_index = uint32_t(o.i_pts);
  for (int i = 0; i < n; i++) {
    if (version_sei(nals[i]))
      continue;
    const uint8_t *p = nals[i].p_payload;
    int len = nals[i].i_payload;
    // x264 writes short start codes for some NALs; one zero byte in front makes 00 00 01 into 00
    // 00 00 01.
    if (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) {  // make the start code 4 bytes
      static const uint8_t zero = 0;
      c.bytes.insert(c.bytes.end(), &zero, &zero + 1);
    }
    c.bytes.insert(c.bytes.end(), p, p + len);
  }
  out.push_back(std::move(c));
}

}  // namespace

h264_encoder *h264_open(const h264_params &hp)
{
  auto *e = new h264_encoder;
  x264_param_t &p = e->p;
  // This fills the whole parameter set, so it must come before every assignment below.
  if (x264_param_default_preset(&p, st.preset, nullptr) < 0)
    x264_param_default_preset(&p, "superfast", nullptr);
  // The lower bound of 1 keeps the modulo operations in h264_encode from dividing by zero and
  // i_bframe from going negative.
  e->M = hp.M < 1 ? 1 : hp.M;
  e->N = hp.N < 1 ? 1 : hp.N;
  e->idr = hp.idr_interval < 1 ? 1 : hp.idr_interval;
  p.i_threads = st.threads;
  p.b_sliced_threads = 0;
  p.i_sync_lookahead = 0;
  p.i_lookahead_threads = 1;
  p.b_deterministic = 1;
  p.i_log_level = X264_LOG_ERROR;
  p.i_width = hp.w;
  p.i_height = hp.h;
  p.i_csp = X264_CSP_I420;
  p.i_fps_num = hp.fps_num;
  p.i_fps_den = hp.fps_den;
  // The time base is the inverse of the frame rate, so one timestamp unit is one picture: at
  // 30000/1001, n = 30 stands for 30 x 1001/30000 s.
  p.i_timebase_num = hp.fps_den;
  p.i_timebase_den = hp.fps_num;
  p.b_cabac = 1;
  p.b_aud = 1;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  // M = 3 gives two B pictures between references. With adaptation, scene cuts and the keyframe
  // limit out of the way, x264 has no reason to place types other than the forced ones.
  p.i_bframe = e->M - 1;
  p.i_bframe_pyramid = X264_B_PYRAMID_NONE;
  p.i_bframe_adaptive = X264_B_ADAPT_NONE;
  p.i_scenecut_threshold = 0;
  p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  p.i_keyint_min = 1;
  p.b_open_gop = 1;
  p.rc.i_lookahead = 0;
  p.rc.b_mb_tree = 0;
  p.i_slice_count = 1;
  if (hp.level_idc)
    p.i_level_idc = hp.level_idc;
  // x264 counts in kbit/s: 4000000 becomes 4000, and anything below 1000 bit/s falls back to 1000
  // kbit/s.
  uint32_t kbps = hp.bitrate / 1000 ? hp.bitrate / 1000 : 1000;
  e->base_rate = kbps;
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = int(kbps);
  // At 4000 kbit/s, setting 3 allows peaks of 6000 with a buffer of 6000 kbit; setting 2 leaves
  // VBV off, which h264_scale_rate later relies on; other settings cap the peak at the average
  // with a one-second buffer.
  if (hp.vbr_setting == 3) {
    p.rc.i_vbv_max_bitrate = int(kbps * 3 / 2);
    p.rc.i_vbv_buffer_size = int(kbps * 3 / 2);
  } else if (hp.vbr_setting != 2) {  // CBR
    p.rc.i_vbv_max_bitrate = int(kbps);
    p.rc.i_vbv_buffer_size = int(kbps);
  }
  if (const dsp_wire_h264_encode_t *c = hp.enc) {
    if (c->frame_cropping_flag) {
      // The command counts crop in steps of two luma samples, x264 in single ones: crop_bottom 4
      // takes 8 lines, 1088 to 1080.
      p.crop_rect.i_left = c->crop_left * 2u;
      p.crop_rect.i_right = c->crop_right * 2u;
      p.crop_rect.i_top = c->crop_top * 2u;
      p.crop_rect.i_bottom = c->crop_bottom * 2u;
    }
    if (c->vui_flags & DSP_VUI_ENABLE) {
      if ((c->vui_flags & DSP_VUI_ASPECT) && c->aspect_ratio_idc == 255) {
        p.vui.i_sar_width = c->sar_width;
        p.vui.i_sar_height = c->sar_height;
      } else if (c->vui_flags & DSP_VUI_ASPECT) {
        static const int sar[][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                     {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                     {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
        // The index is the standard's aspect_ratio_idc, so 14 gives 4:3; reserved values leave the
        // ratio unset.
        if (c->aspect_ratio_idc < 17) {
          p.vui.i_sar_width = sar[c->aspect_ratio_idc][0];
          p.vui.i_sar_height = sar[c->aspect_ratio_idc][1];
        }
      }
      if (c->vui_flags & DSP_VUI_OVERSCAN)
        p.vui.i_overscan = (c->vui_flags & DSP_VUI_OVERSCAN_APPROPRIATE) ? 2 : 1;
      if (c->vui_flags & DSP_VUI_VIDEO_SIGNAL) {
        p.vui.i_vidformat = c->video_format;
        p.vui.b_fullrange = (c->vui_flags & DSP_VUI_FULL_RANGE) ? 1 : 0;
        if (c->vui_flags & DSP_VUI_COLOUR) {
          p.vui.i_colorprim = c->colour_primaries;
          p.vui.i_transfer = c->transfer_characteristics;
          p.vui.i_colmatrix = c->matrix_coefficients;
        }
      }
      if (c->vui_flags & DSP_VUI_CHROMA_LOC)
        p.vui.i_chroma_loc = c->chroma_sample_loc & 0xf;
      if (c->vui_flags & DSP_VUI_PIC_STRUCT)
        p.b_pic_struct = 1;
      if (c->vui_flags & DSP_VUI_NAL_HRD)
        p.i_nal_hrd = X264_NAL_HRD_VBR;
    }
  }
  // HRD signalling describes the VBV buffer, so it is dropped when the rate setting has none.
  if (p.i_nal_hrd && !p.rc.i_vbv_max_bitrate)
    p.i_nal_hrd = X264_NAL_HRD_NONE;
  // The profile goes last so that it constrains the finished settings. On failure no encoder is
  // open, and only the wrapper is freed.
  if (x264_param_apply_profile(&p, "high") < 0 || !(e->x = x264_encoder_open(&p))) {
    log("x264 refuses %dx%d", hp.w, hp.h);
    delete e;
    return nullptr;
  }
  x264_picture_init(&e->in);
  e->in.img.i_csp = X264_CSP_I420;
  e->in.img.i_plane = 3;
  return e;
}

void h264_close(h264_encoder *e)
{
  if (!e)
    return;
  x264_encoder_close(e->x);
  delete e;
}

int h264_encode(h264_encoder *e, const picture &pic, uint32_t n, std::vector<coded_pic> &out)
{
  x264_picture_t &in = e->in;
  // x264 copies the input into its own frame during the call, so the caller's picture need not
  // outlive it.
  in.img.plane[0] = const_cast<uint8_t *>(pic.y.data());
  in.img.plane[1] = const_cast<uint8_t *>(pic.u.data());
  in.img.plane[2] = const_cast<uint8_t *>(pic.v.data());
  in.img.i_stride[0] = pic.w;
  in.img.i_stride[1] = in.img.i_stride[2] = pic.w / 2;
  in.i_pts = n;
  uint32_t gop = uint32_t(e->N), idr = gop * uint32_t(e->idr);
  // The longest period is tested first. With N = 15, idr = 4 and M = 3, n = 0 and 60 are IDR, 15
  // is I, 3 is P, and 1 and 2 are B.
  if (n % idr == 0)
    in.i_type = X264_TYPE_IDR;
  else if (n % gop == 0)
    in.i_type = X264_TYPE_I;
  else if (n % uint32_t(e->M) == 0)
    in.i_type = X264_TYPE_P;
  else
    in.i_type = X264_TYPE_B;
  x264_nal_t *nals;
  int nn;
  x264_picture_t o;
  int r = x264_encoder_encode(e->x, &nals, &nn, &in, &o);
  if (r < 0)
    return -1;
  // Zero is no error: x264 holds B pictures until their later reference arrives, so a call may
  // append nothing.
  if (r > 0)
    collect(nals, nn, o, out);
  return 0;
}

void h264_flush(h264_encoder *e, std::vector<coded_pic> &out)
{
  while (x264_encoder_delayed_frames(e->x) > 0) {
    x264_nal_t *nals;
    int nn;
    x264_picture_t o;
    int r = x264_encoder_encode(e->x, &nals, &nn, nullptr, &o);
    if (r < 0)
      break;
    if (r > 0)
      collect(nals, nn, o, out);
  }
}

void h264_scale_rate(h264_encoder *e, uint32_t scale)
{
  if (e->p.rc.i_vbv_max_bitrate)  // only the ABR setting without VBV follows 0xff0a
    return;
  // Computed from base_rate, not the current rate, so repeated scaling does not compound: 4000
  // with scale 128 gives 2000. The 64-bit product avoids overflow.
  e->p.rc.i_bitrate = int(uint64_t(e->base_rate) * scale / 256);
  if (e->p.rc.i_bitrate < 1)
    e->p.rc.i_bitrate = 1;
  x264_encoder_reconfig(e->x, &e->p);
}

}  // namespace dspsim

int dsp_model_set_x264_preset(const char *name)
{
  for (int i = 0; x264_preset_names[i]; i++) {
    if (strcmp(x264_preset_names[i], name) == 0) {
      // Keeps x264's own static string rather than the caller's, since only the pointer is stored;
      // h264_open reads it for the next encoder.
      dspsim::st.preset = x264_preset_names[i];
      return 0;
    }
  }
  return -1;
}
