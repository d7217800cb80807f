// Encode status handling and bit-stream objects.
#include "iav_fixture.h"
#include "comsvc/irq/cpu_lock.h"
#include "iav/iav_pts_log.h"
#include "iav/status/iav_status.h"

using namespace iavfix;

namespace {

uint8_t *queue;

void put_entry(uint32_t i, uint32_t state, uint32_t op, uint32_t total, uint32_t pts)
{
  uint8_t *e = queue + 0x80 * (i % 16);
  memset(e, 0, 0x80);
  put_le32(e + ENC_RES_AAA_FIFO, 0xdeadbeef);
  put_le32(e + ENC_RES_TOTAL_H264, total);
  put_le32(e + ENC_RES_OP_MODE, op);
  e[ENC_RES_STATE] = uint8_t(state);
  put_le32(e + ENC_RES_PTS, pts);
}

// drain's code of a frames message that ends the stream (parameter 0xffff).
constexpr uint32_t FRAMES_EOS = IAV_MSG_FRAMES + 0xf;

std::vector<uint32_t> drain(int q)
{
  std::vector<uint32_t> codes;
  uint32_t c, p1, p2;
  while (prcv_mqueue(q, &c, &p1, &p2) == 0)
    codes.push_back(c == IAV_MSG_FRAMES && p1 == 0xffff ? FRAMES_EOS : c);
  return codes;
}

}  // namespace

TEST(IavEncStatus, PauseEndAndTimerModeNotifications)
{
  ASSERT_TRUE(run([] {
    void *raw = nullptr, *p = nullptr;
    ASSERT_EQ(get_align_buf(&p, &raw, 0x800, 32, 0), 0);
    queue = static_cast<uint8_t *>(p);
    iav_set_result_queue(0x80, 0x800, uint32_t(uintptr_t(queue)));
    iav_set_dsp_mode(0);
    uint32_t obj = iavobj_create(0x8000, 0x200);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VENC, obj), 0);
    int q = cre_mqueue(32);
    ASSERT_EQ(iavobj_set_frame_thres(q, obj, 100), 0);
    uint32_t i = 0;
    // Busy, then pause: the pause is announced once.
    put_entry(i++, ENC_BUSY_STATE, VIDEO_MODE, 0, 0);
    put_entry(i++, ENC_PAUSE_STATE, VIDEO_MODE, 0, 3003);
    put_entry(i++, ENC_PAUSE_STATE, VIDEO_MODE, 0, 6006);
    for (int k = 0; k < 3; k++)
      iav_enc_status_handler(obj, 0);
    EXPECT_EQ(drain(q), std::vector<uint32_t>{IAV_MSG_PAUSED});
    EXPECT_EQ(iav_get_last_enc_pts(), 3003u);
    // A PTS jump counts; going idle without an end descriptor from the DSP
    // still closes the stream, and publishes no stale slot.
    put_entry(i++, ENC_BUSY_STATE, VIDEO_MODE, 0, 6006 + 300001);
    put_entry(i++, ENC_IDLE_STATE, VIDEO_MODE, 0, 0);
    iav_enc_status_handler(obj, 0);
    EXPECT_EQ(iav_ctx.pts_gap_count, 1u);
    iav_enc_status_handler(obj, 0);
    EXPECT_EQ(drain(q), std::vector<uint32_t>{FRAMES_EOS});
    EXPECT_EQ(iavobj_get_avail_desc(obj), 1);
    EXPECT_EQ(iavobj_peek_next_frame(obj, 1)->size_type >> 8, IAVOBJ_EOS_SIZE);
    // The DSP entering timer mode by itself mid-stream ends the stream.
    ASSERT_EQ(iavobj_remove_next_frame(obj), 0);
    iav_ctx.stream_started = 1;
    iav_ctx.timer_req = 0;
    ASSERT_EQ(iav_register_illegal_signal_id(q), 0);
    put_entry(i++, ENC_IDLE_STATE, TIMER_MODE, 0, 0);
    iav_enc_status_handler(obj, 0);
    EXPECT_TRUE(printed("Illegal signal detected by DSP. Enter TIMER_MODE automatically."));
    EXPECT_EQ(drain(q), (std::vector<uint32_t>{FRAMES_EOS, IAV_MSG_ILLEGAL_SIGNAL}));
  }));
}

