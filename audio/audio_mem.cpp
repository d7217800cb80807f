// The audio memory: message and frame-record pools, the two audio heaps,
// the DMA areas, the work block, and the flow memory of the encode and
// external-codec flows.
#include <string.h>

#include <initializer_list>

#include "audio/aacenc/aacenc.h"
#include "audio/aenc.h"
#include "audio/ain.h"
#include "audio/audio_codec.h"
#include "audio/audio_mem.h"
#include "audio/audio_msg.h"
#include "audio/audio_params.h"
#include "audio/audio_rec.h"
#include "audio/extaud.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"

namespace {

// The non-cacheable heap is carved in order; each area starts on an
// 8-byte boundary.
uint8_t *nc_base;
// Offset of the first free byte. It only grows, as single areas are never given back.
uint32_t nc_used;
// Set only while an AAC encode flow holds its memory, null otherwise.
void *aac_scratch_b;

// The offset is rounded up first, so 13 used bytes place the next area at 16. A request that does
// not fit leaves nc_used alone, and a smaller one may still succeed.
uint8_t *nc_take(uint32_t size)
{
  uint32_t at = (nc_used + 7u) & ~7u;
  if (!nc_base || at + size > AUDIO_NC_HEAP_BYTES)
    return nullptr;
  nc_used = at + size;
  return nc_base + at;
}

// Polls instead of waiting, so a full heap gives null at once. So does a heap that was never
// created, whose id is -1.
uint8_t *heap_take(uint32_t size)
{
  VP blk = nullptr;
  if (audio_sys.heap_id <= 0 || pget_mpl(audio_sys.heap_id, size, &blk) != E_OK)
    return nullptr;
  return static_cast<uint8_t *>(blk);
}

// Accepts null, which lets a failed set-up give back all its blocks without checking which ones it
// got.
void heap_give(void *p)
{
  if (p)
    (void)rel_mpl(audio_sys.heap_id, p);
}

// Non-cacheable block from NON_HEAP, its use area 8-byte aligned.
uint8_t *nonheap_take(uint32_t size, void **raw)
{
  // The 8 extra bytes cover the rounding, at most 7. The kernel takes back only the address it
  // gave, so the caller must keep raw for the release: a block at 0x1004 is used from 0x1008 but
  // released as 0x1004.
  VP blk = nullptr;
  *raw = nullptr;
  if (pget_mpl(NON_HEAP_MPL_ID, size + 8, &blk) != E_OK)
    return nullptr;
  *raw = blk;
  return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(blk) + 7u) & ~uintptr_t(7));
}

}  // namespace

