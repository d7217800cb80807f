// Beeps: the sound table over the ROMFS files, the beep request of the
// output task (played alone through the output ring from idle, ready and
// pause, mixed into a playback as stage 15), the start-up beep from a
// dedicated buffer, and the beep calls of the control API.
#include <stdio.h>
#include <string.h>

#include "audio/adec.h"
#include "audio/aenc.h"
#include "audio/ain.h"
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

// Plays short sounds in three ways: alone through the output ring in chunks, added to the frames
// of a running playback, or expanded whole into a buffer behind one or two descriptors. The first
// two draw on fill_chunk, which keeps position, repeat and end in aout_beep_data.
// beep_select_ratio must run before a sound starts, as it fixes how samples are repeated or
// dropped for the output rate. Callers and the output task meet through beep_busy and two flag
// bits: 0x1 for no beep playing and 0x2 for output settled. A beep clears bit 0x1 when requested,
// and the code that ends it sets the bit again.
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
  // Samples per channel: 4000 bytes of mono make 2000. The size -1 of a missing file gives 0, so
  // the chunk becomes silence.
  uint32_t samples = s.size > 0 ? uint32_t(s.size) / (2u * s.channels) : 0;
  // The phase starts at 0 in each call, so no sample is split as long as the chunk length is a
  // multiple of f: 2048 words with f = 4 use exactly 512 samples.
  uint32_t f = b.factor ? b.factor : 1;
  // The position advances by f per output sample (decimating) or by one
  // every f output samples; a repeating sound wraps to its start there,
  // in the middle of a chunk as well.
  uint32_t pos = b.pos, phase = 0;
  for (uint32_t i = 0; i < n;) {
    if (pos >= samples) {
      if (b.repeat && samples) {
        pos = 0;
      } else {
        // The rest of the chunk is padded with silence. ended tells fill_desc to set the stop mark
        // and aout_beep_mix to switch its stage off.
        out[i++] = 0;
        b.ended = 1;
        continue;
      }
    }
    int16_t l = pcm ? pcm[pos * s.channels] : 0;
    // For mono, channels - 1 is 0, so both halves of the word get the same sample.
    int16_t r = pcm ? pcm[pos * s.channels + s.channels - 1] : 0;
    uint32_t w = uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
    if (b.decimate) {
      out[i++] = w;
      // The step may land beyond the end, which the check at the top of the loop handles.
      pos += f;
      continue;
    }
    // The sample's copies still due in this chunk.
    uint32_t k = f - phase < n - i ? f - phase : n - i;
    for (uint32_t j = 0; j < k; j++)
      out[i++] = w;
    phase += k;
    if (phase == f) {
      phase = 0;
      pos++;
    }
  }
  uint32_t used = b.decimate ? n * f : n / f;
  b.pos = pos;
  // A sound that ends exactly with the chunk is reported now, so this chunk can carry the stop
  // mark and no extra silent one is needed.
  if (b.pos >= samples && !b.repeat)
    b.ended = 1;
  return used;
}

// The file sounds share one buffer, so loading one overwrites the last, and loaded_group remembers
// which is in it: group 1, type 3 is 1 * 32 + 3 = 35. Registered sounds bring their own buffer and
// are skipped.
void load_sound(void)
{
  aout_beep_t &b = aout_beep_data;
  beep_src_t &s = b.src[b.group][b.type];
  if (s.user || b.loaded_group == b.group * 32 + b.type)
    return;
  if (!s.buf || s.size <= 0)
    return;
  int rc = romfs_read_file(s.name, s.buf, 0, uint32_t(s.size));
  // A failed or short read turns the whole sound into silence. It still counts as loaded, so the
  // same sound is not read again until another has replaced it.
  if (rc != s.size) {
    memset(s.buf, 0, uint32_t(s.size));
    printk("Beep Type = %d : ROM FS Read Fail", int(b.type));
  }
  clean_d_cache_region(s.buf, uint32_t(s.size));
  b.loaded_group = b.group * 32 + b.type;
}

