// The audio glue of the DSP operation API.
#include "iav/api/dsp_audio.h"

#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "audio/extaud.h"
#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "iav/api/dsp_api.h"
#include "iav/obj/iavobj.h"
#include "platform/kernel/itron.h"

namespace {

// The object's bits ring holds a whole number of frames.
bool whole_frames(uint32_t obj, uint32_t frame)
{
  int32_t bits = iavobj_get_bits_len(obj);
  // Zero is tested before the remainder, which would otherwise divide by zero. For a frame of
  // 1536, a length of 6144 passes as four frames, while 8192 leaves 512 and is refused.
  if (frame == 0 || bits <= 0 || uint32_t(bits) % frame) {
    printk("ERR: audio object %u: bits length %d is not a multiple of the frame size %u", unsigned(obj),
           int(bits), unsigned(frame));
    return false;
  }
  return true;
}

// Records the encode-side frame size and binds obj to the audio encode slot.
int bind_encode(uint32_t obj, uint32_t frame)
{
  (void)iav_set_mode_bits_obj(0, frame);
  // The frame size has been recorded by now, so a refusal keeps the old object binding but not the
  // old frame size.
  if (!whole_frames(obj, frame))
    return -1;
  dsp_api_video.aenc_obj = obj;
  (void)iav_set_stream_obj(IAV_SLOT_AENC, obj);
  return 0;
}

// The recording configuration from the DSP command's record: little-endian
// words and halfwords at fixed offsets (byte 0 and word 20 unused).
audio_enc_cfg_t enc_cfg_from(const uint8_t *rec)
{
  audio_enc_cfg_t c{};
  c.type = rec[1];
  c.sample_rate = get_le32(rec + 4);
  c.pll_mode = rec[8];
  c.enc_opt = rec[9];
  c.enc_opt_idx = rec[10];
  c.pcm_notify = rec[11];
  c.notify_frames = get_le32(rec + 12);
  c.in_word = get_le32(rec + 16);
  c.bs_id = get_le32(rec + 24);
  c.channels = rec[28];
  c.ac3_acmod = rec[29];
  c.ac3_bit_rate = get_le32(rec + 32);
  c.ac3_drc = rec[36];
  // Five single bytes, 37 to 41, which is why the next halfword starts at 42.
  for (int i = 0; i < 5; i++)
    c.ac3_opt[i] = rec[37 + i];
  c.in_buf_a = get_le16(rec + 42);
  c.in_buf_b = get_le16(rec + 44);
  c.pcm_shift = rec[46];
  return c;
}

// The external codec's record is its configuration's layout: five words.
extaud_cfg_t ext_cfg_from(const uint8_t *rec)
{
  extaud_cfg_t c{};
  c.frames = rec[0];
  c.opt_a = rec[1];
  c.opt_b = rec[2];
  c.use_i2s = rec[3];
  c.sample_rate = get_le32(rec + 4);
  c.frame_len = get_le32(rec + 8);
  c.hp_format = get_le32(rec + 12);
  c.bs_id = get_le32(rec + 16);
  return c;
}

}  // namespace

int setup_audio_encode(const void *recp)
{
  const uint8_t *rec = static_cast<const uint8_t *>(recp);
  // The object id is the same word that enc_cfg_from stores as bs_id, and the frame size follows
  // from the type in byte 1. A refusal returns before the recorder is configured.
  if (bind_encode(get_le32(rec + 24), aenc_get_frame_size(rec[1])) != 0)
    return -1;
  const audio_enc_cfg_t cfg = enc_cfg_from(rec);
  (void)audio_rec_setup(&cfg);
  return 0;
}

int setup_ext_audio(const void *recp)
{
  const uint8_t *rec = static_cast<const uint8_t *>(recp);
  // Here the frame size comes straight from the record's word at byte 8, the one that also becomes
  // frame_len.
  if (bind_encode(get_le32(rec + 16), get_le32(rec + 8)) != 0)
    return -1;
  const extaud_cfg_t cfg = ext_cfg_from(rec);
  (void)extaud_setup(&cfg);
  (void)dly_tsk(10);
  (void)extaud_ready();
  return 0;
}

int start_audio_encode(void)
{
  (void)iavobj_flush(dsp_api_video.aenc_obj);
  // The object is flushed and the hook runs before the encoder is started. The 0 returned says
  // only that the calls were made, as their results are dropped.
  audio_encode_hook();
  (void)audio_encode_start();
  return 0;
}

int start_ext_audio(void)
{
  (void)iavobj_flush(dsp_api_video.aenc_obj);
  (void)extaud_start();
  (void)extaud_wait_stream();
  return 0;
}

int stop_audio_encode(void)
{
  (void)audio_encode_stop();
  return 0;
}

int stop_audio_encode_input(void)
{
  (void)audio_encode_stop_fade();
  return 0;
}

// The order matters: the codec is told to stop, then waited for until ready, and only then
// released.
int stop_ext_audio(void)
{
  (void)extaud_stop();
  (void)extaud_wait_ready();
  (void)extaud_release();
  return 0;
}

int setup_audio_decode(const void *recp)
{
  const uint8_t *rec = static_cast<const uint8_t *>(recp);
  (void)iav_set_mode_bits_obj(1, adec_get_frame_size(rec[0], 0));
  // The object id is a single byte in this record, so only ids up to 255 can be given, unlike the
  // encode side's 32-bit words.
  dsp_api_video.adec_obj = rec[1];
  (void)iav_set_stream_obj(IAV_SLOT_ADEC, rec[1]);
  (void)audio_play_setup(recp);
  // Runs last, once the frame size, the object and the player's configuration are in place.
  audio_decode_hook();
  return 0;
}

int start_audio_decode(void)
{
  (void)audio_decode_start();
  return 0;
}

int stop_audio_decode(void)
{
  (void)audio_decode_stop();
  return 0;
}
