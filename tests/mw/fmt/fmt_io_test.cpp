// Byte I/O of the formats over the file stream on a card (checked with
// mtools) and the memory stream, the memory writers, the ring helpers and
// the in-memory stream.
#include <string.h>

#include <algorithm>

#include "mw/aio/aio_fixture.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/fmt/fmt_io.h"
#include "mw/mw_fixture.h"

namespace {

const mw_stream_ops_t *stream(int32_t id)
{
  const mw_stream_ops_t *o = nullptr;
  return mw_stream_get_ops(id, &o) == 0 ? o : nullptr;
}

uintptr_t a(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// The real stream's operations with the writes counted.
const mw_stream_ops_t *real;
int writes;
int32_t counted_write(ctx_stream_t *h, int32_t n, const void *b)
{
  ++writes;
  return real->write(h, n, b);
}

}  // namespace

// Typed writers, a ring copied out in one and in two pieces, and positioned
// file-API access; the card's file is read back with mtools, then through
// the typed readers and into a ring, whose short read is a failure.
TEST(FormatIo, FileStreamWritersReadersAndRingsOnTheCard)
{
  std::string img = sdsys::make_card("1G", "-F 32");
  std::vector<uint8_t> expect = {0xab, 0x12, 0x34, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0xde,
                                 0xad, 0xbe, 0xef, 0xef, 0xbe, 0xad, 0xde, 0, 0, 0, 0};
  expect.resize(expect.size() + 1300, 0);
  uint8_t ring[16];
  for (int i = 0; i < 16; ++i)
    ring[i] = uint8_t(0x40 + i);
  for (int i : {12, 13, 14, 15, 0, 1, 2, 8, 9, 10, 11, 12, 13, 14, 15})
    expect.push_back(ring[i]);
  int32_t sums[8] = {};
  int ws[2] = {}, wrc[2] = {-9, -9};
  uint32_t got[6] = {};
  uint8_t back[16] = {};
  uintptr_t rpos[2] = {};
  int at[4] = {-9, -9, -9, -9};
  uint8_t at_back[8] = {};
  std::string log;
  aiotest::boot(img, [&] {
    const mw_stream_ops_t *o = stream(mw_impl_ids.stream_file);
    ASSERT_NE(o, nullptr);
    mw_stream_ops_t cnt = *o;
    real = o;
    cnt.write = counted_write;
    ctx_stream_t *h = mw_stream_ctx_get();
    auto p = aiotest::w("D:\\IO.BIN"), mw = aiotest::w("w"), mr = aiotest::w("r");
    ASSERT_EQ(o->open(h, p.data(), mw.data()), 0);
    sums[0] = fmt_w8(o, h, 0x1ab);
    sums[1] = fmt_wb16(o, h, 0x1234);
    sums[2] = fmt_wl32(o, h, 0x12345678);
    sums[3] = fmt_wb64(o, h, 0xdeadbeef);
    sums[4] = fmt_wl64(o, h, 0xdeadbeef);
    sums[5] = fmt_wpad(o, h, 1300);
    writes = 0;
    wrc[0] = fmt_write_stream(&cnt, h, 7, a(ring + 12), a(ring), a(ring + 16));  // wraps
    ws[0] = writes;
    writes = 0;
    wrc[1] = fmt_write_stream(&cnt, h, 8, a(ring + 8), a(ring), a(ring + 16));  // ends at the limit
    ws[1] = writes;
    ASSERT_EQ(o->close(h), 0);

    ASSERT_EQ(o->open(h, p.data(), mr.data()), 0);
    got[0] = fmt_r8(o, h);
    got[1] = fmt_rb16(o, h);
    got[2] = fmt_rl32(o, h);
    got[3] = fmt_rb64(o, h);
    got[4] = fmt_rl64(o, h);
    o->seek(h, 1300, 1);
    rpos[0] = fmt_read_stream(o, h, 7, a(back + 12), a(back), a(back + 16));
    printk_ctrl.in_off = 0;
    rpos[1] = fmt_read_stream(o, h, 16, a(back), a(back), a(back + 16));  // 8 bytes left
    log = mwtest::ring();
    got[5] = uint32_t(fmt_idx_seek_read(o, h, 2, 1, back + 8));
    ASSERT_EQ(o->close(h), 0);
    mw_stream_ctx_release(h);

    ff_file_t *f = ff_fopen(p.data(), aiotest::w("r+").data());
    ASSERT_NE(f, nullptr);
    at[0] = fmt_file_write_at(f, 1, 2, "\x99\x98");
    at[1] = fmt_file_read_at(f, 0, 4, at_back);
    at[2] = fmt_file_read_at(f, uint32_t(expect.size()) - 2, 4, at_back + 3);  // past the end
    ff_fclose(f);
    f = ff_fopen(p.data(), mr.data());
    at[3] = fmt_file_write_at(f, 0, 2, "zz");  // a file opened for reading
    ff_fclose(f);
    VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
  });
  EXPECT_EQ(sums[0], 1);
  EXPECT_EQ(sums[1], 2);
  EXPECT_EQ(sums[2], 4);
  EXPECT_EQ(sums[3], 8);
  EXPECT_EQ(sums[4], 8);
  EXPECT_EQ(sums[5], 1300);
  EXPECT_EQ(wrc[0], 0);
  EXPECT_EQ(ws[0], 2);
  EXPECT_EQ(wrc[1], 0);
  EXPECT_EQ(ws[1], 1);
  EXPECT_EQ(got[0], 0xabu);
  EXPECT_EQ(got[1], 0x1234u);
  EXPECT_EQ(got[2], 0x12345678u);
  EXPECT_EQ(got[3], 0xdeadbeefu);
  EXPECT_EQ(got[4], 0xdeadbeefu);
  EXPECT_EQ(rpos[0], a(back + 3));
  EXPECT_EQ(0, memcmp(back + 12, ring + 12, 4));
  EXPECT_EQ(rpos[1], FMT_RING_FAIL);
  EXPECT_NE(log.find("fmt_read_stream(): Detect reading error, size 10, r 8"), std::string::npos) << log;
  EXPECT_EQ(got[5], 2u);
  EXPECT_EQ(back[8], 0x12);
  EXPECT_EQ(back[9], 0x34);
  EXPECT_EQ(at[0], 0);
  EXPECT_EQ(at[1], 0);
  EXPECT_EQ(at_back[0], 0xab);
  EXPECT_EQ(at_back[1], 0x99);
  EXPECT_EQ(at[2], -1);
  EXPECT_EQ(at[3], -1);
  expect[1] = 0x99;
  expect[2] = 0x98;
  EXPECT_TRUE(aiotest::mtype(img, "IO.BIN") == expect);
  unlink(img.c_str());
}

// Writers into a buffer of 8 bytes: what fits is written and counted, a
// cursor outside the buffer is refused with the writer's own text.
TEST(FormatIo, MemoryWritersStopAtTheLimit)
{
  struct tc {
    const char *what;
    int start;
    int32_t (*put)(uint8_t **, const uint8_t *, const uint8_t *, uint32_t);
    int32_t rc;
    std::vector<uint8_t> bytes;  // from the start position
    const char *msg;
  } cases[] = {
      {"be32 whole", 0, memput_be32, 4, {0x11, 0x22, 0x33, 0x44}, nullptr},
      {"be32 two left", 6, memput_be32, 2, {0x11, 0x22}, nullptr},
      {"le16", 3, memput_le16, 2, {0x44, 0x33}, nullptr},
      {"le32", 0, memput_le32, 4, {0x44, 0x33, 0x22, 0x11}, nullptr},
      {"be16", 0, memput_be16, 2, {0x33, 0x44}, nullptr},
      {"le64", 0, memput_le64, 8, {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0}, nullptr},
      {"be64", 0, memput_be64, 8, {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}, nullptr},
      {"be64 half fits", 4, memput_be64, -1, {0, 0, 0, 0}, "memput_be32: ptr"},
      {"byte", 7, memput_byte, 1, {0x44}, nullptr},
      {"byte at limit", 8, memput_byte, -1, {}, "+ 1 >= limit"},
      {"le16 at limit", 8, memput_le16, -1, {}, "memput_le16: ptr"},
      {"le64 below base", -1, memput_le64, -1, {}, "memput_le32: ptr"},
  };
  for (const tc &c : cases) {
    SCOPED_TRACE(c.what);
    alignas(4) uint8_t area[10];
    memset(area, 0xee, sizeof area);
    uint8_t *base = area + 1, *limit = base + 8, *cur = base + c.start;
    std::string log;
    int32_t rc = 0;
    mwtest::run([&] {
      rc = c.put(&cur, base, limit, 0x11223344u);
      log = mwtest::ring();
    });
    EXPECT_EQ(rc, c.rc);
    for (size_t i = 0; i < c.bytes.size(); ++i)
      EXPECT_EQ(base[c.start + int(i)], c.bytes[i]) << i;
    EXPECT_EQ(area[0], 0xee);
    EXPECT_EQ(area[9], 0xee);
    if (c.rc > 0) {
      EXPECT_EQ(cur, base + c.start + c.rc);
    }
    if (c.msg) {
      EXPECT_NE(log.find(c.msg), std::string::npos) << log;
    }
  }
  uint8_t buf[6] = {1, 1, 1, 1, 1, 1}, *cur = buf + 1;
  EXPECT_EQ(memput_padding(&cur, buf, buf + 6, 9), 5);
  EXPECT_EQ(buf[5], 0);
  cur = buf;
  EXPECT_EQ(memput_buffer(&cur, buf, buf + 6, "abcdefgh", 8), 6);
  EXPECT_EQ(0, memcmp(buf, "abcdef", 6));
}

TEST(FormatIo, RingPositionsWrapAndRefuseStrayPointers)
{
  const uintptr_t b = 0x1000, l = 0x1100;
  struct tc {
    uintptr_t (*f)(uint32_t, uintptr_t, uintptr_t, uintptr_t);
    uint32_t n;
    uintptr_t pos, want;
  } cases[] = {
      {fmt_ring_ptr_advance, 0x10, 0x1000, 0x1010},
      {fmt_ring_ptr_advance, 0x10, 0x10f0, b},  // exactly at the limit
      {fmt_ring_ptr_advance, 0x20, 0x10f0, 0x1010},
      {fmt_ring_ptr_advance, 1, l, FMT_RING_FAIL},
      {fmt_ring_ptr_back, 0x10, 0x1010, b},
      {fmt_ring_ptr_back, 0x20, 0x1010, 0x10f0},
      {fmt_ring_ptr_back, 1, 0xfff, FMT_RING_FAIL},
  };
  mwtest::run([&] {
    for (const tc &c : cases)
      EXPECT_EQ(c.f(c.n, c.pos, b, l), c.want) << std::hex << c.n << " " << c.pos;
    EXPECT_NE(mwtest::ring().find("FMT: ptr 1100 out of (1000, 1100)"), std::string::npos);
  });
  uint8_t ring[8] = {};
  EXPECT_EQ(fmt_ring_write("abcde", 5, a(ring + 6), a(ring), a(ring + 8)), a(ring + 3));
  EXPECT_EQ(0, memcmp(ring, "cde", 3));
  EXPECT_EQ(0, memcmp(ring + 6, "ab", 2));
  EXPECT_EQ(fmt_ring_write("xy", 2, a(ring + 6), a(ring), a(ring + 8)), a(ring));
}

// The in-memory stream: plain memory with clamped seeks, and paged over
// a backing stream, where a page comes from the backing stream and its
// position is left where it was.
TEST(FormatIo, InMemoryStreamPlainAndPaged)
{
  uint8_t mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  fmt_memstream_t s = {mem, mem, mem + 8, nullptr, 0, 0, nullptr, nullptr};
  const fmt_memstream_ops_t &o = fmt_memstream_ops;
  EXPECT_EQ(o.getpos, nullptr);
  EXPECT_EQ(o.seek(&s, 100, 2), int64_t(a(mem)));
  EXPECT_EQ(o.seek(&s, 100, 1), int64_t(a(mem + 8)));
  EXPECT_EQ(o.seek(&s, 0, 7), int64_t(a(mem + 8)));
  o.seek(&s, 6, 0);
  uint8_t out[4] = {};
  EXPECT_EQ(o.read(&s, 4, out), 2);
  EXPECT_EQ(out[1], 8);
  o.seek(&s, 7, 0);
  EXPECT_EQ(o.write(&s, 3, "xyz"), 1);
  EXPECT_EQ(mem[7], 'x');
  mwtest::run([&] {
    EXPECT_EQ(o.write(&s, 1, "q"), -1);
    EXPECT_NE(mwtest::ring().find("memput_be32: ptr"), std::string::npos);
  });

  std::vector<uint8_t> file(600);
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = uint8_t(i * 7);
  uint8_t got[1000] = {}, page[FMT_MEM_PAGE];
  std::vector<uint8_t> first;
  int32_t r[3] = {};
  int64_t kept = -1;
  uint32_t be = 0;
  mwtest::run([&] {
    // A backing stream over the vector, with a position of its own.
    static std::vector<uint8_t> *bf;
    static int64_t bpos;
    bf = &file;
    bpos = 0;
    mw_stream_ops_t mo = {};
    mo.read = [](ctx_stream_t *, int32_t n, void *b) {
      int32_t k = int32_t(std::min<int64_t>(n, int64_t(bf->size()) - bpos));
      if (k < 0)
        return int32_t(-1);
      if (k > 0)
        memcpy(b, bf->data() + bpos, size_t(k));
      bpos += k;
      return k;
    };
    mo.seek = [](ctx_stream_t *, int64_t off, int) { return bpos = off; };
    mo.getpos = [](ctx_stream_t *) { return bpos; };
    const mw_stream_ops_t *m = &mo;
    ctx_stream_t h = {};
    m->seek(&h, 5, 0);
    // The cursor stands for the file position: base + 250 up to base + 600.
    uint8_t *vbase = reinterpret_cast<uint8_t *>(0x100000);
    fmt_memstream_t ps = {vbase + 250, vbase, vbase + 600, page, 0, 0, m, &h};
    r[0] = o.read(&ps, 300, got);  // crosses two page boundaries
    first.assign(got, got + 300);
    kept = m->getpos(&h);
    fmt_mem_read_ops = [](void *st, int32_t n, void *b) {
      return fmt_memstream_ops.read(static_cast<fmt_memstream_t *>(st), n, b);
    };
    fmt_mem_seek(&ps.cur, ps.base, ps.limit, 4, 0);
    be = fmt_mem_get_be32(&ps);
    r[1] = o.read(&ps, 1000, got);  // stops at the limit
    static std::vector<uint8_t> none;
    bf = &none;  // the backing file is gone
    ps.cur = vbase + 10;
    ps.page_end = 0;
    r[2] = o.read(&ps, 4, got);  // the backing stream is closed
  });
  EXPECT_EQ(r[0], 300);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), file.begin() + 250));
  EXPECT_EQ(kept, 5);
  EXPECT_EQ(be, uint32_t(file[4]) << 24 | file[5] << 16 | file[6] << 8 | file[7]);
  EXPECT_EQ(r[1], 592);
  EXPECT_LT(r[2], 1);
}

// The 64-bit stream readers give all 64 bits, in their byte order.
TEST(FormatIo, SixtyFourBitReadersKeepTheHighHalf)
{
  static const uint8_t bytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88,
                                    0x88, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  static uint32_t at;
  mw_stream_ops_t mem = {};
  mem.read = [](ctx_stream_t *, int32_t n, void *b) {
    memcpy(b, bytes + at, size_t(n));
    at += uint32_t(n);
    return n;
  };
  at = 0;
  EXPECT_EQ(fmt_rb64(&mem, nullptr), 0x0102030405060788ull);
  EXPECT_EQ(fmt_rl64(&mem, nullptr), 0x0102030405060788ull);
}
