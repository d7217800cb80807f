// H.264 decoding in decode mode (libavcodec and its parser, one thread).
// The ARM places coded bytes in the bits ring of 0x1004 and moves the
// readable end forward with 0x5006 (end exclusive). Each VOUT tick the DSP
// reads access units until four pictures wait for display, then advances
// its 90 kHz display clock by the tick times the playback speed (back in
// backward play) and shows the waiting pictures whose PTS the clock has
// reached. A picture takes its PTS from the GOP header ahead of it (the
// pictures after it count on by the header's frame time). An
// end-of-sequence NAL unit (type 10) flushes the decoder, which then
// decodes on from the next sequence.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

#include <algorithm>
#include <cstring>
#include <deque>

#include "sim/dsp/dsp_cavld.h"
#include "sim/dsp/dsp_internal.h"
#include "sim/dsp/dsp_test.h"

namespace dspsim {

namespace {

constexpr uint32_t DISPLAY_BUFS = 4;
constexpr uint32_t MEM_DEC0 = MEM_ENC0;  // the display buffers overlay the encode ones
static_assert(MEM_DEC0 + DISPLAY_BUFS * MEM_ENC_SIZE <= MEM_END);

struct shown_pic {
  picture pic;
  uint32_t pts;  // 90 kHz
};

// A GOP header seen in the bytes: its time applies to the access unit that
// starts after it (stream offsets count every byte handed to the parser).
struct gop_mark {
  uint64_t at;
  uint32_t pts;
};

constexpr uint32_t GOP_HEADER_TAIL = 17;  // bytes after 00 00 01 7a

struct decoder {
  const AVCodec *codec = nullptr;
  AVCodecContext *ctx = nullptr;
  AVCodecParserContext *parser = nullptr;
  AVPacket *pkt = nullptr;
  AVFrame *frame = nullptr;
  uint32_t base = 0, limit = 0;  // ring, ARM addresses, limit inclusive
  uint32_t rp = 0, end = 0;      // read position, readable end (exclusive)
  bool running = false;
  bool paused = false;
  bool step = false;
  bool eos = false;                   // end of sequence seen: flush, then stop reading
  uint32_t nal_window = 0xffffffffu;  // last bytes fed, to find start codes across reads
  uint64_t in_off = 0;                // bytes handed to the parser since the decode start
  uint8_t gop[GOP_HEADER_TAIL];       // a GOP header's tail being collected
  uint32_t gop_have = GOP_HEADER_TAIL;
  std::deque<gop_mark> marks;
  uint32_t gop_dur = 0;  // 90 kHz frame time of the last GOP header
  uint32_t next_pts = 0;
  bool backward = false;
  uint32_t first_display = 0;
  uint32_t out_index = 0;  // pictures out of the decoder, display order
  uint32_t decoded = 0;
  uint32_t clock = 0;
  uint32_t latest_pts = 0;
  uint32_t errors = 0, error_status = 0;
  uint32_t speed = 256;
  uint32_t buf = 0;  // display buffer of the picture shown
  std::deque<shown_pic> waiting;
  shown_pic current;
  bool have_current = false;
  uint32_t stop_flag = 0;
  int stop_phase = 0;             // 1: the transition message is due
  std::vector<std::string> md5s;  // of each picture shown, in order
  // CAVLD: private pictures re-coded to CAVLC, fed instead of the ring.
  bool cavld = false;
  cavld_recoder recoder;
  std::vector<uint8_t> recoded;
  size_t recoded_pos = 0;
} d;

void close_codec()
{
  av_parser_close(d.parser);
  avcodec_free_context(&d.ctx);
  av_packet_free(&d.pkt);
  av_frame_free(&d.frame);
  d.parser = nullptr;
}

bool open_codec()
{
  close_codec();
  d.codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  d.ctx = d.codec ? avcodec_alloc_context3(d.codec) : nullptr;
  d.parser = av_parser_init(AV_CODEC_ID_H264);
  d.pkt = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.ctx || !d.parser || !d.pkt || !d.frame) {
    log("h264 decoder: out of host memory");
    close_codec();
    return false;
  }
  d.ctx->thread_count = 1;
  if (avcodec_open2(d.ctx, d.codec, nullptr) < 0) {
    log("h264 decoder: cannot open libavcodec's decoder");
    close_codec();
    return false;
  }
  return true;
}

// 90 kHz length of one picture, from the stream's frame rate.
uint32_t pic_duration()
{
  if (d.gop_dur)
    return d.gop_dur;
  AVRational r = d.ctx ? d.ctx->framerate : AVRational{0, 1};
  if (r.num <= 0 || r.den <= 0)
    r = {30000, 1001};
  return uint32_t(90000ull * uint64_t(r.den) / uint64_t(r.num));
}

std::string md5_of(const picture &p)
{
  uint8_t sum[16];
  AVMD5 *m = av_md5_alloc();
  if (!m)
    return "";
  av_md5_init(m);
  av_md5_update(m, p.y.data(), p.y.size());
  av_md5_update(m, p.u.data(), p.u.size());
  av_md5_update(m, p.v.data(), p.v.size());
  av_md5_final(m, sum);
  av_free(m);
  char hex[33];
  for (int i = 0; i < 16; i++)
    snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

void take_frames()
{
  while (avcodec_receive_frame(d.ctx, d.frame) == 0) {
    const AVFrame *f = d.frame;
    uint32_t pts = f->pts != AV_NOPTS_VALUE ? uint32_t(f->pts) : d.next_pts;
    d.next_pts = pts + pic_duration();
    d.out_index++;
    d.decoded++;
    if (st.fault.dec_error_count) {
      st.fault.dec_error_count--;
      d.error_status = st.fault.dec_error_code;
      d.errors++;
      continue;
    }
    if (f->decode_error_flags) {
      d.error_status = 0x1c;  // concealed macroblocks
      d.errors++;
    }
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) {
      d.error_status = 0x80;
      d.errors++;
      continue;
    }
    if (d.backward ? pts > d.first_display : pts < d.first_display)
      continue;  // decoded, not shown
    shown_pic s;
    s.pts = pts;
    s.pic.resize(f->width, f->height);
    for (int y = 0; y < f->height; y++)
      memcpy(&s.pic.y[size_t(y) * f->width], f->data[0] + y * f->linesize[0], size_t(f->width));
    for (int y = 0; y < f->height / 2; y++) {
      memcpy(&s.pic.u[size_t(y) * (f->width / 2)], f->data[1] + y * f->linesize[1], size_t(f->width / 2));
      memcpy(&s.pic.v[size_t(y) * (f->width / 2)], f->data[2] + y * f->linesize[2], size_t(f->width / 2));
    }
    d.waiting.push_back(std::move(s));
  }
}

uint32_t available()
{
  if (d.end >= d.rp)
    return d.end - d.rp;
  return (d.limit + 1 - d.rp) + (d.end - d.base);
}

// The GOP header's fields after its NAL type: frame tick, time scale and
// the 31-bit PTS, each split around marker bits.
void gop_header_seen(const uint8_t *h)
{
  // h[0..1] are the header's two version bytes; h[2] starts the fields.
  const uint8_t *b = h + 2;
  uint32_t tick = uint32_t(b[0] & 0x3f) << 26 | uint32_t(b[1]) << 18 | uint32_t(b[2] >> 6) << 16 |
                  uint32_t(b[2] & 0x1f) << 11 | uint32_t(b[3]) << 3 | uint32_t(b[4] >> 5);
  uint32_t ts = uint32_t(b[4] & 0xf) << 28 | uint32_t(b[5]) << 20 | uint32_t(b[6] >> 4) << 16 |
                uint32_t(b[6] & 7) << 13 | uint32_t(b[7]) << 5 | uint32_t(b[8] >> 3);
  uint32_t pts = uint32_t(b[8] & 3) << 30 | uint32_t(b[9]) << 22 | uint32_t(b[10] >> 2) << 16 |
                 uint32_t(b[10] & 1) << 15 | uint32_t(b[11]) << 7 | uint32_t(b[12] >> 1);
  if (tick && ts)
    d.gop_dur = uint32_t(90000ull * tick / ts);
  d.marks.push_back({d.in_off, pts & 0x7fffffffu});
}

// Looks at each byte handed on: collects GOP headers, and stops after an
// end-of-sequence unit. Returns the bytes to take.
uint32_t scan(const uint8_t *p, uint32_t run)
{
  for (uint32_t i = 0; i < run; i++) {
    d.in_off++;
    if (d.gop_have < GOP_HEADER_TAIL) {
      d.gop[d.gop_have++] = p[i];
      if (d.gop_have == GOP_HEADER_TAIL)
        gop_header_seen(d.gop);
    }
    d.nal_window = d.nal_window << 8 | p[i];
    if (d.nal_window == 0x0000017au) {
      d.gop_have = 0;
    } else if ((d.nal_window & 0xffffff1fu) == 0x0000010au) {
      d.eos = true;
      return i + 1;
    }
  }
  return run;
}

// The parser's access unit (it ends at the bytes parsed so far) goes to
// the decoder with the time of the GOP header before it: the first unit
// that holds bytes after the header (the parser may end the unit before
// it with the header or begin the key's unit with it).
void send_unit(uint64_t end)
{
  d.pkt->pts = AV_NOPTS_VALUE;
  while (!d.marks.empty() && d.marks.front().at < end) {
    d.pkt->pts = d.marks.front().pts;
    d.marks.pop_front();
  }
  avcodec_send_packet(d.ctx, d.pkt);
  take_frames();
  clear_mmx_state();
}

// After an end of sequence: the decoder gives out what it holds and starts
// afresh on the next sequence.
void end_sequence()
{
  av_parser_parse2(d.parser, d.ctx, &d.pkt->data, &d.pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                   0);
  if (d.pkt->size)
    send_unit(d.in_off);
  avcodec_send_packet(d.ctx, nullptr);
  take_frames();
  avcodec_flush_buffers(d.ctx);
  clear_mmx_state();
  av_parser_close(d.parser);
  d.parser = av_parser_init(AV_CODEC_ID_H264);
  d.eos = false;
  d.nal_window = 0xffffffffu;
  d.marks.clear();
  if (!d.parser) {
    log("h264 decoder: out of host memory");
    d.running = false;
  }
}

// Feeds coded bytes until pictures wait for display or the bytes run out.
void feed()
{
  while (d.running && d.waiting.size() < DISPLAY_BUFS && !st.fault.stall_decode) {
    if (d.eos) {
      end_sequence();
      continue;
    }
    const uint8_t *p;
    uint32_t run;
    if (d.cavld) {
      run = uint32_t(d.recoded.size() - d.recoded_pos);
      if (!run)
        return;
      run = run > 4096 ? 4096 : run;
      p = d.recoded.data() + d.recoded_pos;
    } else {
      uint32_t n = available();
      if (!n)
        return;
      run = d.end >= d.rp ? n : d.limit + 1 - d.rp;
      if (run > 4096)
        run = 4096;
      p = dram_at(d.rp, run);
      if (!p) {
        d.error_status = 0x80;
        d.running = false;
        return;
      }
    }
    uint64_t at = d.in_off;
    uint32_t take = scan(p, run);
    uint32_t used = 0;
    while (used < take) {
      int k = av_parser_parse2(d.parser, d.ctx, &d.pkt->data, &d.pkt->size, p + used, int(take - used),
                               AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (k < 0)
        break;
      used += uint32_t(k);
      if (d.pkt->size)
        send_unit(at + used);
    }
    if (d.cavld) {
      d.recoded_pos += take;
      if (d.recoded_pos == d.recoded.size()) {
        d.recoded.clear();
        d.recoded_pos = 0;
      }
      continue;
    }
    d.rp += take;
    if (d.rp > d.limit)
      d.rp = d.base + (d.rp - d.limit - 1);
  }
}

// A CAVLD picture in [start, end) of the ring: re-coded and queued for the
// decoder, its bytes taken. False when the bytes are not a private picture.
bool take_private(uint32_t start, uint32_t end)
{
  std::vector<uint8_t> pic;
  for (uint32_t a = start; a != end && pic.size() <= d.limit - d.base;) {
    uint32_t run = end > a ? end - a : d.limit + 1 - a;
    const uint8_t *p = dram_at(a, run);
    if (!p)
      return false;
    pic.insert(pic.end(), p, p + run);
    a += run;
    if (a > d.limit)
      a = d.base;
  }
  if (!cavld_is_private(pic.data(), pic.size()))
    return false;
  d.cavld = true;
  // The bytes may hold several pictures (a decode start's prefeed).
  for (size_t at = 0; at < pic.size();) {
    size_t n = cavld_picture_size(pic.data() + at, pic.size() - at);
    if (n == 0)
      break;
    std::vector<uint8_t> out;
    if (cavld_recode(d.recoder, pic.data() + at, n, out) < 0) {
      d.error_status = 0x80;
      d.errors++;
    } else {
      d.recoded.insert(d.recoded.end(), out.begin(), out.end());
    }
    at += n;
  }
  d.rp = end > d.limit ? d.base : end;
  return true;
}

// The display clock: shows the newest waiting picture it has reached.
void display(uint32_t tick90)
{
  if (d.step) {
    // A step waits for its picture.
    if (!d.waiting.empty()) {
      d.step = false;
      d.clock = d.waiting.front().pts;
    }
  } else if (!d.paused) {
    if (!d.have_current && !d.waiting.empty())
      d.clock = d.waiting.front().pts;  // the clock starts at the first picture shown
    else if (d.backward)
      d.clock -= std::min(d.clock, uint32_t(uint64_t(tick90) * d.speed / 256));
    else
      d.clock += uint32_t(uint64_t(tick90) * d.speed / 256);
  }
  bool changed = false;
  while (!d.waiting.empty() &&
         (d.backward ? d.waiting.front().pts >= d.clock : d.waiting.front().pts <= d.clock)) {
    d.current = std::move(d.waiting.front());
    d.waiting.pop_front();
    d.have_current = true;
    changed = true;
    d.md5s.push_back(md5_of(d.current.pic));
  }
  if (changed) {
    d.buf = (d.buf + 1) % DISPLAY_BUFS;
    store_422(d.current.pic, MEM_DEC0 + d.buf * MEM_ENC_SIZE, (uint32_t(d.current.pic.w) + 31) & ~31u);
    d.latest_pts = d.current.pts & 0x7fffffffu;
  }
}

}  // namespace

void decode_setup(const dsp_wire_h264_dec_setup_t &c)
{
  d.base = arm_addr(c.bits_fifo_base);
  d.limit = arm_addr(c.bits_fifo_limit);
}

void decode_start(const dsp_wire_h264_decode_t &c)
{
  if (d.limit <= d.base || !open_codec()) {
    log("h264 decode: no bits ring set up");
    return;
  }
  d.rp = arm_addr(c.bits_fifo_start);
  d.end = arm_addr(c.bits_fifo_end);
  if (d.rp < d.base || d.rp > d.limit || d.end < d.base || d.end > d.limit + 1) {
    log("h264 decode: bits 0x%x-0x%x outside the ring", d.rp, d.end);
    close_codec();
    return;
  }
  d.first_display = c.first_frame_display;
  d.running = true;
  d.paused = d.step = d.eos = false;
  d.nal_window = 0xffffffffu;
  d.in_off = 0;
  d.gop_have = GOP_HEADER_TAIL;
  d.marks.clear();
  d.gop_dur = d.next_pts = 0;
  d.out_index = d.decoded = d.errors = d.error_status = 0;
  d.clock = d.latest_pts = 0;
  d.waiting.clear();
  d.have_current = false;
  d.stop_phase = 0;
  d.md5s.clear();
  d.cavld = false;
  cavld_recoder_reset(d.recoder);
  d.recoded.clear();
  d.recoded_pos = 0;
  if (d.end != d.rp)
    (void)take_private(d.rp, d.end);
  still_hide();
  st.dec_state = 1;
}

void decode_bits_update(const dsp_wire_bits_update_t &c)
{
  uint32_t e = arm_addr(c.end);
  if (e >= d.base && e <= d.limit + 1)
    d.end = e;
  else
    log("h264 decode: bits end 0x%x outside the ring", e);
  // CAVLD: each update is one private picture.
  uint32_t s = arm_addr(c.start);
  if (d.running && e == d.end && s >= d.base && s <= d.limit && s != e)
    (void)take_private(s, e);
}

void decode_trickplay(uint32_t mode)
{
  if (mode == 0)
    d.paused = true;
  else if (mode == 1)
    d.paused = false;
  else if (mode == 2)
    d.paused = d.step = true;
}

void decode_speed(uint32_t speed, uint32_t direction)
{
  d.speed = speed ? speed : 256;
  d.backward = direction == 1;
}

void decode_stop(uint32_t flag)
{
  // A JPEG still on the display leaves for IDLE with 0 as well.
  bool still = st.dec_state == 5 && flag == 0;
  if (st.dec_state != 1 && st.dec_state != 2 && !still)
    return;
  d.stop_flag = flag;
  d.stop_phase = 1;
  st.dec_state = flag ? 4 : 3;
}

void decode_abort()
{
  still_hide();
  close_codec();
  d.running = false;
  d.waiting.clear();
  d.have_current = false;
  d.stop_phase = 0;
}

// One VOUT tick in decode mode, after the commands.
void decode_tick(uint32_t tick90)
{
  still_fade_tick();
  if (d.stop_phase == 1) {
    d.stop_phase = 2;  // the transition state is reported once first
    return;
  }
  if (d.stop_phase == 2) {
    d.stop_phase = 0;
    close_codec();
    d.running = false;
    d.waiting.clear();
    if (d.stop_flag) {
      st.dec_state = 2;  // the picture stays
    } else {
      st.dec_state = 0;
      d.have_current = false;
      still_hide();
    }
    return;
  }
  if (st.dec_state != 1)
    return;
  if (d.running)
    feed();
  display(tick90);
}

void decode_fill(dsp_wire_dec_msg_t &m)
{
  m.latest_clock_counter = d.clock;
  m.latest_pts = d.latest_pts;
  m.bits_read_pos = phys_addr(d.rp);
  m.decoded_pic_number = d.decoded;
  m.error_status = d.error_status;
  m.total_error_count = d.errors;
  if (d.have_current) {
    uint32_t pitch = (uint32_t(d.current.pic.w) + 31) & ~31u;
    m.yuv422_y_addr = phys_addr(MEM_DEC0 + d.buf * MEM_ENC_SIZE);
    m.yuv422_uv_addr = m.yuv422_y_addr + pitch * uint32_t(d.current.pic.h);
    m.luma_size = pitch * uint32_t(d.current.pic.h);
    m.chroma_size = m.luma_size;
  }
}

const picture *decoded_picture() { return d.have_current ? &d.current.pic : nullptr; }

void decode_put(const picture &p)
{
  d.waiting.clear();
  d.current.pic = p;
  d.current.pts = d.latest_pts;
  d.have_current = true;
  d.buf = 0;
  store_422(p, MEM_DEC0, (uint32_t(p.w) + 31) & ~31u);
}

void decode_count_picture(const picture &p)
{
  d.md5s.push_back(md5_of(p));
  d.decoded++;
}

void decode_show(const picture &p)
{
  decode_put(p);
  decode_count_picture(p);
}

void decode_log_as(const picture &p)
{
  if (!d.md5s.empty())
    d.md5s.back() = md5_of(p);
}

void decode_count_done() { d.decoded++; }

void decode_pts_step(uint32_t add) { d.latest_pts = (d.latest_pts + add) & 0x7fffffffu; }

void decode_pts_low(uint32_t v) { d.latest_pts = (d.latest_pts & ~0xffu) | (v & 0xffu); }

void decode_reset()
{
  decode_abort();  // frees the codec
  d = decoder();
}

void decode_error(uint32_t code)
{
  d.error_status = code;
  d.errors++;
}

uint32_t decode_display_addr() { return MEM_DEC0 + d.buf * MEM_ENC_SIZE; }

}  // namespace dspsim

namespace dsp_test {
const std::vector<std::string> &decoded_md5s() { return dspsim::d.md5s; }
}  // namespace dsp_test
