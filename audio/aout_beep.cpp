// Beeps: the sound table over the ROMFS files, the beep request of the
// output task (played alone through the output ring from idle, ready and
// pause, mixed into a playback as stage 15), the start-up beep from a
// dedicated buffer, and the beep calls of the control API.
#include <stdio.h>
#include <string.h>

#include "audio/aout.h"
#include "audio/audio.h"
#include "audio/audio_clk.h"
#include "audio/audio_fsm.h"
#include "audio/audio_msg.h"
#include "audio/audio_play.h"
#include "audio/audio_rec.h"
#include "audio/i2s.h"
#include "chip/i2s.h"
#include "comsvc/mem/mem.h"
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "fio/romfs/romfs.h"
#include "peripheral/aud_dma.h"

#include "audio/aout_beep.h"

aout_beep_t aout_beep_data;

namespace {

constexpr const char *kNames[6] = {"poweron", "poweroff", "optone", "shutter", "error", "short_shutter"};
constexpr const char *kSuffix[3] = {"_12k.pcm", "_11k.pcm", "_8k.pcm"};
constexpr uint32_t kTxData = I2S_BASE + I2S_TX_DATA;

uint32_t *beep_desc(uint32_t i) { return aout_ctx.desc + 6 * (i % AOUT_BUFS); }

// One chunk of n output words from the sound at pos (samples of the file),
// every sample repeated `factor` times (or every factor-th taken); silence
// past the end. The samples of the file used.
uint32_t fill_chunk(uint32_t *out, uint32_t n)
{
  aout_beep_t &b = aout_beep_data;
  const beep_src_t &s = b.src[b.group][b.type];
  const int16_t *pcm = reinterpret_cast<const int16_t *>(b.sound);
  uint32_t samples = s.size > 0 ? uint32_t(s.size) / (2u * s.channels) : 0;
  uint32_t f = b.factor ? b.factor : 1;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t pos = b.decimate ? b.pos + i * f : b.pos + i / f;
    if (pos >= samples) {
      if (b.repeat && samples) {
        b.pos = 0;
        pos = 0;
      } else {
        out[i] = 0;
        b.ended = 1;
        continue;
      }
    }
    int16_t l = pcm ? pcm[pos * s.channels] : 0;
    int16_t r = pcm ? pcm[pos * s.channels + s.channels - 1] : 0;
    out[i] = uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
  }
  uint32_t used = b.decimate ? n * f : n / f;
  b.pos += used;
  if (b.pos >= samples && !b.repeat)
    b.ended = 1;
  return used;
}

void load_sound(void)
{
  aout_beep_t &b = aout_beep_data;
  beep_src_t &s = b.src[b.group][b.type];
  if (s.user || b.loaded_group == b.group * 32 + b.type)
    return;
  if (!s.buf || s.size <= 0)
    return;
  int rc = romfs_read_file(s.name, s.buf, 0, uint32_t(s.size));
  if (rc != s.size) {
    memset(s.buf, 0, uint32_t(s.size));
    printk("Beep Type = %d : ROM FS Read Fail", int(b.type));
  }
  clean_d_cache_region(s.buf, uint32_t(s.size));
  b.loaded_group = b.group * 32 + b.type;
}

uint32_t chunk_words(void) { return 512u * 4u; }

void fill_desc(uint32_t i)
{
  aout_beep_t &b = aout_beep_data;
  uint32_t n = chunk_words();
  uint32_t *chunk = b.chunk[i % AOUT_BUFS];
  uint32_t *d = beep_desc(i);
  if (b.ended && !b.repeat) {
    memset(chunk, 0, n * 4);
    d[5] = AOUT_CTRL_STOP;
  } else {
    (void)fill_chunk(chunk, n);
    if (b.stop_req) {
      b.stop_req = 0;
      b.ended = 1;
      b.repeat = 0;
      d[5] = AOUT_CTRL_STOP;
    } else {
      d[5] = b.ended ? AOUT_CTRL_STOP : AOUT_CTRL;
    }
  }
  d[4] = n * 4;
  clean_d_cache_region(chunk, n * 4);
}

}  // namespace

