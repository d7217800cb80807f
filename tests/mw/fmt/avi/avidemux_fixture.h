// The AVI demuxer driven as the player drives it, with bit-stream objects
// of the test's own that it drains as a decoder would, and what went into
// the video ring read back as GOP headers, frames and ends of sequence.
#pragma once

#include "comsvc/print/printk_ctrl.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/fmt/avi/fmt_avi.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/mw_fixture.h"

namespace avitest {

// What was printed since the ring's write offset was mark (the ring wraps).
inline std::string log_since(uint32_t mark)
{
  const char *r = printk_ctrl.ring;
  uint32_t in = printk_ctrl.in_off, size = printk_ctrl.ring_size;
  if (mark > size)
    return {};
  return in >= mark ? std::string(r + mark, in - mark)
                    : std::string(r + mark, size - mark) + std::string(r, in);
}

// What a run of process calls put into the rings.
struct fed {
  std::vector<uint8_t> video;
  std::vector<std::vector<uint8_t>> audio;
  std::vector<uint32_t> audio_type;
  std::vector<int> results;
  // Extra track 0's samples with their frame numbers and PTS.
  std::vector<std::vector<uint8_t>> misc;
  std::vector<uint32_t> misc_no, misc_pts;
  uint32_t invalid = 0;
  std::string log;
};

// Runs in the firmware: the demuxer on a file with rings of the given
// sizes, the rings drained after each call.
struct demux {
  ctx_format_t ctx{};
  fmt_handle_t *h = nullptr;
  uint32_t v = 0, a = 0, x = 0, saved_v = 0, saved_a = 0, saved_x = 0;
  uintptr_t vnext = 0;
  fed out;
  uint32_t mark = 0;

  bool open(const char *name, uint32_t vring, uint32_t aring)
  {
    mark = printk_ctrl.in_off;
    v = iavobj_create(vring, 16 * 8);
    a = iavobj_create(aring, 16 * 64);
    saved_v = iav_ctx.slot_obj[IAV_CTX_VDEC];
    saved_a = iav_ctx.slot_obj[IAV_CTX_ADEC];
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, v);
    (void)iav_set_stream_obj(IAV_SLOT_ADEC, a);
    memset(&ctx, 0, sizeof ctx);
    auto wname = w(name);
    mw_wcscpy(ctx.file_name, wname.data());
    ctx.kind = FMT_KIND_MOVIE;
    ctx.stream_ops = ctx.stream2_ops = file_stream();
    ctx.stream = mw_stream_ctx_get();
    ctx.stream2 = mw_stream_ctx_get();
    ctx.video_bits = v;
    ctx.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(v)));
    ctx.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(v)) + 1);
    ctx.audio_bits = a;
    ctx.audio_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(a)));
    ctx.audio_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(a)) + 1);
    h = fmt_alloc_format_context();
    h->kind = FMT_KIND_MOVIE;
    h->context = &ctx;
    vnext = iavobj_get_bits_wp(v);
    return fmt_avidemux_ops.open(h) == 0 && fmt_avidemux_ops.process(h, 1, 0, 0) == 0;
  }

  // Extra track 0 bound to a ring of its own, as the player binds one.
  void bind_extra(uint32_t ring)
  {
    x = iavobj_create(ring, 16 * 16);
    saved_x = iav_slot_obj(IAV_SLOT_EXT1);
    (void)iav_set_stream_obj(IAV_SLOT_EXT1, x);  // the extension tracks' slot
    ctx.extra[0].bits = x;
    ctx.extra[0].ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(x)));
    ctx.extra[0].ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(x)) + 1);
  }

  void drain()
  {
    while (x && iavobj_get_desc_rp(x) != 0xffffffffu) {
      auto *d = reinterpret_cast<bits_info_t *>(uintptr_t(iavobj_get_desc_rp(x)));
      std::vector<uint8_t> k;
      uintptr_t p = d->addr;
      for (uint32_t i = 0; i < d->size_type >> 8; i++) {
        k.push_back(*reinterpret_cast<uint8_t *>(p));
        if (++p == uintptr_t(ctx.extra[0].ring_limit))
          p = uintptr_t(ctx.extra[0].ring_base);
      }
      out.misc.push_back(k);
      out.misc_no.push_back(d->info0);
      out.misc_pts.push_back(d->info1);
      (void)iavobj_update_desc_rp(x);
    }
    uintptr_t end = iavobj_get_bits_wp(v), base = uintptr_t(ctx.video_ring_base);
    uintptr_t limit = uintptr_t(ctx.video_ring_limit);
    uint32_t n = 0;
    for (uintptr_t p = vnext; p != end; n++) {
      out.video.push_back(*reinterpret_cast<uint8_t *>(p));
      if (++p == limit)
        p = base;
    }
    if (n)
      (void)iavobj_dsp_update_bits_rp(v, n);
    vnext = end;
    while (iavobj_get_avail_desc(a) > 0) {
      auto *d = reinterpret_cast<bits_info_t *>(uintptr_t(iavobj_get_desc_rp(a)));
      std::vector<uint8_t> k;
      uintptr_t p = d->addr;
      for (uint32_t i = 0; i < d->size_type >> 8; i++) {
        k.push_back(*reinterpret_cast<uint8_t *>(p));
        if (++p == uintptr_t(ctx.audio_ring_limit))
          p = uintptr_t(ctx.audio_ring_base);
      }
      out.audio.push_back(k);
      out.audio_type.push_back(d->size_type & 0xff);
      (void)iavobj_update_desc_rp(a);
    }
  }

  int step(uint32_t op, uint64_t arg = 0)
  {
    int rc = fmt_avidemux_ops.process(h, op, uint32_t(arg), uint32_t(arg >> 32));
    out.results.push_back(rc);
    drain();
    return rc;
  }

  // op until both streams ended, an error or no progress.
  void run(uint32_t op, uint32_t n)
  {
    for (int i = 0; i < 2000 && !(ctx.video_dts == FMT_DTS_END && ctx.audio_dts == FMT_DTS_END); i++)
      if (step(op, n) < 0)
        break;
  }

  uint32_t largest_frame()
  {
    avidemux_index_t x = fmt_avidemux_index(static_cast<avidemux_local_t *>(h->instance), &ctx);
    uint32_t m = 0;
    for (uint32_t i = 0; i < ctx.video_frames; i++)
      m = std::max(m, fmt_avidemux_v_size(&x, i));
    return m;
  }

  fed close()
  {
    out.invalid = ctx.invalid;
    if (h == nullptr)
      return out;
    (void)fmt_avidemux_ops.close(h);
    (void)fmt_release_format_context(h);
    (void)mw_stream_ctx_release(ctx.stream);
    (void)mw_stream_ctx_release(ctx.stream2);
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, saved_v);
    (void)iav_set_stream_obj(IAV_SLOT_ADEC, saved_a);
    (void)iavobj_delete(v);
    (void)iavobj_delete(a);
    if (x) {
      (void)iav_set_stream_obj(IAV_SLOT_EXT1, saved_x);
      (void)iavobj_delete(x);
    }
    out.log = log_since(mark);
    return out;
  }
};

