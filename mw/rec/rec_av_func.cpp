// The A/V recorder's command function: the recorder parameter commands
// applied to one A/V instance. Settings shared with the state machine or
// the mux manager are written under their lock bits; a lock that stays
// taken leaves the setting unchanged.
#include <string.h>

#include "audio/audio_rec.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "iav/api/dsp_api.h"
#include "iav/cmd/dsp_cmd.h"
#include "mw/cmd/mw_cmd_ext.h"
#include "mw/cmd/mw_cmd_img.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "audio/adda.h"
#include "audio/audio.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw.h"
#include "platform/kernel/itron.h"
#include "mw/mw_util.h"
#include "mw/rec/rec_ctx.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_internal.h"
#include "mw/rec/rec_module.h"
#include "mw/rec/rec_still.h"

namespace {

// Runs fn with the lock bits held; -1 (printed) when they stay taken.
template <typename F>
int locked(uint32_t bits, int32_t tmo, F fn)
{
  if (recorder_wait_flags(bits, tmo) < 0) {
    printk("AV_REC: lock %x busy, setting left unchanged", unsigned(bits));
    return -1;
  }
  // fn runs with the bits taken, so it must not wait for the same bits itself; the functions
  // passed in here only assign fields.
  fn();
  (void)recorder_set_flags(bits);
  return 0;
}

// The command argument is an integer that may carry an address. av_rec_func converts it once and
// tests the pointer before it calls helpers such as set_stream.
const uint32_t *words(int32_t arg) { return mw_cmd_ptr<const uint32_t>(arg); }

int out_slot(uint32_t kind) { return rec_out_slot_index(kind); }

// The caller's extension is a zero-terminated wide string: at most five
// characters are taken, the rest of the field is zero.
void copy_ext(uint16_t dst[5], const void *src) { rec_copy_ext(dst, static_cast<const uint16_t *>(src)); }

// The words are the kind, the format, the stream and the address of the extension. A kind that has
// no output slot is ignored and still answers 0.
int set_file_format(rec_av_ctx_t *c, const uint32_t *a)
{
  uint32_t kind = a[0];
  const void *ext = mw_cmd_ptr<const void>(int32_t(a[3]));
  if (kind == REC_OUT_MOVIE) {
    // fmt holds one entry for each of two streams, so the number is checked before it is used as
    // an index.
    if (a[2] > 1) {
      printk("MW_REC_SET_FILE_FORMAT: unsupport stream_id %d", int(a[2]));
      return 0;
    }
    c->fmt[a[2]].format = int32_t(a[1]);
    copy_ext(c->fmt[a[2]].ext, ext);
    kind = 2;  // the movie's format serves kind 2 as well
  }
  int s = out_slot(kind);
  if (s >= 0) {
    c->out[s].format = int32_t(a[1]);
    copy_ext(c->out[s].ext, ext);
  }
  return 0;
}

// A movie's sink goes into the stream's own settings together with a second one from word 3, and
// no output slot is touched. This differs from set_file_format, which also copies the movie's
// format to the slot of kind 2.
int set_stream(rec_av_ctx_t *c, const uint32_t *a)
{
  if (a[0] == REC_OUT_MOVIE) {
    if (a[2] > 1) {
      printk("MW_REC_SET_STREAM: unsupport stream_id %d", int(a[2]));
      return 0;
    }
    c->fmt[a[2]].stream = int32_t(a[1]);
    c->fmt[a[2]].stream2 = int32_t(a[3]);
    return 0;
  }
  int s = out_slot(a[0]);
  if (s >= 0)
    c->out[s].stream = int32_t(a[1]);
  return 0;
}

int get_format(const rec_av_ctx_t *c, uint32_t kind)
{
  // The movie is read from the slot of kind 2, where set_file_format leaves its copy; the stream
  // set last therefore decides the answer. A kind without a slot gives 0.
  int s = out_slot(kind == REC_OUT_MOVIE ? 2 : kind);
  return s >= 0 ? c->out[s].format : 0;
}

int set_gop(rec_av_ctx_t *c, int32_t arg)
{
  // The caller's record is both input and output, which is why it is not const: the low byte of
  // word 1 picks the stream, and M, N and idr come back in words 2 to 4.
  auto a = mw_cmd_ptr<uint32_t>(arg);
  if (a == nullptr)
    return -1;
  uint32_t stream = a[1] & 0xff;
  if (stream > 1) {
    printk("MW_REC_VIDEO_SET_GOP: unsupport stream_id %d", int(stream));
    return 0;
  }
  rec_gop_req_t user = {a[0], a[2], a[3], a[4]};
  int rc = rec_set_gop(&user, &c->h264_setup[stream]);
  // rec_set_gop works on the local copy and may change it; the caller learns the values in use
  // from here, whatever the result code is.
  a[2] = user.M;
  a[3] = user.N;
  a[4] = user.idr;
  return rc;
}

int register_receiver(rec_av_ctx_t *c, void *fn)
{
  if (fn == nullptr) {
    printk("mw_postproc_register: impl == NULL.");
    return -1;
  }
  // A slot is free while its function is null. The index returned is the ID that enable_receiver
  // expects. Registering the same function twice takes two slots.
  for (int i = 0; i < 4; i++)
    if (c->receiver[i].func == nullptr) {
      c->receiver[i].func = fn;
      return i;
    }
  printk("mw_postproc_register: too many postproc functions.");
  return -1;
}

int enable_receiver(rec_av_ctx_t *c, const uint32_t *a)
{
  if (a[0] >= 4) {
    printk("MW_REC_ENABLE_POSTPROC_FUNC: Unknown postproc ID %x", unsigned(a[0]));
    return -1;
  }
  if (a[1] > 2) {
    printk("MW_REC_ENABLE_POSTPROC_FUNC: Unknown mode %x", unsigned(a[1]));
    return 0;
  }
  c->receiver[a[0]].kind = uint8_t(a[1]);
  // Worked out anew from the four slots, because switching one receiver off must not clear the
  // mark while another is still on.
  c->any_receiver = 0;
  for (const rec_receiver_t &r : c->receiver)
    if (r.kind)
      c->any_receiver = 1;
  return 0;
}

int register_ext_track(rec_av_ctx_t *c, int32_t value)
{
  // The first free track is taken and its index is the ID for set_ext_period, ext_state and
  // ext_unregister. With both tracks registered the answer is -1.
  for (int i = 0; i < 2; i++) {
    rec_gps_track_t &t = c->gps->track[i];
    if (!t.registered) {
      t.registered = 1;
      t.word2 = uint32_t(value);
      return i;
    }
  }
  return -1;
}

int set_ext_period(rec_av_ctx_t *c, const uint32_t *a)
{
  if (a[0] >= 2 || !c->gps->track[a[0]].registered) {
    printk("The EXT_TRACK_id not yet register ");
    return -1;
  }
  rec_gps_track_t &t = c->gps->track[a[0]];
  t.enable = uint8_t(a[1]);
  uint32_t period = a[2];
  // A period that is too short is raised, not refused: 200 is stored as 500 and the command still
  // succeeds.
  if (period < 500) {
    printk("MW_REC_SET_EXT_PERIOD: Period must >= 500ms");
    period = 500;
  }
  t.period_ms = period;
  t.word4 = a[3];
  return 0;
}

int aspect_index(const rec_fmt_settings_t &f)
{
  struct ar {
    uint16_t x, y;
    int index;
  };
  constexpr ar ARS[] = {{16, 9, 2}, {4, 3, 1}, {3, 2, 3}, {1, 1, 4}};
  // The pair is compared as it stands, without reducing it: 16 and 9 give 2, while 32 and 18 match
  // no entry and give 0.
  for (const ar &r : ARS)
    if (f.ar_x == r.x && f.ar_y == r.y)
      return r.index;
  printk("ar_x = %d  , ar_y = %d", f.ar_x, f.ar_y);
  return 0;
}

// The height decides first; 720 and 576 lines need no scan value. 1088 counts as 1080 because
// H.264 codes pictures in blocks of 16 lines. At 480 lines scan 2 is tested before the width, so
// 848 x 480 gives 1 with scan 2 and 3 with any other scan. 0xffff means that no mode fits.
int mode_index_of(uint16_t w, uint16_t h, uint8_t scan)
{
  if (h == 720)
    return 5;
  if (h == 1080 || h == 1088)
    return scan == 2 ? 4 : scan == 1 ? 6 : 0xffff;
  if (h == 480)
    return scan == 2 ? 1 : (scan == 1 || w == 848) ? 3 : 0xffff;
  if (h == 576)
    return 2;
  return 0xffff;
}

// The video mode index of the recording by the preview's height; a preview
// of no such height (the LCD's small picture) leaves it to the encoded
// picture's size, so that a recording shown on the LCD has its format too.
int video_mode_index(const rec_av_ctx_t *c)
{
  const rec_preview_t &p = *c->preview;
  uint8_t scan = c->h264_setup[0].mode;
  int index = mode_index_of(p.preview_w, p.preview_h, scan);
  // The scan value of stream 0 serves both attempts. The result is still 0xffff when neither the
  // preview nor the encoded size fits.
  return index != 0xffff ? index : mode_index_of(p.encode_w, p.encode_h, scan);
}

// Preview flag: bit b of the value, plus one when bit b+1 is clear.
uint8_t preview_flag(uint32_t v, int b) { return uint8_t((v >> b & 1) + ((v >> (b + 1) & 1) ? 0 : 1)); }

int set_cavlc(rec_av_ctx_t *c, int32_t value)
{
  // The clock is looked at only when CAVLC is switched on. At exactly 162000000 Hz or below the
  // setting is forced to off, and the answer is 0 as it is on success.
  if (value != 0 && get_core_freq() <= 162000000u) {
    printk("ERR: CAVLC needs a core clock above 162 MHz");
    c->cavlc_on = 0;
    return 0;
  }
  c->cavlc_on = value != 0;
  return 0;
}

// Accepted only in state 5, while the encoder is not stopping, with piv_enable exactly 1 and with
// no earlier picture still to be written. Each refusal returns before the recorder's fields are
// changed.
int set_piv(rec_av_ctx_t *c, int32_t instance)
{
  if (c->head.state != 5) {
    printk("PIV only work in Mrecord");
    return -1;
  }
  if (c->stopping) {
    printk("Recorder has stop encode in PIV_cmd");
    return -1;
  }
  if (recorder_ref_flags(0x80000u) != 0) {
    printk("muxer has not be ready in PIV_cmd");
    return -1;
  }
  if (c->h264_enc[0].piv_enable != 1 || c->write_pending) {
    printk("PIV function not ready or turn off ");
    return -1;
  }
  // The picture in video goes through the PIV output beside the movie.
  const rec_out_slot_t &o = c->out[out_slot(REC_OUT_PIV)];
  // Starts zeroed, so the fields that are not named below go to the mux as 0.
  mmgr_image_req_t q{};
  // The picture shares the bits object of stream 0 and takes the movie's size; only its format,
  // sink and extension come from the PIV output slot.
  q.bits_obj = c->h264_setup[0].bits_obj;
  q.width = c->fmt[0].width;
  q.height = c->fmt[0].height;
  q.thumb_w = 160;
  q.thumb_h = 120;
  q.instance = uint8_t(instance);
  q.in_movie = 1;
  q.fmt_id = uint16_t(o.format);
  q.sink_id = uint8_t(o.stream);
  q.mode = MMGR_CAP_JPEG;
  q.count = 1;
  memcpy(q.ext, o.ext, sizeof q.ext);
  // The steps are ordered: the image context is set up first, then the mux is armed, and only then
  // is the DSP told to make the picture, so the mux knows of the capture before its data can
  // arrive.
  if (mmgr_init_piv(&q) != 0)
    return -1;
  c->busy = 1;
  (void)mw_mmgr_post(MMGR_IMAGE_PIV_ARM, 0);
  if (rec_mgr_data.input_source == 2)
    (void)mw_sensor_img_cmd(MW_IMG_SENSOR_CMD902, 0, 0);
  const uint32_t enable = 1;
  // When the DSP refuses, the stop message takes back the arm message posted above, as no picture
  // will come.
  if (set_jpeg_with_h264(&enable) != 0) {
    printk("~PIV dsp_cmd return fail");
    (void)mw_mmgr_post(MMGR_IMAGE_PIV_STOP, 0);
    return -1;
  }
  printk("~PIV dsp_cmd ");
  // Set only once the DSP has accepted. While it stands, another PIV request is refused and
  // capture_to_sensor holds back.
  c->write_pending = 1;
  return 0;
}


// ---- Extension tracks ----

int ext_state(const rec_av_ctx_t *c, uint32_t track, bool period)
{
  // The track number is unsigned, so a negative argument also ends here instead of indexing in
  // front of the table.
  if (track >= 2) {
    printk(period ? "MW_REC_GET_EXT_DATA_PERIOD: No such track" : "MW_REC_GET_EXT_STATE: No such track");
    return -1;
  }
  const rec_gps_track_t &t = c->gps->track[track];
  return period ? int(t.period_ms) : t.enable;
}

int ext_unregister(rec_av_ctx_t *c, uint32_t track)
{
  // 0xff frees both tracks. Only the two marks are cleared: period and buffer sizes stay for
  // whoever registers the track next. A number that matches no track changes nothing and answers
  // 0.
  for (uint32_t i = 0; i < 2; i++)
    if (track == 0xff || track == i) {
      rec_gps_track_t &t = c->gps->track[i];
      t.registered = 0;
      t.enable = 0;
    }
  return 0;
}

// ---- Bit-stream buffer sizes ----

constexpr int32_t DSP_RESERVE = 0x40000;
// Held back on top of DSP_RESERVE while raw_marker is set: 0x40000 + 0x80000 is 0xc0000, or 768 KB
// in all.
constexpr int32_t RAW_RESERVE = 0x80000;

int32_t dsp_free(const rec_av_ctx_t *c) { return rec_av_dsp_free(c); }

int32_t uncached_free() { return mw_mpl_chk(MW_POOL_NON_HEAP); }

// A refusal answers the free size it was compared with.
int refuse(const char *text, int32_t free_size)
{
  printk("%s", text);
  return free_size;
}

// Words 1 to 5 go in by position, so the fields of rec_bs_size_t must keep this order. Word 0 is
// the type that set_bs_size has already used.
void store5(rec_bs_size_t &dst, const uint32_t *w) { dst = {w[1], w[2], w[3], w[4], w[5]}; }

// Answers 0 when the sizes are stored, the free size when they do not fit, and -1 for an unknown
// type or track. Both the bits and the descriptor check come before the store, so a refused
// request leaves the old sizes whole.
int set_bs_size(rec_av_ctx_t *c, const uint32_t *w)
{
  switch (w[0]) {
  case 0: {
    // Video and audio share one pool, so the share already set for audio is taken off first: with
    // 3 MB free and 512 KB for audio, video may have 2.5 MB. The compare is signed because the
    // rest can fall below zero.
    int32_t bits = dsp_free(c) - int32_t(c->audio_bs.bits);
    if (int32_t(w[1]) > bits)
      return refuse("SET_VIDEO_ENCODE_SIZE over IAV buffer", bits);
    int32_t desc = uncached_free() - int32_t(c->audio_bs.desc);
    if (int32_t(w[3]) > desc)
      return refuse("SET_VIDEO_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer", desc);
    store5(c->video_bs, w);
    return 0;
  }
  case 2: {
    // The mirror of case 0: here the video share is taken off, so the two settings can be made in
    // either order.
    int32_t bits = dsp_free(c) - int32_t(c->video_bs.bits);
    if (int32_t(w[1]) > bits)
      return refuse("SET_AUDIO_ENCODE_SIZE over IAV buffer", bits);
    int32_t desc = uncached_free() - int32_t(c->video_bs.desc);
    if (int32_t(w[3]) > desc)
      return refuse("SET_AUDIO_ENCODE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer", desc);
    store5(c->audio_bs, w);
    return 0;
  }
  case 3: {
    // The still capture is measured against the whole free pool, without the reserves of dsp_free
    // and without the video and audio shares.
    int32_t bits = mw_mpl_chk(MW_POOL_DSP);
    if (int32_t(w[1]) > bits)
      return refuse("SET_CAPTURE_BITSTREAM_SIZE over IAV buffer", bits);
    int32_t desc = uncached_free();
    if (int32_t(w[3]) > desc)
      return refuse("SET_CAPTURE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer", desc);
    c->cap_bits = w[1];
    c->cap_threshold = w[2];
    c->cap_desc = w[3];
    return 0;
  }
  case 4: {
    // Word 6 is the track; it is checked first because it indexes the track table further down.
    if (w[6] >= 2) {
      printk("track amount is out of define");
      return -1;
    }
    int32_t bits = mw_mpl_chk(MW_POOL_DSP);
    if (int32_t(w[1]) > bits)
      return refuse("SET_CAPTURE_BITSTREAM_SIZE over IAV buffer", bits);
    int32_t desc = uncached_free();
    if (int32_t(w[3]) > desc)
      return refuse("SET_CAPTURE_DESCRIPTOR_SIZE over MW_MPL_NONCACHED buffer", desc);
    rec_gps_track_t &t = c->gps->track[w[6]];
    // Nothing has been written so far, so an unregistered track keeps its earlier sizes.
    if (!t.registered) {
      printk("track id  number not yet registor");
      return -1;
    }
    t.bits_size = w[1];
    t.threshold = w[2];
    t.desc_count = w[3];
    t.word4 = w[4];
    return 0;
  }
  default: printk("REC_AV_PIPE: No such BS_type!"); return -1;
  }
}

// ---- Waits bounded so that a stalled writer cannot hold the caller ----

constexpr int WRITE_WAIT_MS = 5000;

int capture_to_sensor(rec_av_ctx_t *c)
{
  if (c->head.state == 0)
    return 0;
  uint32_t start = 0, now = 0;
  (void)mw_time_ms(&start);
  // Ends when the picture is written, when the clock cannot be read, or after 5000 ms. The
  // unsigned difference stays right when the counter wraps: from 0xfffffff0 to 0x10 it is 32. The
  // delay lets other tasks run between two looks at the flag.
  while (c->write_pending && mw_time_ms(&now) == 0 && now - start < uint32_t(WRITE_WAIT_MS))
    (void)dly_tsk(1);
  if (c->write_pending)
    printk("AV_REC: a picture is still being written after %d ms", WRITE_WAIT_MS);
  // Reached after a timeout too: the print reports the late picture and the change to the sensor
  // still goes ahead.
  return rec_set_capture_to_sensor(c);
}

int blend_areas(rec_av_ctx_t *c, const uint32_t *w) { return rec_blend_areas(c, w, 0); }


// ---- Bit rate ----

// Reserved time of a buffer, in 100 ms: bytes against bytes per second.
uint32_t reserved_100ms(uint32_t size, uint32_t bytes_per_s)
{
  // 4000000 bytes at 1000000 bytes a second give 40, which is 4 seconds. size * 10 is a 32-bit
  // product, so it holds for sizes up to 429496729. A rate of 0 gives 0 instead of a division by
  // zero.
  return bytes_per_s ? size * 10 / bytes_per_s : 0;
}

// rec: byte 0 the mode, word 1 the average, byte 13 the stream; the
// maximum and minimum are the average scaled by max_pct and min_pct.
int set_bitrate(rec_av_ctx_t *c, const uint8_t *rec, uint32_t max_pct, uint32_t min_pct)
{
  uint32_t average = 0;
  // Copied because the record arrives as bytes, with no promise of alignment for a 32-bit read.
  memcpy(&average, rec + 4, 4);
  uint8_t stream = rec[13];
  if (stream > 1) {
    printk("MW_REC_VIDEO_SET_BITRATE: unsupport stream_id %d", int(stream));
    return 0;
  }
  rec_fmt_settings_t &f = c->fmt[stream];
  // A zeroed second rate record that lives only for this call; the first one is the stream's own
  // and keeps what rec_set_bitrate puts there.
  rec_rate_rec_t second = {};
  rec_bitrate_req_t req = {};
  req.rate = &f.rate;
  req.second = &second;
  req.setup = &c->h264_setup[stream];
  req.mode = rec[0];
  req.average = average;
  // A percentage of 0 means the average itself. An average of 8000000 with 150 and 50 gives a
  // maximum of 12000000 and a minimum of 4000000; the product is made in double, so it cannot
  // overflow 32 bits.
  req.max = max_pct ? uint32_t(double(average) * max_pct / 100.0) : average;
  req.min = min_pct ? uint32_t(double(average) * min_pct / 100.0) : average;
  req.vbr_cntl = c->h264_setup[stream].vbr_cntl;
  req.pcbr_monitor = c->monitor[4];
  int rc = rec_set_bitrate(&req);
  // From here on values are only worked out for the prints; the result in rc is already settled.
  uint32_t frame = aenc_get_frame_size(c->audio->type);
  printk("audio frame size: %d ", int(frame));
  double fps = rec_frame_rate_lut(c->h264_setup[stream].vout_frame_rate);
  // Asks the command function for the audio frames per second, 24, 32 or 48 by audio type; times
  // the frame size this gives the audio bytes per second used below.
  uint32_t frames = uint32_t(av_rec_func(MW_REC_GET_AUDIO_FPS, c->head.index, 0));
  printk("Video bitstream buffer Reserved time (100ms) = %d",
         int(reserved_100ms(c->video_bs.bits, average / 8)));
  // 900 descriptors at 30 pictures a second print as 300, which is 30 seconds. The test keeps an
  // unknown rate from dividing by zero.
  printk("Video descriptor buffer Reserved time (100ms) = %d",
         fps > 0 ? int(c->video_bs.desc * 10 / fps) : 0);
  printk("Audio bitstream buffer Reserved time (100ms) = %d",
         int(reserved_100ms(c->audio_bs.bits, frame * frames)));
  printk("Audio descriptor buffer Reserved time (100ms) = %d",
         frames ? int(c->audio_bs.desc * 10 / frames) : 0);
  return rc;
}

int set_bitrate_cmd(rec_av_ctx_t *c, const uint8_t *rec)
{
  uint32_t w2 = 0;
  memcpy(&w2, rec + 8, 4);
  // Two percentages are packed into the word at byte 8: bits 23 to 31 hold the maximum, up to 511,
  // and bits 16 to 22 the minimum, up to 127. 0x4b320000 unpacks to 150 and 50.
  return set_bitrate(c, rec, w2 >> 23, (w2 >> 16) & 0x7f);
}


// ---- Encoder configuration and the video input ----

int enc_config(rec_av_ctx_t *c, const rec_enc_config_t *cfg)
{
  // The stream is checked for each type, including the still and raw sizes, which do not pass it
  // on separately. A type other than 1, 2 or 4 is ignored with 0.
  if (cfg->stream > 1) {
    printk("MW_REC_SET_ENCODER_CONFIG: unsupport stream_id %d", int(cfg->stream));
    return 0;
  }
  switch (cfg->type) {
  case 1: return rec_store_encode_settings(c, cfg->stream, cfg);
  case 2: return rec_set_still_size(c, cfg);
  case 4: return rec_set_raw_size(c, cfg);
  default: return 0;
  }
}

// The argument is a byte record: width at 4, height at 6, the flag at 8 and a 16-bit value at 10.
// The fields are copied one by one into the attribute record.
int vin_change(rec_av_ctx_t *c, const uint8_t *a)
{
  rec_vin_attr_t attr = {};
  attr.a2 = a[2];
  attr.a3 = a[3];
  memcpy(&attr.value, a + 10, 2);
  memcpy(&attr.width, a + 4, 2);
  memcpy(&attr.height, a + 6, 2);
  attr.flag = a[8];
  uint8_t mode = rec_mgr_data.vin_mode;
  // In these two input modes the caller's size goes through rec_preview_size, which may rewrite
  // it, and the caller's flag is overridden with 1.
  if (mode == 0x0b || mode == 0x0c) {
    (void)rec_preview_size(&attr.width, &attr.height);
    attr.flag = 1;
  }
  (void)rec_update_vin(c, &attr);
  rec_enc_config_t cfg = {};
  // Apart from the type the configuration is zero; it is stored for stream 0 only after the input
  // has been updated.
  cfg.type = 1;
  (void)rec_store_encode_settings(c, 0, &cfg);
  // The second stream starts over at 352 x 240.
  c->size[1] = {0, 1, 352, 240, 352, 240, 0};
  c->h264_setup[1].vout_frame_rate = 1;
  c->h264_setup[1].mode = 1;
  // The ticks depend on the frame rate code, so they are derived again once the new settings are
  // in.
  rec_av_time_base(c, 0);
  return 0;
}

// ---- MCTF and the display ----

constexpr uint8_t MCTF_PREVIEW = 0x80;

int mctf_record(rec_av_ctx_t *c, const void *rec)
{
  // The record is kept in any case. It goes on to the DSP at once only when the preview's filter
  // strength is 0x80; otherwise it just waits in c->mctf.
  memcpy(c->mctf, rec, sizeof(rec_mctf_t));
  if (c->preview->noise_filter_strength != MCTF_PREVIEW) {
    printk("noise_filter_strength %d != 128 ", c->preview->noise_filter_strength);
    return 0;
  }
  printk("mctf_info->selection_mode = %d", c->mctf->selection_mode);
  return dsp_cmd_mctf_strength(c->mctf);
}

int vout_changed(rec_av_ctx_t *c)
{
  // Outside an encoding there is nothing to switch. While busy, the wait after the switch holds
  // the caller for a VDSP event, with a limit of 100.
  if (!c->busy)
    return 0;
  (void)set_vout_in_encoding(1);
  (void)VXP_system_cmd(MW_SYS_VDSP_WAIT_EVENTS, 1, 100);
  return 0;
}

int prerecord_permit(const rec_av_ctx_t *c)
{
  // Free space is counted in KB, so the byte size is divided first: a pre-record of 10485760 bytes
  // needs 10240. Exactly that much is enough.
  if (rec_get_free_space() < c->pre_size / 1024) {
    printk(" MW_REC_PRECORD not premit ");
    return -1;
  }
  return 0;
}


// ---- Audio settings and the slow shutter ----

// A new sample rate also reaches the encoder's rate code and the A/V sync
// monitor, once the current beep has ended.
int audio_settings(rec_av_ctx_t *c, int32_t arg)
{
  // Read before the call below writes the new settings into the same record; afterwards the change
  // of rate could not be seen.
  uint32_t old = c->audio->sample_rate;
  int rc = rec_sound_settings_to_record(mw_cmd_ptr<const void>(arg), c->audio);
  uint32_t rate = c->audio->sample_rate;
  if (rate == old)
    return rc;
  // At most 500 turns of 10 ms, about 5 seconds; after that the new rate is applied even if the
  // beep has not ended.
  for (int i = 0; i < 500 && audio_beep_wait_done() != 0; i++)
    (void)dly_tsk(10);
  uint8_t code[2] = {};
  // Looked up into a local before the lock is taken, so that the lock covers the assignments
  // alone.
  adda_get_rate_setting(rate, code);
  (void)locked(REC_LOCK_H264_SETUP, REC_LOCK_WAIT_MS, [&] {
    // The audio record and both streams change under one lock, so a reader that holds it never
    // sees them with different rate codes.
    c->audio->rate_code = code[0];
    c->h264_setup[0].audio_in_freq = c->h264_setup[1].audio_in_freq = code[0];
  });
  (void)dly_tsk(10);
  // The pair lies on this stack and only its address is passed, so the monitor has to read it
  // before the call returns.
  const uint32_t pair[2] = {MW_MON_AVSYNC_RATE, rate};
  (void)mw_monitor_cmd(MW_MON_SET, int32_t(c->monitor[2]), mw_cmd_arg(pair));
  return rc;
}

int slow_shutter(rec_av_ctx_t *c, const uint32_t *a)
{
  rec_slow_shutter_req_t req = {};
  req.enable = a[0];
  req.rate = a[1];
  // The encode records are passed by pointer, while state, busy and ext_active are copies as they
  // stand at this moment.
  req.encode = c->h264_enc;
  req.state = c->head.state;
  req.busy = c->busy;
  req.ext_active = c->ext_active;
  req.monitor[0] = c->monitor[0];
  req.monitor[1] = c->monitor[1];
  req.monitor[2] = c->monitor[2];
  return rec_set_slow_shutter(&req);
}

}  // namespace

