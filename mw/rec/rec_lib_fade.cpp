// The movie's fades, the raw capture's frame divider, the slow shutter and
// the sound settings copied into the recorder's audio record.
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "mw/cmd/mw_cmd_mon.h"
#include "mw/rec/rec_lib.h"
#include "mw/rec/rec_lib_lock.h"

namespace {

constexpr uint32_t FADE_SKIPPED_A = 5, FADE_SKIPPED_B = 7;
constexpr uint32_t REC_LOCK_RAW_SET = 0x100u;  // the raw capture settings

// The fade length in pictures of a duration at the main stream's rate.
uint16_t fade_pictures(const rec_av_ctx_t *c, uint32_t ms)
{
  return uint16_t(double(ms) / 1000.0 * rec_frame_rate_lut(c->h264_setup[0].vout_frame_rate));
}

int store_fade(rec_av_ctx_t *c, uint32_t gain, uint32_t ms, bool in)
{
  rec_lock setup(REC_LOCK_H264_SETUP, "rec_set_fade");
  rec_lock fade(REC_LOCK_FADE, "rec_set_fade");
  rec_lock pre(REC_LOCK_PREPROC, "rec_set_fade");
  if (!setup.held() || !fade.held() || !pre.held())
    return -1;
  uint16_t n = fade_pictures(c, ms);
  if (in) {
    c->h264_setup[0].initial_fade_in_gain = uint16_t(gain);
    c->fade->in_frames = n;
  } else {
    c->h264_setup[0].final_fade_out_gain = uint16_t(gain);
    c->fade->out_frames = n;
  }
  return 0;
}

}  // namespace

int rec_set_fade_in(rec_av_ctx_t *c, uint32_t gain, uint32_t ms) { return store_fade(c, gain, ms, true); }
int rec_set_fade_out(rec_av_ctx_t *c, uint32_t gain, uint32_t ms) { return store_fade(c, gain, ms, false); }

int rec_set_fade(uint32_t type, rec_fade_t *f)
{
  if (type == FADE_SKIPPED_A || type == FADE_SKIPPED_B)
    return 0;
  rec_lock lk(REC_LOCK_FADE, "rec_set_fade");
  if (!lk.held())
    return -1;
  // The DSP takes the durations from the second and third half-words, the
  // fade's type from the third byte of its command.
  const uint16_t setup[4] = {uint16_t(type), f->in_frames, f->out_frames, 0};
  const uint8_t cmd[4] = {0, 0, uint8_t(type), 0};
  f->type = uint16_t(type);
  if (set_video_fade_setup(setup) != 0 || set_video_fade(cmd) != 0) {
    printk("rec_set_fade: the DSP refused the fade %u", unsigned(type));
    return -1;
  }
  return 0;
}

int rec_set_frame_divider(rec_raw_set_t *raw, uint32_t value, uint32_t rate)
{
  rec_lock lk(REC_LOCK_RAW_SET, "rec_set_frame_divider");
  if (!lk.held())
    return -1;
  if (rate == 0) {
    raw->mode = 0xffffffffu;
    raw->divider = 0;
    raw->raw_flag = 1;
    return 0;
  }
  raw->mode = value;
  // The input's rate is the A/V recorder's main stream's.
  const rec_av_ctx_t *av = rec_av_get(0);
  uint32_t div = rec_input_fps(av ? av->h264_setup[0].vin_frame_rate : 0) / rate;
  raw->divider = div ? div : 1;
  return 0;
}

int rec_set_slow_shutter(rec_slow_shutter_req_t *q)
{
  {
    rec_lock lk(REC_LOCK_RATE, "rec_set_slow_shutter");
    if (!lk.held())
      return -1;
    q->encode->enable_slow_shutter = uint8_t(q->enable ? 1 : 0);
    q->encode->slow_shutter_upsampling_rate = uint8_t(q->rate);
  }
  for (uint32_t mon : q->monitor) {
    if (mon == 0)
      continue;
    const uint32_t param[2] = {MW_MON_SLOW_SHUTTER_RATE, q->rate};
    (void)mw_mon_cmd_set(int32_t(mon), param);
  }
  return 0;
}

int rec_sound_settings_to_record(const void *settings, rec_audio_set_t *a)
{
  if (settings == nullptr)
    return -1;
  const auto *s = static_cast<const rec_audio_set_t *>(settings);
  rec_lock lk(REC_LOCK_PREPROC, "rec_sound_settings_to_record");
  if (!lk.held())
    return -1;
  a->type = s->type;
  // Only the PCM kinds carry their own rate.
  if (s->type >= 32 && s->type <= 34)
    a->sample_rate = s->sample_rate;
  a->bitrate = s->bitrate;
  a->channels = s->channels;
  return 0;
}