void beep_src_init(void)
{
  aout_beep_t &b = aout_beep_data;
  b.group = static_cast<uint8_t>(audio_rate_family);
  int32_t largest = 0;
  for (uint32_t g = 0; g < 3; g++)
    for (uint32_t t = 0; t < 32; t++) {
      beep_src_t &s = b.src[g][t];
      s = {};
      s.size = 4;
      s.ratio = 4;
      s.channels = 1;
      if (t < 6) {
        (void)snprintf(s.name, sizeof s.name, "%s%s", kNames[t], kSuffix[g]);
        s.size = romfs_file_exists(s.name) ? romfs_get_file_size(s.name) : -1;
        if (s.size > largest)
          largest = s.size;
      }
    }
  if (largest > 0) {
    VP blk = nullptr;
    if (pget_mpl(HEAP_MPL_ID, uint32_t(largest), &blk) != E_OK) {
      audio_sys.err_mem |= AUD_ERR_MEM_BEEP;
      printk("alloc Beep Src Buf error");
    }
    for (auto &grp : b.src)
      for (auto &s : grp)
        s.buf = static_cast<uint8_t *>(blk);
  }
  b.loaded_group = 0xffff;
  b.stop_req = 0;
  b.mix = 8;
  aout_ctx.beep_busy = 0;
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x1);
}

void beep_src_register(uint32_t slot, void *buf, uint32_t rate, uint32_t size, uint32_t channels)
{
  aout_beep_t &b = aout_beep_data;
  uint32_t g = (rate == 11025 || rate == 22050 || rate == 44100)  ? 1
               : (rate == 8000 || rate == 16000 || rate == 32000) ? 2
                                                                  : 0;
  beep_src_t &s = b.src[g][slot & 31];
  s.buf = static_cast<uint8_t *>(buf);
  s.size = int32_t(size);
  s.channels = static_cast<uint8_t>(channels == 2 ? 2 : 1);
  s.user = 1;
  if (rate == 8000 || rate == 11025 || rate == 12000)
    s.ratio = 4;
  else if (rate == 16000 || rate == 22050 || rate == 24000)
    s.ratio = 2;
  else if (rate == 32000 || rate == 44100 || rate == 48000)
    s.ratio = 1;
}

void beep_select_ratio(uint32_t sound)
{
  aout_beep_t &b = aout_beep_data;
  b.group = static_cast<uint8_t>(audio_rate_family);
  uint32_t r = b.src[b.group][sound & 31].ratio;
  uint32_t rate = audio_cur_rate;
  bool low = rate == 8000 || rate == 11025 || rate == 12000;
  bool mid = rate == 16000 || rate == 22050 || rate == 24000;
  bool high = rate == 32000 || rate == 44100 || rate == 48000;
  auto set = [&](uint8_t dec, uint8_t f) {
    b.decimate = dec;
    b.factor = f;
  };
  if (high) {
    set(0, static_cast<uint8_t>(r));
  } else if (low || mid) {
    if (r == 1)
      set(1, low ? 4 : 2);
    else if (r == 2)
      low ? set(1, 2) : set(0, 1);
    else if (r == 4)
      set(0, low ? 1 : 2);
    else {
      set(0, 1);
      printk("WARNING: wrong beep sound ratio for this sampling freq: %d", int(rate));
    }
  }
}