TEST(IavEncStatus, EveryArrivedMessageIsHandledWhenWakeUpsMerge)
{
  ASSERT_TRUE(run([] {
    uint8_t *q = nullptr;
    {
      void *raw = nullptr, *p = nullptr;
      ASSERT_EQ(get_align_buf(&p, &raw, 0x800, 32, 0), 0);
      q = static_cast<uint8_t *>(p);
    }
    queue = q;
    iav_set_result_queue(0x80, 0x800, uint32_t(uintptr_t(q)));
    iav_set_dsp_mode(0);
    // Five messages arrive while the status task cannot run.
    {
      cpu_lock_guard lock;
      for (uint32_t k = 0; k < 5; k++) {
        put_entry(k, ENC_IDLE_STATE, STOP_V_ENC, 0, 3003 * (k + 1));
        iav_vdsp_isr(nullptr);
      }
    }
    (void)dly_tsk(5);
    EXPECT_EQ(iav_ctx.enc_status_count, 5u);
    EXPECT_EQ(iav_get_enc_pts_value(), 5u * 3003);
    EXPECT_EQ(dsp_result_queue.read_pos, uint32_t(uintptr_t(q)) + 5 * 0x80);
  }));
}

TEST(IavObj, CreateRingsAndSlots)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(iavobj_create(0x1000, 0x18), 0u);
    // The pool cannot give the bits ring: no object.
    EXPECT_EQ(iavobj_create(0x2000000, 0x100), 0u);
    EXPECT_TRUE(printed("ERR: iavobj_create allocate bits buffer fail"));
    uint32_t a = iavobj_create(0x1000, 0x40);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, a), 0);
    EXPECT_EQ(iavobj_query_bits_space(a), 0x1000 - 4);
    ASSERT_EQ(iavobj_update_bits_wp(a, 0x1000 - 20), 0);
    EXPECT_EQ(iavobj_query_bits_space(a), 0);
    // A frame that wraps the ring's end.
    uint32_t b = iavobj_create(0x1000, 0x40);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VENC, b), 0);
    uint32_t base = iavobj_get_bits_base(b), limit = iavobj_get_bits_limit(b);
    bits_info_t *d = reinterpret_cast<bits_info_t *>(uintptr_t(iavobj_get_desc_base(b)));
    *d = {0, 0, (limit - 0x10 + 1) & 0x0fffffff, 0x30u << 8 | 1};
    iavobj_check_overlap(b);
    EXPECT_EQ(iavobj_get_bits_wp(b), base + 0x20);
    ASSERT_EQ(iavobj_remove_next_frame(b), 0);
    EXPECT_EQ(iavobj_get_bits_rp(b), base + 0x20);
    EXPECT_EQ(iavobj_peek_next_frame(b, 1)->size_type >> 8, 0u);
    EXPECT_EQ(iavobj_remove_next_frame(b), -1);
    for (int i = 0; i < 4; i++)
      iavobj_check_overlap(b);
    EXPECT_EQ(iavobj_get_desc_wp(b), 0xffffffffu);
    // Two external users at most.
    EXPECT_EQ(iavobj_set_ext_use_mode(a), 0);
    EXPECT_EQ(iavobj_set_ext_use_mode(b), 0);
    EXPECT_EQ(iavobj_set_ext_use_mode(a), -1);
    EXPECT_EQ(iavobj_set_mem_runout(1, a, 3, 0), -1);
    EXPECT_TRUE(printed("ERR: Invalid memory out type"));
    EXPECT_EQ(iavobj_delete(a), 0);
    EXPECT_EQ(iav_slot_obj(IAV_SLOT_VDEC), 0u);
  }));
}

// A descriptor slot used again carries the new time-stamp word, never the
// consumed mark or the time stamp of the picture it held before.
TEST(IavObj, ReusedDescriptorSlotTakesTheNewTimeStampWord)
{
  ASSERT_TRUE(run([] {
    uint32_t o = iavobj_create(0x1000, 2 * 16);
    ASSERT_NE(o, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_JENC, o), 0);
    uint32_t base = iavobj_get_bits_base(o);
    for (uint32_t k = 0; k < 4; k++) {
      bits_info_t in = {k, 0x100 + k, base, 0x40u << 8 | 5};
      iavobj_dsp_update_desc(o, &in);
      bits_info_t *d = iavobj_peek_next_frame(o, 1);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->info0, k);
      EXPECT_EQ(d->info1, 0x100 + k) << k;
      d->info1 = 0xc0000001u;  // consumed, as the muxers mark it
      ASSERT_EQ(iavobj_remove_next_frame(o), 0);
    }
  }));
}

