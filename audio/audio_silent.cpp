// Silent frames, S/PDIF detection, the clock mode, the A/V start of the
// playback and the status reports.
#include "audio/audio_silent.h"

#include <string.h>

#include "audio/adda.h"
#include "audio/adec.h"
#include "audio/aout.h"
#include "audio/audio.h"
#include "audio/audio_bs.h"
#include "audio/audio_codec.h"
#include "audio/audio_msg.h"
#include "audio/audio_sync.h"
#include "audio/i2s.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/romfs/romfs.h"

namespace {

// Loads silent encoded frames from ROM files into one heap buffer, classifies the S/PDIF input by
// its status bits, and starts the playback transmitter in step with the picture. The buffer must
// be allocated before a load, is overwritten by each file load, and the pointer returned in the
// request is valid until the free call. Both S/PDIF functions poll through a replaceable reader
// that defaults to the codec layer.
uint8_t silent_held;
uint8_t *silent_buf;
uint32_t vout_calls;

uint32_t codec_reader(int ack)
{
  if (ack) {
    adda_poll_ack();
    return 0;
  }
  return uint32_t(adda_poll_status());
}
audio_spdif_reader_t spdif_read = codec_reader;

const char *silent_name(uint8_t type, uint32_t rate, uint8_t chan)
{
  static constexpr const char *aac[3][3] = {{"1_48k.aac", "2_48k.aac", "null.aac"},
                                            {"1_44k.aac", "2_44k.aac", "null.aac"},
                                            {"1_32k.aac", "2_32k.aac", "null.aac"}};
  static constexpr const char *ac3[3] = {"null.ac3", "2_48k.ac3", "6_48k.ac3"};
  // The load call has already refused rates other than the three, so index 2 means 32000 here.
  int r = rate == 48000 ? 0 : rate == 44100 ? 1 : 2;
  if (type == AUDIO_TYPE_AAC)
    return aac[r][chan];
  // The AC-3 frames are 48 kHz frames: at another rate they would splice
  // frames of the wrong rate into the recording.
  return rate == 48000 ? ac3[chan] : nullptr;
}

}  // namespace

extern "C" {

int audio_silent_bs_alloc(void)
{
  // A repeated allocation succeeds without taking another block. The calls are not counted, so the
  // first free releases the buffer for every user.
  if (silent_held) {
    printk("audio silent bs mem had been allocated");
    return 0;
  }
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, AUDIO_SILENT_BYTES, &blk) != E_OK) {
    audio_sys.err_mem |= AUD_ERR_MEM_AREA;
    return -1;
  }
  silent_buf = static_cast<uint8_t *>(blk);
  silent_held = 1;
  memset(silent_buf, 0, AUDIO_SILENT_BYTES);
  return 0;
}

int audio_silent_bs_load(audio_silent_req_t *req)
{
  if (!req || !silent_held)
    return -1;
  uint32_t rate = req->sample_rate;
  if (rate != 48000 && rate != 44100 && rate != 32000)
    return -1;
  if (req->type != AUDIO_TYPE_AAC && req->type != AUDIO_TYPE_AC3 && req->type != AUDIO_TYPE_ADPCM)
    return -1;
  if (req->chan_idx >= 3)
    return -1;
  req->buf = silent_buf;
  if (req->type == AUDIO_TYPE_ADPCM)
    return req->chan_idx == 0 ? 1024 : req->chan_idx == 1 ? 2048 : -1;
  const char *name = silent_name(req->type, rate, req->chan_idx);
  if (!name || !romfs_file_exists(name))
    return -1;
  int size = romfs_get_file_size(name);
  // Checked before the read, because the whole file goes into the fixed-size buffer.
  if (size < 0 || uint32_t(size) > AUDIO_SILENT_BYTES) {
    printk("ERR: silent frame \"%s\" of %d bytes does not fit the %u-byte buffer", name, size,
           unsigned(AUDIO_SILENT_BYTES));
    return -1;
  }
  int rc = romfs_read_file(name, silent_buf, 0, uint32_t(size));
  if (rc < 0) {
    printk("ROM FS Read Fail");
    return -1;
  }
  return rc;
}