// 2048 stereo words, or 8192 bytes: about 43 ms at 48 kHz. It is a multiple of the factors 1, 2
// and 4 that fill_chunk works with.
uint32_t chunk_words(void) { return 512u * 4u; }

void fill_desc(uint32_t i)
{
  aout_beep_t &b = aout_beep_data;
  uint32_t n = chunk_words();
  uint32_t *chunk = b.chunk[i % AOUT_BUFS];
  uint32_t *d = beep_desc(i);
  if (b.ended && !b.repeat) {
    // The sound is already over, so what remains is a silent chunk that halts the ring.
    memset(chunk, 0, n * 4);
    d[5] = AOUT_CTRL_STOP;
  } else {
    (void)fill_chunk(chunk, n);
    // A stop request lets this chunk play and halts behind it. Clearing repeat makes
    // aout_beep_refill add nothing more.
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

// Rebuilds the whole table, which also discards registered sounds, so beep_src_register belongs
// after it.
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
        // A size of -1 marks a missing file: load_sound then reads nothing and fill_chunk yields
        // silence.
        s.size = romfs_file_exists(s.name) ? romfs_get_file_size(s.name) : -1;
        if (s.size > largest)
          largest = s.size;
      }
    }
  // One block as large as the biggest file serves every slot. If it cannot be had, the buffer
  // pointers stay null and load_sound loads nothing.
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
  // Matches no group and type, so the first beep always reads its file.
  b.loaded_group = 0xffff;
  b.stop_req = 0;
  b.mix = 8;
  aout_ctx.beep_busy = 0;
  aout_hook();
  aout_set_beep_idle_flag();
}

void aout_set_beep_mix(uint8_t mix) { aout_beep_data.mix = mix; }
void aout_hook(void) {}

// Stores the pointer and copies no samples, so the caller's buffer must stay valid as long as the
// sound can be played.
void beep_src_register(uint32_t slot, void *buf, uint32_t rate, uint32_t size, uint32_t channels)
{
  aout_beep_t &b = aout_beep_data;
  // The rate chooses the family the sound belongs to: 22050 goes to group 1, 16000 to group 2, and
  // 24000, like any unlisted rate, to group 0. The sound is found only while the output runs in
  // that family.
  uint32_t g = (rate == 11025 || rate == 22050 || rate == 44100)  ? 1
               : (rate == 8000 || rate == 16000 || rate == 32000) ? 2
                                                                  : 0;
  beep_src_t &s = b.src[g][slot & 31];
  s.buf = static_cast<uint8_t *>(buf);
  s.size = int32_t(size);
  s.channels = static_cast<uint8_t>(channels == 2 ? 2 : 1);
  s.user = 1;
  // The ratio tells how far the sound lies below the highest rate of its family: 4 for 12000, 2
  // for 24000, 1 for 48000. An unlisted rate leaves the slot's ratio as it was.
  if (rate == 8000 || rate == 11025 || rate == 12000)
    s.ratio = 4;
  else if (rate == 16000 || rate == 22050 || rate == 24000)
    s.ratio = 2;
  else if (rate == 32000 || rate == 44100 || rate == 48000)
    s.ratio = 1;
}

