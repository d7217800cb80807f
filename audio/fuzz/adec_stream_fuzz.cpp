// Fuzz target: the decode task's stream mode with every codec column. The
// input's first byte chooses the column (and the AAC transport), the rest
// is cut into descriptors of random sizes (a 16-bit size before each
// payload). The staging buffer and the 16 PCM frames are heap blocks of
// exactly their size, so a write outside them is a sanitizer report; the
// decode requests are bounded and the virtual clock advances with every
// wait, so a stuck decoder ends the run instead of hanging it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "audio/adec.h"
#include "audio/aout.h"
#include "audio/audio.h"
#include "audio/audio_bs.h"
#include "audio/audio_clk.h"
#include "audio/audio_fsm.h"
#include "audio/audio_msg.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "comsvc/mmu/cache.h"

// What the decode task calls outside its own files.
audio_sys_t audio_sys;
audio_module_t audio_modules[AUD_MODULES];
int16_t audio_dec_q1, audio_dec_q2, audio_enc_q1, audio_enc_q2;
int16_t audio_dec_rec_pool, audio_enc_rec_pool;
const audio_msg_t *audio_cur_msg[AUD_MODULES];
uint32_t audio_cur_rate = 48000;

namespace {

uint32_t now_ms;
const uint8_t *in_data;
size_t in_size, in_pos;
uint8_t *desc_copy;
uint32_t record[8];

}  // namespace

extern "C" {
int printk(const char *, ...) { return 0; }
ER(dly_tsk)(RELTIM t)
{
  now_ms += t ? t : 1;
  return E_OK;
}
ER(get_tim)(SYSTIM *p)
{
  p->utime = 0;
  p->ltime = now_ms;
  return E_OK;
}
BOOL(sns_ctx)(void) { return TRUE; }
ER(loc_mtx)(ID) { return E_OK; }
ER(unl_mtx)(ID) { return E_OK; }
void kernel_call_site(const char *, int) {}
ER(pget_mpf)(ID, VP *p)
{
  *p = record;
  return E_OK;
}
ER(rel_mpf)(ID, VP) { return E_OK; }
ER(psnd_dtq)(ID, VP_INT) { return E_OK; }
void clean_d_cache_region(void *, uint32_t) {}
void aout_set_done_flag(void) {}
void adec_clk_off(void) {}
}

void aout_clr_done_flag(void) {}
void aout_drain_frames(void) {}
void audio_plyr_evt(uint32_t) {}
void adec_notify_codec_error(void) {}
void adec_notify_stream_stop(void) {}
void audio_drain_queue(ID, ID, int) {}
int audio_send_to(int, uint16_t, uint32_t, uint32_t) { return 0; }
int audio_set_sample_rate(uint32_t rate, int)
{
  audio_cur_rate = rate;
  return 0;
}

// The next descriptor from the input: a 16-bit size, then as many bytes
// as there are; the last one carries the end flag.
int adec_get_desc_sync(uint32_t, adec_desc_info_t *info)
{
  if (in_pos + 2 > in_size)
    return -1;
  uint32_t n = uint32_t(in_data[in_pos] | in_data[in_pos + 1] << 8) % 9000u;
  in_pos += 2;
  if (n > in_size - in_pos)
    n = uint32_t(in_size - in_pos);
  free(desc_copy);
  desc_copy = static_cast<uint8_t *>(malloc(n ? n : 1));
  memcpy(desc_copy, in_data + in_pos, n);
  in_pos += n;
  memset(info, 0, sizeof *info);
  info->addr = uint32_t(reinterpret_cast<uintptr_t>(desc_copy));
  info->size = n;
  info->flags = in_pos + 2 > in_size ? ADEC_DESC_LAST : 0;
  return 0;
}
int adec_release_desc(uint32_t) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3)
    return 0;
  static const uint8_t types[] = {0x00, 0x20, 0x30, 0x50, 0x60, 0x70};
  static const uint32_t frame_len[] = {1024, 2048, 1152, 1536, 2041, 240};
  uint32_t pick = data[0] % 6;
  adec_ctx_t &c = adec_ctx;
  memset(&c, 0, sizeof c);
  c.type = types[pick];
  c.mode = 1;
  c.aac_format = uint8_t(1 + (data[0] >> 4) % 3);  // ADIF, ADTS or LOAS
  c.pcm_layout = (data[0] >> 6) & 1;
  c.channels = 2;
  c.sample_rate = 48000;
  c.frame_len = frame_len[pick];
  c.min_bytes = ADEC_STREAM_MIN_BYTES;
  c.prefill_ms = 200;
  c.start_point = 1;
  c.synced = 1;
  c.staging = static_cast<uint8_t *>(malloc(ADEC_STAGING_BYTES));
  for (auto &f : c.frames)
    f = static_cast<uint32_t *>(malloc(c.frame_len * 4));
  in_data = data;
  in_size = size;
  in_pos = 1;
  now_ms = 0;
  c.state = 0;
  adec_idle2ready();
  c.pcm_out = c.frames[0];
  c.state = 1;
  c.next_state = 2;
  adec_ready2run();
  for (int k = 0; k < 4000 && !c.eos && c.next_state == 2; k++) {
    c.frames_queued = 0;  // the output task takes every frame at once
    adec_run2run();
  }
  adec_ready2idle();
  for (auto &f : c.frames)
    free(f);
  free(c.staging);
  free(desc_copy);
  desc_copy = nullptr;
  return 0;
}
