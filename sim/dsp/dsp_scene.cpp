// Multi-scene decoding: each scene of a 0x5010 request is a coded picture in
// the JPEG bits ring (type 0 JPEG, 1 one H.264 access unit) or a thumbnail
// kept by an earlier scene (type 3), rotated by its code, scaled into its
// rectangle and drawn on a canvas of the output's size; the canvas is the
// picture shown. A request that starts at scene 0 clears the canvas to the
// background of the last 0x1005 first; a request with its end bit set
// counts one in latest_pts >> 8. With saving on (0x5015), every scene
// decoded is also kept, at the saving size, as thumbnail id.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "sim/dsp/dsp_cavld.h"
#include "sim/dsp/dsp_internal.h"

namespace dspsim {

namespace {

constexpr int SAVED = 9;

struct scene_state {
  dsp_wire_scene_setup_t setup{};
  picture canvas;
  picture saved[SAVED];
} sc;

// One H.264 access unit (Annex B, parameter sets included) as 4:2:0.
bool decode_h264(const std::vector<uint8_t> &bytes, picture &out)
{
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket *pkt = av_packet_alloc();
  AVFrame *f = av_frame_alloc();
  bool ok = false;
  if (ctx && pkt && f) {
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, int(bytes.size())) == 0) {
      memcpy(pkt->data, bytes.data(), bytes.size());
      if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_send_packet(ctx, nullptr) == 0 &&
          avcodec_receive_frame(ctx, f) == 0 && f->width >= 2 && f->height >= 2 &&
          (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)) {
        int w = f->width & ~1, h = f->height & ~1;
        out.resize(w, h);
        for (int y = 0; y < h; y++)
          memcpy(&out.y[size_t(y) * size_t(w)], f->data[0] + y * f->linesize[0], size_t(w));
        for (int y = 0; y < h / 2; y++) {
          memcpy(&out.u[size_t(y) * size_t(w / 2)], f->data[1] + y * f->linesize[1], size_t(w / 2));
          memcpy(&out.v[size_t(y) * size_t(w / 2)], f->data[2] + y * f->linesize[2], size_t(w / 2));
        }
        ok = true;
      }
    }
  }
  av_frame_free(&f);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  clear_mmx_state();
  return ok;
}

// Rotation codes: 1 a quarter turn clockwise, 2 counter-clockwise, 3 a
// half turn, 4 mirrored left to right; others as it is.
void rotate_fn(const picture &in, int code, picture &out)
{
  if (code < 1 || code > 4) {
    out = in;
    return;
  }
  bool quarter = code == 1 || code == 2;
  int w = quarter ? in.h : in.w, h = quarter ? in.w : in.h;
  out.resize(w, h);
  // Source pixel of output (x, y) in a plane of the input's size sw x sh.
  auto src = [&](int x, int y, int sw, int sh) {
    switch (code) {
    case 1: return size_t(sh - 1 - x) * size_t(sw) + size_t(y);
    case 2: return size_t(x) * size_t(sw) + size_t(sw - 1 - y);
    case 3: return size_t(sh - 1 - y) * size_t(sw) + size_t(sw - 1 - x);
    default: return size_t(y) * size_t(sw) + size_t(sw - 1 - x);
    }
  };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      out.y[size_t(y) * size_t(w) + size_t(x)] = in.y[src(x, y, in.w, in.h)];
  for (int y = 0; y < h / 2; y++)
    for (int x = 0; x < w / 2; x++) {
      size_t s = src(x, y, in.w / 2, in.h / 2);
      out.u[size_t(y) * size_t(w / 2) + size_t(x)] = in.u[s];
      out.v[size_t(y) * size_t(w / 2) + size_t(x)] = in.v[s];
    }
}

