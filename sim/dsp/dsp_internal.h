// The stand-in's one state record and the functions its files share.
//
// Lock rule: every function here runs in hardware context (event callbacks,
// register handlers, board monitor actions) under the one CPU lock, or
// between boots. No stand-in threads, no wall clock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/dsp/wire.h"
#include "platform/kernel/vcpu.h"

namespace dspsim {

// DRAM the stand-in uses for the pictures it reports: a static carve of the
// DSP memory. Encode and decode buffers overlay each other.
constexpr uint32_t MEM_BASE = 0xc3500000u;
constexpr uint32_t MEM_RAW = MEM_BASE;      // 2592x1944 16-bit Bayer
constexpr uint32_t MEM_ENC0 = 0xc3f00000u;  // 3 encode pictures, 4:2:2
constexpr uint32_t MEM_ENC_SIZE = 0x400000u;
constexpr uint32_t MEM_PREV0 = 0xc4b00000u;  // 2 preview pictures
constexpr uint32_t MEM_PREV_SIZE = 0x200000u;
constexpr uint32_t MEM_END = 0xc4f00000u;
static_assert(MEM_ENC0 - MEM_RAW >= 2592u * 1944u * 2u);
static_assert(1920u * 1088u * 2u <= MEM_ENC_SIZE);
static_assert(MEM_PREV0 + 2 * MEM_PREV_SIZE <= MEM_END);
static_assert(MEM_END <= 0xc7e00000u);
// A still's own main (2592x1944) and thumbnail pictures, beyond the
// playback's decoded still and rescaled picture.
constexpr uint32_t MEM_STILL = 0xc6c00000u;
constexpr uint32_t MEM_STILL_END = 0xc7700000u;
static_assert(MEM_STILL_END <= 0xc7e00000u);

constexpr uint32_t MAX_W = 1920, MAX_H = 1088;

// libavcodec's decoders leave the x87 registers in MMX use on some of their
// error paths (a cut or damaged picture): every later floating-point
// operation of the thread, the firmware's included, would then give NaN.
// Called after each use of a decoder.
inline void clear_mmx_state()
{
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("emms");
#endif
}

// An 8-bit 4:2:0 picture in host memory.
struct picture {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  void resize(int nw, int nh);
};
// A 4:2:2 semi-planar picture (Y lines, then interleaved CbCr lines) as
// 4:2:0: every other chroma line.
void picture_from_422(const uint8_t *y, uint32_t pitch, const uint8_t *uv, uint32_t cpitch, int w, int h,
                      picture &out);

// One output picture of the encoder, in decode order.
struct coded_pic {
  std::vector<uint8_t> bytes;  // Annex B, 4-byte start codes
  uint8_t type;                // DSP_FT_*
  uint32_t display_index;
};

// Encoder interface (dsp_h264.cpp).
struct h264_params {
  int w, h;  // coded picture size as given by 0x3001
  uint32_t fps_num, fps_den;
  int M, N, idr_interval;
  uint32_t bitrate;  // bit/s
  int vbr_setting;
  int level_idc;
  const dsp_wire_h264_encode_t *enc;  // VUI and crop
  bool field;                         // field coding (0x1002 mode 2): the CAVLC coder's field pictures
};
struct h264_encoder;
h264_encoder *h264_open(const h264_params &p);
void h264_close(h264_encoder *e);
// Encodes picture n (display order); appends any output pictures.
int h264_encode(h264_encoder *e, const picture &pic, uint32_t n, std::vector<coded_pic> &out);
// Emits every picture the encoder still holds.
void h264_flush(h264_encoder *e, std::vector<coded_pic> &out);
// Scales the ABR target (0xff0a, 256 = 1.0).
void h264_scale_rate(h264_encoder *e, uint32_t scale);
// The replay control (dsp_replay.cpp): on, the next access unit (with
// fields, the next two: a field pair), and the first again (each run starts
// at the file's start).
bool replay_on();
void replay_next(std::vector<coded_pic> &out, bool fields);
void replay_restart();

// Faults (dsp_fault.cpp).
struct faults {
  bool vin_loss = false;
  bool boot_silent = false;
  bool hang = false;
  bool timer_unasked = false;
  bool no_switch = false;
  uint32_t slow_encode_ms = 0;
  bool no_eos = false;
  uint32_t dec_error_code = 0, dec_error_count = 0;
  uint32_t burst_bytes = 0;
  bool stall_decode = false;
  bool vout_stall = false;  // no VOUT ticks until the output's reset (0, then 1) or off
};

enum power_t { POWER_OFF, POWER_BOOTING, POWER_RUNNING, POWER_SUSPENDED, POWER_HALTED };

struct encode_run {
  bool active = false;
  bool stopping = false;  // 0x3007 taken: end at this frame
  uint32_t stop_method = 0;
  bool zero_totals = false;  // first message after 0x3004
  uint32_t display_n = 0;    // pictures fed
  uint32_t decode_n = 0;     // pictures output
  uint32_t last_pts = 0;
  dsp_wire_h264_encode_t cmd{};
  h264_encoder *enc = nullptr;
};

// A JPEG run (dsp_jpeg.cpp): a still capture (RJPEG) or Motion-JPEG.
struct jpeg_run {
  enum kind_t { NONE, STILL, MJPEG } kind = NONE;
  dsp_wire_still_capture_t still{};
  dsp_wire_still_from_mem_t mem{};  // still: the picture in memory (0x4002)
  bool from_mem = false;
  dsp_wire_mjpeg_capture_t mjpeg{};
  uint32_t wanted = 0;         // pictures to take (MJPEG: 0 = until stopped)
  uint32_t taken = 0;          // pictures coded
  uint32_t frames = 0;         // frames seen by the run (MJPEG rate control)
  int step = 0;                // still: 0 raw picture, 1 YUV pictures, 2 coded
  bool stopping = false;       // 0x3007 taken
  bool ending = false;         // the run ends with this frame's message
  bool piv = false;            // 0x400a: a JPEG of the next video picture
  std::vector<coded_pic> out;  // coded pictures waiting for the publication
  bool out_eos = false;
  uint32_t raw_addr = 0xdeadbeefu, yuv_addr = 0xdeadbeefu, thumb_addr = 0xdeadbeefu;
  uint32_t raw_w = 0, raw_h = 0, yuv_w = 0, yuv_h = 0, thumb_w = 0, thumb_h = 0;
  uint32_t last_pts = 0;
};

// A raw capture (dsp_raw.cpp): raw pictures into slots of the raw buffer,
// each slot used again once the ARM has removed its descriptor.
struct raw_run {
  bool active = false;
  bool stopping = false;
  bool ending = false;
  dsp_wire_raw_capture_t cmd{};
  uint32_t desc_wp = 0;
  uint32_t taken = 0, frames = 0, skipped = 0;
  uint32_t slots = 0, next_slot = 0;
  uint32_t slot_desc[8] = {};    // the descriptor of each slot's picture (0: free)
  std::vector<uint8_t> pending;  // this frame's picture, published at +2 ms
  uint32_t pending_slot = 0;
  uint32_t last_addr = 0xdeadbeefu, last_pts = 0;
  bool out_eos = false;
  uint8_t prev_op_mode = 0;  // the op mode before the run, reported again after its idle message
  bool restore_op = false;
};

struct state {
  // Control registers.
  uint32_t core_ctrl[2] = {0, 0};
  uint32_t core_halt[2] = {0, 0};
  uint32_t run_ctrl[16] = {};
  uint32_t dram_base_reg = 0;
  power_t power = POWER_OFF;
  bool booted = false;        // booted at least once since power-on
  bool init_refused = false;  // the last init block was refused (reported once)

