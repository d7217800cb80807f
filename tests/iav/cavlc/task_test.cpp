// The CAVLC task on the board: work orders code the pictures the DSP left
// in the two rings into the video object, with a results report for every
// six pictures; a picture that would pass what the muxer has not read is
// not published and the unread pictures stay as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "cavlc_fixture.h"
#include "iav/iav_cavlc_task.h"
#include "iav/iav_fixture.h"
#include "iav/status/iav_status.h"

using namespace iavfix;
using cavlc_test::bitw;
using cavlc_test::bytes;

namespace {

// A 2x2-macroblock Baseline stream: parameter sets (first picture), an SEI
// of pad bytes, a P slice header; its records are four skipped macroblocks.
bytes picture_stream(bool with_sets, uint32_t frame_num, uint32_t pad)
{
  bytes s = with_sets ? annexb::baseline_parameter_sets(2, 2, 30) : bytes();
  bitw sei;
  for (uint32_t i = 0; i < pad; ++i)
    sei.put(8, 0x55);
  annexb::put_nal(s, 0x06, sei);
  bitw sh;
  sh.ue(0);
  sh.ue(5);
  sh.ue(0);
  sh.put(4, frame_num & 15);
  sh.put(3, 0);
  sh.se(0);
  annexb::put_nal(s, 0x41, sh);
  return s;
}

constexpr uint32_t SKIP = 1u << 31 | 1u << 30 | 2u << 8;

struct session {
  uint32_t obj = 0;
  cavlc_ctrl_t *c = nullptr;
  uint32_t hdr_off = 0, mb_off = 0, ndesc = 0;
  std::vector<bytes> streams;
  void start(uint32_t bits_len)
  {
    obj = iavobj_create(bits_len, 0x400);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VENC, obj), 0);
    ASSERT_EQ(pjpeg_mem_alloc(0x2000, 0x4000), 0);
    c = cavlc_encode_init(nullptr);
    cavlc_encode_setup(obj);
    ASSERT_TRUE(cavlc_is_enabled());
  }
  // The DSP's part: the picture's NAL stream, records and descriptor.
  void dsp_picture(uint32_t pad)
  {
    bytes s = picture_stream(streams.empty(), uint32_t(streams.size()), pad);
    uint32_t hsize = uint32_t(c->hdr_limit - c->hdr_base) + 1;
    for (size_t i = 0; i < s.size(); ++i)
      c->hdr_base[(hdr_off + i) % hsize] = s[i];
    uint32_t msize = uint32_t(c->mb_limit - c->mb_base) + 1;
    for (uint32_t k = 0; k < 16; ++k)
      c->mb_base[(mb_off + k) % msize] = uint8_t(SKIP >> (24 - 8 * (k % 4)));
    uint32_t d0 = iavobj_get_desc_wp(obj);
    ASSERT_NE(d0, 0xffffffffu);
    uint32_t base = iavobj_get_desc_base(obj), limit = iavobj_get_desc_limit(obj);
    uint32_t d = base + (d0 - base + 16 * ndesc) % (limit - base + 1);
    *reinterpret_cast<bits_info_t *>(uintptr_t(d)) = {0, 0, uint32_t(uintptr_t(c->hdr_base + hdr_off)),
                                                      uint32_t(s.size()) << 8 | 1};
    hdr_off = (hdr_off + uint32_t(s.size()) + 31) / 32 * 32 % hsize;
    mb_off = (mb_off + 32) % msize;
    ndesc += 1;
    streams.push_back(s);
  }
  void order(uint32_t n)
  {
    cavlc_msg_t m = {CAVLC_MODE_ENCODE, 0, n, obj};
    cavlc_task_run(&m);
    ndesc = 0;
  }
};

size_t count_of(const std::string &s)
{
  std::string t = ring_text();
  size_t n = 0;
  for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1))
    ++n;
  return n;
}

TEST(CavlcTask, AnOrderOfMoreThanSixPicturesReportsEverySixAndCodesEach)
{
  ASSERT_TRUE(run([] {
    void *area = nullptr, *raw = nullptr;
    ASSERT_EQ(get_align_buf(&area, &raw, sizeof(dsp_cmd_area_t), 32, 1), 0);
    memset(area, 0, sizeof(dsp_cmd_area_t));
    ASSERT_EQ(dsp_cmd_queue_init(static_cast<dsp_cmd_area_t *>(area)), 0);
    dsp_cmd_state.cmd_log_on = 1;
    session s;
    s.start(0x10000);
    int q = cre_mqueue(32);
    ASSERT_EQ(iavobj_set_frame_thres(q, s.obj, 1), 0);
    for (int i = 0; i < 14; ++i)
      s.dsp_picture(8);
    s.order(14);
    EXPECT_EQ(count_of("DSP_LOG: num_of_cavlc_results = 6"), 2u);
    EXPECT_EQ(count_of("DSP_LOG: num_of_cavlc_results = 2"), 1u);
    EXPECT_FALSE(printed("cavlc results report holds 6 results"));
    EXPECT_EQ(iavobj_get_avail_desc(s.obj), 14);
    // Each published picture: the DSP's stream up to the slice data, then
    // ue(4) and the stop bit.
    for (uint32_t i = 0; i < 14; ++i) {
      bits_info_t *d = iavobj_peek_next_frame(s.obj, i + 1);
      ASSERT_NE(d, nullptr);
      const bytes &in = s.streams[i];
      uint32_t size = d->size_type >> 8;
      ASSERT_EQ(size, in.size() + 1) << i;
      EXPECT_EQ(d->addr % 32, 0u);
      const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(d->addr));
      EXPECT_TRUE(std::equal(in.begin(), in.end() - 1, p)) << i;
    }
    uint32_t c = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(prcv_mqueue(q, &c, &p1, &p2), 0);
    EXPECT_EQ(c, uint32_t(IAV_MSG_FRAMES));
    EXPECT_EQ(p1, 14u);
    pjpeg_mem_release();
    EXPECT_FALSE(cavlc_is_enabled());
  }));
}