void aout_beep(void)
{
  aout_ctx_t &c = aout_ctx;
  aout_beep_t &b = aout_beep_data;
  const audio_msg_t *m = audio_cur_msg[AUD_AOUT];
  uint32_t type = m ? m->param1 & 0xff : 0;
  if (type > 31) {
    printk("Unsupport Beep Type");
    type = 0;
  }
  aout_proc.beep_param = m ? m->param2 : 0;
  b.group = static_cast<uint8_t>(audio_rate_family);
  b.type = static_cast<uint8_t>(type);
  load_sound();
  const beep_src_t &s = b.src[b.group][b.type];
  b.sound = s.buf;
  b.pos = 0;
  b.ended = 0;
  b.chunk_idx = 0;
  uint8_t from = c.state;
  if (from == 2 || from == 10) {
    // Mixed into the playback by stage 15; the state stays.
    aout_proc.stage_mask |= 1u << 15;
    c.next_state = from;
    return;
  }
  uint32_t n = chunk_words();
  if (audio_sys.beep_mem_held && b.last_type != type)
    beep_flow_mem_free();
  if (!audio_sys.beep_mem_held)
    beep_flow_mem_alloc(n, 1);
  b.last_type = static_cast<uint8_t>(type);
  if (!audio_sys.beep_mem_held || !c.desc) {
    c.beep_busy = 0;
    c.next_state = from;
    if (audio_sys.beep_flag > 0)
      (void)set_flg(audio_sys.beep_flag, 0x1);
    return;
  }
  uintptr_t base = (reinterpret_cast<uintptr_t>(audio_sys.beep_buf) + 7u) & ~uintptr_t(7);
  for (uint32_t i = 0; i < AOUT_BUFS; i++) {
    b.chunk[i] = reinterpret_cast<uint32_t *>(base + i * (4 * n + 32));
    uint32_t *d = beep_desc(i);
    d[0] = uint32_t(uintptr_t(b.chunk[i]));
    d[1] = kTxData;
    d[2] = uint32_t(uintptr_t(beep_desc(i + 1)));
    d[3] = uint32_t(uintptr_t(&c.report[i]));
    d[4] = 4 * n;
    d[5] = AOUT_CTRL;
  }
  for (uint32_t i = 0; i < 8; i++) {
    fill_desc(i);
    b.chunk_idx = static_cast<uint8_t>(i + 1);
    if (b.ended && !b.repeat)
      break;
  }
  // The state the ring-stopped message returns to: kept here, the tables
  // are constant.
  c.beep_return = from;
  audio_sys.aout_enable = 1;
  aout_dma_watch_on();
  (void)aud_dma_ring_start(0, reinterpret_cast<dma_req_t *>(c.desc), 2, AOUT_BUFS, c.stamps, 0);
  i2s_tx_on();
  c.tx_on = 1;
}

void aout_beep_refill(void)
{
  aout_beep_t &b = aout_beep_data;
  if (b.ended && !b.repeat)
    return;
  fill_desc(b.chunk_idx);
  b.chunk_idx = static_cast<uint8_t>((b.chunk_idx + 1) % AOUT_BUFS);
}

void aout_beep_end(void)
{
  aout_ctx_t &c = aout_ctx;
  aout_dma_watch_off();
  if (c.tx_on)
    aout_tx_off_after_fifo();
  c.beep_busy = 0;
  aout_beep_data.stop_req = 0;
  if (c.next_state == 0) {
    (void)aud_dma_ring_stop(0);
  }
  aout_relink_ring();
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x1);
}

// Stage 15: the next beep chunk added to the frame at the mix level
// (1/8 steps: 8 is the beep at full level).
void aout_beep_mix(void)
{
  aout_beep_t &b = aout_beep_data;
  aout_proc_t &p = aout_proc;
  uint32_t n = p.out_len;
  uint32_t tmp[2048];
  if (n > 2048)
    n = 2048;
  (void)fill_chunk(tmp, n);
  int32_t mix = int32_t(p.beep_param ? p.beep_param : b.mix);
  for (uint32_t i = 0; i < n; i++) {
    auto add = [&](int32_t a, int32_t s) {
      int32_t v = a + (s * mix) / 8;
      return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    };
    uint32_t w = p.dst[i], t = tmp[i];
    int32_t l = add(int16_t(w & 0xffff), int16_t(t & 0xffff));
    int32_t r = add(int16_t(w >> 16), int16_t(t >> 16));
    p.dst[i] = uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
  }
  if (b.ended || b.stop_req) {
    b.stop_req = 0;
    aout_ctx.beep_busy = 0;
    p.stage_mask &= ~(1u << 15);
    if (audio_sys.beep_flag > 0)
      (void)set_flg(audio_sys.beep_flag, 0x1);
  }
}

