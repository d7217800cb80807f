// Storage and buffer budgets of the recorder library: the PC-camera
// encoder's reserved recording time and rings, the sound recorder's rings,
// the resume reserve and the VBR calibration formula.
#include "comsvc/print/printk.h"
#include "mw/rec/rec_lib.h"

namespace {

constexpr uint32_t KB8 = 0x2000;
constexpr uint32_t DESC_BYTES = 16;           // one frame descriptor
constexpr uint32_t VIDEO_DESC_PER_SEC = 960;  // video descriptors per second
constexpr uint32_t MAX_RESERVED = 600;        // 60 s in 100 ms units
constexpr uint32_t MIN_RESERVED = 30;         // 3 s

uint32_t round_up_8k(uint32_t v) { return (v + KB8 - 1) & ~(KB8 - 1); }

}  // namespace

uint32_t rec_audio_frames_per_sec(uint8_t type)
{
  if (type == 0x22)
    return 24;
  if (type == 0x50)
    return 32;
  return 48;
}

uint32_t rec_bits_size_cap(uint32_t bytes)
{
  uint32_t v = bytes & ~(KB8 - 1);
  return v > 0x2000000 ? 0x1ffe000 : v;
}

int rec_pccam_budget(const rec_pccam_budget_req_t *req, rec_pccam_budget_t *out)
{
  *out = {};
  uint32_t keep = 0x40000 + (req->extra_buf ? 0x80000 : 0);
  uint32_t avail = req->pool_free > keep ? req->pool_free - keep : 0;
  uint32_t k = rec_audio_frames_per_sec(req->audio_type);
  uint32_t vbps = req->average_bitrate / 8;
  // Bytes one second of recording takes: video bits, audio frames with
  // their descriptors, video descriptors.
  uint64_t per_sec = uint64_t(vbps) + uint64_t(req->audio_frame_size) * k + DESC_BYTES * k +
                     VIDEO_DESC_PER_SEC;
  uint64_t reserved = uint64_t(avail) * 10 / per_sec;
  if (reserved > MAX_RESERVED)
    reserved = MAX_RESERVED;
  out->reserved = uint32_t(reserved);
  printk("IAV Video Reserved time (100ms) = %d\n", int(out->reserved));
  out->video_bits = rec_bits_size_cap(uint32_t(uint64_t(out->reserved) * vbps / 10));
  uint32_t code = req->frame_rate_code;
  if (code <= 1)
    out->threshold = req->N / 3 + 1;
  else if (code <= 3)
    out->threshold = req->N / 6 + 1;
  else
    out->threshold = uint32_t(req->N) * 10 / code + 1;
  printk("MEM_RUN_OUT Threshold Reserved time (100ms) = %d\n", int(out->threshold));
  if (out->reserved < MIN_RESERVED) {
    printk("IAV Reserved time two short\n");
    return -1;
  }
  uint32_t left = out->reserved > out->threshold ? out->reserved - out->threshold : 0;
  out->video_runout = uint32_t(uint64_t(left) * vbps / 10);
  out->video_desc = round_up_8k(out->reserved * VIDEO_DESC_PER_SEC / 10);
  uint32_t s = (out->reserved + 9) / 10;
  out->audio_bits = req->audio_frame_size * k * s;
  out->audio_desc = DESC_BYTES * k * s;
  out->audio_runout = k * (s - 1);
  return 0;
}

int rec_sound_budget(uint8_t type, uint32_t frame_size, uint8_t external, uint32_t pool_free,
                     rec_sound_budget_t *out)
{
  uint32_t k = type == 0x22 ? 24 : 48;
  uint32_t bytes = frame_size * k;  // one second of encoded sound
  if (external) {
    out->bits = 4 * bytes;
    out->desc = 3 * bytes;
    out->runout = 64 * k;
    return 0;
  }
  out->bits = 5 * bytes;
  out->runout = 80 * k;
  // Four seconds of bytes, but never more 16-byte descriptors than the
  // run-out counts: PCM's 4 KB frames would ask 768 KB of the uncached pool
  // for the descriptors of 192 frames.
  out->desc = 4 * bytes < 16 * out->runout ? 4 * bytes : 16 * out->runout;
  if (uint64_t(out->bits) + out->desc > pool_free) {
    // An object without its rings would take no sound: the set-up fails.
    printk("not enough freespace %d %d %d\n", int(out->bits), int(out->desc), int(pool_free));
    return -1;
  }
  return 0;
}

uint32_t rec_resume_reserve_kb(uint32_t average_bitrate) { return (average_bitrate >> 13) * 3 + 1000; }

namespace {

struct calib_row {
  uint16_t w, h, code;
  float A, B, C;
  int32_t D;
  uint16_t M, N;
  uint32_t idr;
};

constexpr calib_row CALIB_TABLE[] = {
    {1280, 720, 3, 133.33f, 101.55f, 1.0f, 0, 3, 15, 4},
    {848, 480, 3, 133.33f, 101.55f, 1.2f, 0, 3, 15, 4},
    {1920, 1088, 1, 290.42f, 500.0f, 1.0f, 0, 1, 8, 4},
    {1920, 1088, 1, 290.42f, 500.0f, 1.0f, 0, 1, 4, 4},
    {1440, 1088, 1, 375.14f, 110.9f, 0.97f, 0, 3, 15, 4},
    {1280, 720, 1, 375.14f, 110.9f, 1.0f, 0, 3, 15, 4},
    {848, 480, 1, 375.14f, 110.9f, 0.82f, 0, 3, 15, 4},
    {640, 480, 1, 375.14f, 110.9f, 1.0f, 0, 3, 15, 4},
    {320, 240, 1, 2039.93f, -3000.0f, 1.0f, 0, 1, 8, 4},
    {320, 240, 1, 2039.93f, -3000.0f, 1.0f, 0, 3, 15, 4},
    {320, 240, 120, 47.02f, 200.0f, 1.0f, 0, 7, 49, 4},
    {720, 480, 3, 375.14f, 110.9f, 1.0f, 0, 3, 15, 4},
    {720, 480, 0, 375.14f, 110.9f, 1.0f, 0, 3, 15, 4},
};

}  // namespace

int32_t rec_calc_vbr_calibration(const rec_vbr_calib_req_t *q)
{
  for (const calib_row &r : CALIB_TABLE) {
    if (r.w != q->width || r.h != q->height || r.code != q->frame_rate_code || r.M != q->M || r.N != q->N ||
        r.idr != q->idr_interval)
      continue;
    uint32_t fps = q->frame_rate_code <= 1 ? 30 : q->frame_rate_code == 3 ? 60 : q->frame_rate_code;
    double pixel_rate = double(r.w) * double(r.h) * double(fps);
    double bpp = double(q->bitrate) / pixel_rate;
    return int32_t((double(r.A) + double(r.B) * bpp) * double(r.C) * pixel_rate * 1e-8) - r.D;
  }
  printk(
      "!!!@@@rec_calc_vbr_calibration: Cannot find fitting data; width: %u, height: %u, frate: 0x%x, GOP(M,N,Idr_interval) "
      "%u %u %u\n",
      unsigned(q->width), unsigned(q->height), unsigned(q->frame_rate_code), unsigned(q->M), unsigned(q->N),
      unsigned(q->idr_interval));
  // No row: the callers keep their calibration word.
  return -1;
}