// Combines the sound's ratio with the output rate. A sound of ratio 4 (12000) is repeated four
// times at 48000, twice at 24000 and once at 12000, while one of ratio 1 (48000) gives every
// fourth sample at 12000. An output rate in none of the lists keeps the previous conversion.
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
  // The mix level of this request. With 0, aout_beep_mix falls back to the level in b.mix.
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
  // The ring belongs to the playback here, so no chunks or descriptors are set up: fill_chunk is
  // called from write_frame's stages instead, starting with the next frame.
  if (from == 2 || from == 10) {
    // Mixed into the playback by stage 15; the state stays.
    aout_proc.stage_mask |= 1u << 15;
    c.next_state = from;
    return;
  }
  uint32_t n = chunk_words();
  // Another sound gets newly allocated chunks, while a repeat of the same one uses those still
  // held.
  if (audio_sys.beep_mem_held && b.last_type != type)
    beep_flow_mem_free();
  if (!audio_sys.beep_mem_held)
    beep_flow_mem_alloc(n, 1);
  b.last_type = static_cast<uint8_t>(type);
  // The request has already set beep_busy and cleared the idle bit. No ring will run whose end
  // could undo that, so it is undone here, or later beeps would stay refused.
  if (!audio_sys.beep_mem_held || !c.desc) {
    c.beep_busy = 0;
    c.next_state = from;
    aout_set_beep_idle_flag();
    return;
  }
  // The chunks start 8-byte aligned and lie 4 * 2048 + 32 = 8224 bytes apart, a multiple of 8, so
  // each of them is aligned.
  uintptr_t base = (reinterpret_cast<uintptr_t>(audio_sys.beep_buf) + 7u) & ~uintptr_t(7);
  for (uint32_t i = 0; i < AOUT_BUFS; i++)
    b.chunk[i] = reinterpret_cast<uint32_t *>(base + i * (4 * n + 32));
  aout_link_beep_ring();
  // Half the ring is filled ahead and aout_beep_refill goes on from chunk_idx. A short sound
  // leaves the loop early, at the chunk that carries the stop mark.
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

// Points the playback's own 16 descriptors at the beep chunks. They must be put back with
// aout_relink_ring once the beep is over.
void aout_link_beep_ring(void)
{
  aout_ctx_t &c = aout_ctx;
  aout_beep_t &b = aout_beep_data;
  if (!c.desc || !b.chunk[0])
    return;
  for (uint32_t i = 0; i < AOUT_BUFS; i++) {
    uint32_t *d = beep_desc(i);
    d[0] = uint32_t(uintptr_t(b.chunk[i]));
    d[1] = kTxData;
    d[2] = uint32_t(uintptr_t(beep_desc(i + 1)));
    d[3] = uint32_t(uintptr_t(&c.report[i]));
    d[4] = 4 * chunk_words();
    d[5] = AOUT_CTRL;
  }
  c.ring_ready = 1;
}

namespace {

// The start-up beep's buffer: buffer A, then buffer B when A could not hold
// it all, seen as one run of bytes.
struct boot_buf {
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t a_len = 0, b_len = 0;
  // Byte k of the joined run: with a_len 4096, k = 5000 is b[904].
  uint8_t *at(uint32_t k) const { return k < a_len ? a + k : b + (k - a_len); }
  // Low byte first, and byte by byte, so a sample or word that straddles the two buffers needs no
  // special case.
  uint16_t get16(uint32_t k) const { return uint16_t(*at(k) | *at(k + 1) << 8); }
  void put32(uint32_t k, uint32_t w) const
  {
    for (uint32_t i = 0; i < 4; i++)
      *at(k + i) = uint8_t(w >> (8 * i));
  }
};

// The sound at the start of the buffer (size bytes of 16-bit samples)
// turned into stereo words in place: each sample doubled when mono, every
// word repeated factor times (written from the end backwards, each sample
// read before its copies are written) or every factor-th sample taken
// (written from the start), so that no sample is overwritten unread.
void boot_expand(const boot_buf &m, uint32_t size, uint32_t channels, uint32_t factor, bool decimate)
{
  uint32_t step = 2 * channels, samples = size / step;
  auto word = [&](uint32_t pos) {
    // For mono, step - 2 is 0, so left and right read the same sample.
    uint32_t l = m.get16(pos * step), r = m.get16(pos * step + step - 2);
    return l | r << 16;
  };
  if (decimate) {
    // The reading place never falls behind the writing place: mono with factor 4 reads word j at
    // byte 8 * j and writes it at byte 4 * j. Left-over samples at the end are dropped.
    for (uint32_t j = 0; j < samples / factor; j++)
      m.put32(4 * j, word(j * factor));
    return;
  }
  // Going backwards, the output stays clear of samples still to be read: mono with factor 4 reads
  // sample 10 at byte 20 and writes bytes 160 to 175, while the unread ones lie below byte 20.
  for (uint32_t p = samples; p-- > 0;) {
    uint32_t w = word(p);
    for (uint32_t k = factor; k-- > 0;)
      m.put32(4 * (p * factor + k), w);
  }
}

// The two buffers come from different pools, and each goes back to its own. The held flags make it
// usable after only one of them was obtained.
void boot_beep_free(void)
{
  if (audio_sys.beep_a_held && audio_sys.beep_a)
    (void)rel_mpl(audio_sys.heap_id, audio_sys.beep_a);
  if (audio_sys.beep_b_held && audio_sys.beep_b)
    (void)rel_mpl(HEAP_MPL_ID, audio_sys.beep_b);
  audio_sys.beep_a_held = audio_sys.beep_b_held = 0;
}

}  // namespace