  // From the init block (ARM addresses).
  dsp_wire_init_t init{};
  uint32_t op_mode = 0;    // 0 encode, 1 decode
  bool first_msg = false;  // the next message is the mode's first, at the base
  bool switching = false;  // 0x1006 taken at this frame
  bool silent = false;     // writes no messages (boot-silent, strict without version)

  // Result queue.
  uint32_t q_index = 0;
  uint32_t msg_number = 0;
  uint32_t frame_number = 0;

  // Command intake.
  uint32_t last_seq = 0;
  uint32_t consumed = 0;
  uint32_t cmds_this_frame = 0;
  uint32_t cmds_total = 0;
  std::vector<uint32_t> trace;  // word 0 of every command run, oldest first

  // Encode side.
  uint8_t enc_op_mode = 0, enc_state = 0, cap_state = 0;
  uint32_t tot_h264 = 0, tot_jpeg = 0, tot_thumb = 0;
  uint32_t pts_value = 0;
  bool preproc = false;
  dsp_wire_preproc_t pre{};
  dsp_wire_h264_setup_t setup{};
  bool setup_valid = false;
  dsp_wire_rgb_gain_t gain{};
  dsp_wire_rgb_to_yuv_t rgb2yuv{};
  bool rgb2yuv_valid = false;
  dsp_wire_bad_pixel_t bpc{};  // 0x200a: the mask of the pixels to correct
  dsp_wire_vignette_t vig{};   // 0x2003: the lens-shading compensation grid
  dsp_wire_aaa_setup_t aaa{};
  uint32_t aaa_next = 0;  // offset of the next 3A block in its ring
  uint32_t aaa_addr = 0;  // the block written this frame (0: none)
  uint32_t rate_scale = 256;
  bool timer_mode = false;
  bool interval = false;       // interval capture entered
  uint32_t interval_left = 0;  // frames still to capture in interval mode
  uint8_t timer_scaler = 0;
  uint32_t no_delay_area = 0;
  uint8_t no_delay_mask = 0;  // 0xff08's enable bits (0x2: the stabiliser's)
  // 0x4013: the OSD areas blended into every encoded picture, one per start
  // position (a disabled record removes its position's area).
  std::vector<dsp_wire_osd_blend_t> blend;
  uint32_t bits_wp = 0;  // next byte of the video ring
  uint32_t desc_wp = 0;  // next descriptor slot
  encode_run run;
  uint32_t enc_buf = 0;  // index of the encode picture buffer in use
  uint32_t vin_k = 0;    // VIN pictures since the VIN rate was set
  vtime_t vin_t0 = 0;
  uint32_t vin_num = 30000, vin_den = 1001;
  bool vin_field = false;
  bool vin_enabled = true;

