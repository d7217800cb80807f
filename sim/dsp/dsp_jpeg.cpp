// JPEG encoding with libjpeg-turbo: still capture from the sensor (RJPEG,
// 0x4001), Motion-JPEG (0x4006) and a picture in video (0x400a).
//
// A still capture takes one step per message for each picture: the raw
// picture (a new raw_pic_addr), then the main and thumbnail YUV pictures (a
// new encode_y_pic_addr), then both coded into the JPEG object's ring (types
// 5 and 6, both totals + 1). Motion-JPEG codes the encode picture of every
// frame its rate control lets through. Either ends with the end descriptor,
// reported one message before the idle state. A still without coding stops
// after its YUV pictures; a still from memory codes (or only processes) a
// 4:2:2 or a raw picture.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "sim/dsp/dsp_internal.h"

namespace dspsim {

namespace {

constexpr uint32_t STILL_MAX_W = 2592, STILL_MAX_H = 1944;
// The still's main and thumbnail pictures lie clear of the encode and
// preview pictures (which the preview writes again right after a capture)
// and of the playback's pictures: they stay whole until the next still.
constexpr uint32_t MEM_STILL_YUV = MEM_STILL;
constexpr uint32_t MEM_THUMB_YUV = MEM_STILL_YUV + STILL_MAX_W * STILL_MAX_H * 2;
static_assert(MEM_THUMB_YUV + 640u * 480u * 2 <= MEM_STILL_END);
static_assert(MEM_ENC0 - MEM_RAW >= STILL_MAX_W * STILL_MAX_H * 2);

constexpr uint32_t align32(uint32_t v) { return (v + 31u) & ~31u; }

// output_select 2: the pictures without coding (a still capture keeps its
// raw and YUV pictures in DSP memory, a still from memory makes the YUV
// pictures only). input_format 2 of a still from memory: a raw picture of
// 16-bit samples (rows of input_pitch bytes), else 4:2:2 semi-planar.
constexpr uint8_t OUT_NO_CODING = 2, IN_RAW = 2;

// The still's main and thumbnail pictures, from the YUV step to the coding.
picture still_main, still_thumb;

struct error_mgr {
  jpeg_error_mgr mgr;
  jmp_buf jb;
};
void on_error(j_common_ptr c) { longjmp(reinterpret_cast<error_mgr *>(c->err)->jb, 1); }

// The memory destination's buffer: static, so it is still known after a
// libjpeg error unwinds to the setjmp.
unsigned char *dest_buf;
unsigned long dest_size;

}  // namespace

// p as a baseline JPEG, 4:2:0 (chroma_format 0) or 4:2:2 (1), with the 64
// luma and 64 chroma quantiser values (natural order) at quant, or quality
// 85 without them. False on a libjpeg error.
bool jpeg_code(const picture &p, uint32_t chroma_format, const uint8_t *quant, std::vector<uint8_t> &out)
{
  jpeg_compress_struct c;
  error_mgr err;
  std::vector<uint8_t> line(size_t(p.w) * 3);
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = on_error;
  dest_buf = nullptr;
  dest_size = 0;
  if (setjmp(err.jb)) {
    char msg[JMSG_LENGTH_MAX];
    err.mgr.format_message(reinterpret_cast<j_common_ptr>(&c), msg);
    log("libjpeg: %s", msg);
    jpeg_destroy_compress(&c);
    free(dest_buf);
    dest_buf = nullptr;
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &dest_buf, &dest_size);
  c.image_width = JDIMENSION(p.w);
  c.image_height = JDIMENSION(p.h);
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = chroma_format == 1 ? 1 : 2;
  for (int i = 1; i < 3; i++)
    c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.dct_method = JDCT_ISLOW;
  if (quant) {
    for (int t = 0; t < 2; t++) {
      unsigned int table[DCTSIZE2];
      for (int i = 0; i < DCTSIZE2; i++)
        table[i] = quant[64 * t + i] ? quant[64 * t + i] : 1;
      jpeg_add_quant_table(&c, t, table, 100, TRUE);
    }
  } else {
    jpeg_set_quality(&c, 85, TRUE);
  }
  jpeg_start_compress(&c, TRUE);
  int cw = p.w / 2;
  while (c.next_scanline < c.image_height) {
    int y = int(c.next_scanline);
    const uint8_t *ly = &p.y[size_t(y) * size_t(p.w)];
    const uint8_t *lu = &p.u[size_t(y / 2) * size_t(cw)], *lv = &p.v[size_t(y / 2) * size_t(cw)];
    for (int x = 0; x < p.w; x++) {
      line[size_t(3 * x)] = ly[x];
      line[size_t(3 * x + 1)] = lu[x / 2];
      line[size_t(3 * x + 2)] = lv[x / 2];
    }
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out.assign(dest_buf, dest_buf + dest_size);
  free(dest_buf);
  dest_buf = nullptr;
  jpeg_destroy_compress(&c);
  return true;
}

// A raw Bayer picture: 16-bit samples of 12 bits from the picture's luma
// above its offset of 16 (so that the samples are proportional to the light,
// as a sensor's are above its black level).
void raw_samples(const picture &p, uint8_t *dst, uint32_t pitch)
{
  for (int y = 0; y < p.h; y++) {
    uint8_t *row = dst + size_t(y) * pitch;
    for (int x = 0; x < p.w; x++) {
      int l = p.y[size_t(y) * size_t(p.w) + size_t(x)] - 16;
      l = l < 0 ? 0 : l > 219 ? 219 : l;
      uint16_t v = uint16_t(l * 4095 / 219);
      memcpy(row + 2 * x, &v, 2);
    }
  }
  apply_defects(dst, pitch, p.w, p.h);
}

namespace {

// The quantiser values 0x1003 gave, or nullptr when it gave none readable.
const uint8_t *quant_matrix() { return st.jpeg_quant_valid ? st.jpeg_quant : nullptr; }

int even(uint32_t v, uint32_t max) { return int((v > max ? max : v) & ~1u); }

void store_raw(const picture &p)
{
  uint32_t pitch = align32(uint32_t(p.w) * 2);
  if (uint8_t *raw = dram_at(MEM_RAW, pitch * uint32_t(p.h)))
    raw_samples(p, raw, pitch);
}

bool jpeg_rings_ok()
{
  const dsp_wire_jpeg_setup_t &s = st.jpeg_setup;
  uint32_t base = arm_addr(s.bits_fifo_base), limit = arm_addr(s.bits_fifo_limit);
  uint32_t ibase = arm_addr(s.info_fifo_base), ilimit = arm_addr(s.info_fifo_limit);
  return st.jpeg_rings && limit > base + 64 && dram_at(base, limit - base + 1) && ilimit >= ibase + 15 &&
         dram_at(ibase, ilimit - ibase + 1);
}

// A coded picture into the JPEG object's ring, its descriptor behind it.
void put_jpeg(const coded_pic &c)
{
  const dsp_wire_jpeg_setup_t &s = st.jpeg_setup;
  uint32_t base = arm_addr(s.bits_fifo_base), limit = arm_addr(s.bits_fifo_limit);
  std::vector<uint8_t> bytes = c.bytes;
  uint32_t len = limit - base + 1;
  if (bytes.size() + 32 > len) {
    log("JPEG picture of %zu bytes does not fit the %u-byte ring: cut", bytes.size(), len);
    bytes.resize(len - 32);
  }
  uint32_t start = align32(st.jbits_wp);
  if (start < base || start > limit)
    start = base;
  uint32_t wp = start;
  ring_write(base, limit, wp, bytes.data(), bytes.size());
  st.jbits_wp = wp;
  st.jpeg.last_pts = c.display_index * 3003u & 0x3fffffffu;
  desc_write(arm_addr(s.info_fifo_base), arm_addr(s.info_fifo_limit), st.jdesc_wp,
             {c.display_index, st.jpeg.last_pts, phys_addr(start), uint32_t(bytes.size()) << 8 | c.type});
  if (c.type == DSP_FT_THUMB)
    st.tot_thumb++;
  else
    st.tot_jpeg++;
}

// Starts a JPEG run in the encode idle state: 0, or -1 (reported) when the
// DSP is busy or the rings are not set up.
bool jpeg_start_ok(const char *what)
{
  if (st.run.active || st.jpeg.kind != jpeg_run::NONE || st.enc_state != 0) {
    log("%s while encoding: ignored", what);
    return false;
  }
  if (!jpeg_rings_ok()) {
    log("%s without the JPEG rings of a jpeg encode setup: ignored", what);
    return false;
  }
  return true;
}

// The 4:2:2 semi-planar picture in memory that a still from memory codes
// (Y lines, then interleaved CbCr lines), as 4:2:0; false when it lies
// outside DRAM or has no size.
bool load_422(const dsp_wire_still_from_mem_t &c, picture &out)
{
  int w = c.input_w & ~1, h = c.input_h & ~1;
  uint32_t pitch = c.input_pitch, cpitch = c.input_chroma_pitch ? c.input_chroma_pitch : c.input_pitch;
  if (w < 2 || h < 2 || pitch < uint32_t(w) || cpitch < uint32_t(w))
    return false;
  const uint8_t *y = dram_at(arm_addr(c.input_address), pitch * uint32_t(h));
  const uint8_t *uv = dram_at(arm_addr(c.input_chroma_address), cpitch * uint32_t(h));
  if (!y || !uv)
    return false;
  picture_from_422(y, pitch, uv, cpitch, w, h, out);
  return true;
}

// A raw picture in memory as the stand-in's raw samples carry it (the
// light of the luma above its offset of 16, 12 bits): grey, luma back from
// the samples; false when it lies outside DRAM or has no size.
bool load_raw(const dsp_wire_still_from_mem_t &c, picture &out)
{
  int w = c.input_w & ~1, h = c.input_h & ~1;
  uint32_t pitch = c.input_pitch;
  if (w < 2 || h < 2 || pitch < uint32_t(w) * 2)
    return false;
  const uint8_t *raw = dram_at(arm_addr(c.input_address), pitch * uint32_t(h));
  if (!raw)
    return false;
  out.resize(w, h);
  for (int r = 0; r < h; r++)
    for (int x = 0; x < w; x++) {
      uint16_t v;
      memcpy(&v, raw + size_t(r) * pitch + size_t(2 * x), 2);
      v = uint16_t(v & DSP_RAW_VALUE_MASK);  // the signal, not the correction mark
      uint32_t l = (v > 4095 ? 4095u : v) * 219u;
      out.y[size_t(r) * size_t(w) + size_t(x)] = uint8_t(16 + (l + 2047) / 4095);
    }
  std::fill(out.u.begin(), out.u.end(), uint8_t(128));
  std::fill(out.v.begin(), out.v.end(), uint8_t(128));
  return true;
}

// The still's main and thumbnail YUV pictures into the DSP's still buffers,
// their addresses for the message.
void keep_yuv(jpeg_run &j)
{
  store_422(still_main, MEM_STILL_YUV, align32(uint32_t(still_main.w)));
  store_422(still_thumb, MEM_THUMB_YUV, align32(uint32_t(still_thumb.w)));
  j.yuv_addr = phys_addr(MEM_STILL_YUV);
  j.thumb_addr = phys_addr(MEM_THUMB_YUV);
  j.yuv_w = uint32_t(still_main.w), j.yuv_h = uint32_t(still_main.h);
  j.thumb_w = uint32_t(still_thumb.w), j.thumb_h = uint32_t(still_thumb.h);
}

void scale_to(const picture &in, int w, int h, picture &out)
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

// A still from memory: the stored picture scaled to the encode and the
// thumbnail sizes, both coded in the run's second step, then the end of
// the run.
void mem_step()
{
  jpeg_run &j = st.jpeg;
  const dsp_wire_still_from_mem_t &c = j.mem;
  st.cap_state = 1;
  picture in;
  const uint8_t *q = quant_matrix();
  coded_pic m{{}, DSP_FT_JPEG, 0}, t{{}, DSP_FT_THUMB, 0};
  // The first step reports the run with no picture yet (totals 0), the
  // second the coded pair.
  if (j.step == 0) {
    j.step = 1;
    return;
  }
  bool raw = c.input_format == IN_RAW;
  if (raw ? load_raw(c, in) : load_422(c, in)) {
    int ew = even(c.encode_w ? c.encode_w : c.main_w, STILL_MAX_W);
    int eh = even(c.encode_h ? c.encode_h : c.main_h, STILL_MAX_H);
    scale_to(in, ew ? ew : in.w, eh ? eh : in.h, still_main);
    scale_to(in, even(c.thumbnail_w, 640), even(c.thumbnail_h, 480), still_thumb);
    if (c.output_select == OUT_NO_CODING) {
      if (still_main.w && still_thumb.w)
        keep_yuv(j);
    } else if (still_main.w && still_thumb.w &&
               jpeg_code(still_main, st.jpeg_setup.chroma_format, q, m.bytes) &&
               jpeg_code(still_thumb, st.jpeg_setup.chroma_format, q, t.bytes)) {
      j.out.push_back(std::move(m));
      j.out.push_back(std::move(t));
      j.taken++;
    }
  } else {
    log("still from memory: the picture at 0x%x is not in DRAM", unsigned(c.input_address));
  }
  j.out_eos = !st.fault.no_eos;
  j.ending = true;
}

// One step of a still capture.
void still_step()
{
  jpeg_run &j = st.jpeg;
  if (j.from_mem) {
    mem_step();
    return;
  }
  const dsp_wire_still_capture_t &c = j.still;
  uint32_t k = st.vin_k ? st.vin_k - 1 : 0;
  st.cap_state = 1;
  if (j.step == 0) {
    picture raw;
    source_picture(k, even(c.vidcap_w ? c.vidcap_w : c.main_w, STILL_MAX_W),
                   even(c.vidcap_h ? c.vidcap_h : c.main_h, STILL_MAX_H), raw);
    store_raw(raw);
    j.raw_addr = phys_addr(MEM_RAW);
    j.raw_w = uint32_t(raw.w), j.raw_h = uint32_t(raw.h);
    j.yuv_addr = j.thumb_addr = 0xdeadbeefu;
    j.step = 1;
  } else if (j.step == 1) {
    source_picture(k, even(c.encode_w, STILL_MAX_W), even(c.encode_h, STILL_MAX_H), still_main);
    source_picture(k, even(c.thumbnail_w, 640), even(c.thumbnail_h, 480), still_thumb);
    keep_yuv(j);
    j.step = 2;
    // Without coding the pictures stay in DSP memory: the run ends here.
    if (c.output_select == OUT_NO_CODING) {
      j.taken++;
      j.out_eos = !st.fault.no_eos;
      j.ending = true;
    }
  } else {
    // The coded pair goes out with this step's message; the addresses are
    // withdrawn so that the next picture's read as new.
    const uint8_t *q = quant_matrix();
    coded_pic m{{}, DSP_FT_JPEG, j.taken}, t{{}, DSP_FT_THUMB, j.taken};
    if (jpeg_code(still_main, st.jpeg_setup.chroma_format, q, m.bytes) &&
        jpeg_code(still_thumb, st.jpeg_setup.chroma_format, q, t.bytes)) {
      j.out.push_back(std::move(m));
      j.out.push_back(std::move(t));
    }
    j.raw_addr = j.yuv_addr = j.thumb_addr = 0xdeadbeefu;
    j.taken++;
    j.step = 0;
    if (j.taken >= j.wanted || j.stopping) {
      j.out_eos = !st.fault.no_eos;
      j.ending = true;
    }
  }
}

void mjpeg_step()
{
  jpeg_run &j = st.jpeg;
  if (j.stopping || (j.wanted && j.taken >= j.wanted)) {
    j.out_eos = !st.fault.no_eos;
    j.ending = true;
    return;
  }
  const picture &p = last_encode_picture();
  uint32_t m = j.mjpeg.framerate_control_M, n = j.mjpeg.framerate_control_N;
  bool take = !(m && n && m < n) || j.frames % n < m;
  j.frames++;
  if (!take || !p.w)
    return;
  st.cap_state = 1;
  coded_pic c{{}, DSP_FT_JPEG, j.taken};
  if (jpeg_code(p, st.jpeg_setup.chroma_format, quant_matrix(), c.bytes)) {
    j.out.push_back(std::move(c));
    j.taken++;
  }
}

}  // namespace

void jpeg_encode_setup(const dsp_wire_jpeg_setup_t &c)
{
  bool rings = c.bits_fifo_base || c.bits_fifo_limit || c.info_fifo_base || c.info_fifo_limit;
  dsp_wire_jpeg_setup_t keep = st.jpeg_setup;
  st.jpeg_setup = c;
  // The tables are taken now: the ARM may reuse its buffer once the
  // command has been read.
  const uint8_t *q = c.quant_matrix_addr ? dram_at(arm_addr(c.quant_matrix_addr), 128) : nullptr;
  st.jpeg_quant_valid = q != nullptr;
  if (q)
    memcpy(st.jpeg_quant, q, sizeof st.jpeg_quant);
  if (rings) {
    st.jpeg_rings = true;
    st.jbits_wp = arm_addr(c.bits_fifo_base);
    st.jdesc_wp = arm_addr(c.info_fifo_base);
  } else {
    // The fifo fields left out: the rings stay as the last setup gave them.
    st.jpeg_setup.bits_fifo_base = keep.bits_fifo_base, st.jpeg_setup.bits_fifo_limit = keep.bits_fifo_limit;
    st.jpeg_setup.info_fifo_base = keep.info_fifo_base, st.jpeg_setup.info_fifo_limit = keep.info_fifo_limit;
  }
}

void still_capture(const dsp_wire_still_capture_t &c)
{
  if (!jpeg_start_ok("still capture"))
    return;
  if (c.jpeg_bits_fifo_start)
    st.jbits_wp = arm_addr(c.jpeg_bits_fifo_start);
  if (c.jpeg_info_fifo_start)
    st.jdesc_wp = arm_addr(c.jpeg_info_fifo_start);
  st.jpeg = jpeg_run();
  st.jpeg.kind = jpeg_run::STILL;
  st.jpeg.still = c;
  st.jpeg.wanted = c.number_frames_to_capture ? c.number_frames_to_capture : 1;
  st.tot_jpeg = st.tot_thumb = 0;
  st.enc_op_mode = 5;
  st.enc_state = 1;
}

void still_from_mem(const dsp_wire_still_from_mem_t &c)
{
  if (!jpeg_start_ok("still from memory"))
    return;
  if (c.jpeg_bits_fifo_start)
    st.jbits_wp = arm_addr(c.jpeg_bits_fifo_start);
  if (c.jpeg_info_fifo_start)
    st.jdesc_wp = arm_addr(c.jpeg_info_fifo_start);
  st.jpeg = jpeg_run();
  st.jpeg.kind = jpeg_run::STILL;
  st.jpeg.from_mem = true;
  st.jpeg.mem = c;
  st.jpeg.wanted = 1;
  st.tot_jpeg = st.tot_thumb = 0;
  st.enc_op_mode = 5;
  st.enc_state = 1;
}

void mjpeg_capture(const dsp_wire_mjpeg_capture_t &c)
{
  if (!jpeg_start_ok("MJPEG capture"))
    return;
  if (!st.preproc) {
    log("MJPEG capture before video preprocessing: ignored");
    return;
  }
  st.jbits_wp = arm_addr(st.jpeg_setup.bits_fifo_base);
  st.jdesc_wp = arm_addr(st.jpeg_setup.info_fifo_base);
  st.jpeg = jpeg_run();
  st.jpeg.kind = jpeg_run::MJPEG;
  st.jpeg.mjpeg = c;
  st.jpeg.wanted = c.encode_duration == 0xffffffffu ? 0 : c.encode_duration;
  st.tot_jpeg = st.tot_thumb = 0;
  st.enc_op_mode = 3;
  st.enc_state = 1;
}

void piv_request(uint32_t enable)
{
  if (enable && st.run.active)
    st.jpeg.piv = true;
}

bool jpeg_stop()
{
  if (st.jpeg.kind == jpeg_run::NONE)
    return false;
  st.jpeg.stopping = true;
  return true;
}

namespace {

// The encode picture as the movie shows it: without the rows and columns
// that the stream's cropping removes (1080 lines of a 1088-line picture).
void shown_part(const picture &p, const dsp_wire_h264_encode_t &c, picture &out)
{
  int l = 0, r = 0, t = 0, b = 0;
  if (c.frame_cropping_flag)
    l = 2 * c.crop_left, r = 2 * c.crop_right, t = 2 * c.crop_top, b = 2 * c.crop_bottom;
  int w = (p.w - l - r) & ~1, h = (p.h - t - b) & ~1;
  if (w < 2 || h < 2 || l < 0 || t < 0) {
    out = p;
    return;
  }
  out.resize(w, h);
  for (int y = 0; y < h; y++)
    memcpy(&out.y[size_t(y) * w], &p.y[size_t(y + t) * p.w + l], size_t(w));
  for (int y = 0; y < h / 2; y++) {
    size_t from = size_t(y + t / 2) * (p.w / 2) + l / 2;
    memcpy(&out.u[size_t(y) * (w / 2)], &p.u[from], size_t(w / 2));
    memcpy(&out.v[size_t(y) * (w / 2)], &p.v[from], size_t(w / 2));
  }
}

}  // namespace

void jpeg_frame()
{
  if (st.jpeg.piv && st.run.active && last_encode_picture().w) {
    st.jpeg.piv = false;
    coded_pic c{{}, DSP_FT_JPEG, st.run.display_n ? st.run.display_n - 1 : 0};
    picture shown;
    shown_part(last_encode_picture(), st.run.cmd, shown);
    if (jpeg_code(shown, st.jpeg_setup.chroma_format, quant_matrix(), c.bytes))
      st.jpeg.out.push_back(std::move(c));
  }
  if (st.jpeg.kind == jpeg_run::STILL)
    still_step();
  else if (st.jpeg.kind == jpeg_run::MJPEG)
    mjpeg_step();
}

void jpeg_publish()
{
  jpeg_run &j = st.jpeg;
  for (const coded_pic &c : j.out) {
    if (j.kind == jpeg_run::NONE)
      video_ring_put(c);  // a picture in video
    else
      put_jpeg(c);
  }
  j.out.clear();
  if (j.out_eos) {
    const dsp_wire_jpeg_setup_t &s = st.jpeg_setup;
    desc_write(arm_addr(s.info_fifo_base), arm_addr(s.info_fifo_limit), st.jdesc_wp,
               {DSP_WIRE_EOS_FRAME, j.last_pts, DSP_WIRE_EOS_ADDR, DSP_WIRE_EOS_INFO});
    j.out_eos = false;
  }
}

void jpeg_message(dsp_wire_enc_msg_t &m)
{
  jpeg_run &j = st.jpeg;
  m.total_pic_encoded_jpeg_mode = st.tot_jpeg;
  m.total_thumbnail_encoded_jpeg_mode = st.tot_thumb;
  // Between stills the still mode shows no encode picture: the last
  // still's stays withdrawn, so that it is not announced again.
  if (j.kind == jpeg_run::NONE && st.enc_op_mode == 5)
    m.encode_y_pic_addr = m.encode_uv_pic_addr = 0xdeadbeefu;
  if (j.kind == jpeg_run::STILL) {
    m.raw_pic_addr = j.raw_addr;
    if (j.raw_addr != 0xdeadbeefu) {
      m.raw_pic_width = j.raw_w, m.raw_pic_height = j.raw_h;
      m.raw_pic_pitch = align32(j.raw_w * 2);
    }
    m.encode_y_pic_addr = j.yuv_addr;
    m.thumbnail_pic_y_addr = j.thumb_addr;
    if (j.yuv_addr != 0xdeadbeefu) {
      uint32_t pitch = align32(j.yuv_w), tpitch = align32(j.thumb_w);
      m.encode_uv_pic_addr = j.yuv_addr + pitch * j.yuv_h;
      m.encode_yuv_pitch = pitch;
      m.thumbnail_pic_uv_addr = j.thumb_addr + tpitch * j.thumb_h;
      m.thumbnail_pic_y_pitch = tpitch;
    } else {
      m.encode_uv_pic_addr = m.thumbnail_pic_uv_addr = 0xdeadbeefu;
    }
  }
  if (j.ending) {  // the message after this one reports the idle state
    uint32_t last = j.last_pts;
    j = jpeg_run();
    j.last_pts = last;
    st.enc_state = 0;
  }
}

void jpeg_abort()
{
  bool was = st.jpeg.kind != jpeg_run::NONE;
  st.jpeg = jpeg_run();
  if (was)
    st.enc_state = 0;
}

}  // namespace dspsim