// Returns 0 once the sound plays and -1 if nothing was started. The caller must have run
// beep_select_ratio for this sound, because factor and decimate are taken as they stand.
// aout_loop_beep_done later releases what is claimed here.
int aout_boot_beep(uint32_t type)
{
  aout_ctx_t &c = aout_ctx;
  aout_beep_t &b = aout_beep_data;
  if (type > 31)
    type = 0;
  b.group = static_cast<uint8_t>(audio_rate_family);
  const beep_src_t &s = b.src[b.group][type];
  int32_t exists = s.name[0] && romfs_file_exists(s.name) ? romfs_get_file_size(s.name) : 0;
  uint32_t size = exists > 0 ? uint32_t(exists) : 0;
  // Held buffers or a running transmitter mean that the first two descriptors may still be in use.
  if (audio_sys.beep_a_held || audio_sys.beep_b_held || c.tx_on || !c.desc)
    return -1;
  uint32_t f = b.factor ? b.factor : 1, channels = s.channels == 2 ? 2 : 1;
  uint32_t samples = size / (2 * channels);
  // Bytes after expansion: a mono file of 4000 bytes has 2000 samples, and factor 4 makes 8000
  // words or 32000 bytes.
  uint32_t n = 4 * (b.decimate ? samples / f : samples * f);
  if (n == 0)
    return -1;
  // The expansion works in place, so the run must hold the larger of file and output. When samples
  // are dropped, the file can be the larger one.
  uint32_t total = n > size ? n : size;
  T_RMPL r{};
  if (ref_mpl(audio_sys.heap_id, &r) != E_OK) {
    printk("There is error in audio cache heap !");
    return -1;
  }
  boot_buf m;
  uint32_t room = r.fblksz > 32 + 40 ? uint32_t(r.fblksz) - 32 - 40 : 0;
  // If all of it fits, buffer A takes the lot. Otherwise its share is rounded down to a multiple
  // of 8, so the split falls between stereo words and each descriptor moves whole words.
  m.a_len = total < room ? total : room & ~7u;
  m.b_len = total - m.a_len;
  if (m.b_len) {
    VP blk = nullptr;
    if (pget_mpl(HEAP_MPL_ID, m.b_len + 40, &blk) != E_OK || !blk) {
      printk("alloc beep 2nd buffer for DMA transfer error");
      printk("Beep sound pattern is too large !");
      return -1;
    }
    // The address as obtained is kept for the release; the aligned one is only used for the data.
    audio_sys.beep_b = static_cast<uint8_t *>(blk);
    audio_sys.beep_b_held = 1;
    m.b = reinterpret_cast<uint8_t *>((uintptr_t(blk) + 7u) & ~uintptr_t(7));
    if (uintptr_t(m.b) & 7u)
      printk("Error!! DMA buf ptr is not 8 byte alignment");
  }
  if (m.a_len) {
    VP blk = nullptr;
    if (pget_mpl(audio_sys.heap_id, m.a_len + 8, &blk) != E_OK || !blk) {
      printk("alloc beep buffer for DMA transfer error");
      // Buffer B may already have been obtained, and this gives it back.
      boot_beep_free();
      return -1;
    }
    audio_sys.beep_a = static_cast<uint8_t *>(blk);
    audio_sys.beep_a_held = 1;
    m.a = reinterpret_cast<uint8_t *>((uintptr_t(blk) + 7u) & ~uintptr_t(7));
  }
  // The file, split over the two buffers, then expanded in place.
  uint32_t in_a = size < m.a_len ? size : m.a_len, got = 0;
  if (in_a) {
    int rc = romfs_read_file(s.name, m.a, 0, in_a);
    got += rc > 0 ? uint32_t(rc) : 0;
  }
  if (size > in_a) {
    int rc = romfs_read_file(s.name, m.b, in_a, size - in_a);
    got += rc > 0 ? uint32_t(rc) : 0;
  }
  if (got != size) {
    printk("Boot up Beep: ROM FS Read Fail");
    for (uint32_t k = got; k < total; k++)
      *m.at(k) = 0;
  }
  boot_expand(m, size, channels, f, b.decimate != 0);
  // Only the expanded length is played. It can be shorter than the file, in which case buffer B
  // may be held yet stay unused.
  uint32_t a_bytes = n < m.a_len ? n : m.a_len, b_bytes = n - a_bytes;
  if (m.a)
    clean_d_cache_region(m.a, a_bytes);
  if (m.b && b_bytes)
    clean_d_cache_region(m.b, b_bytes);

  uint32_t *d0 = beep_desc(0), *d1 = beep_desc(1);
  uint8_t *first = a_bytes ? m.a : m.b;
  d0[0] = uint32_t(uintptr_t(first));
  d0[1] = kTxData;
  d0[3] = uint32_t(uintptr_t(&c.report[0]));
  d0[4] = a_bytes ? a_bytes : b_bytes;
  uint32_t count = 1;
  // Both buffers play in sequence: the first descriptor leads on to the second, which stops. The
  // second links back to the first, closing a ring of two.
  if (a_bytes && b_bytes) {
    d0[2] = uint32_t(uintptr_t(d1));
    d0[5] = AOUT_CTRL;
    d1[0] = uint32_t(uintptr_t(m.b));
    d1[1] = kTxData;
    d1[2] = uint32_t(uintptr_t(d0));
    d1[3] = uint32_t(uintptr_t(&c.report[1]));
    d1[4] = b_bytes;
    d1[5] = AOUT_CTRL_STOP;
    count = 2;
  } else {
    // A single descriptor links to itself, and the stop word keeps it from playing twice.
    d0[2] = uint32_t(uintptr_t(d0));
    d0[5] = AOUT_CTRL_STOP;
  }
  c.report[0] = c.report[1] = 0;
  (void)aud_dma_ring_start(0, reinterpret_cast<dma_req_t *>(c.desc), 2, count, c.stamps, 0);
  beep_end_watch_on();
  i2s_tx_on();
  c.tx_on = 1;
  return 0;
}

