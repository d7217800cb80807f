// Decode mode's still pictures: JPEG decoding (0x1005 rings, 0x5003 decode
// with libavcodec's JPEG decoder, shown at once as the decoded picture) and
// the captures of the shown picture back into JPEG (0x5011 of a video
// picture, 0x5014 of a still): the coded picture in its part of the
// receiving ring, the thumbnail in the last part, their sizes in the message
// whose capture count goes up.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "sim/dsp/dsp_internal.h"

namespace dspsim {

namespace {

// The decoded still (4:2:2, turned) and the rescaled picture of the output
// that the ARM side reads, changes and copies, beyond the display buffers.
constexpr uint32_t MEM_JPEG = MEM_END;
constexpr uint32_t MEM_JPEG_SIZE = 0x1800000u;  // 4096 x 3072 x 2
constexpr uint32_t MEM_RESCALE = MEM_JPEG + MEM_JPEG_SIZE;
static_assert(MEM_RESCALE + MAX_W * MAX_H * 2 <= MEM_STILL);

constexpr uint32_t align32(uint32_t v) { return (v + 31) & ~31u; }

struct still_state {
  dsp_wire_jpeg_dec_setup_t setup{};
  bool setup_valid = false;
  bool shown = false;           // a JPEG picture is the one shown
  uint32_t video_captures = 0;  // 0x5011 done (reported as jpeg_frame_count)
  uint32_t still_captures = 0;  // 0x5014 done (jpeg_capture_count)
  bool sizes_due = false;       // the next message reports the sizes below
  uint32_t main_size = 0, thumb_size = 0;
  picture pic;  // the decoded picture, turned by its decode's rotation
  uint32_t rotation = 0;
  dsp_wire_rescale_t rescale{};
  bool rescale_valid = false;                             // from a 0x5005 until the next 0x1005
  uint32_t fade_alpha = 0, fade_step = 0, fade_left = 0;  // a cross-fade's output frames to go
  bool fade_on = false, fade_first = false;
  uint32_t freeze = 0;                 // 0x5012: 0 shown, 1 screen kept, 3 the rescaled picture from memory
  bool stored = false;                 // the decoded still lies at MEM_JPEG
  int rescaled_w = 0, rescaled_h = 0;  // the picture at MEM_RESCALE, 0 none
} s;

// The bytes from start to end (exclusive) of a ring, wrapping at limit.
bool ring_read(uint32_t base, uint32_t limit, uint32_t start, uint32_t end, std::vector<uint8_t> &out)
{
  out.clear();
  if (start < base || start > limit || end < base || end > limit + 1)
    return false;
  auto take = [&](uint32_t a, uint32_t n) {
    const uint8_t *p = n ? dram_at(a, n) : nullptr;
    if (p)
      out.insert(out.end(), p, p + n);
    return !n || p;
  };
  if (end >= start)
    return take(start, end - start);
  return take(start, limit + 1 - start) && take(base, end - base);
}

// One JPEG picture as 8-bit 4:2:0: the decoder's planes as they are for
// 4:2:0, chroma averaged down for 4:2:2 and 4:4:4, grey chroma for luma only.
bool decode_jpeg(const std::vector<uint8_t> &bytes, picture &out)
{
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket *pkt = av_packet_alloc();
  AVFrame *f = av_frame_alloc();
  bool ok = false;
  if (ctx && pkt && f && avcodec_open2(ctx, codec, nullptr) == 0 &&
      av_new_packet(pkt, int(bytes.size())) == 0) {
    memcpy(pkt->data, bytes.data(), bytes.size());
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_send_packet(ctx, nullptr) == 0 &&
        avcodec_receive_frame(ctx, f) == 0 && f->width >= 2 && f->height >= 2) {
      int w = f->width & ~1, h = f->height & ~1;
      out.resize(w, h);
      for (int y = 0; y < h; y++)
        memcpy(&out.y[size_t(y) * size_t(w)], f->data[0] + y * f->linesize[0], size_t(w));
      int cw = w / 2, ch = h / 2;
      int fmt = f->format;
      bool v2 = fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUV420P;
      bool v1 = fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUV422P;
      bool h1 = fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUV444P;
      ok = v2 || v1 || h1 || fmt == AV_PIX_FMT_GRAY8;
      for (int p = 1; ok && p < 3; p++) {
        std::vector<uint8_t> &dst = p == 1 ? out.u : out.v;
        for (int y = 0; y < ch; y++) {
          for (int x = 0; x < cw; x++) {
            int v;
            if (fmt == AV_PIX_FMT_GRAY8) {
              v = 128;
            } else {
              const uint8_t *plane = f->data[p];
              int ls = f->linesize[p];
              int sx = h1 ? 2 * x : x, sy = v2 ? y : 2 * y;
              if (v2) {
                v = plane[sy * ls + sx];
              } else if (v1) {
                v = (plane[sy * ls + sx] + plane[(sy + 1) * ls + sx] + 1) / 2;
              } else {
                v = (plane[sy * ls + sx] + plane[sy * ls + sx + 1] + plane[(sy + 1) * ls + sx] +
                     plane[(sy + 1) * ls + sx + 1] + 2) /
                    4;
              }
            }
            dst[size_t(y) * size_t(cw) + size_t(x)] = uint8_t(v);
          }
        }
      }
    }
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  clear_mmx_state();
  return ok;
}

void scale(const picture &in, int w, int h, picture &out)
{
  w &= ~1, h &= ~1;
  if (w == in.w && h == in.h) {
    out = in;
    return;
  }
  out.resize(w, h);
  scale_plane(in.y.data(), in.w, in.h, out.y.data(), w, h);
  scale_plane(in.u.data(), in.w / 2, in.h / 2, out.u.data(), w / 2, h / 2);
  scale_plane(in.v.data(), in.w / 2, in.h / 2, out.v.data(), w / 2, h / 2);
}

// Codes pic into [base, limit] (DSP addresses): its size, 0 when it failed
// or does not fit.
uint32_t code_into(const picture &pic, uint32_t base, uint32_t limit, const uint8_t *quant)
{
  std::vector<uint8_t> bytes;
  uint32_t a = arm_addr(base), l = arm_addr(limit);
  if (!pic.w || l < a || !jpeg_code(pic, 0, quant, bytes))
    return 0;
  if (bytes.size() > size_t(l - a) + 1) {
    log("captured JPEG of %zu bytes does not fit its %u bytes", bytes.size(), l - a + 1);
    return 0;
  }
  uint8_t *p = dram_at(a, uint32_t(bytes.size()));
  if (!p)
    return 0;
  memcpy(p, bytes.data(), bytes.size());
  return uint32_t(bytes.size());
}

const uint8_t *quant_at(uint32_t addr) { return addr ? dram_at(arm_addr(addr), 128) : nullptr; }

}  // namespace

bool jpeg_picture(const std::vector<uint8_t> &bytes, picture &out) { return decode_jpeg(bytes, out); }

void jpeg_background(uint8_t &y, uint8_t &cb, uint8_t &cr)
{
  y = s.setup_valid ? s.setup.background_y : 0x10;
  cb = s.setup_valid ? s.setup.background_cb : 0x80;
  cr = s.setup_valid ? s.setup.background_cr : 0x80;
}

bool jpeg_ring(uint32_t &base, uint32_t &limit)
{
  base = arm_addr(s.setup.bits_fifo_base);
  limit = arm_addr(s.setup.bits_fifo_limit);
  return s.setup_valid;
}

// A 4:2:2 semi-planar picture of DRAM as a picture.
bool load_422(uint32_t y_addr, uint32_t pitch, int w, int h, picture &out)
{
  const uint8_t *p = dram_at(y_addr, pitch * uint32_t(h) * 2);
  if (!p || w <= 0 || h <= 0)
    return false;
  picture_from_422(p, pitch, p + size_t(pitch) * size_t(h), pitch, w, h, out);
  return true;
}

// The picture a decode puts on the screen: shown at once, or (frozen) kept
// in memory and only counted.
void present(const picture &p)
{
  if (s.freeze == 0)
    decode_show(p);
  else
    decode_count_picture(p);
}

// The picture's part around the rescale's centre at its zoom, fitted into
// its visible rectangle: the rescaled picture (empty when there is none).
void rescale_fit(picture &fit)
{
  const dsp_wire_rescale_t &r = s.rescale;
  fit = picture();
  double zx = r.zoom_x / 65536.0, zy = r.zoom_y / 65536.0;
  int vw = r.vis_w & ~1, vh = r.vis_h & ~1;
  // The centre and zoom factors are of the picture as coded: after a
  // quarter turn its x runs down the screen.
  int cx = r.centre_x, cy = r.centre_y;
  if (s.rotation == 1 || s.rotation == 2) {
    double t = zx;
    zx = zy;
    zy = t;
    int ow = s.pic.h, oh = s.pic.w;  // the picture as coded
    if (s.rotation == 1) {
      cx = oh - 1 - int(r.centre_y);
      cy = int(r.centre_x);
    } else {
      cx = int(r.centre_y);
      cy = ow - 1 - int(r.centre_x);
    }
  }
  if (zx <= 0 || zy <= 0 || vw <= 0 || vh <= 0 || s.pic.w <= 0)
    return;
  // The picture's part under the visible rectangle, clipped to it.
  int sw = int(vw / zx + 0.5), sh = int(vh / zy + 0.5);
  int x0 = cx - sw / 2, y0 = cy - sh / 2;
  x0 = x0 < 0 ? 0 : x0 + sw > s.pic.w ? (s.pic.w > sw ? s.pic.w - sw : 0) : x0;
  y0 = y0 < 0 ? 0 : y0 + sh > s.pic.h ? (s.pic.h > sh ? s.pic.h - sh : 0) : y0;
  sw = sw > s.pic.w ? s.pic.w : sw;
  sh = sh > s.pic.h ? s.pic.h : sh;
  x0 &= ~1, y0 &= ~1, sw &= ~1, sh &= ~1;
  if (sw < 2 || sh < 2)
    return;
  picture crop;
  crop.resize(sw, sh);
  for (int y = 0; y < sh; y++)
    memcpy(&crop.y[size_t(y) * size_t(sw)], &s.pic.y[size_t(y0 + y) * size_t(s.pic.w) + size_t(x0)],
           size_t(sw));
  for (int y = 0; y < sh / 2; y++) {
    size_t from = size_t(y0 / 2 + y) * size_t(s.pic.w / 2) + size_t(x0 / 2);
    memcpy(&crop.u[size_t(y) * size_t(sw / 2)], &s.pic.u[from], size_t(sw / 2));
    memcpy(&crop.v[size_t(y) * size_t(sw / 2)], &s.pic.v[from], size_t(sw / 2));
  }
  fit_picture(crop, vw, vh, fit);
}

// The output's picture: the background with the rescaled picture at the
// rescale's display offset.
void compose(const picture &fit, picture &view)
{
  const dsp_wire_rescale_t &r = s.rescale;
  int w = st.vout.width ? st.vout.width & ~1 : 320, h = st.vout.height ? st.vout.height & ~1 : 240;
  view.resize(w, h);
  memset(view.y.data(), s.setup.background_y, view.y.size());
  memset(view.u.data(), s.setup.background_cb, view.u.size());
  memset(view.v.data(), s.setup.background_cr, view.v.size());
  int ox = r.offset_x & ~1, oy = r.offset_y & ~1;
  if (ox >= w || oy >= h)
    return;
  int cols = ox + fit.w > w ? w - ox : fit.w;
  for (int y = 0; y < fit.h && oy + y < h; y++)
    memcpy(&view.y[size_t(oy + y) * size_t(w) + size_t(ox)], &fit.y[size_t(y) * size_t(fit.w)], size_t(cols));
  for (int y = 0; y < fit.h / 2 && oy / 2 + y < h / 2; y++) {
    size_t at = size_t(oy / 2 + y) * size_t(w / 2) + size_t(ox / 2), from = size_t(y) * size_t(fit.w / 2);
    memcpy(&view.u[at], &fit.u[from], size_t(cols / 2));
    memcpy(&view.v[at], &fit.v[from], size_t(cols / 2));
  }
}

// The shown picture: the decoded one, or with a rescale set the rescaled
// picture (which also lies in memory) on the background of the output.
void show()
{
  s.rescaled_w = s.rescaled_h = 0;
  if (!s.rescale_valid) {
    present(s.pic);
    return;
  }
  picture fit, view;
  rescale_fit(fit);
  if (fit.w > 0 && uint32_t(fit.w) <= MAX_W && uint32_t(fit.h) <= MAX_H) {
    store_422(fit, MEM_RESCALE, align32(uint32_t(fit.w)));
    s.rescaled_w = fit.w;
    s.rescaled_h = fit.h;
  }
  compose(fit, view);
  present(view);
}

void jpeg_rescale(const dsp_wire_rescale_t &c)
{
  s.rescale = c;
  s.rescale_valid = true;
}

void jpeg_decode_setup(const dsp_wire_jpeg_dec_setup_t &c)
{
  s.rescale_valid = false;
  s.setup = c;
  s.setup_valid = c.bits_fifo_limit > c.bits_fifo_base;
}

void jpeg_decode(const dsp_wire_jpeg_decode_t &c)
{
  if (c.already_decoded) {  // a rescale of the picture already shown
    if (s.shown)
      show();
    return;
  }
  std::vector<uint8_t> bytes;
  picture pic;
  if (!s.setup_valid || !ring_read(arm_addr(s.setup.bits_fifo_base), arm_addr(s.setup.bits_fifo_limit),
                                   arm_addr(c.bits_fifo_start), arm_addr(c.bits_fifo_end), bytes)) {
    log("jpeg decode outside its bits ring: ignored");
    decode_error(0x80);
    return;
  }
  if (!decode_jpeg(bytes, pic)) {
    log("jpeg decode: the picture cannot be decoded");
    decode_error(0x80);
    return;
  }
  rotate_picture(pic, c.rotation, s.pic);
  s.rotation = c.rotation;
  s.stored = uint32_t(s.pic.w) * uint32_t(s.pic.h) * 2 <= MEM_JPEG_SIZE;
  if (s.stored)
    store_422(s.pic, MEM_JPEG, align32(uint32_t(s.pic.w)));
  show();
  decode_log_as(s.pic);
  s.shown = true;
  st.dec_state = 5;
  // A cross-fade of the set-up: its alpha in the low byte of latest_pts,
  // counting down one step an output frame.
  s.fade_left = s.setup.cross_fade_total_frames;
  s.fade_on = s.fade_left != 0;
  if (s.fade_on) {
    s.fade_alpha = s.setup.cross_fade_alpha_start & 0xffu;
    s.fade_step = s.setup.cross_fade_alpha_step;
    s.fade_first = true;
    decode_pts_low(s.fade_alpha);
  }
}

// The picture's first frame shows the start alpha; each further frame one
// step less; the frame after the last 0.
void still_fade_tick()
{
  if (!s.fade_on)
    return;
  if (s.fade_left == 0) {
    s.fade_on = false;
    s.fade_alpha = 0;
  } else {
    if (!s.fade_first)
      s.fade_alpha = s.fade_alpha > s.fade_step ? s.fade_alpha - s.fade_step : 0;
    s.fade_first = false;
    s.fade_left--;
  }
  decode_pts_low(s.fade_alpha);
}

void capture_video(const dsp_wire_capture_video_t &c)
{
  const picture *p = decoded_picture();
  if (!p) {
    log("capture video picture without a picture shown: ignored");
    return;
  }
  picture main, thumb;
  scale(*p, c.target_pic_width ? c.target_pic_width : p->w, c.target_pic_height ? c.target_pic_height : p->h,
        main);
  scale(*p, c.thumbnail_width ? c.thumbnail_width : 160, c.thumbnail_height ? c.thumbnail_height : 120,
        thumb);
  const uint8_t *q = quant_at(c.quant_matrix_addr);
  s.main_size = code_into(main, c.coded_pic_base, c.coded_pic_limit, q);
  s.thumb_size = code_into(thumb, c.thumbnail_pic_base, c.thumbnail_pic_limit, q);
  s.video_captures++;
  s.sizes_due = true;
}

void capture_still(const dsp_wire_capture_still_t &c)
{
  const picture *p = decoded_picture();
  if (!p || !s.shown) {
    log("capture still picture without a still shown: ignored");
    return;
  }
  picture thumb;
  scale(*p, c.thumbnail_width ? c.thumbnail_width : 160, c.thumbnail_height ? c.thumbnail_height : 120,
        thumb);
  const uint8_t *q = quant_at(c.quant_matrix_addr);
  s.main_size = code_into(*p, c.coded_pic_base, c.coded_pic_limit, q);
  s.thumb_size = code_into(thumb, c.thumbnail_pic_base, c.thumbnail_pic_limit, q);
  s.still_captures++;
  s.sizes_due = true;
}

void jpeg_freeze(uint32_t mode)
{
  s.freeze = mode;
  // Frozen display: the rescaled picture as the ARM side left it.
  picture fit, view;
  if (mode == 3 && s.shown && s.rescaled_w &&
      load_422(MEM_RESCALE, align32(uint32_t(s.rescaled_w)), s.rescaled_w, s.rescaled_h, fit)) {
    compose(fit, view);
    decode_put(view);
  }
}

void still_fill(dsp_wire_dec_msg_t &m)
{
  m.jpeg_frame_count = s.video_captures;
  m.jpeg_capture_count = s.still_captures;
  if (s.shown && s.stored) {
    uint32_t pitch = align32(uint32_t(s.pic.w));
    m.jpeg_y_addr = phys_addr(MEM_JPEG);
    m.jpeg_uv_addr = m.jpeg_y_addr + pitch * uint32_t(s.pic.h);
    m.jpeg_pitch = pitch;
    m.jpeg_width = uint32_t(s.pic.w);
    m.jpeg_height = uint32_t(s.pic.h);
  }
  if (s.shown && s.rescaled_w) {
    uint32_t pitch = align32(uint32_t(s.rescaled_w));
    m.jpeg_rescale_pitch = pitch;
    m.jpeg_rescale_width = uint16_t(s.rescaled_w);
    m.jpeg_rescale_height = uint16_t(s.rescaled_h);
    m.jpeg_rescale_y_addr = phys_addr(MEM_RESCALE);
    m.jpeg_rescale_uv_addr = m.jpeg_rescale_y_addr + pitch * uint32_t(s.rescaled_h);
  }
  if (s.sizes_due) {
    m.luma_size = s.main_size;
    m.chroma_size = s.thumb_size;
    s.sizes_due = false;
  }
}

void still_reset() { s = still_state(); }
void still_hide() { s.shown = false; }

}  // namespace dspsim