// Returns 0 even when something could not be had. Failures show only in ids of -1, the
// AUD_ERR_MEM_AREA bit and the printed lines, and the remaining steps still run.
int audio_heaps_create(void)
{
  T_CMPF mp = {TA_TFIFO, AUDIO_MSG_POOL_BYTES / sizeof(audio_msg_t), sizeof(audio_msg_t), nullptr};
  for (auto &m : audio_modules) {
    ER_ID id = acre_mpf(&mp);
    // A pool id of -1 makes audio_send_msg fail cleanly, as it refuses ids of 0 and below.
    m.msg_pool = static_cast<int16_t>(id > 0 ? id : -1);
  }
  T_CMPF rp = {TA_TFIFO, AUDIO_REC_POOL_BYTES / 32u, 32u, nullptr};
  static_assert(sizeof(aenc_frame_rec_t) <= 32, "a frame record fits a pool block");
  ER_ID d = acre_mpf(&rp), e = acre_mpf(&rp);
  audio_dec_rec_pool = static_cast<int16_t>(d > 0 ? d : -1);
  audio_enc_rec_pool = static_cast<int16_t>(e > 0 ? e : -1);

  VP area = nullptr;
  // Set first so that heap_take refuses requests on each failing path below.
  audio_sys.heap_id = -1;
  if (pget_mpl(HEAP_MPL_ID, AUDIO_HEAP_BYTES, &area) == E_OK) {
    T_CMPL c = {TA_TFIFO, AUDIO_HEAP_BYTES, area};
    ER_ID id = acre_mpl(&c);
    if (id > 0) {
      audio_sys.heap_id = static_cast<int16_t>(id);
      printk("Global audio cachable heap is created successfully(%d)......", int(id));
    } else {
      printk("Global audio cachable heap creation fiailed ......");
    }
  } else {
    printk("Global audio cachable heap creation fiailed ......");
  }

  VP nc = nullptr;
  nc_base = nullptr;
  nc_used = 0;
  if (pget_mpl(NON_HEAP_MPL_ID, AUDIO_NC_HEAP_BYTES + 8, &nc) == E_OK) {
    printk("Global audio non-cache heap is allocated successfully......");
    nc_base = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(nc) + 7u) & ~uintptr_t(7));
    // Only a mark that the area exists: nc_take carves it, and no kernel pool has this id.
    audio_sys.nc_heap_id = 1;
    printk("Global audio non-cache heap is created successfully (%d)......", 1);
  } else {
    audio_sys.nc_heap_id = -1;
    printk("Global audio non-cache heap allocation fiailed ......");
  }
  // The five areas lie at offsets 0, 1024, 1728, 2752 and 3456 and end at 4480, so
  // AUDIO_NC_HEAP_BYTES must be at least that.
  audio_sys.rx_desc = nc_take(1024);
  audio_sys.rx_report = nc_take(704);
  audio_sys.tx_desc = nc_take(1024);
  audio_sys.tx_report = nc_take(704);
  audio_sys.aout_area = nc_take(1024);
  if (!audio_sys.rx_desc || !audio_sys.rx_report || !audio_sys.tx_desc || !audio_sys.tx_report ||
      !audio_sys.aout_area)
    audio_sys.err_mem |= AUD_ERR_MEM_AREA;

  VP work = nullptr;
  if (pget_mpl(HEAP_MPL_ID, AUDIO_WORK_BYTES, &work) == E_OK) {
    audio_sys.work_block = static_cast<uint8_t *>(work);
    audio_sys.work_held = 1;
  } else {
    audio_sys.err_mem |= AUD_ERR_MEM_AREA;
  }
  VP beep = nullptr;
  if (pget_mpl(NON_HEAP_MPL_ID, 8, &beep) == E_OK)
    memset(beep, 0, 8);
  else
    printk("alloc beep report buffer for DMA transfer error");
  return 0;
}

// The held flag makes a second call harmless. The frame pointers are cleared with the ring because
// they point into it.
void aenc_flow_mem_free(void)
{
  if (!audio_sys.enc_mem_held) {
    printk("audio encode flow mem had been released");
    return;
  }
  heap_give(audio_sys.enc_bs_ring);
  heap_give(audio_sys.enc_pcm_area);
  heap_give(aac_scratch_b);
  audio_sys.enc_bs_ring = audio_sys.enc_pcm_area = nullptr;
  aac_scratch_b = nullptr;
  memset(aenc_ctx.frame_ptr, 0, sizeof aenc_ctx.frame_ptr);
  audio_sys.enc_mem_held = 0;
}