// Once the end is reached, the chunk with the stop mark is already in the ring, and nothing may
// follow it.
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
  // The descriptors still point at the beep chunks, so the playback's buffers are linked in again.
  // This comes before the idle bit, because a waiter may start something new as soon as that is
  // set.
  aout_relink_ring();
  aout_set_beep_idle_flag();
}

// Stage 15: the next beep chunk added to the frame at the mix level
// (1/8 steps: 8 is the beep at full level).
void aout_beep_mix(void)
{
  aout_beep_t &b = aout_beep_data;
  aout_proc_t &p = aout_proc;
  uint32_t n = p.out_len;
  uint32_t tmp[2048];
  // The chunk sits on the stack, so the task needs 8 KB of room for it. In a longer frame only the
  // first 2048 words receive the beep.
  if (n > 2048)
    n = 2048;
  (void)fill_chunk(tmp, n);
  int32_t mix = int32_t(p.beep_param ? p.beep_param : b.mix);
  // Clips instead of wrapping: 30000 + 5000 becomes 32767, where a plain 16-bit sum would turn
  // negative.
  auto sat = [](int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; };
  // The beep's share is computed once for each run of equal beep words
  // (every sample of a sound at a quarter of the rate comes four times).
  uint32_t last = n ? ~tmp[0] : 0;
  int32_t cl = 0, cr = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t w = p.dst[i], t = tmp[i];
    if (t != last) {
      last = t;
      // At mix 4 a beep sample of 1000 adds 500, and at 8 the full 1000.
      cl = (int16_t(t & 0xffff) * mix) / 8;
      cr = (int16_t(t >> 16) * mix) / 8;
    }
    int32_t l = sat(int16_t(w & 0xffff) + cl);
    int32_t r = sat(int16_t(w >> 16) + cr);
    p.dst[i] = uint32_t(uint16_t(l)) | uint32_t(uint16_t(r)) << 16;
  }
  // The stage switches itself off. The present frame is already mixed in full, so a stop request
  // takes effect with the following one.
  if (b.ended || b.stop_req) {
    b.stop_req = 0;
    aout_ctx.beep_busy = 0;
    p.stage_mask &= ~(1u << 15);
    aout_set_beep_idle_flag();
  }
}

