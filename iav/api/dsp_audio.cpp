// The audio glue of the DSP operation API.
#include "iav/api/dsp_audio.h"

#include "audio/audio_glue_seam.h"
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
  if (!whole_frames(obj, frame))
    return -1;
  dsp_api_video.aenc_obj = obj;
  (void)iav_set_stream_obj(IAV_SLOT_AENC, obj);
  return 0;
}

}  // namespace

int setup_audio_encode(const void *recp)
{
  const uint8_t *rec = static_cast<const uint8_t *>(recp);
  if (bind_encode(get_le32(rec + 24), aenc_get_frame_size(rec[1])) != 0)
    return -1;
  (void)audio_rec_setup(static_cast<const audio_enc_cfg *>(recp));
  return 0;
}

int setup_ext_audio(const void *recp)
{
  const uint8_t *rec = static_cast<const uint8_t *>(recp);
  if (bind_encode(get_le32(rec + 16), get_le32(rec + 8)) != 0)
    return -1;
  (void)extaud_setup(static_cast<const extaud_cfg *>(recp));
  (void)dly_tsk(10);
  (void)extaud_ready();
  return 0;
}

int start_audio_encode(void)
{
  (void)iavobj_flush(dsp_api_video.aenc_obj);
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
  dsp_api_video.adec_obj = rec[1];
  (void)iav_set_stream_obj(IAV_SLOT_ADEC, rec[1]);
  (void)audio_play_setup(recp);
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