// Index into the output slots of kinds 2, 7, 4, 8 and 9.
int rec_out_slot_index(uint32_t kind)
{
  // The order here is the layout of c->out: kind 7 is slot 1 and kind 9 is slot 4. Reordering the
  // list would redirect settings between outputs. -1 marks a kind without a slot and must be
  // tested before indexing.
  constexpr uint32_t KINDS[5] = {2, 7, 4, 8, 9};
  for (int i = 0; i < 5; i++)
    if (KINDS[i] == kind)
      return i;
  return -1;
}

int av_rec_func(mw_cmd_t code, int32_t instance, int32_t arg)
{
  rec_av_ctx_t *c = rec_av_get(instance);
  if (c == nullptr) {
    printk("VEXA av private_context of recorder has NULL");
    return -1;
  }
  // The argument is either an address or a plain value, depending on the command, so both readings
  // are made ready here. An unknown code ends in the default case with 0, not with an error.
  const uint32_t *a = words(arg);
  uint32_t v = uint32_t(arg);
  switch (code) {
  case MW_REC_SET_AUDIO_MODE: c->audio_mode = uint8_t(v); return 0;
  case MW_REC_SET_RECORD_MODE: c->capture_mode = v; return 0;
  case MW_REC_GET_STATE: return c->head.state;
  case MW_REC_SET_FIRST_GOP_B: c->h264_enc[0].firstGOPstartB = uint8_t(v); return 0;
  case MW_REC_GET_FIRST_GOP_B: return c->h264_enc[0].firstGOPstartB;
  case MW_REC_SET_THUMB_SIZE: return a ? rec_set_thumb_size(c->still, a[0], a[1]) : -1;
  case MW_REC_SET_PIV_ENABLE: c->h264_enc[0].piv_enable = uint8_t(v); return 0;
  case MW_REC_GET_PIV_ENABLE: return c->h264_enc[0].piv_enable;
  case MW_REC_PIV_CAPTURE: return set_piv(c, instance);
  case REC_STILL_SHUTTER: return rec_still_shutter(c, instance, words(arg));
  case MW_REC_VIN_CHANGED:
    (void)rec_setup_vin(c);
    // rec_setup_vin comes first because its result for stream 0 is what the second stream takes
    // over.
    c->h264_setup[1].vin_frame_rate = c->h264_setup[0].vin_frame_rate;
    (void)rec_setup_preview(c);
    rec_av_time_base(c, 0);
    return 0;
  case MW_REC_SET_RC_BYTES:
    return a ? rec_set_rc_bytes(reinterpret_cast<const uint8_t *>(a), c->h264_setup) : -1;
  case MW_REC_SET_FORMAT_WORD:
    (void)locked(REC_LOCK_RATE, REC_LOCK_WAIT_MS, [&] { c->fmt[0].split_mode = c->fmt[1].split_mode = v; });
    return 0;
  case MW_REC_SET_PICTURES:
    (void)locked(REC_LOCK_STILL_COUNT, REC_LOCK_WAIT_MS, [&] { c->still->pictures = v; });
    return 0;
  case MW_REC_SET_REVIEW_TIME: c->review_time = v; return 0;
  case MW_REC_SET_JPEG_QUALITY:
    // 0xff asks for automatic quality and leaves the stored one alone; any other value ends
    // automatic mode and is applied.
    if (v == 0xff) {
      c->auto_quality = 1;
      return 0;
    }
    c->auto_quality = 0;
    return rec_set_jpeg_quality(c, v);
  case MW_REC_SET_PREVIEW_MODE2: c->preview->mode2 = uint8_t(v); return 0;
  case MW_REC_SET_FILE_FORMAT: return a ? set_file_format(c, a) : -1;
  case MW_REC_RESUME: {
    // With ext_active set the movie is left alone, but the extension tracks resume in both cases.
    // The answer is that of the movie part.
    int res = c->ext_active ? 0 : rec_resume_movie_recorder(c);
    rec_ext_tracks_resume(c);
    return res;
  }
  case MW_REC_PAUSE: {
    // The same split as for the resume: the movie only without ext_active, the tracks in both
    // cases.
    int res = c->ext_active ? 0 : rec_pause_movie_recorder(c);
    rec_ext_tracks_pause(c);
    return res;
  }
  case MW_REC_VIDEO_SET_GOP: return set_gop(c, arg);
  case MW_REC_SET_TIME_LIMIT: {
    // Held to 3750 for both streams: 4000 is stored as 3750 without a message.
    uint32_t limit = v > 3750 ? 3750 : v;
    (void)locked(REC_LOCK_RATE, REC_LOCK_WAIT_MS,
                 [&] { c->fmt[0].size_limit_mb = c->fmt[1].size_limit_mb = limit; });
    return 0;
  }
  case MW_REC_SET_STREAM: return a ? set_stream(c, a) : -1;
  case MW_REC_SET_EXT_TRACK:
    c->ext_setting = uint8_t(v);
    c->h264_enc[0].ext_track[0] = c->h264_enc[0].ext_track[1] = uint8_t(v);
    return 0;
  case MW_REC_SET_MCTF_STRENGTH:
    if (a == nullptr)
      return -1;
    // The strengths are kept in a record of their own and then applied to c->mctf;
    // MW_REC_SET_MCTF_RECORD writes c->mctf directly instead.
    memcpy(c->mctf_strength, a, sizeof(rec_mctf_t));
    return rec_set_mctf(c->mctf, c->mctf_strength);
  case MW_REC_SET_LIB_BYTE_25: c->byte_25 = uint8_t(v); return 0;
  case MW_REC_SET_CAVLC: return set_cavlc(c, arg);
  case MW_REC_SET_SCREENNAIL_SIZE: return a ? rec_set_screennail_size(c->still, a[0], a[1]) : -1;
  case MW_REC_SET_THUMB_SIZE2:
    if (a == nullptr)
      return -1;
    c->thumb_w = uint16_t(a[0]);
    c->thumb_h = uint16_t(a[1]);
    return 0;
  case MW_REC_SET_IFRAME_CTRL:
    return a ? rec_set_iframe_ctrl(reinterpret_cast<const uint8_t *>(a), c->h264_enc) : -1;
  case MW_REC_SET_NO_PIPE_FLUSH:
    (void)locked(REC_LOCK_WINDOW, REC_LOCK_WAIT_MS, [&] {
      // Only bit 7 is replaced and the lower seven bits keep the format: 0x02 with a value of 1
      // becomes 0x82. The read and the write have to stay under the one lock.
      c->preview->preview_format = uint8_t((c->preview->preview_format & 0x7f) | (v & 1) << 7);
    });
    return 0;
  case MW_REC_SET_PREVIEW_MODES:
    if (a == nullptr)
      return -1;
    c->preview->mode_a = uint8_t(a[0]);
    c->preview->mode_b = uint8_t(a[1]);
    return 0;
  case MW_REC_GET_VIDEO_MODE_INDEX: return video_mode_index(c);
  // Not a truth value: 0 says that the recorder has a state and is not busy, -1 says anything
  // else.
  case MW_REC_IS_ACTIVE: return c->head.state != 0 && !c->busy ? 0 : -1;
  case MW_REC_SET_RECORD_THUMB: c->record_thumb = uint8_t(v); return 0;
  case MW_REC_SET_LUMA_FN: c->luma = reinterpret_cast<rec_luma_fn>(mw_cmd_ptr<void>(arg)); return 0;
  case MW_REC_SET_LUMA_INPUT: c->luma_input = uint16_t(v); return 0;
  case MW_REC_SET_STILL_SUBMODE: c->still_submode = uint8_t(v); return 0;
  case MW_REC_SET_READOUT_WORD:
    (void)locked(REC_LOCK_WINDOW, REC_LOCK_WAIT_MS, [&] { c->preview->sensor_readout_mode = v; });
    return 0;
  case MW_REC_GET_WRITE_PENDING: return c->write_pending;
  case MW_REC_SET_STILL_FLAG: c->still_flag = uint8_t(v); return 0;
  case MW_REC_SET_LUMA_BYTE2: c->luma_byte2 = uint8_t(v); return 0;
  case MW_REC_GIVE_RAW_LOCK: (void)recorder_set_flags(REC_LOCK_REVIEW); return 0;
  case MW_REC_RAW_CAPTURE: return rec_raw_capture_in_preview(c, mw_cmd_ptr<uint32_t>(arg));
  case MW_REC_STILL_FROM_PREVIEW: return rec_still_from_preview(c, instance, mw_cmd_ptr<void>(arg));
  case MW_REC_RAW_CAPTURE_END: return rec_raw_capture_leave(c, &c->head, true);
  case MW_REC_REGISTER_POSTPROC: return register_receiver(c, mw_cmd_ptr<void>(arg));
  case MW_REC_ENABLE_POSTPROC_FUNC: return a ? enable_receiver(c, a) : -1;
  case MW_REC_REF_ALL_CAPTURED: return rec_av_ref_flag(instance, REC_EV_ALL_CAPTURED);
  case MW_REC_REF_JPEG_DONE: return rec_av_ref_flag(instance, REC_EV_JPEG_DONE);
  case MW_REC_REF_STILL_NOTICE: return rec_av_ref_flag(instance, REC_EV_STILL_NOTICE);
  case MW_REC_SET_BLEND_ON: c->blend_on = uint8_t(v); return 0;
  case MW_REC_REAPPLY_PREVIEW: return rec_setup_preview(c);
  case MW_REC_SET_LIB_BYTE_5D: c->byte_5d = uint8_t(v); return 0;
  case MW_REC_SET_CAPTURE_TYPE: c->capture_type = uint8_t(v); return 0;
  case MW_REC_SET_TRICK_FACTOR:
    if (a == nullptr)
      return -1;
    c->trick_num = uint16_t(a[0]);
    c->trick_den = uint16_t(a[1]);
    printk("AV_REC: Set trick record factor %d/%d", int(a[0]), int(a[1]));
    return 0;
  case MW_REC_GET_AUDIO_FPS: return c->audio->type == 0x22 ? 24 : c->audio->type == 0x50 ? 32 : 48;
  case MW_REC_GET_VIDEO_FPS: {
    uint32_t rate = c->h264_setup[0].vout_frame_rate;
    // The whole-number form of the rates in rec_av_time_base: 29.97 is reported as 30 and 59.94 as
    // 60. Other codes are the rate itself, so 25 gives 25.
    return rate <= 1 ? 30 : rate <= 3 ? 60 : int(rate);
  }
  case MW_REC_GET_FORMAT: return get_format(c, v);
  case MW_REC_SET_THUMB_SIZES:
    if (a == nullptr)
      return -1;
    c->thumb_w = uint16_t(a[0]);
    c->thumb_h = uint16_t(a[1]);
    c->thumb2_w = uint16_t(a[2]);
    c->thumb2_h = uint16_t(a[3]);
    return 0;
  case MW_REC_GET_ASPECT_INDEX: return aspect_index(c->fmt[0]);
  case MW_REC_SET_SPECIAL_RATE:
    printk("ME_REC_SET_CAR_SURVEILLANCE_MODE %d", int(arg));
    c->special_rate = v;
    return 0;
  case MW_REC_GET_PREVIEW_SETTINGS:
    // In state 0 the caller's buffer is left as it was, and the answer is 0 all the same.
    if (c->head.state != 0 && arg != 0)
      memcpy(mw_cmd_ptr<void>(arg), c->preview, sizeof(rec_preview_t));
    return 0;
  case MW_REC_ATTACH_MONITOR:
  case MW_REC_ATTACH_MONITOR + 1:
  case MW_REC_ATTACH_MONITOR + 2:
  case MW_REC_ATTACH_MONITOR + 3:
  case MW_REC_ATTACH_MONITOR + 4:
  // The six codes are consecutive, so the distance from the first is the index, 0 to 5. Other code
  // relies on the places: 0 to 2 go to the slow shutter, 2 takes the audio rate and 4 the bit
  // rate.
  case MW_REC_ATTACH_MONITOR + 5: c->monitor[code - MW_REC_ATTACH_MONITOR] = v; return 0;
  case MW_REC_GET_FPS_MONITOR: return int(c->monitor[0]);
  case MW_REC_SET_QUICK_VIEW: c->quick_view = mw_cmd_ptr<void>(arg); return 0;
  case MW_REC_SET_MCTF:
    if (c->busy)
      return 0;
    // Only the value 1 switches the filter on; any other value switches it off. While busy the
    // command is ignored with 0.
    c->mctf_on = v == 1;
    printk(c->mctf_on ? "TURN ON MCTF" : "TURN OFF MCTF");
    return 0;
  case MW_REC_GET_MCTF: return c->mctf_on;
  case MW_REC_SET_H264_VUI: {
    rec_h264_encode_t &e = c->h264_enc[0];
    e.piv_mode_sel = uint8_t(v);
    // Sets bits 1, 8 to 11 and 13 to 15, clears bit 2 and keeps the others: 0x0005 becomes 0xef03.
    e.vui_flags = uint16_t((e.vui_flags | 0x2 | 0x100 | 0x200 | 0x400 | 0x800 | 0x2000 | 0x4000 | 0x8000) &
                           ~0x4);
    e.max_bytes_per_pic_denom = 16;
    e.max_bits_per_mb_denom = 16;
    e.au_type = 1;
    return 0;
  }
  case MW_REC_GET_FPS_27_5:
    if (arg != 0)
      *mw_cmd_ptr<uint32_t>(arg) = c->special_rate;
    return 0;
  case MW_REC_SET_INDEX:
    if (a == nullptr)
      return -1;
    c->fmt[0].index_id = uint8_t(a[0]);
    c->fmt[0].index_type = uint8_t(a[1]);
    return 0;
  case MW_REC_GET_INDEX_TYPE: return c->fmt[0].index_type;
  case MW_REC_SET_PRERECORD_MIN: c->pre_min_ms = v; return 0;
  case MW_REC_GET_INDEX: return c->fmt[0].index_id;
  case MW_REC_GET_CAPTURE_TYPE: return c->capture_type;
  case MW_REC_SET_PREVIEW_FLAGS:
    // Bits 0 and 1 make the first flag, bits 4 and 5 the second. A value of 0x10 gives 1 for the
    // first, as both its bits are clear, and 2 for the second.
    c->preview_flag[0] = preview_flag(v, 0);
    c->preview_flag[1] = preview_flag(v, 4);
    return 0;
  case MW_REC_SET_SPLIT_INTERVAL: c->fmt[0].word = v; return 0;
  case MW_REC_REGISTER_EXT_TRACK: return register_ext_track(c, arg);
  case MW_REC_SET_EXT_PERIOD: return a ? set_ext_period(c, a) : -1;
  case MW_REC_CAPTURE_TO_SENSOR: return capture_to_sensor(c);
  case MW_REC_SET_BLEND_AREAS: return a ? blend_areas(c, a) : -1;
  case MW_REC_GET_DSP_FREE: return dsp_free(c);
  case MW_REC_SET_BS_SIZE:
    // Buffer sizes stay fixed while the recorder is busy. The answer is then 0, the same as for
    // sizes that were stored.
    if (a == nullptr || c->busy)
      return 0;
    return set_bs_size(c, a);
  case MW_REC_GET_UNCACHED_FREE: return uncached_free();
  case MW_REC_GET_EXT_STATE: return ext_state(c, v, false);
  case MW_REC_GET_EXT_DATA_PERIOD: return ext_state(c, v, true);
  case MW_REC_UNREGISTER_EXT_TRACK: return ext_unregister(c, v);
  case MW_REC_SET_HOLD_AFTER_CAPTURE: c->hold_after_capture = uint8_t(v); return 0;
  case MW_REC_GET_HOLD_AFTER_CAPTURE: return c->hold_after_capture;
  case MW_REC_EXT_GET_DATA: return mw_ext_cmd2(MW_EXT_GET_DATA, 0, arg);
  case MW_REC_EXT_SET_DATA: return a ? mw_ext_cmd2(MW_EXT_SET_DATA, int32_t(a[0]), int32_t(a[1])) : -1;
  case MW_REC_VIDEO_SET_BITRATE:
    if (a == nullptr || c->busy)
      return 0;
    return set_bitrate_cmd(c, reinterpret_cast<const uint8_t *>(a));
  case MW_REC_SET_RATE_RECORD:
    if (a == nullptr || c->busy)
      return 0;
    return set_bitrate(c, reinterpret_cast<const uint8_t *>(a), 50, 50);
  case MW_REC_SET_FADE_IN: return a ? rec_set_fade_in(c, a[0] & 0xffff, a[1] & 0xffff) : -1;
  case MW_REC_SET_FADE_OUT: return a ? rec_set_fade_out(c, a[0] & 0xffff, a[1] & 0xffff) : -1;
  case MW_REC_SET_FADE:
  case MW_REC_SET_FADE2: return rec_set_fade(v & 0xff, c->fade);
  case MW_REC_INTERVAL_CAPTURE: return rec_interval_capture(v);
  case MW_REC_SET_BITRATE_REALTIME: return a ? rec_set_video_brate_realtime(a[0], a[1], c->busy) : -1;
  case MW_REC_SET_FRAME_DIVIDER: return a ? rec_set_frame_divider(c->raw_set, a[0], a[1]) : -1;
  case MW_REC_GET_AUDIO_FRAME_SIZE: return int(aenc_get_frame_size(c->audio->type));
  case MW_REC_SET_SOUND: return audio_settings(c, arg);
  case MW_REC_SET_SLOW_SHUTTER: return a ? slow_shutter(c, a) : -1;
  case MW_REC_SET_ENCODER_CONFIG:
    return a ? enc_config(c, reinterpret_cast<const rec_enc_config_t *>(a)) : -1;
  case MW_REC_SWITCH_INPUT: return a ? vin_change(c, reinterpret_cast<const uint8_t *>(a)) : -1;
  case MW_REC_SET_MCTF_RECORD: return a ? mctf_record(c, a) : -1;
  case MW_REC_VOUT_CHANGED: return vout_changed(c);
  case MW_REC_CHECK_PRERECORD: return prerecord_permit(c);
  default: return 0;
  }
}

