// The demuxers' writers of the decoder's video ring: GOP header, end of
// sequence and alignment, across the ring's end.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "iav/iav_pts_log.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt_demux.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_fixture.h"

namespace {

TEST(FormatDemux, GopHeaderFields)
{
  uint8_t h[FMT_GOP_HEADER_SIZE];
  // 29.97 frames, first flag, byte 0x22, value 5; the PTS snaps to frame 10.
  fmt_gop_header_bytes(h, 1001, 30000, 1, 0, 5, 0x22, 30030 + 5);
  const uint8_t want[FMT_GOP_HEADER_SIZE] = {0,    0,    0,    1,    0x7a, 1,    1,    0x80,
                                             0x00, 0x20, 0x7d, 0x30, 0x00, 0x0b, 0xa9, 0x84,
                                             0x00, 0x02, 0xea, 0x9d, 0x22, 0x50};
  EXPECT_EQ(std::vector<uint8_t>(h, h + sizeof h), std::vector<uint8_t>(want, want + sizeof want));
}

TEST(FormatDemux, RingWritersWrapAndAlign)
{
  std::vector<uint8_t> ring;
  int rc[4] = {-9, -9, -9, -9};
  uint32_t wp_after = 0, base = 0, logged_last[2] = {};
  mwtest::run([&] {
    iav_pts_log_reset();
    iav_pts_log_add(0x1000, 0x2000, 3003);  // the last picture, its end not yet known
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    uint32_t obj = iavobj_create(1024, 16 * 8);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, obj), 0);
    iavobj_t &o = iavobj_tbl[obj - 1];
    base = o.bits_base;
    o.bits_wp = o.bits_limit - 10;  // the next write has 10 bytes before the end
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
    logged_last[0] = iav_pts_log.entry[0].word[3];
    // A CABAC stream keeps no PTS log: a second end leaves the record.
    c.entropy_mode = 1;
    iav_pts_log.entry[0].word[3] = 0x2000;
    (void)fmt_demux_feed_eos(&c);
    logged_last[1] = iav_pts_log.entry[0].word[3];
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
  EXPECT_EQ(std::vector<uint8_t>(ring.begin() + 32, ring.begin() + 37),
            (std::vector<uint8_t>{0, 0, 0, 1, 0x0a}));
  EXPECT_EQ(wp_after, base + 37);
  // The log's last picture now ends with the end of sequence.
  EXPECT_EQ(logged_last[0], base + 36);
  EXPECT_EQ(logged_last[1], 0x2000u);
}

}  // namespace

namespace {

// A source stream over a vector: reads from the position, seeks from the
// start.
std::vector<uint8_t> src;
size_t src_pos;
int32_t src_read(ctx_stream_t *, int32_t n, void *buf)
{
  size_t k = std::min(size_t(n), src.size() - std::min(src_pos, src.size()));
  memcpy(buf, src.data() + src_pos, k);
  src_pos += k;
  return int32_t(k);
}
int64_t src_seek(ctx_stream_t *, int64_t off, int)
{
  if (off < 0 || size_t(off) > src.size())
    return -1;
  src_pos = size_t(off);
  return 0;
}

TEST(FormatDemux, ThumbnailAndExtraTrackSamplesFromTheSource)
{
  src.resize(4096);
  for (size_t i = 0; i < src.size(); i++)
    src[i] = uint8_t(i * 7 + 3);
  mw_stream_ops_t ops{};
  ops.read = src_read;
  ops.seek = src_seek;
  int rc[5] = {-9, -9, -9, -9, -9};
  std::vector<uint8_t> thumb, misc;
  bits_info_t d{};
  uint32_t thumb_off = 0, after = 0;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    uint32_t v = iavobj_create(1024, 16 * 8), x = iavobj_create(512, 16 * 8);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, v), 0);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_EXT1, x), 0);
    iavobj_t &vo = iavobj_tbl[v - 1];
    iavobj_t &xo = iavobj_tbl[x - 1];
    vo.bits_wp = vo.bits_base + 4;  // the next write at base + 5
    ctx_format_t c{};
    c.video_bits = v;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(vo.bits_base));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(vo.bits_limit) + 1);
    c.thumb_pos = 100;
    c.thumb_size = 200;
    rc[0] = fmt_demux_feed_thumb(&c, &ops, nullptr);
    const uint8_t *vb = reinterpret_cast<const uint8_t *>(uintptr_t(vo.bits_base));
    thumb.assign(vb + 32, vb + 232);
    after = iavobj_get_bits_wp(v) - vo.bits_base;
    c.thumb_pos = 4000;  // 96 bytes left: the read comes back short
    rc[1] = fmt_demux_feed_thumb(&c, &ops, nullptr);
    c.thumb_pos = 5000;
    rc[2] = fmt_demux_feed_thumb(&c, &ops, nullptr);
    thumb_off = 32;

    c.extra[0].bits = x;
    c.extra[0].ring_base = reinterpret_cast<uint8_t *>(uintptr_t(xo.bits_base));
    c.extra[0].ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(xo.bits_limit) + 1);
    c.extra[0].page_entries = 6;
    c.extra[0].dts = 0x80000000ull + 1000;
    c.extra[0].sample_duration = 90000;
    src_pos = 10;
    uint32_t dp = iavobj_get_desc_wp(x);
    ASSERT_NE(dp, 0xffffffffu);
    auto *desc = reinterpret_cast<bits_info_t *>(uintptr_t(dp));
    desc->size_type = 0x12;
    rc[3] = feed_misc(&c, &ops, nullptr, 40, desc, 0);
    d = *desc;
    const uint8_t *xb = reinterpret_cast<const uint8_t *>(uintptr_t(d.addr));
    misc.assign(xb, xb + 40);
    rc[4] = xo.avail_desc_count;  // the descriptor was committed
    (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
    (void)iav_set_stream_obj(IAV_SLOT_EXT1, 0);
    (void)iavobj_delete(v);
    (void)iavobj_delete(x);
  });
  EXPECT_EQ(rc[0], 0);
  EXPECT_EQ(thumb, std::vector<uint8_t>(src.begin() + 100, src.begin() + 300));
  EXPECT_EQ(thumb_off, 32u);
  EXPECT_EQ(after, 256u);  // 32 + 200, aligned to 32 again
  EXPECT_EQ(rc[1], -1);
  EXPECT_EQ(rc[2], -1);
  EXPECT_EQ(rc[3], 0);
  EXPECT_EQ(misc, std::vector<uint8_t>(src.begin() + 10, src.begin() + 50));
  EXPECT_EQ(d.info0, 7u);
  EXPECT_EQ(d.info1, uint32_t(1000 + 90000));
  EXPECT_EQ(d.size_type, 40u << 8 | 0x12);
  EXPECT_EQ(rc[4], 1);
}

}  // namespace