// Frames the ARM writes into a decode object (a movie's sound) and the
// reader takes one by one give their bytes back to the writer: without it
// the ring's space never returned and a long movie's feed stopped once the
// sound had filled it.
TEST(IavObj, TakenDecodeFramesGiveTheirBytesBack)
{
  ASSERT_TRUE(run([] {
    uint32_t o = iavobj_create(0x1000, 8 * 16);
    ASSERT_NE(o, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_ADEC, o), 0);
    const int32_t empty = iavobj_query_bits_space(o);
    // Three rounds of three 0x300-byte frames: more than the ring holds.
    for (int round = 0; round < 3; round++) {
      for (int k = 0; k < 3; k++) {
        uint32_t wp = iavobj_get_bits_wp(o), dp = iavobj_get_desc_wp(o);
        ASSERT_NE(dp, 0xffffffffu);
        auto *d = reinterpret_cast<bits_info_t *>(uintptr_t(dp));
        *d = {uint32_t(k), 0, wp, 0x300u << 8};  // the bytes from the next write position
        ASSERT_EQ(iavobj_update_bits_wp(o, 0x300), 0);
        ASSERT_EQ(iavobj_update_desc_wp(o), 0);
      }
      EXPECT_LE(iavobj_query_bits_space(o), empty - 3 * 0x300) << round;
      for (int k = 0; k < 3; k++)
        ASSERT_EQ(iavobj_update_desc_rp(o), 0);
      EXPECT_EQ(iavobj_query_bits_space(o), empty) << round;
    }
  }));
}

TEST(IavObj, BufferPoolAlignedBlocksAndSizes)
{
  ASSERT_TRUE(run([] {
    uint32_t before = iav_buf_get_free_size();
    ASSERT_GT(before, 0x1000u);
    void *aligned = nullptr, *raw = nullptr;
    ASSERT_EQ(iav_buf_alloc(&aligned, &raw, 0x1000), 0);
    EXPECT_EQ(uintptr_t(aligned) % 32, 0u);
    EXPECT_GE(aligned, raw);
    EXPECT_LT(static_cast<uint8_t *>(aligned) - static_cast<uint8_t *>(raw), 32);
    EXPECT_LT(iav_buf_get_free_size(), before);
    EXPECT_EQ(iav_buf_free(raw), 0);
    EXPECT_EQ(iav_buf_get_free_size(), before);
    // An aligned request whose padding wraps the size is refused, not shrunk.
    EXPECT_EQ(iav_buf_alloc(&aligned, &raw, 0xfffffff0u), -1);
    EXPECT_EQ(iav_buf_get_free_size(), before);
  }));
}

// The PTS log: the writer and the reader wrap at 128 records, the last
// record's end can be corrected, and the ready count stays within the ring.
TEST(IavPtsLog, RecordsWrapAndTheLastEndIsCorrected)
{
  ASSERT_TRUE(run([] {
    iav_pts_log_reset();
    EXPECT_EQ(iav_pts_log_mark(), 0u);
    EXPECT_EQ(iav_pts_log_read(), 128u);
    iav_pts_log_set_last(0x77);  // nothing added yet: record 127
    EXPECT_EQ(iav_pts_log.entry[127].word[3], 0x77u);
    for (uint32_t i = 0; i < 128; i++)
      iav_pts_log_add(i, i + 1, 3003 * i);
    EXPECT_EQ(iav_pts_log_mark(), 128u);
    EXPECT_EQ(iav_pts_log_read(), 0u);
    EXPECT_EQ(iav_pts_log_cur()->word[2], 0u);
    iav_pts_log_put();
    EXPECT_EQ(iav_pts_log_cur()->word[4], 3003u);
    iav_pts_log_add(500, 501, 9);  // the writer wraps onto the consumed record
    EXPECT_EQ(iav_pts_log.log_wr, 1u);
    iav_pts_log_set_last(0x600);
    EXPECT_EQ(iav_pts_log.entry[0].word[2], 500u);
    EXPECT_EQ(iav_pts_log.entry[0].word[3], 0x600u);
    EXPECT_EQ(iav_pts_log.entry[127].word[3], 128u);
    for (int i = 0; i < 128; i++)
      iav_pts_log_put();
    EXPECT_EQ(iav_pts_log_mark(), 0u);
    EXPECT_EQ(iav_pts_log.log_rd, 1u);
  }));
}
