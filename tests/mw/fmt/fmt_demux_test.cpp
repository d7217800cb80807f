// The demuxers' writers of the decoder's video ring: GOP header, end of
// sequence and alignment, across the ring's end.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/mw_fixture.h"

namespace {

TEST(FormatDemux, GopHeaderFields)
{
  uint8_t h[FMT_GOP_HEADER_SIZE];
  // 29.97 frames, first flag, byte 0x22, value 5; the PTS snaps to frame 10.
  fmt_gop_header_bytes(h, 1001, 30000, 1, 0, 5, 0x22, 30030 + 5);
  const uint8_t want[FMT_GOP_HEADER_SIZE] = {0, 0, 0, 1, 0x7a, 1, 1, 0x80, 0x00, 0x20, 0x7d,
                                             0x30, 0x00, 0x0b, 0xa9, 0x84, 0x00, 0x02, 0xea, 0x9d, 0x22, 0x50};
  EXPECT_EQ(std::vector<uint8_t>(h, h + sizeof h), std::vector<uint8_t>(want, want + sizeof want));
}

TEST(FormatDemux, RingWritersWrapAndAlign)
{
  std::vector<uint8_t> ring;
  int rc[4] = {-9, -9, -9, -9};
  uint32_t wp_after = 0, base = 0;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    uint32_t obj = iavobj_create(1024, 16 * 8);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, obj), 0);
    iavobj_t &o = iavobj_tbl[obj - 1];
    base = o.bits_base;
    o.bits_wp = o.bits_limit - 10;   // the next write has 10 bytes before the end
    ctx_format_t c{};
    c.video_bits = obj;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(o.bits_base));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(o.bits_limit) + 1);
    c.frame_tick = 1001;
    c.time_scale = 30000;
    rc[0] = fmt_demux_feed_gop_header(&c, 1, 0, 5, 0x22, 30030);
    rc[1] = iavobj_update_bits_wp(obj, FMT_GOP_HEADER_SIZE);
    rc[2] = fmt_demux_align_bits_fifo(obj, 32);
    rc[3] = fmt_demux_feed_eos(&c);
    wp_after = iavobj_get_bits_wp(obj);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(o.bits_base));
    ring.assign(p, p + 1024);
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
    (void)iavobj_delete(obj);
  });
  for (int r : rc)
    EXPECT_EQ(r, 0);
  uint8_t h[FMT_GOP_HEADER_SIZE];
  fmt_gop_header_bytes(h, 1001, 30000, 1, 0, 5, 0x22, 30030);
  std::vector<uint8_t> got(ring.end() - 10, ring.end());
  got.insert(got.end(), ring.begin(), ring.begin() + 12);
  EXPECT_EQ(got, std::vector<uint8_t>(h, h + sizeof h));
  // 12 bytes in at the base: 20 zeros to the next 32, then the end of
  // sequence.
  for (int i = 12; i < 32; i++)
    EXPECT_EQ(ring[size_t(i)], 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(ring.begin() + 32, ring.begin() + 37), (std::vector<uint8_t>{0, 0, 0, 1, 0x0a}));
  EXPECT_EQ(wp_after, base + 37);
}

}  // namespace