  // JPEG: the object's rings from 0x1003, write positions from 0x4001.
  dsp_wire_jpeg_setup_t jpeg_setup{};
  uint8_t jpeg_quant[128] = {};  // luma, chroma; natural order
  bool jpeg_quant_valid = false;
  bool jpeg_rings = false;
  uint32_t jbits_wp = 0, jdesc_wp = 0;
  jpeg_run jpeg;
  raw_run raw;

  // Decode side (messages only for now).
  uint8_t dec_state = 0;

  // VOUT.
  dsp_wire_vout_t vout{};
  uint32_t vout_ticks = 0;
  bool vout_field = false;

  // Output waiting for the +2 ms publication.
  bool out_pending = false;
  std::vector<coded_pic> out_pics;
  bool out_eos = false;
  dsp_wire_enc_msg_t out_msg{};

  faults fault;
  bool strict = false;
  const char *preset = "superfast";
  int threads = 1;

  // Counters (dsp_test.h).
  uint32_t n_vdsp = 0, n_vout = 0, n_vin = 0, n_msgs = 0, n_boots = 0;

  vcpu_event_t ev_boot{}, ev_vin{}, ev_step{}, ev_out{}, ev_vout{}, ev_vout_irq{};
};

extern state st;

// Physical and ARM addresses.
constexpr uint32_t arm_addr(uint32_t phys) { return phys | 0xc0000000u; }
constexpr uint32_t phys_addr(uint32_t arm) { return arm & 0x0fffffffu; }
// DRAM at an ARM address, or nullptr when [addr, addr + len) is outside it.
uint8_t *dram_at(uint32_t addr, uint32_t len);

void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// dsp_regs.cpp
void start_cores();
void stop_cores();
void end_runs();

// dsp_intake.cpp: reads the command area once per frame step.
void intake();
void run_commands(uint32_t area, uint32_t from, uint32_t to);
void run_default_list();

// dsp_frame.cpp
void schedule_own_timer();
void frame_step();
void publish(void *);
void enc_message(dsp_wire_enc_msg_t &m);
void write_message(const void *msg);
void vin_rate(uint32_t code, uint32_t &num, uint32_t &den);
void start_vin();
void pulse_vdsp();
void dsp_frame_init();
void mode_switch();
extern bool switch_after_publish;

// dsp_encode.cpp
void encode_start(const dsp_wire_h264_encode_t &c);
void encode_stop(uint32_t method);
void encode_frame();
void encode_abort();
void encode_reset();  // power-on: no pipeline picture from before
void write_pictures();

// Copies bytes into a ring at wp, wrapping from limit to base; a descriptor
// into a descriptor ring (dsp_encode.cpp).
void ring_write(uint32_t base, uint32_t limit, uint32_t &wp, const uint8_t *src, size_t n);
void desc_write(uint32_t base, uint32_t limit, uint32_t &wp, const dsp_wire_desc_t &d);
// A picture into the video ring behind the H.264 pictures (PIV).
void video_ring_put(const coded_pic &c);

// dsp_jpeg.cpp
void jpeg_encode_setup(const dsp_wire_jpeg_setup_t &c);
void still_capture(const dsp_wire_still_capture_t &c);
void still_from_mem(const dsp_wire_still_from_mem_t &c);
void mjpeg_capture(const dsp_wire_mjpeg_capture_t &c);
void piv_request(uint32_t enable);
bool jpeg_stop();  // 0x3007 for a JPEG run: true when one was running
void jpeg_frame();
void jpeg_publish();
void jpeg_message(dsp_wire_enc_msg_t &m);
void jpeg_abort();
// The raw signal of a picture: 16-bit samples of 12 bits, rows pitch bytes
// apart, with the sensor's defects (dsp_jpeg.cpp).
void raw_samples(const picture &p, uint8_t *dst, uint32_t pitch);

// dsp_raw.cpp
void raw_capture(const dsp_wire_raw_capture_t &c);
bool raw_stop();  // 0x3007 for a raw capture: true when one was running
void raw_frame();
void raw_publish();
void raw_message(dsp_wire_enc_msg_t &m);
void raw_abort();
constexpr uint8_t RAW_OP_MODE = 7;  // the encode op mode a raw capture reports

// A baseline JPEG of p (chroma_format 0 4:2:0, 1 4:2:2) with 128 quantiser
// values (natural order) or quality 85: false on a libjpeg error.
bool jpeg_code(const picture &p, uint32_t chroma_format, const uint8_t *quant, std::vector<uint8_t> &out);
// Bilinear scaling of one plane (dsp_source.cpp).
void scale_plane(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh);

// dsp_source.cpp
void source_picture(uint32_t k, int w, int h, picture &out);
// The motor lens's focus blur on a source picture (nothing in focus or
// without a subject distance).
void focus_apply(picture &p);
void store_422(const picture &p, uint32_t y_addr, uint32_t pitch);
// The sensor defects written into a raw picture of 16-bit samples, then
// the pixels 0x200a's mask marks replaced by the mean of their unmarked
// same-colour neighbours.
void apply_defects(uint8_t *raw, uint32_t pitch, int w, int h);
// A corrected raw sample carries bit 15 above its 14 bits of signal.
constexpr uint32_t DSP_RAW_CORRECTED = 0x8000, DSP_RAW_VALUE_MASK = 0x3fff;
constexpr uint32_t AAA_BLOCK = 0xa00;  // one 3A statistics block
uint32_t aaa_stats(uint32_t k, const picture &pic);
// The luma projections of the sensor's whole readout at VIN picture k, as
// the camera's turn moves the scene (a file source only): the column sums
// over the middle half of the rows and the row sums over the middle half of
// the columns, at the file's resolution; scale is readout pixels per file
// pixel. False without a file source.
bool readout_projections(uint32_t k, std::vector<double> &col, std::vector<double> &row, double &scale);

// dsp_motion.cpp: the motion record of the no-delay area (at +0x800, 284
// bytes) for VIN picture k; the caller advances its counter.
constexpr uint32_t MOTION_REC_OFFSET = 0x800;
constexpr uint32_t MOTION_REC_SIZE = 284;
void motion_record(uint32_t k, uint8_t *rec);
void motion_reset();

// dsp_decode.cpp
void decode_setup(const dsp_wire_h264_dec_setup_t &c);
void decode_start(const dsp_wire_h264_decode_t &c);
void decode_bits_update(const dsp_wire_bits_update_t &c);
void decode_trickplay(uint32_t mode);
void decode_speed(uint32_t speed, uint32_t direction);
void decode_stop(uint32_t flag);
void decode_abort();
void decode_tick(uint32_t tick90);
void decode_fill(dsp_wire_dec_msg_t &m);
const picture *decoded_picture();
// A still picture shown at once as the decoded picture (a JPEG decode).
void decode_show(const picture &p);
// A picture on the screen without a decode (a frozen still's picture from
// memory); a still decoded and counted while the screen is kept.
void decode_put(const picture &p);
void decode_count_picture(const picture &p);
// The decode log's last entry made that of p: a JPEG decoded into a
// rescaled view logs the picture it decoded, not the view.
void decode_log_as(const picture &p);
void decode_count_done();
// latest_pts advanced by add (the scenes' end counts in latest_pts >> 8).
void decode_pts_step(uint32_t add);
// The low byte of latest_pts (a cross-fade's alpha counting down).
void decode_pts_low(uint32_t v);
void decode_reset();  // power-on: nothing decoded, counted or shown
void decode_error(uint32_t code);
uint32_t decode_display_addr();

// dsp_still.cpp: JPEG decoding and captures of the shown picture.
void jpeg_decode_setup(const dsp_wire_jpeg_dec_setup_t &c);
void jpeg_decode(const dsp_wire_jpeg_decode_t &c);
void jpeg_rescale(const dsp_wire_rescale_t &c);
// 0x5012: 0 every decode is shown, 1 the screen is kept while the decoder
// works, 3 the rescaled picture is shown as it lies in memory.
void jpeg_freeze(uint32_t mode);
void capture_video(const dsp_wire_capture_video_t &c);
void capture_still(const dsp_wire_capture_still_t &c);
void still_fill(dsp_wire_dec_msg_t &m);
// One output frame of a running cross-fade: the alpha down by its step,
// 0 after its last frame.
void still_fade_tick();
void still_reset();
// The JPEG decoder on its own: a picture of 4:2:0 from JPEG bytes; the
// background and the bits ring (ARM addresses, limit inclusive) of the
// last 0x1005.
bool jpeg_picture(const std::vector<uint8_t> &bytes, picture &out);
void jpeg_background(uint8_t &y, uint8_t &cb, uint8_t &cr);
bool jpeg_ring(uint32_t &base, uint32_t &limit);

// dsp_scene.cpp: multi-scene decoding (0x5015 set-up, 0x5010 scenes drawn
// into their rectangles of the canvas shown as the decoded picture).
void scene_setup(const dsp_wire_scene_setup_t &c);
void multi_scene(const dsp_wire_multi_scene_t &c);
void scene_reset();
// Rotation codes 1 (a quarter turn clockwise), 2 (counter-clockwise), 3
// (half) and 4 (mirrored); the scaler (area average when shrinking).
void rotate_picture(const picture &in, int code, picture &out);
void fit_picture(const picture &in, int w, int h, picture &out);
void still_hide();  // the shown picture is no longer a JPEG still

// dsp_vout.cpp
void vout_tick(void *);
void vout_reset();
void vout_start();
void compose_for_snap();
const picture &vout_screen();
const picture &last_encode_picture();
const picture &last_preview_picture();

// The work meter a benchmark may set (dsp_test::set_meter): each of the
// stand-in's event callbacks adds what the meter advanced while it ran.
extern uint64_t (*work_meter)(void);
extern uint64_t work_metered;
template <void (*F)(void *)>
void metered(void *arg)
{
  if (!work_meter) {
    F(arg);
    return;
  }
  uint64_t t0 = work_meter();
  F(arg);
  work_metered += work_meter() - t0;
}

}  // namespace dspsim
