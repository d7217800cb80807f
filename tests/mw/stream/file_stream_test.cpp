// The file stream on the SD card model: a synchronous pass-through to the
// file API with its sync policy and speed supervision, checked against the
// card image with mtools.
#include "mw/aio/aio_fixture.h"

using namespace aiotest;

namespace {

const mw_stream_ops_t *fio()
{
  const mw_stream_ops_t *o = nullptr;
  return mw_stream_get_ops(mw_impl_ids.stream_file, &o) == 0 ? o : nullptr;
}

struct card_image {
  std::string path;
  explicit card_image(const char *size = "1G", const char *opts = "-F 32")
      : path(sdsys::make_card(size, opts))
  {
  }
  ~card_image() { unlink(path.c_str()); }
};

std::vector<uint32_t> app_events;
int on_event(uint32_t ev)
{
  app_events.push_back(ev);
  return 0;
}

}  // namespace

// Open, write, reopen, read, seek and close; a failed open takes no
// instance, a sixth stream is refused, the length is the file's at open.
TEST(FileStream, MainPathsOnTheCard)
{
  card_image img;
  auto data = fattest::pattern(300001, 11);
  struct {
    int missing = -9, sixth = -9, after_close = -9;
    int opened[5] = {-9, -9, -9, -9, -9};
    int64_t len_new = -9, pos_written = -9, len_after_write = -9, len_read = -9, pos_end = -9;
    int eos_mid = -9, eos_end = -9, err = -9, wait_free = -9, unknown = -9;
    int32_t tail = -9, short_at_end = -9;
    std::vector<uint8_t> back, last10;
    mw_clink_req_t rec{};
    int64_t seek_rc = -9;
  } r;
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = fio();
    ASSERT_NE(o, nullptr);
    auto wm = w("w"), rm = w("r");
    ctx_stream_t *h[6];
    for (auto &c : h)
      c = mw_stream_ctx_get();
    auto none = w("D:\\NONE.BIN");
    r.missing = o->open(h[0], none.data(), rm.data());
    for (int i = 0; i < 5; i++) {
      char name[32];
      snprintf(name, sizeof name, "D:\\F%d.BIN", i);
      auto p = w(name);
      r.opened[i] = o->open(h[i], p.data(), wm.data());
    }
    auto p5 = w("D:\\F5.BIN");
    r.sixth = o->open(h[5], p5.data(), wm.data());
    r.len_new = o->getlength(h[0]);
    for (size_t off = 0; off < data.size(); off += 70000) {
      int32_t n = int32_t(std::min<size_t>(70000, data.size() - off));
      EXPECT_EQ(o->write(h[0], n, data.data() + off), n);
    }
    r.pos_written = o->getpos(h[0]);
    r.len_after_write = o->getlength(h[0]);
    uint32_t rec_addr = 0;
    EXPECT_EQ(o->get(h[0], MW_STREAM_FILE, &rec_addr), 0);
    r.rec = *reinterpret_cast<const mw_clink_req_t *>(uintptr_t(rec_addr));
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(o->close(h[i]), 0);
    r.after_close = o->open(h[5], p5.data(), wm.data());
    EXPECT_EQ(o->close(h[5]), 0);
    auto p0 = w("D:\\F0.BIN");
    ASSERT_EQ(o->open(h[0], p0.data(), rm.data()), 0);
    r.len_read = o->getlength(h[0]);
    r.eos_mid = o->eos(h[0]);
    std::vector<uint8_t> buf(100000);
    for (;;) {
      int32_t n = o->read(h[0], int32_t(buf.size()), buf.data());
      if (n <= 0)
        break;
      r.back.insert(r.back.end(), buf.begin(), buf.begin() + n);
      if (n < int32_t(buf.size())) {
        r.short_at_end = n;
        break;
      }
    }
    r.eos_end = o->eos(h[0]);
    r.pos_end = o->getpos(h[0]);
    r.seek_rc = o->seek(h[0], -10, 2);
    r.last10.resize(10);
    r.tail = o->read(h[0], 10, r.last10.data());
    r.err = mw_stream_func_ptr(o->func, MW_STREAM_GET_ERROR, h[0]);
    r.wait_free = o->func(MW_STREAM_WAIT_FREE, 0);
    r.unknown = o->func(MW_STREAM_WAIT_CLOSED | 0x9999u, 0);
    EXPECT_EQ(o->close(h[0]), 0);
    EXPECT_EQ(h[0]->inst, nullptr);
  });
  EXPECT_EQ(r.missing, -1);
  for (int v : r.opened)
    EXPECT_EQ(v, 0);
  EXPECT_EQ(r.sixth, -1);
  EXPECT_EQ(r.after_close, 0);
  EXPECT_EQ(r.len_new, 0);
  EXPECT_EQ(r.pos_written, int64_t(data.size()));
  EXPECT_EQ(r.len_after_write, 0);  // the size at open
  EXPECT_EQ(r.rec.fs_kind, 1u);
  EXPECT_NE(r.rec.handle, nullptr);
  EXPECT_EQ(r.len_read, int64_t(data.size()));
  EXPECT_EQ(r.eos_mid, 0);
  EXPECT_TRUE(r.back == data) << r.back.size();
  EXPECT_EQ(r.short_at_end, int32_t(data.size() % 100000));
  EXPECT_EQ(r.eos_end, 1);
  EXPECT_EQ(r.pos_end, int64_t(data.size()));
  EXPECT_EQ(r.seek_rc, 0);
  EXPECT_EQ(r.tail, 10);
  EXPECT_TRUE(std::equal(r.last10.begin(), r.last10.end(), data.end() - 10));
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.wait_free, 1);
  EXPECT_EQ(r.unknown, -1);
  EXPECT_TRUE(mtype(img.path, "F0.BIN") == data);
  const std::string &ring = sdsys::last.ring;
  for (const char *t : {"VEXA fio stream can't open file", "VEXA fio stream has too many instances",
                        "VEXA FILE IO stream special function ID unknown"})
    EXPECT_NE(ring.find(t), std::string::npos) << t;
}

