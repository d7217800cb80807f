// The recorder library's and the movie state machine's entries that the
// recorders call, with the least body each: the defaults and settings do
// nothing, and the state machine takes a transit to its target at once and
// reports the end of a waited transit.
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/rec/rec_ctx.h"

int rec_h264_setup_defaults(rec_h264_setup_t *) { return 0; }
int rec_h264_encode_defaults(rec_h264_encode_t *) { return 0; }
int rec_cavlc_init(rec_h264_setup_t *) { return 0; }
int rec_jpeg_defaults(uint8_t *, rec_still_set_t *, uint8_t *, rec_raw_set_t *, uint8_t *) { return 0; }
int rec_sound_defaults(rec_audio_set_t *) { return 0; }
int rec_reset_word(rec_preview_t *) { return 0; }
int rec_still_mem_defaults(rec_av_ctx_t *) { return 0; }
int rec_reset_thumb_jpeg(rec_av_ctx_t *) { return 0; }
int rec_set_gop(rec_gop_req_t *, rec_h264_setup_t *) { return 0; }
int rec_set_bitrate(rec_bitrate_req_t *) { return 0; }
int rec_set_rc_bytes(const uint8_t *, rec_h264_setup_t *) { return 0; }
int rec_set_iframe_ctrl(const uint8_t *, rec_h264_encode_t *) { return 0; }
double rec_frame_rate_lut(uint32_t) { return 30000.0 / 1001.0; }
int rec_set_limit16(int32_t) { return 0; }
int rec_set_vin_mode(uint32_t) { return 0; }
int rec_set_thumb_size(rec_still_set_t *, uint32_t, uint32_t) { return 0; }
int rec_set_screennail_size(rec_still_set_t *, uint32_t, uint32_t) { return 0; }
int rec_set_jpeg_quality(rec_av_ctx_t *, uint32_t) { return 0; }
int rec_setup_vin(rec_av_ctx_t *) { return 0; }
int rec_setup_preview(rec_av_ctx_t *) { return 0; }
int rec_sound_settings_to_record(const void *, rec_audio_set_t *) { return 0; }
int rec_pause_movie_recorder(rec_av_ctx_t *) { return 0; }
int rec_resume_movie_recorder(rec_av_ctx_t *) { return 0; }
int rec_set_mctf(rec_mctf_t *, const rec_mctf_t *) { return 0; }
int rec_set_capture_to_sensor(rec_av_ctx_t *) { return 0; }
int rec_set_blend(rec_av_ctx_t *, const uint32_t *) { return 0; }
int rec_set_fade_in(rec_av_ctx_t *, uint32_t, uint32_t) { return 0; }
int rec_set_fade_out(rec_av_ctx_t *, uint32_t, uint32_t) { return 0; }
int rec_set_fade(uint32_t, rec_fade_t *) { return 0; }
int rec_interval_capture(uint32_t) { return 0; }
int rec_set_video_brate_realtime(uint32_t, uint32_t, uint8_t) { return 0; }
int rec_set_frame_divider(rec_raw_set_t *, uint32_t, uint32_t) { return 0; }
int rec_store_encode_settings(rec_av_ctx_t *, int, const rec_enc_config_t *) { return 0; }
int rec_set_still_size(rec_av_ctx_t *, const rec_enc_config_t *) { return 0; }
int rec_set_raw_size(rec_av_ctx_t *, const rec_enc_config_t *) { return 0; }
int rec_update_vin(rec_av_ctx_t *, const rec_vin_attr_t *) { return 0; }
int rec_preview_size(uint16_t *, uint16_t *) { return 0; }
uint32_t rec_get_free_space(void) { return 0; }
int rec_set_slow_shutter(rec_slow_shutter_req_t *) { return 0; }

int rec_movie_msg_handler(uint32_t code, uint32_t param, int32_t instance)
{
  rec_av_ctx_t *c = rec_av_get(instance);
  if (c == nullptr || code != REC_STM_TRANSIT)
    return -1;
  c->head.state = uint8_t(param & 0xffff);
  if (param & MW_REC_TRANSIT_WAIT)
    (void)rec_av_set_flag(instance, REC_EV_TRANSIT_DONE);
  return 0;
}