// Counterpart of aout_boot_beep. Until it has run, a further start-up beep is refused, since the
// held flags and tx_on are still set.
void aout_loop_beep_done(void)
{
  boot_beep_free();
  aout_ctx.beep_busy = 0;
  i2s_tx_off();
  aout_ctx.tx_on = 0;
  // The start-up beep took the first two descriptors of the output ring.
  aout_relink_ring();
  aout_set_beep_idle_flag();
}

namespace {

// All the given bits must be set together, so 0x3 waits for beep idle and output done. Without a
// flag object the result is the same as a timeout.
bool flag_wait(FLGPTN bits, TMO ms)
{
  FLGPTN got = 0;
  if (audio_sys.beep_flag <= 0)
    return false;
  return twai_flg(audio_sys.beep_flag, bits, TWF_ANDW, &got, ms) == E_OK;
}

// The beep request itself: busy, the idle bit cleared, the conversion for
// the output rate, the repeat flag, 0x405 with the mix byte.
int beep_send(uint32_t sound, int repeat)
{
  {
    // The lock sits in its own block because aout_set_enable takes the same mutex further down.
    audio_lock lock(audio_modules[AUD_AOUT].mutex);
    aout_ctx.beep_busy = 1;
  }
  // Must precede the message: the task could otherwise finish the beep first, and a late clear
  // would wipe out its idle bit and leave waiters hanging.
  aout_clr_beep_idle_flag();
  beep_select_ratio(sound);
  aout_beep_data.repeat = static_cast<uint8_t>(repeat);
  aout_set_enable();
  return audio_send_to(AUD_AOUT, AOUT_MSG_BEEP, sound, aout_beep_data.mix) == 0 ? 0 : -1;
}

int beep_start(uint32_t sound, TMO wait, int repeat)
{
  // Held over checks and request, so that two callers cannot both find the output free. Each later
  // return gives it back.
  if (audio_sem_take(1) != 0)
    return -1;
  uint8_t st = 0;
  (void)aout_get_state(&st);
  // The quick checks come first; only when the output is settled, no beep is busy and the state
  // allows one does the call wait up to the caller's time for the idle bit.
  if (!flag_wait(0x2, 1) || aout_get_beep_busy() || st == 3 || st == 4 || st == 6 || !flag_wait(0x1, wait)) {
    (void)sig_sem(audio_sys.audio_sem);
    return -1;
  }
  (void)beep_send(sound, repeat);
  (void)sig_sem(audio_sys.audio_sem);
  return 0;
}

}  // namespace