// One plane shrunk by averaging the source box under each sample (the
// scaler's filter on a decimation; a plain bilinear pick aliases at the
// large factors of a page's cells), or enlarged bilinearly with the sample
// centres aligned.
void fit_plane(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh)
{
  if (dw > sw || dh > sh) {
    // Bilinear with sample centres aligned: source position
    // (2 x + 1) sw / (2 dw) - 1/2, in 1/65536, held inside the plane.
    auto pos = [](int i, int from, int to) {
      int64_t p = (int64_t(2 * i + 1) * from << 16) / (2 * int64_t(to)) - 32768;
      int64_t last = int64_t(from - 1) << 16;
      return p < 0 ? int64_t(0) : p > last ? last : p;
    };
    for (int y = 0; y < dh; y++) {
      int64_t py = pos(y, sh, dh);
      int y0 = int(py >> 16), y1 = y0 + 1 < sh ? y0 + 1 : y0;
      int64_t wy = py & 0xffff;
      const uint8_t *r0 = src + size_t(y0) * size_t(sw), *r1 = src + size_t(y1) * size_t(sw);
      for (int x = 0; x < dw; x++) {
        int64_t px = pos(x, sw, dw);
        int x0 = int(px >> 16), x1 = x0 + 1 < sw ? x0 + 1 : x0;
        int64_t wx = px & 0xffff;
        int64_t top = r0[x0] * (65536 - wx) + r0[x1] * wx, bottom = r1[x0] * (65536 - wx) + r1[x1] * wx;
        dst[size_t(y) * size_t(dw) + size_t(x)] = uint8_t(
            (top * (65536 - wy) + bottom * wy + (int64_t(1) << 31)) >> 32);
      }
    }
    return;
  }
  for (int y = 0; y < dh; y++) {
    int y0 = y * sh / dh, y1 = (y + 1) * sh / dh;
    if (y1 <= y0)
      y1 = y0 + 1;
    for (int x = 0; x < dw; x++) {
      int x0 = x * sw / dw, x1 = (x + 1) * sw / dw;
      if (x1 <= x0)
        x1 = x0 + 1;
      uint32_t sum = 0;
      for (int j = y0; j < y1; j++)
        for (int i = x0; i < x1; i++)
          sum += src[size_t(j) * size_t(sw) + size_t(i)];
      uint32_t n = uint32_t((y1 - y0) * (x1 - x0));
      dst[size_t(y) * size_t(dw) + size_t(x)] = uint8_t((sum + n / 2) / n);
    }
  }
}

void fit_fn(const picture &in, int w, int h, picture &out)
{
  out.resize(w, h);
  fit_plane(in.y.data(), in.w, in.h, out.y.data(), w, h);
  fit_plane(in.u.data(), in.w / 2, in.h / 2, out.u.data(), w / 2, h / 2);
  fit_plane(in.v.data(), in.w / 2, in.h / 2, out.v.data(), w / 2, h / 2);
}

void clear_canvas()
{
  int w = st.vout.width ? st.vout.width & ~1 : 320, h = st.vout.height ? st.vout.height & ~1 : 240;
  if (w > int(MAX_W))
    w = int(MAX_W);
  if (h > int(MAX_H))
    h = int(MAX_H);
  uint8_t y, cb, cr;
  jpeg_background(y, cb, cr);
  sc.canvas.resize(w, h);
  memset(sc.canvas.y.data(), y, sc.canvas.y.size());
  memset(sc.canvas.u.data(), cb, sc.canvas.u.size());
  memset(sc.canvas.v.data(), cr, sc.canvas.v.size());
}

// The picture of scene s: false (logged) when it cannot be had.
bool scene_picture(const dsp_wire_scene_t &s, picture &out)
{
  uint32_t type = s.size_type >> 24 & 0xf, id = s.id_only & 0xf;
  if (type == 3) {
    if (id >= SAVED || !sc.saved[id].w) {
      log("multi scene: no saved thumbnail %u", unsigned(id));
      return false;
    }
    out = sc.saved[id];
    return true;
  }
  uint32_t size = s.size_type & 0xffffff, start = arm_addr(s.source_base);
  uint32_t base = 0, limit = 0;
  std::vector<uint8_t> bytes;
  const uint8_t *p = size ? dram_at(start, size) : nullptr;
  if (!jpeg_ring(base, limit) || p == nullptr || start < base || start + size > limit + 1) {
    log("multi scene: picture outside its bits ring: ignored");
    return false;
  }
  bytes.assign(p, p + size);
  picture coded;
  if (type == 1 && cavld_is_private(bytes.data(), bytes.size())) {
    // The CAVLC decoder library's form of the picture: re-coded first.
    static cavld_recoder rec;
    cavld_recoder_reset(rec);
    std::vector<uint8_t> annexb;
    size_t n = cavld_picture_size(bytes.data(), bytes.size());
    if (cavld_recode(rec, bytes.data(), n ? n : bytes.size(), annexb) == 0)
      bytes.swap(annexb);
  }
  bool ok = type == 0 ? jpeg_picture(bytes, coded) : type == 1 && decode_h264(bytes, coded);
  if (!ok) {
    log("multi scene: the picture cannot be decoded");
    decode_error(0x80);
    return false;
  }
  if (sc.setup.if_save_thumbnail && id < SAVED) {
    int sw = sc.setup.saving_width ? sc.setup.saving_width : 320;
    int sh = sc.setup.saving_height ? sc.setup.saving_height : 240;
    fit_fn(coded, sw & ~1, sh & ~1, sc.saved[id]);
  }
  out = std::move(coded);
  return true;
}