int32_t rec_av_dsp_free(const rec_av_ctx_t *c)
{
  // With 0x200000 free the answer is 0x1c0000, or 0x140000 while raw_marker is set. It can be
  // negative when the pool holds less than the reserve; set_bs_size compares signed, so a positive
  // size up to 0x7fffffff is then refused.
  int32_t f = mw_mpl_chk(MW_POOL_DSP) - DSP_RESERVE;
  return c->raw_marker ? f - RAW_RESERVE : f;
}

// The blending table's entry of an area rebuilt from the caller's record
// (laid out as a table entry), then every area given to the library; mode 0
// clears the table and sends the cleared blending. The A/V recorder takes
// its record areas 1 to 3, the photo recorder its still areas from 4 (its
// table's entries 0 and 1) on the preview or the thumbnail.
int rec_blend_areas(rec_av_ctx_t *c, const uint32_t *w, int photo)
{
  if (!c->blend_on) {
    printk("WARNING: Do G-blending failed! G-blending is not turned on.");
    return -1;
  }
  const auto *in = reinterpret_cast<const rec_blend_area_t *>(w);
  // Tested before the mode and area checks, so a clear request needs no valid area number.
  if (in->mode == 0)
    return rec_blend_clear(c);
  const char *pipe = photo ? "photo_pipeline" : "av_pipeline";
  bool mode_ok = photo ? in->mode == 4 || in->mode == 5 : in->mode == 1 || in->mode == 4 || in->mode == 5;
  if (!mode_ok) {
    printk("ERR: blending mode %d in %s is not allowed!", int(in->mode), pipe);
    return -1;
  }
  int first = photo ? REC_BLEND_STILL_FIRST : 1, areas = photo ? REC_BLEND_STILL_AREAS : REC_BLEND_AREAS;
  // The number is the caller's, counted from first. For the A/V recorder areas 1 to 3 become
  // entries 0 to 2, so the range must be settled before k is used.
  if (in->number < first || in->number >= first + areas) {
    printk("ERR: blending area %d in %s is not allowed!", int(in->number), pipe);
    return -1;
  }
  int k = in->number - first;
  rec_blend_area_t &a = c->blend[k];
  // The old entry is wiped first, so sub-areas beyond the new count keep nothing of an earlier
  // setting.
  a = {};
  a.number = in->number;
  a.mode = in->mode;
  // The table entry takes three sub-areas at most; a larger count is cut to 3, not refused.
  a.count = in->count > 3 ? 3 : in->count;
  for (int i = 0; i < a.count; i++) {
    const rec_blend_sub_t &s = in->sub[i];
    // Positions and sizes are rounded down to even numbers: 101 becomes 100.
    a.sub[i] = {
        uint16_t(s.x & ~1u), uint16_t(s.y & ~1u), uint16_t(s.w & ~1u), uint16_t(s.h & ~1u), s.clut, s.data};
  }
  // A count of 0 is how a single area is switched off while the others stay.
  c->blend_enable[k] = a.count != 0;
  // The picture the area lies on: the video, the preview or the thumbnail.
  const rec_preview_t &p = *c->preview;
  rec_blend_req_t q = {};
  q.encode_w = in->mode == 1 ? p.encode_w : in->mode == 4 ? p.preview_w : c->thumb_w;
  // Mode 1 lies on the encoded picture, mode 4 on the preview and mode 5 on the thumbnail. A coded
  // height of 1088 is given as 1080, since the last 8 lines are H.264 padding that is not shown.
  q.encode_h = in->mode == 1   ? (p.encode_h == 1088 ? 1080 : p.encode_h)
               : in->mode == 4 ? p.preview_h
                               : c->thumb_h;
  q.index = uint8_t(k);
  q.mode = 3;
  // The index names the entry that changed, but the whole table goes along with its enable marks,
  // so the areas set earlier stay in force. q.count adds up the enabled ones.
  for (int i = 0; i < REC_BLEND_AREAS; i++) {
    q.area[i] = &c->blend[i];
    q.enable[i] = c->blend[i].count != 0;
    q.count = uint8_t(q.count + q.enable[i]);
  }
  return rec_set_blend(&q);
}

int rec_blend_clear(rec_av_ctx_t *c)
{
  // The table is emptied even when blending is off, so old areas do not come back once it is
  // switched on; only the request to the library is left out then.
  memset(c->blend, 0, REC_BLEND_AREAS * sizeof(rec_blend_area_t));
  memset(c->blend_enable, 0, sizeof c->blend_enable);
  if (!c->blend_on)
    return 0;
  // Zeroed, so no area is enabled and the count is 0. The first entry, already cleared, is still
  // passed as a valid area pointer.
  rec_blend_req_t q = {};
  q.area[0] = &c->blend[0];
  return rec_set_blend(&q);
}