namespace {

int64_t src_getpos(ctx_stream_t *) { return int64_t(src_pos); }

// The feed writes a chunk only where the decoder has read the ring: with
// nothing read the third chunk waits.
TEST(FormatDemux, PlainSoundFeedsChunksUpToTheLastOne)
{
  src.resize(350);
  for (size_t i = 0; i < src.size(); i++)
    src[i] = uint8_t(i * 5 + 1);
  mw_stream_ops_t ops{};
  ops.read = src_read;
  ops.seek = src_seek;
  ops.getpos = src_getpos;
  int fed[4] = {-9, -9, -9, -9};
  int end_rc = -9, bad_rc = -9;
  uint32_t bad_error = 0;
  std::vector<bits_info_t> descs;
  std::vector<std::vector<uint8_t>> chunks;
  uint64_t dts = 0, end_dts = 0;
  std::vector<uint8_t> end_chunk;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(1u << 20), 0);
    uint32_t a = iavobj_create(256, 16 * 16);  // the chunks wrap round the ring
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_ADEC, a), 0);
    iavobj_t &o = iavobj_tbl[a - 1];
    fmt_auddemux_ctx_t c{};
    c.kind = FMT_KIND_SOUND;
    c.audio_bits = a;
    c.ring_base = reinterpret_cast<uint8_t *>(uintptr_t(o.bits_base));
    c.ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(o.bits_limit) + 1);
    c.file_length = 350;
    c.data_start = 30;
    c.chunk_size = 100;
    src_pos = 0;
    fed[0] = fmt_auddemux_forward(&c, &ops, nullptr, 2);
    fed[3] = fmt_auddemux_forward(&c, &ops, nullptr, 5);  // no room: the decoder has read nothing
    (void)iavobj_dsp_update_bits_rp(a, 200);              // it plays the first two chunks
    fed[1] = fmt_auddemux_forward(&c, &ops, nullptr, 5);  // 100, then the 20 left
    fed[2] = fmt_auddemux_forward(&c, &ops, nullptr, 5);  // nothing after the end
    dts = c.dts;
    // The committed descriptors lie one after another from the base.
    auto desc = reinterpret_cast<bits_info_t *>(uintptr_t(iavobj_get_desc_base(a)));
    for (int32_t n = iavobj_get_avail_desc(a); n-- > 0;) {
      bits_info_t *d = desc++;
      descs.push_back(*d);
      std::vector<uint8_t> k;
      uintptr_t p = d->addr;
      for (uint32_t i = 0; i < d->size_type >> 8; i++) {
        k.push_back(*reinterpret_cast<uint8_t *>(p));
        if (++p == uintptr_t(c.ring_limit))
          p = uintptr_t(c.ring_base);
      }
      chunks.push_back(k);
    }
    // The end of stream takes what is left as the last chunk at once.
    fmt_auddemux_ctx_t e = c;
    e.dts = 0;
    e.started = 0;
    e.frames_fed = 0;
    e.data_start = 280;
    end_rc = fmt_auddemux_end(&e, &ops, nullptr);
    end_dts = e.dts;
    end_chunk.resize(desc->size_type >> 8);
    EXPECT_EQ(desc->size_type & 0xff, 1u);
    // A source that cannot seek to the data.
    fmt_auddemux_ctx_t b = c;
    b.started = 0;
    b.dts = 0;
    b.data_start = 1000;
    bad_rc = fmt_auddemux_forward(&b, &ops, nullptr, 1);
    bad_error = b.error;
    (void)iav_set_stream_obj(IAV_SLOT_ADEC, 0);
    (void)iavobj_delete(a);
  });
  EXPECT_EQ(fed[0], 2);
  EXPECT_EQ(fed[1], 2);
  EXPECT_EQ(fed[2], 0);
  EXPECT_EQ(fed[3], 0);
  EXPECT_EQ(dts, FMT_DTS_END);
  ASSERT_EQ(descs.size(), 4u);
  const uint32_t sizes[4] = {100, 100, 100, 20};
  size_t at = 30;
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(descs[i].info0, uint32_t(i));
    EXPECT_EQ(descs[i].size_type, sizes[i] << 8 | (i == 3 ? 1u : 0u)) << i;
    EXPECT_EQ(chunks[i], std::vector<uint8_t>(src.begin() + long(at), src.begin() + long(at + sizes[i])))
        << i;
    at += sizes[i];
  }
  EXPECT_EQ(end_rc, 1);
  EXPECT_EQ(end_dts, FMT_DTS_END);
  EXPECT_EQ(end_chunk.size(), 70u);
  EXPECT_EQ(bad_rc, -1);
  EXPECT_EQ(bad_error, 1u);
}

}  // namespace