// The sync policy: with a count of three, the third write larger than the
// counted size syncs the file, so the card's directory shows its size while
// it is still open; writes of the counted size itself never count.
TEST(FileStream, SyncAfterCountedWrites)
{
  card_image img;
  auto data = fattest::pattern(129 * 3, 12);
  size_t seen[4] = {9, 9, 9, 9};
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = fio();
    ASSERT_NE(o, nullptr);
    ctx_stream_t *a = mw_stream_ctx_get(), *b = mw_stream_ctx_get();
    auto pa = w("D:\\BIG.BIN"), pb = w("D:\\SMALL.BIN"), wm = w("w");
    ASSERT_EQ(o->open(a, pa.data(), wm.data()), 0);
    ASSERT_EQ(o->open(b, pb.data(), wm.data()), 0);
    EXPECT_EQ(o->set(a, MW_STREAM_SYNC_WRITE_COUNT, 3), 0);
    EXPECT_EQ(o->set(b, MW_STREAM_SYNC_WRITE_COUNT, 3), 0);
    for (int i = 0; i < 5; i++)
      EXPECT_EQ(o->write(b, 128, data.data()), 128);
    seen[2] = mtype(img.path, "SMALL.BIN").size();
    EXPECT_EQ(o->write(a, 129, data.data()), 129);
    EXPECT_EQ(o->write(a, 129, data.data() + 129), 129);
    seen[0] = mtype(img.path, "BIG.BIN").size();
    EXPECT_EQ(o->write(a, 129, data.data() + 258), 129);
    seen[1] = mtype(img.path, "BIG.BIN").size();
    EXPECT_EQ(o->close(a), 0);
    EXPECT_EQ(o->close(b), 0);
    seen[3] = mtype(img.path, "SMALL.BIN").size();
  });
  EXPECT_EQ(seen[0], 0u);
  EXPECT_EQ(seen[1], 129u * 3);
  EXPECT_EQ(seen[2], 0u);
  EXPECT_EQ(seen[3], 128u * 5);
  EXPECT_TRUE(mtype(img.path, "BIG.BIN") == data);
}