void aout_loop_beep_done(void)
{
  if (audio_sys.beep_a_held && audio_sys.beep_a) {
    (void)rel_mpl(audio_sys.heap_id, audio_sys.beep_a);
    audio_sys.beep_a_held = 0;
  }
  if (audio_sys.beep_b_held && audio_sys.beep_b) {
    (void)rel_mpl(HEAP_MPL_ID, audio_sys.beep_b);
    audio_sys.beep_b_held = 0;
  }
  aout_ctx.beep_busy = 0;
  i2s_tx_off();
  aout_ctx.tx_on = 0;
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x1);
}

namespace {

bool flag_wait(FLGPTN bits, TMO ms)
{
  FLGPTN got = 0;
  if (audio_sys.beep_flag <= 0)
    return false;
  return twai_flg(audio_sys.beep_flag, bits, TWF_ANDW, &got, ms) == E_OK;
}

int beep_start(uint32_t sound, TMO wait, int repeat)
{
  if (audio_sys.audio_sem <= 0 || twai_sem(audio_sys.audio_sem, 1) != E_OK)
    return -1;
  uint8_t st = 0;
  (void)aout_get_state(&st);
  if (!flag_wait(0x2, 1) || aout_get_beep_busy() || st == 3 || st == 4 || st == 6 || !flag_wait(0x1, wait)) {
    (void)sig_sem(audio_sys.audio_sem);
    return -1;
  }
  {
    audio_lock lock(audio_modules[AUD_AOUT].mutex);
    aout_ctx.beep_busy = 1;
  }
  (void)clr_flg(audio_sys.beep_flag, ~FLGPTN(0x1));
  beep_select_ratio(sound);
  aout_beep_data.repeat = static_cast<uint8_t>(repeat);
  aout_set_enable();
  (void)audio_send_to(AUD_AOUT, AOUT_MSG_BEEP, sound, aout_beep_data.mix);
  (void)sig_sem(audio_sys.audio_sem);
  return 0;
}

}  // namespace

extern "C" {

int audio_beep_play(uint32_t id, uint32_t wait_ms) { return beep_start(id, TMO(wait_ms), 0); }
int audio_beep_play_repeat(uint32_t id, uint32_t wait_ms) { return beep_start(id, TMO(wait_ms), 1); }

int audio_beep_play_blocked(uint32_t id)
{
  if (beep_start(id, 50, 0) != 0)
    return -1;
  printk("Beep playback.....blocked loop......[app Blocked]");
  (void)flag_wait(0x3, TMO_FEVR);
  return 0;
}

int audio_beep_wait_done(void)
{
  if (audio_sys.audio_sem <= 0 || twai_sem(audio_sys.audio_sem, 1) != E_OK)
    return -1;
  (void)clr_flg(audio_sys.beep_flag, ~FLGPTN(0x2));
  bool ok = flag_wait(0x1, 1000);
  bool busy = true;
  for (int i = 0; i < 100; i++) {
    uint8_t st = 0;
    (void)aout_get_state(&st);
    busy = aout_get_beep_busy() || st == 3 || st == 4 || st == 6;
    if (!busy)
      break;
    (void)dly_tsk(10);
  }
  (void)sig_sem(audio_sys.audio_sem);
  return ok && !busy ? 0 : -1;
}

void audio_beep_stop(void)
{
  uint8_t st = 0;
  (void)aout_get_state(&st);
  if (aout_get_beep_busy() || st == 3 || st == 4 || st == 6) {
    aout_beep_data.stop_req = 1;
  } else {
    aout_beep_data.stop_req = 0;
    printk("No Beep Ringing.......");
  }
}

int audio_beep_is_active(void)
{
  uint8_t st = 0;
  (void)aout_get_state(&st);
  return aout_get_beep_busy() || st == 6;
}

}  // extern "C"