extern "C" {

int audio_beep_play(uint32_t id, uint32_t wait_ms) { return beep_start(id, TMO(wait_ms), 0); }
int audio_beep_play_repeat(uint32_t id, uint32_t wait_ms) { return beep_start(id, TMO(wait_ms), 1); }
// Goes straight to the request, without the semaphore or the checks of beep_start, so the caller
// has to know that the output can take a beep.
int audio_beep_start(uint32_t id) { return beep_send(id, 0); }
int audio_beep_start_repeat(uint32_t id) { return beep_send(id, 1); }
// The sound plays on to its end and then stops, as fill_chunk looks at repeat when it gets there.
// audio_beep_stop ends it earlier.
void audio_beep_clear_repeat(void) { aout_beep_data.repeat = 0; }
void audio_set_beep_mix(uint8_t mix) { aout_set_beep_mix(mix); }
void audio_beep_hook(void) {}

int audio_sem_take(uint32_t timeout_ms)
{
  if (audio_sys.audio_sem <= 0 || twai_sem(audio_sys.audio_sem, TMO(timeout_ms)) != E_OK)
    return -1;
  return 0;
}

void aout_set_beep_idle_flag(void)
{
  if (audio_sys.beep_flag > 0)
    (void)set_flg(audio_sys.beep_flag, 0x1);
}

void aout_clr_beep_idle_flag(void)
{
  if (audio_sys.beep_flag > 0)
    (void)clr_flg(audio_sys.beep_flag, ~FLGPTN(0x1));
}

int aout_poll_done_flag(void) { return flag_wait(0x2, TMO_POL) ? 0 : -1; }
int aout_wait_beep_idle(uint32_t timeout_ms) { return flag_wait(0x1, TMO(timeout_ms)) ? 0 : -1; }
int aout_wait_beep_and_done(uint32_t timeout_ms) { return flag_wait(0x3, TMO(timeout_ms)) ? 0 : -1; }
int aout_wait_beep_and_done_forever(void) { return flag_wait(0x3, TMO_FEVR) ? 0 : -1; }

// Allows 50 ms for an earlier beep, then waits without limit for both bits. The output task sets
// them, so it must not be the caller.
int audio_beep_play_blocked(uint32_t id)
{
  if (beep_start(id, 50, 0) != 0)
    return -1;
  printk("Beep playback.....blocked loop......[app Blocked]");
  (void)aout_wait_beep_and_done_forever();
  return 0;
}

int audio_beep_wait_done(void)
{
  if (audio_sem_take(1) != 0)
    return -1;
  (void)clr_flg(audio_sys.beep_flag, ~FLGPTN(0x2));
  // Up to one second for the idle bit and up to 100 polls of 10 ms for the state, so the semaphore
  // can be held for about two seconds. Both parts must succeed for a result of 0.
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
    // Only a request: fill_desc or aout_beep_mix picks it up with its next chunk, so the sound
    // goes on for a short while.
    aout_beep_data.stop_req = 1;
  } else {
    // A leftover request would cut off the next beep, so it is withdrawn when nothing plays.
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

int audio_beep_play_direct(uint32_t sound)
{
  if (audio_sem_take(1) != 0)
    return -1;
  // Both modules must report state 0 in the same poll. x and y start at 1, so a getter that stores
  // nothing does not pass for idle. Each try sleeps first, which limits the wait to about 1 s with
  // a gap of 10 and 3 s with 30.
  auto both_idle = [](int (*a)(uint8_t *), int (*b)(uint8_t *), TMO gap) {
    for (int i = 0; i < 100; i++) {
      (void)dly_tsk(gap);
      uint8_t x = 1, y = 1;
      (void)a(&x);
      (void)b(&y);
      if (x == 0 && y == 0)
        return true;
    }
    return false;
  };
  if (!flag_wait(0x2, 1) || !flag_wait(0x1, 100) || !both_idle(aenc_get_state, ain_get_state, 10) ||
      !both_idle(adec_get_state, aout_get_state, 30)) {
    (void)sig_sem(audio_sys.audio_sem);
    return -1;
  }
  {
    audio_lock lock(audio_modules[AUD_AOUT].mutex);
    aout_ctx.beep_busy = 1;
  }
  aout_clr_beep_idle_flag();
  beep_select_ratio(sound & 0xff);
  // Runs in the caller's context and not through a message to the output task, which is why the
  // modules had to be idle before.
  int rc = aout_boot_beep(sound & 0xff);
  if (rc != 0) {
    // Nothing plays, so nothing would end it: later beeps stay possible.
    audio_lock lock(audio_modules[AUD_AOUT].mutex);
    aout_ctx.beep_busy = 0;
    aout_set_beep_idle_flag();
  }
  (void)sig_sem(audio_sys.audio_sem);
  return rc;
}

}  // extern "C"