// A card held below the minimum speed posts the slow-card event once per
// file, after the slow bytes passed the threshold; with a skip count of 3
// only every fourth timed write is measured, so it takes four times as many.
TEST(FileStream, SlowCardEventOncePerFileAndSkippedMeasurements)
{
  card_image img;
  auto piece = fattest::pattern(262144, 13);
  int first_event_at[3] = {-1, -1, -1};
  size_t events_per_file[3] = {9, 9, 9};
  aiotest::boot(
      img.path,
      [&] {
        const mw_stream_ops_t *o = fio();
        ASSERT_NE(o, nullptr);
        (void)mw_set_event_cb(on_event);
        // A threshold of 1500000 slow bytes: six measured writes of 256 KB.
        EXPECT_EQ(o->set(nullptr, MW_STREAM_SLOW_WINDOW, 500), 0);
        sdcard_set_throughput(sdcard_in_slot(0), 1u << 20);
        ctx_stream_t *h = mw_stream_ctx_get();
        auto wm = w("w");
        const int skips[3] = {0, 0, 3};
        for (int f = 0; f < 3; f++) {
          EXPECT_EQ(o->set(nullptr, MW_STREAM_SPEED_SKIP, uint32_t(skips[f])), 0);
          char name[32];
          snprintf(name, sizeof name, "D:\\SLOW%d.BIN", f);
          auto p = w(name);
          ASSERT_EQ(o->open(h, p.data(), wm.data()), 0);
          app_events.clear();
          for (int i = 1; i <= 30; i++) {
            EXPECT_EQ(o->write(h, int32_t(piece.size()), piece.data()), int32_t(piece.size()));
            if (first_event_at[f] < 0 && !app_events.empty())
              first_event_at[f] = i;
          }
          events_per_file[f] = size_t(std::count(app_events.begin(), app_events.end(), MW_EVENT_SLOW_CARD));
          EXPECT_EQ(o->close(h), 0);
        }
      },
      900);
  EXPECT_EQ(first_event_at[0], 6);
  EXPECT_EQ(first_event_at[1], 6);
  EXPECT_EQ(first_event_at[2], 24);
  for (size_t n : events_per_file)
    EXPECT_EQ(n, 1u);
}

// On a card with little room the write gives the short count and the
// error bit, the stream stays open and closes normally, and the card holds
// what was written.
TEST(FileStream, ShortWriteOnAFullCard)
{
  card_image img("64M", "-F 16 -s 8");
  auto data = fattest::pattern(600000, 14);
  int32_t wrote = -9;
  int err = -9, rc_close = -9;
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = fio();
    ASSERT_NE(o, nullptr);
    // Fill the card up to 200 KB with the file API.
    ASSERT_NO_FATAL_FAILURE(aiotest::fill_card_leaving(200));
    auto wm = w("w");
    ctx_stream_t *h = mw_stream_ctx_get();
    auto p = w("D:\\SHORT.BIN");
    ASSERT_EQ(o->open(h, p.data(), wm.data()), 0);
    wrote = o->write(h, int32_t(data.size()), data.data());
    err = mw_stream_func_ptr(o->func, MW_STREAM_GET_ERROR, h);
    rc_close = o->close(h);
  });
  // What fitted: about the 200 KB left, less than asked.
  EXPECT_GE(wrote, 200 * 1024);
  EXPECT_LT(wrote, 300 * 1024);
  EXPECT_TRUE(err & int(MW_STREAM_ERR_WRITE)) << err;
  EXPECT_EQ(rc_close, 0);
  auto got = mtype(img.path, "SHORT.BIN");
  EXPECT_EQ(got.size(), size_t(wrote));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  EXPECT_NE(sdsys::last.ring.find("VEXA file stream can't write enough data"), std::string::npos);
}