TEST(CavlcTask, APictureThatWouldPassTheUnreadFramesIsNotPublished)
{
  ASSERT_TRUE(run([] {
    session s;
    s.start(0x1000);
    // Pictures of about 300 bytes into a 4 KB ring nobody reads.
    for (int i = 0; i < 20; ++i)
      s.dsp_picture(280);
    s.order(20);
    EXPECT_GT(cavlc_stats.dropped, 0u);
    EXPECT_TRUE(printed("CAVLC ENC ERROR"));
    uint32_t total = 0, published = 0;
    for (uint32_t i = 0; i < 20; ++i) {
      bits_info_t *d = iavobj_peek_next_frame(s.obj, i + 1);
      ASSERT_NE(d, nullptr);
      uint32_t size = d->size_type >> 8;
      if (size) {
        ++published;
        const bytes &in = s.streams[i];
        const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(d->addr));
        EXPECT_TRUE(std::equal(in.begin(), in.end() - 1, p)) << "picture " << i << " overwritten";
      }
      total += (size + 31) / 32 * 32;
    }
    EXPECT_EQ(published + cavlc_stats.dropped, 20u);
    EXPECT_LE(total, 0x1000u);
  }));
}

TEST(CavlcTask, TheEncodeStatusHandlerHandsItsPicturesAndTheEndToTheTask)
{
  ASSERT_TRUE(run([] {
    void *raw = nullptr, *p = nullptr;
    ASSERT_EQ(get_align_buf(&p, &raw, 0x800, 32, 0), 0);
    uint8_t *queue = static_cast<uint8_t *>(p);
    iav_set_result_queue(0x80, 0x800, uint32_t(uintptr_t(queue)));
    iav_set_dsp_mode(0);
    auto put_entry = [&](uint32_t i, uint32_t state, uint32_t total, uint32_t pts) {
      uint8_t *e = queue + 0x80 * (i % 16);
      memset(e, 0, 0x80);
      put_le32(e + ENC_RES_AAA_FIFO, 0xdeadbeef);
      put_le32(e + ENC_RES_TOTAL_H264, total);
      put_le32(e + ENC_RES_OP_MODE, VIDEO_MODE);
      e[ENC_RES_STATE] = uint8_t(state);
      put_le32(e + ENC_RES_PTS, pts);
    };
    session s;
    s.start(0x10000);
    int q = cre_mqueue(32);
    ASSERT_EQ(iavobj_set_frame_thres(q, s.obj, 1), 0);
    for (int i = 0; i < 3; ++i)
      s.dsp_picture(8);
    put_entry(0, ENC_BUSY_STATE, 3, 3003);
    iav_enc_status_handler(s.obj, 0);
    (void)dly_tsk(20);  // the task codes them
    EXPECT_EQ(iavobj_get_avail_desc(s.obj), 3);
    uint32_t c = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(prcv_mqueue(q, &c, &p1, &p2), 0);
    EXPECT_EQ(c, uint32_t(IAV_MSG_FRAMES));
    EXPECT_EQ(p1, 3u);
    // The DSP's end descriptor, then idle: the task ends the stream.
    uint32_t d = iavobj_get_desc_wp(s.obj);
    ASSERT_NE(d, 0xffffffffu);
    *reinterpret_cast<bits_info_t *>(uintptr_t(d)) = {0xffffffffu, 0, 0xdeadbeefu, IAVOBJ_EOS_SIZE << 8 | 1};
    put_entry(1, ENC_IDLE_STATE, 3, 6006);
    iav_enc_status_handler(s.obj, 0);
    (void)dly_tsk(20);
    EXPECT_TRUE(printed("===CAVLC_ENCODE_IDLE==="));
    EXPECT_EQ(iavobj_get_avail_desc(s.obj), 4);
    ASSERT_EQ(prcv_mqueue(q, &c, &p1, &p2), 0);
    EXPECT_EQ(c, uint32_t(IAV_MSG_FRAMES));
    EXPECT_EQ(p1, uint32_t(IAV_MSG_EOS));
    FLGPTN got = 0;
    EXPECT_EQ(pol_flg(iav_task_ctl.iav_flag_id, IAV_FLG_ENC_END, TWF_ANDW, &got), E_OK);
  }));
}

}  // namespace
