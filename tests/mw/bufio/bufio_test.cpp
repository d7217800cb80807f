// The buffered file stream on the SD card model, checked with mtools.
#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_sys.h"

using namespace aiotest;

namespace {

const mw_stream_ops_t *bio()
{
  const mw_stream_ops_t *o = nullptr;
  return mw_stream_get_ops(mw_impl_ids.stream_bio, &o) == 0 ? o : nullptr;
}

}  // namespace

// Small writes gather in the buffer, the position counts them, a write
// larger than the buffer goes straight to the file, and close writes the rest.
TEST(Bufio, PositionCountsBufferedBytesAndTheFileIsWhole)
{
  std::string img = sdsys::make_card("1G", "-F 32");
  auto data = fattest::pattern(300000 * 2 + (1u << 20) + 5, 8);
  int64_t pos[3] = {-1, -1, -1};
  int level = -1, rc_close = -9;
  aiotest::boot(img, [&] {
    const mw_stream_ops_t *o = bio();
    ASSERT_NE(o, nullptr);
    ctx_stream_t *h = mw_stream_ctx_get();
    auto p = w("D:\\BUF.BIN"), m = w("w");
    ASSERT_EQ(o->open(h, p.data(), m.data()), 0);
    const uint8_t *d = data.data();
    EXPECT_EQ(o->write(h, 300000, d), 300000);
    pos[0] = o->getpos(h);
    level = mw_stream_func_ptr(o->func, MW_STREAM_GET_LEVEL, h);
    EXPECT_EQ(o->write(h, 300000, d + 300000), 300000);
    pos[1] = o->getpos(h);
    EXPECT_EQ(o->write(h, 1 << 20, d + 600000), 1 << 20);
    EXPECT_EQ(o->write(h, 5, d + 600000 + (1 << 20)), 5);
    pos[2] = o->getpos(h);
    rc_close = o->close(h);
    VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
  });
  EXPECT_EQ(pos[0], 300000);
  EXPECT_EQ(level, 524288 - 300000);
  EXPECT_EQ(pos[1], 600000);
  EXPECT_EQ(pos[2], int64_t(data.size()));
  EXPECT_EQ(rc_close, 0);
  EXPECT_TRUE(mtype(img, "BUF.BIN") == data);
  unlink(img.c_str());
}

// A flush cut short by a full card: the position still counts every byte
// taken, and once there is room again the close writes only the rest, so
// the file holds each byte once.
TEST(Bufio, AfterAShortWriteNoByteIsWrittenTwice)
{
  std::string img = sdsys::make_card("64M", "-F 16 -s 8");
  auto data = fattest::pattern(300000, 9);
  int32_t second = -9;
  int64_t pos = -9;
  int rc_close = -9;
  aiotest::boot(img, [&] {
    const mw_stream_ops_t *o = bio();
    ASSERT_NE(o, nullptr);
    // Leave about 200 KB on the card.
    ASSERT_NO_FATAL_FAILURE(aiotest::fill_card_leaving(200));
    auto m = w("w"), fill = w("D:\\FILL.BIN");
    ctx_stream_t *h = mw_stream_ctx_get();
    auto p = w("D:\\SHORT.BIN");
    ASSERT_EQ(o->open(h, p.data(), m.data()), 0);
    EXPECT_EQ(o->write(h, 300000, data.data()), 300000);
    // This one needs the buffer flushed first, which the card cuts short.
    second = o->write(h, 300000, data.data());
    pos = o->getpos(h);
    EXPECT_EQ(ff_remove(fill.data()), 0);
    rc_close = o->close(h);
  });
  EXPECT_EQ(second, -1);
  EXPECT_EQ(pos, 300000);
  EXPECT_EQ(rc_close, 0);
  auto got = mtype(img, "SHORT.BIN");
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  unlink(img.c_str());
}