void audio_silent_bs_free(void)
{
  if (!silent_held) {
    printk("audio silent bs mem had been released");
    return;
  }
  (void)rel_mpl(HEAP_MPL_ID, silent_buf);
  silent_buf = nullptr;
  silent_held = 0;
}

void audio_spdif_set_reader(audio_spdif_reader_t fn) { spdif_read = fn ? fn : codec_reader; }

int audio_spdif_rx_detect(uint32_t poll)
{
  // Spreads the wait over 16 tries of at least 10 each: a poll of 320 sleeps 20 per try, while 100
  // / 16 = 6 is raised to 10, so the total can exceed the argument.
  uint32_t delay = poll / 16;
  if (delay < 10)
    delay = 10;
  for (int i = 0; i < 16; i++) {
    uint32_t st = spdif_read(0);
    if (!(st & 1u)) {
      (void)dly_tsk(delay);
      continue;
    }
    uint32_t ack = spdif_read(1);
    // Any of bits 1 to 3 is an error. It uses up one try and the next read follows without a
    // delay.
    if (st & 0xeu) {
      printk("SPDIF RX Protocol Error !!!!!");
      continue;
    }
    // Bitstream (1) needs bits 4 and 5 of the status together with bit 2 of the acknowledge word;
    // anything else counts as PCM (0). The function gives 2 when no try yields a usable status.
    if ((st & 0x30u) == 0x30u && (ack & 0x4u)) {
      printk("SPDIF RX Bitstream Data !!!!!");
      return 1;
    }
    printk("SPDIF RX PCM Data !!!!!");
    return 0;
  }
  return 2;
}

int audio_spdif_wait_lock(uint32_t poll)
{
  // Here the floor is 1 per try, and the status is read without being acknowledged.
  uint32_t delay = poll / 16;
  if (delay == 0)
    delay = 1;
  for (int i = 0; i < 16; i++) {
    if (spdif_read(0) & 1u)
      return 0;
    (void)dly_tsk(delay);
  }
  return 1;
}

void audio_set_pll_mode(uint32_t mode)
{
  if (mode > 3) {
    printk("Audio PLL: Unsupported PLL Mode, use 27MHz Crystal\n");
    mode = 0;
  }
  audio_sys.pll_mode = static_cast<uint8_t>(mode);
  // rate_cfg refreshes this record only when a rate is set, so a mode change between rate changes
  // has to write it as well.
  if (i2s_cfg.pll)
    i2s_cfg.pll->src = static_cast<uint8_t>(mode);
  audio_clk_setup();
  adda_sync();
}

void audio_print_last_pts(void)
{
  printk("[ADEC] Last Valid PTS = %x", unsigned(adec_dec_cur_pts));
  printk("[ADEC] Frame Count = %d", int(adec_ctx.frames_total));
  printk("[AOUT] Last Valid PTS = %x", unsigned(aout_ctx.last_apts));
}

void aout_get_play_time(uint32_t *out)
{
  // The port flag and the time are read under one lock so that they belong together. With the
  // multichannel port a count of 3000 is reported as 1500.
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  *out = aout_ctx.port_multich ? aout_ctx.play_ms / 2 : aout_ctx.play_ms;
}

}  // extern "C"

void aout_sync_start_on_vout(uint32_t vpts)
{
  audio_lock lock(audio_modules[AUD_AOUT].mutex);
  aout_ctx_t &c = aout_ctx;
  vout_calls++;
  c.start_pts = vpts;
  c.vout_seen = 1;
  // tx_on lets the start happen once; while it stays set, later frames only update start_pts and
  // the call count.
  if (c.ring_ready && !c.tx_on && adec_ctx.synced) {
    i2s_tx_on();
    c.tx_on = 1;
    c.av_started = 1;
  }
}

// Counts calls, including those that did not start the transmitter.
uint32_t aout_sync_started(void) { return vout_calls; }