// The fed video read back: 'G' a GOP header, 'E' an end of sequence, else
// the decode number of the frame whose bytes follow (-1: none matches).
inline std::vector<int> units(const std::vector<uint8_t> &s, const video_es &v)
{
  std::vector<int> u;
  size_t p = 0;
  int hint = 0;
  while (p + 5 <= s.size()) {
    if (s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 0 && s[p + 3] == 1 && s[p + 4] == 0x7a) {
      u.push_back('G');
      p += 22;
      continue;
    }
    if (s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 0 && s[p + 3] == 1 && s[p + 4] == 0x0a) {
      u.push_back('E');
      p += 5;
      continue;
    }
    int found = -1;
    for (size_t k = 0; k < v.aus.size() && found < 0; k++) {
      size_t i = (size_t(hint) + k) % v.aus.size();
      const std::vector<uint8_t> &b = v.aus[i].bytes;
      if (p + b.size() <= s.size() && memcmp(&s[p], b.data(), b.size()) == 0)
        found = int(i);
    }
    u.push_back(found);
    if (found < 0)
      break;
    p += (v.aus[size_t(found)].bytes.size() + 3) & ~size_t(3);
    hint = found + 1;
  }
  return u;
}

// The expected units: each frame of the list, key frames behind a GOP
// header; an end of sequence after each key (eos_each) or at the end.
inline std::vector<int> expect(const std::vector<int> &frames, const video_es &v, bool eos_each, bool eos_end)
{
  std::vector<int> u;
  for (int f : frames) {
    if (v.aus[size_t(f)].type == 1)
      u.push_back('G');
    u.push_back(f);
    if (eos_each)
      u.push_back('E');
  }
  if (eos_end)
    u.push_back('E');
  return u;
}

}  // namespace avitest