// Needs the encode type, frame length, channel count and extra samples set beforehand. Held memory
// is used again as long as the type is the same; only a new type frees it and takes blocks of new
// sizes.
int aenc_flow_mem_alloc(void)
{
  if (audio_sys.enc_type != audio_sys.enc_alloc_type) {
    aenc_flow_mem_free();
    audio_sys.enc_alloc_type = audio_sys.enc_type;
  }
  if (audio_sys.enc_mem_held) {
    printk("audio encode flow mem had been allocated");
    return 0;
  }
  // A PCM frame holds one word per sample pair (two words for AC-3, one
  // per channel), whatever the channel count of the coded stream.
  uint32_t frame = (audio_col(audio_sys.enc_type) == 5 ? 8u : 4u) * aenc_ctx.frame_len;
  // With a frame_len of 1024 outside AC-3, a frame is 4096 bytes and the ring 16 * 4128 = 66048.
  // The frames are spaced 4096 apart, so the 512 spare bytes all lie after the last one.
  uint8_t *ring = heap_take(16 * (frame + 32));
  uint8_t *area = heap_take(16 * (40 + 4 * ain_ctx.channels * (ain_ctx.frame_len + ain_ctx.extra)));
  void *scratch = nullptr;
  bool aac = audio_col(audio_sys.enc_type) == 2;
  if (aac)
    scratch = heap_take(AACENC_SCRATCH_B_BYTES);
  // The blocks stay in locals until all are there, so a failure leaves no half-filled set in
  // audio_sys.
  if (!ring || !area || (aac && !scratch)) {
    if (!ring)
      audio_sys.err_mem |= AUD_ERR_MEM_ENC_RING;
    if (!area || (aac && !scratch))
      audio_sys.err_mem |= AUD_ERR_MEM_AREA;
    heap_give(ring);
    heap_give(area);
    heap_give(scratch);
    printk("ERR: audio encode flow mem cannot be allocated");
    // Matches no ordinary type, so the next call does not take the failed type for an allocated
    // one.
    audio_sys.enc_alloc_type = 0xff;
    return -1;
  }
  audio_sys.enc_bs_ring = ring;
  audio_sys.enc_pcm_area = area;
  aac_scratch_b = scratch;
  for (int i = 0; i < 16; i++)
    aenc_ctx.frame_ptr[i] = ring + i * frame;
  audio_sys.enc_mem_held = 1;
  audio_modules[AUD_AENC].flow_pool = -1;
  audio_modules[AUD_AIN].flow_pool = -1;
  return 0;
}

// Releases the raw addresses, not the aligned ones, and skips nulls so that it can also clear up a
// partial allocation.
void extaud_flow_mem_free(void)
{
  if (!audio_sys.extaud_mem_held) {
    printk("external audio codec required mem had been released");
    return;
  }
  for (void *raw : {audio_sys.extaud_frames_raw, audio_sys.extaud_desc_raw, audio_sys.extaud_report_raw})
    if (raw)
      (void)rel_mpl(NON_HEAP_MPL_ID, raw);
  audio_sys.extaud_frames = audio_sys.extaud_desc = audio_sys.extaud_report = nullptr;
  audio_sys.extaud_frames_raw = audio_sys.extaud_desc_raw = audio_sys.extaud_report_raw = nullptr;
  audio_sys.extaud_mem_held = 0;
}

// Unlike the encoder's, this frees a held set every time, so a new frame count or length takes
// effect. With 4 frames of 1024 the frame block is 4 * (40 + 8192) = 32928 bytes.
int extaud_flow_mem_alloc(void)
{
  if (audio_sys.extaud_mem_held)
    extaud_flow_mem_free();
  uint32_t k = extaud_ctx.frames, n = extaud_ctx.frame_len;
  audio_sys.extaud_frames = nonheap_take(k * (40 + 8 * n), &audio_sys.extaud_frames_raw);
  audio_sys.extaud_desc = nonheap_take(k * 64, &audio_sys.extaud_desc_raw);
  audio_sys.extaud_report = nonheap_take(k * 44, &audio_sys.extaud_report_raw);
  if (!k || !n || !audio_sys.extaud_frames || !audio_sys.extaud_desc || !audio_sys.extaud_report) {
    audio_sys.err_extaud |= AUD_ERR_MEM_AREA;
    // Set although the allocation failed: the free below returns early without it, and the blocks
    // already taken would be lost.
    audio_sys.extaud_mem_held = 1;
    extaud_flow_mem_free();
    printk("ERR: external audio codec flow mem cannot be allocated");
    return -1;
  }
  audio_sys.extaud_mem_held = 1;
  return 0;
}

// The AC-3 work area and the AAC instance start at the same address, so only one of the two
// encoders can use the block at a time.
uint8_t *audio_ac3_work(void) { return audio_sys.work_held ? audio_sys.work_block : nullptr; }
void *audio_aac_instance(void) { return audio_sys.work_held ? audio_sys.work_block : nullptr; }
void *audio_aac_scratch_a(void)
{
  return audio_sys.work_held ? audio_sys.work_block + AACENC_INSTANCE_BYTES : nullptr;
}
void *audio_aac_scratch_b(void) { return aac_scratch_b; }

// Drops the bookkeeping only; nothing is released to the kernel, and the pointers in audio_sys
// stay as they are.
void audio_mem_forget(void)
{
  nc_base = nullptr;
  nc_used = 0;
  aac_scratch_b = nullptr;
}
