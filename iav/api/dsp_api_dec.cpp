// The DSP operation API: the decode side.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_state.h"
#include "iav/obj/iavobj.h"
#include "platform/kernel/itron.h"

namespace {

// Checks and sends the decode-side commands: H.264 playback, picture capture, JPEG and multi-scene
// decode. Set-up calls read object ids from fixed byte offsets in the caller's record and bind
// them to stream slots. The play state in dsp_api_video links the playback calls: a successful
// start sets it to 1, trick play moves it between 1 and 2, and video picture capture needs 2. Most
// operations require mode 1 or 6, some mode 1 alone.
bool mode_dec()
{
  uint32_t m = iav_get_dsp_mode();
  return m == 1 || m == 6;
}

uint32_t word_at(const void *rec, uint32_t off)
{
  uint32_t v;
  // The still capture record has its object id at byte 139, which is not word aligned, so the word
  // is copied instead of read through a cast pointer.
  memcpy(&v, static_cast<const uint8_t *>(rec) + off, 4);
  return v;
}

bool bits_ok(uint32_t obj, uint32_t max)
{
  int32_t bits = iavobj_get_bits_len(obj);
  return bits > 0 && bits % 8192 == 0 && uint32_t(bits) <= max;
}

}  // namespace

// Record: ten fade words, first object id (byte 40), second (44), select (48).
int start_h264_decode_setup(const void *rec)
{
  uint32_t first = word_at(rec, 40), second = word_at(rec, 44), select = word_at(rec, 48);
  if (!bits_ok(first, 0x1ffe000) || !mode_dec())
    return -1;
  iav_set_state_word0(select);
  // Only a select of 0 brings in the second object; with any other value the earlier dec_obj2 and
  // its slot stay as they are.
  if (select == 0) {
    dsp_api_video.dec_obj2 = second;
    (void)iav_set_stream_obj(IAV_SLOT_VDEC2, second);
  }
  dsp_api_video.dec_obj = first;
  (void)iav_set_stream_obj(IAV_SLOT_VDEC, first);
  return dsp_cmd_h264_decode_setup(rec);
}

int start_h264_decode(const void *rec)
{
  if (!mode_dec())
    return -1;
  int res = dsp_cmd_h264_decode(rec);
  if (res == 0)
    dsp_api_video.play_state = 1;
  return res;
}

int stop_h264_decode(uint32_t flag)
{
  uint32_t st = iav_get_dec_state();
  // A nonzero flag is also refused in the H.264 idle state, where a zero flag still sends the
  // stop.
  if (!mode_dec() || st == DEC_IDLE_STATE || (flag && st == DEC_H264DEC_IDLE_STATE))
    return -1;
  uint8_t rec[2] = {0, uint8_t(flag ? 1 : 0)};
  return dsp_cmd_h264_decode_stop(rec);
}

int set_playback_speed(const void *rec) { return mode_dec() ? dsp_cmd_h264_playback_speed(rec) : -1; }

int set_video_trick_play(uint32_t op)
{
  // Each row gives the operation, the play state it needs, the mode byte sent and the state
  // afterwards. Operation 2 while playing (1) sends {0, 0} and leaves 2; operation 4 needs 2,
  // sends {0, 2} and stays at 2, so steps can be repeated.
  static constexpr struct {
    uint32_t op;
    uint8_t need, mode, after;
    const char *refusal;
  } TABLE[] = {{2, 1, 0, 2, "ERR : PLAYBACK_PAUSE command unsuitable"},
               {3, 2, 1, 1, "ERR : PLAYBACK_RESUME command unsuitable"},
               {4, 2, 2, 2, "ERR : PLAYBACK_STEP command unsuitable"}};
  if (!mode_dec())
    return -1;
  for (const auto &t : TABLE) {
    if (t.op != op)
      continue;
    if (dsp_api_video.play_state != t.need) {
      printk("%s", t.refusal);
      return -1;
    }
    uint8_t rec[2] = {0, t.mode};
    int res = dsp_cmd_h264_trickplay(rec);
    // The play state follows what the DSP was told, not what was refused.
    if (res == 0)
      dsp_api_video.play_state = t.after;
    (void)dly_tsk(50);
    return res;
  }
  printk("ERR : set_video_trick_play by wrong mode parameter");
  return -1;
}

int set_rescale_postproc(const void *rec) { return mode_dec() ? dsp_cmd_rescale_postproc(rec) : -1; }

// The capture records hold the receiving object id: the video record at
// byte 144, the still record at byte 139.
int set_video_pic_obj(const void *rec)
{
  if (!mode_dec())
    return -1;
  uint32_t obj = word_at(rec, 144);
  (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
  (void)iavobj_flush(obj);
  // The pointer is kept for capture_video_picture, so the record must stay valid and unchanged
  // until then.
  dsp_api_video.video_pic_params = rec;
  return 0;
}

int capture_video_picture(void)
{
  // The picture is taken only while paused, and only after set_video_pic_obj has supplied a
  // record.
  if (!mode_dec() || dsp_api_video.play_state != 2 || !dsp_api_video.video_pic_params)
    return -1;
  int res = dsp_cmd_capture_video_picture(dsp_api_video.video_pic_params);
  (void)dly_tsk(60);
  return res;
}

int set_still_pic_obj(const void *rec)
{
  if (iav_get_dsp_mode() != 1)
    return -1;
  uint32_t obj = word_at(rec, 139);
  (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
  (void)iavobj_flush(obj);
  dsp_api_video.still_pic_params = rec;
  return 0;
}

int capture_still_picture(void)
{
  // Needs a still JPEG on display, by the decoder's state and not by play_state, and a record from
  // set_still_pic_obj.
  if (iav_get_dsp_mode() != 1 || iav_get_dec_state() != DEC_JPEGSTILL_STATE ||
      !dsp_api_video.still_pic_params)
    return -1;
  return dsp_cmd_capture_still_picture(dsp_api_video.still_pic_params);
}

int start_jpeg_decode_setup(const void *rec)
{
  uint32_t obj = word_at(rec, 0);
  // Checked before binding, so a refused object leaves the old one in place.
  if (!bits_ok(obj, 0xffffffffu) || !mode_dec())
    return -1;
  dsp_api_still.jpeg_dec_obj = obj;
  (void)iav_set_stream_obj(IAV_SLOT_JDEC, obj);
  int res = dsp_cmd_jpeg_decode_setup(rec);
  (void)dly_tsk(60);
  return res;
}

int start_jpeg_decode(const void *rec) { return mode_dec() ? dsp_cmd_jpeg_decode(rec) : -1; }
// Sent in any mode, unlike its neighbours.
int set_jpeg_decode_freeze(uint32_t v) { return dsp_cmd_jpeg_decode_freeze(v); }
int set_multi_scene_setup(const void *rec)
{
  return iav_get_dsp_mode() == 1 ? dsp_cmd_multi_scene_setup(rec) : -1;
}
int start_multi_scene_decode(const void *rec) { return mode_dec() ? dsp_cmd_multi_scene_decode(rec) : -1; }
