// The encode runs: start (0x3004), stop (0x3007), the per-frame picture and
// its encoding, the bits ring and its descriptors, and the encode message.
#include <cstdio>
#include <cstring>

#include "sim/dsp/dsp_cavlc_fe.h"
#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_test.h"

namespace dspsim {

namespace {

picture enc_pic;      // the last pipeline output at the encode size
bool ending = false;  // the run ends with this frame's publication

// Rounds up to a multiple of 32: 33 gives 64, 64 stays 64. It places both coded pictures in the
// bits ring and the rows of the stored picture.
constexpr uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

// A zero encode width or height falls back to the main size, each on its own.
int enc_w() { return st.pre.encode_w ? st.pre.encode_w : st.pre.main_w; }
int enc_h() { return st.pre.encode_h ? st.pre.encode_h : st.pre.main_h; }

bool sizes_ok(int w, int h)
{
  // Both sides must be even because the chroma planes are w / 2 by h / 2.
  return w >= 16 && h >= 16 && w <= int(MAX_W) && h <= int(MAX_H) && !(w & 1) && !(h & 1);
}

// Encode pictures per second: the VIN rate over vdsp_int_factor.
void enc_rate(uint32_t &num, uint32_t &den)
{
  uint32_t factor = st.pre.vdsp_int_factor ? st.pre.vdsp_int_factor : 1;
  num = st.vin_num;
  den = st.vin_den * factor;
}

uint32_t display_pts(uint32_t n)
{
  // Ticks of a 90 kHz clock, computed from the index each time so that rounding never adds up. At
  // 30000/1001 pictures a second, picture 1 gets 90000 * 1001 / 30000 = 3003. The product needs 64
  // bits, and the result wraps at 30 bits.
  uint32_t num, den;
  enc_rate(num, den);
  return uint32_t(uint64_t(n) * 90000u * den / num) & 0x3fffffffu;
}

void write_desc(const dsp_wire_desc_t &d)
{
  desc_write(arm_addr(st.setup.info_fifo_base), arm_addr(st.setup.info_fifo_limit), st.desc_wp, d);
}

// A test's copy of the encoded stream (dsp_test::tap_encoded).
FILE *encoded_tap;

// A coded picture into the video ring and its descriptor; H.264 pictures
// count in the H.264 total, PIV pictures in the JPEG one.
void write_picture(const coded_pic &c)
{
  uint32_t base = arm_addr(st.setup.bits_fifo_base), limit = arm_addr(st.setup.bits_fifo_limit);
  // The limit is the address of the last byte, so the length takes one more.
  uint32_t len = limit - base + 1;
  std::vector<uint8_t> bytes = c.bytes;
  // The padding applies to one picture: the count is cleared once used.
  if (st.fault.burst_bytes) {
    bytes.resize(bytes.size() + st.fault.burst_bytes, 0);  // trailing zero bytes
    st.fault.burst_bytes = 0;
  }
  // Staying 32 bytes under the ring's length keeps a picture from wrapping onto its own first
  // bytes. encode_start refuses rings too short for this subtraction.
  if (bytes.size() + 32 > len) {
    log("picture of %zu bytes does not fit the %u-byte bits ring: cut", bytes.size(), len);
    bytes.resize(len - 32);
  }
  // Aligning can step past the end: with a ring of 0x1000-0x1fff, a pointer of 0x1fe5 becomes
  // 0x2000, so the picture starts at 0x1000 instead.
  uint32_t start = align32(st.bits_wp);
  if (start < base || start > limit)
    start = base;
  uint32_t wp = start;
  ring_write(base, limit, wp, bytes.data(), bytes.size());
  if (encoded_tap && c.type != DSP_FT_JPEG)
    fwrite(bytes.data(), 1, bytes.size(), encoded_tap);
  st.bits_wp = wp;
  st.run.last_pts = display_pts(c.display_index);
  // decode_n counts pictures in the order written, while the time stamp follows display order, so
  // stamps can go backwards where pictures are reordered. The size sits above the type byte: 1000
  // bytes give 0x3e800 with the type in the low 8 bits.
  dsp_wire_desc_t d{st.run.decode_n++, st.run.last_pts, phys_addr(start),
                    uint32_t(bytes.size()) << 8 | c.type};
  write_desc(d);
  if (c.type == DSP_FT_JPEG)
    st.tot_jpeg++;
  else
    st.tot_h264++;
}

}  // namespace

void ring_write(uint32_t base, uint32_t limit, uint32_t &wp, const uint8_t *src, size_t n)
{
  // A write that reaches the end continues at the base. In a ring 0x1000-0x10ff, 0x20 bytes at
  // 0x10f0 put 16 there and 16 at 0x1000, leaving wp at 0x1010. wp must start inside the ring. A
  // part outside DRAM is dropped, yet wp still advances.
  while (n) {
    size_t room = size_t(limit - wp) + 1;
    size_t part = n < room ? n : room;
    if (uint8_t *d = dram_at(wp, uint32_t(part)))
      memcpy(d, src, part);
    src += part;
    n -= part;
    wp += uint32_t(part);
    if (wp > limit)
      wp = base;
  }
}

void desc_write(uint32_t base, uint32_t limit, uint32_t &wp, const dsp_wire_desc_t &d)
{
  // A descriptor is never split across the end: wp returns to the base unless 16 whole bytes fit,
  // here for a stray pointer and again after the step.
  if (wp < base || wp + 15 > limit)
    wp = base;
  if (uint8_t *p = dram_at(wp, sizeof d))
    memcpy(p, &d, sizeof d);
  wp += 16;
  if (wp + 15 > limit)
    wp = base;
}

void video_ring_put(const coded_pic &c)
{
  // Without a run the picture is dropped, since the write pointers are set by encode_start.
  if (st.run.active)
    write_picture(c);
}

const picture &last_encode_picture() { return enc_pic; }

void encode_reset()
{
  encode_abort();
  enc_pic = picture();
}
// The preview is the encode picture: the stand-in's pipeline has one output.
const picture &last_preview_picture() { return enc_pic; }

void encode_start(const dsp_wire_h264_encode_t &c)
{
  // The old run ends even if the new command is then refused.
  encode_abort();
  if (!st.setup_valid || !st.preproc) {
    log("h264 encode before its setup and video preprocessing: ignored");
    return;
  }
  int w = enc_w(), h = enc_h();
  if (!sizes_ok(w, h)) {
    log("h264 encode of %dx%d: unsupported size, ignored", w, h);
    return;
  }
  uint32_t base = arm_addr(st.setup.bits_fifo_base), limit = arm_addr(st.setup.bits_fifo_limit);
  uint32_t ibase = arm_addr(st.setup.info_fifo_base), ilimit = arm_addr(st.setup.info_fifo_limit);
  // Both rings must lie wholly in DRAM, as the later writes skip bad addresses silently. The info
  // ring must hold at least one 16-byte descriptor.
  if (limit <= base + 64 || !dram_at(base, limit - base + 1) || ilimit < ibase + 15 ||
      !dram_at(ibase, ilimit - ibase + 1)) {
    log("h264 encode with bad rings (bits 0x%x-0x%x, info 0x%x-0x%x): ignored", base, limit, ibase, ilimit);
    return;
  }
  h264_params p{};
  p.w = w, p.h = h;
  enc_rate(p.fps_num, p.fps_den);
  p.M = st.setup.M, p.N = st.setup.N, p.idr_interval = int(st.setup.idr_interval);
  p.bitrate = st.setup.average_bitrate;
  p.vbr_setting = int(st.setup.rate_control & 0xff);
  p.level_idc = st.setup.level & 0x3f;
  p.enc = &c;
  p.field = st.setup.mode == DSP_SETUP_MODE_FIELD;
  h264_encoder *e = nullptr;
  // One of three sources feeds the run. encode_frame tells them apart by cavlc_run first, then
  // st.run.enc; an active run with neither is a replay. A failed open returns with no run active.
  if (replay_on()) {
    replay_restart();
  } else if (st.setup.pjpg_bits_fifo_base) {  // a record ring: the CAVLC front half codes the run
    cavlc_run = cavlc_fe_open(p, arm_addr(st.setup.pjpg_bits_fifo_base),
                              arm_addr(st.setup.pjpg_bits_fifo_limit), st.setup.qp_min_on_P,
                              st.setup.qp_max_on_P);
    if (!cavlc_run)
      return;
  } else if (!(e = h264_open(p))) {
    return;
  }
  if (e && p.vbr_setting == 2 && st.rate_scale != 256)
    h264_scale_rate(e, st.rate_scale);
  st.run = encode_run();
  st.run.active = true;
  // Holds back coding until enc_message has reported a total of 0 for this run.
  st.run.zero_totals = true;
  st.run.cmd = c;
  st.run.enc = e;
  st.bits_wp = base;
  st.desc_wp = ibase;
  st.tot_h264 = 0;
  st.enc_state = 1;
  st.enc_op_mode = 1;
  ending = false;
}

void encode_stop(uint32_t method)
{
  if (!st.run.active)
    return;
  // Only a request: encode_frame flushes and queues the end, and enc_message closes the encoder
  // once the last pictures are published.
  st.run.stopping = true;
  st.run.stop_method = method;
}

// Ends a run at once, without an end descriptor (suspend, 0x108, switch).
void encode_abort()
{
  // Nothing is flushed, and coded pictures not yet published are discarded. The encoder must be
  // closed before st.run is replaced, which holds its only lasting pointer.
  if (st.run.enc)
    h264_close(st.run.enc);
  cavlc_fe_close(cavlc_run);
  cavlc_run = nullptr;
  st.run = encode_run();
  st.out_pics.clear();
  st.out_eos = false;
  ending = false;
  if (st.enc_state == 1)
    st.enc_state = 0;
}

// The OSD areas over the picture: luma and the interleaved 4:2:0 Cb/Cr
// pairs mixed by the area's alpha (255 all OSD, 0 all picture), the chroma
// by the alpha of each pair's top-left pixel; parts outside the picture or
// DRAM are left out.
namespace {
void blend_areas(picture &p)
{
  for (const dsp_wire_osd_blend_t &a : st.blend) {
    uint32_t pitch = a.osd_pitch ? a.osd_pitch : a.osd_width, w = a.osd_width, h = a.osd_height;
    const uint8_t *ly = dram_at(a.osd_addr_y, pitch * h), *luv = dram_at(a.osd_addr_uv, pitch * (h / 2));
    const uint8_t *la = dram_at(a.alpha_addr_y, pitch * h);
    // Missing chroma is allowed and leaves the area blended in luma only; missing luma or alpha
    // skips the area.
    if (!ly || !la || !w || !h)
      continue;
    auto mix = [](uint8_t o, uint8_t v, uint8_t al) {
      // Adding 127 rounds to nearest, and the ends are exact. OSD 200 over picture 100 at alpha
      // 128 gives (25600 + 12700 + 127) / 255 = 150.
      return uint8_t((o * al + v * (255 - al) + 127) / 255);
    };
    for (uint32_t r = 0; r < h; r++) {
      int y = int(a.osd_start_y + r);
      if (y >= p.h)
        break;
      for (uint32_t c = 0; c < w; c++) {
        int x = int(a.osd_start_x + c);
        if (x >= p.w)
          break;
        uint8_t al = la[r * pitch + c];
        uint8_t &py = p.y[size_t(y) * size_t(p.w) + size_t(x)];
        py = mix(ly[r * pitch + c], py, al);
        // One chroma pair per 2x2 block, counted from the area's corner rather than the picture's.
        // An area starting at x = 5 puts its first pair in chroma column 2.
        if (luv && r % 2 == 0 && c % 2 == 0 && c + 1 < pitch) {
          size_t ci = size_t(y / 2) * size_t(p.w / 2) + size_t(x / 2);
          const uint8_t *uv = luv + (r / 2) * pitch + c;
          p.u[ci] = mix(uv[0], p.u[ci], al);
          p.v[ci] = mix(uv[1], p.v[ci], al);
        }
      }
    }
  }
}
}  // namespace

// This frame's picture through the pipeline, and its encoding.
void encode_frame()
{
  // Cleared before the early returns, so a frame that codes nothing reports no capture.
  st.cap_state = 0;
  if (!st.preproc || st.timer_mode)
    return;
  int w = enc_w(), h = enc_h();
  if (!sizes_ok(w, h))
    return;
  source_picture(st.vin_k ? st.vin_k - 1 : 0, w, h, enc_pic);
  // The blend comes before the statistics, the stored copy and the encoder, so all of them see the
  // OSD.
  blend_areas(enc_pic);
  st.aaa_addr = aaa_stats(st.vin_k ? st.vin_k - 1 : 0, enc_pic);
  // Three buffers in turn. enc_message works out the reported address from the same index, so it
  // must not change in between.
  st.enc_buf = (st.enc_buf + 1) % 3;
  store_422(enc_pic, MEM_ENC0 + st.enc_buf * MEM_ENC_SIZE, align32(uint32_t(w)));
  if (!st.run.active || st.run.zero_totals)  // the run's first message reports 0 pictures
    return;
  // An interval of 0 sets no limit; otherwise interval_left counts down per captured picture, and
  // at 0 coding pauses while the run stays active. display_n stands still meanwhile, so time
  // stamps leave no gap.
  bool capture = !st.interval || st.interval_left > 0;
  if (capture && !st.run.stopping) {
    if (st.interval)
      st.interval_left--;
    st.cap_state = 1;
    if (cavlc_run)
      (void)cavlc_fe_encode(cavlc_run, enc_pic, st.run.display_n++, st.out_pics);
    else if (!st.run.enc)
      replay_next(st.out_pics, st.setup.mode == DSP_SETUP_MODE_FIELD), st.run.display_n++;
    else if (h264_encode(st.run.enc, enc_pic, st.run.display_n++, st.out_pics) < 0)
      log("x264 failed on picture %u", st.run.display_n - 1);
  }
  // Stop methods 1 to 3 also collect what the encoder still holds; with others it is lost. The run
  // ends even when the fault setting withholds the end descriptor.
  if (st.run.stopping) {
    uint32_t m = st.run.stop_method;
    if (m >= 1 && m <= 3 && st.run.enc)
      h264_flush(st.run.enc, st.out_pics);
    st.out_eos = !st.fault.no_eos;
    ending = true;
  }
}

// Publication: the pictures of this frame, then the end descriptor.
void write_pictures()
{
  // Pictures go first because the end descriptor repeats the time stamp of the last one written.
  for (const coded_pic &c : st.out_pics)
    write_picture(c);
  st.out_pics.clear();
  if (st.out_eos) {
    write_desc({DSP_WIRE_EOS_FRAME, st.run.last_pts, DSP_WIRE_EOS_ADDR, DSP_WIRE_EOS_INFO});
    st.out_eos = false;
  }
  jpeg_publish();
  raw_publish();
}

void enc_message(dsp_wire_enc_msg_t &m)
{
  memset(&m, 0, sizeof m);
  m.num_cmds = st.cmds_this_frame;
  m.aaa_data_fifo = 0xdeadbeefu;
  // Each statistics block is reported once, then its address is cleared.
  if (st.aaa_addr) {
    m.aaa_data_fifo = phys_addr(st.aaa_addr);
    m.aaa_data_size = AAA_BLOCK;
    st.aaa_addr = 0;
  }
  m.raw_pic_addr = 0xdeadbeefu;
  m.thumbnail_pic_y_addr = m.thumbnail_pic_uv_addr = 0xdeadbeefu;
  if (st.preproc && enc_pic.w) {
    // Must match the pitch given to store_422: a width of 1000 has rows of 1024 bytes, and the
    // chroma follows after pitch times height.
    uint32_t pitch = align32(uint32_t(enc_pic.w));
    uint32_t y = MEM_ENC0 + st.enc_buf * MEM_ENC_SIZE;
    m.encode_y_pic_addr = phys_addr(y);
    m.encode_uv_pic_addr = phys_addr(y + pitch * uint32_t(enc_pic.h));
    m.encode_yuv_pitch = pitch;
    m.preview_y_pic_addr = m.encode_y_pic_addr;
    m.preview_uv_pic_addr = m.encode_uv_pic_addr;
    m.preview_yuv_pitch = pitch;
  } else {
    m.encode_y_pic_addr = m.encode_uv_pic_addr = 0xdeadbeefu;
    m.preview_y_pic_addr = m.preview_uv_pic_addr = 0xdeadbeefu;
  }
  if (st.run.zero_totals) {
    st.run.zero_totals = false;
    st.tot_h264 = 0;
  }
  m.total_pic_encoded_h264_mode = st.tot_h264;
  m.total_pic_encoded_jpeg_mode = st.tot_jpeg;
  m.total_thumbnail_encoded_jpeg_mode = st.tot_thumb;
  m.encode_op_mode = st.enc_op_mode;
  m.state = st.enc_state;
  m.capture_state = st.cap_state;
  m.pts_value = st.pts_value;
  // Runs after the state was copied into m, so this message still shows the run. last_pts outlives
  // the reset of st.run.
  if (ending) {  // the message after this one reports the idle state
    ending = false;
    if (st.run.enc)
      h264_close(st.run.enc);
    cavlc_fe_close(cavlc_run);
    cavlc_run = nullptr;
    uint32_t last = st.run.last_pts;
    st.run = encode_run();
    st.run.last_pts = last;
    st.enc_state = 0;
  }
  jpeg_message(m);
  raw_message(m);
}

}  // namespace dspsim


namespace dsp_test {

int tap_encoded(const char *path)
{
  // Any earlier copy is closed first, so a null path just ends the copying. If the new file fails
  // to open, copying stays off.
  if (dspsim::encoded_tap)
    fclose(dspsim::encoded_tap);
  dspsim::encoded_tap = path ? fopen(path, "wb") : nullptr;
  return path && !dspsim::encoded_tap ? -1 : 0;
}

}  // namespace dsp_test