// The picture scaled into the rectangle at (x, y), clipped by the canvas.
// A colour sample of the canvas covers a pixel pair in each direction: it
// takes the picture's only when the whole pair lies in the rectangle (the
// mean of the picture's samples under it, which straddle at odd places),
// so no pixel beside the rectangle is coloured.
void draw(const picture &pic, int x, int y, int w, int h)
{
  w &= ~1, h &= ~1;
  if (w <= 0 || h <= 0)
    return;
  picture fit;
  fit_fn(pic, w, h, fit);
  picture &c = sc.canvas;
  for (int j = 0; j < h; j++) {
    int cy = y + j;
    if (cy < 0 || cy >= c.h)
      continue;
    for (int i = 0; i < w; i++) {
      int cx = x + i;
      if (cx >= 0 && cx < c.w)
        c.y[size_t(cy) * size_t(c.w) + size_t(cx)] = fit.y[size_t(j) * size_t(w) + size_t(i)];
    }
  }
  const int cw = w / 2;
  for (int cy = (y + 1) & ~1; cy + 1 < y + h; cy += 2) {
    if (cy < 0 || cy + 1 >= c.h)
      continue;
    const int j0 = (cy - y) / 2, j1 = (cy + 1 - y) / 2;
    for (int cx = (x + 1) & ~1; cx + 1 < x + w; cx += 2) {
      if (cx < 0 || cx + 1 >= c.w)
        continue;
      const int i0 = (cx - x) / 2, i1 = (cx + 1 - x) / 2;
      auto mean = [&](const std::vector<uint8_t> &p) {
        unsigned sum = unsigned(p[size_t(j0) * size_t(cw) + size_t(i0)]) +
                       p[size_t(j0) * size_t(cw) + size_t(i1)] + p[size_t(j1) * size_t(cw) + size_t(i0)] +
                       p[size_t(j1) * size_t(cw) + size_t(i1)];
        return uint8_t((sum + 2) / 4);
      };
      size_t d = size_t(cy / 2) * size_t(c.w / 2) + size_t(cx / 2);
      c.u[d] = mean(fit.u);
      c.v[d] = mean(fit.v);
    }
  }
}

}  // namespace

void scene_setup(const dsp_wire_scene_setup_t &c) { sc.setup = c; }

void multi_scene(const dsp_wire_multi_scene_t &c)
{
  uint32_t start = c.counts >> 8 & 0xff, n = c.counts >> 16 & 0xff, end = c.counts >> 24 & 0xf;
  if (start == 0 || !sc.canvas.w)
    clear_canvas();
  for (uint32_t i = 0; i < n && i < 6; i++) {
    const dsp_wire_scene_t &s = c.scene[i];
    picture pic, turned;
    if (!scene_picture(s, pic))
      continue;
    if (s.id_only >> 4 & 0xf)  // decode only: kept, not drawn
      continue;
    rotate_fn(pic, int(s.size_type >> 28), turned);
    draw(turned, s.offset_x, s.offset_y, s.width, s.height);
  }
  decode_show(sc.canvas);
  if (end)
    decode_pts_step(0x100);
}

void scene_reset() { sc = scene_state(); }

void rotate_picture(const picture &in, int code, picture &out) { rotate_fn(in, code, out); }

void fit_picture(const picture &in, int w, int h, picture &out) { fit_fn(in, w, h, out); }

}  // namespace dspsim
