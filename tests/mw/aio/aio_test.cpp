// Write-behind and read-ahead through the asynchronous stream on the SD
// card model, read back and checked with mtools on the card image.
#include "aio_fixture.h"
#include "fio/ff/ff_internal.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/rec/rec.h"

using namespace aiotest;

namespace {

// Writes data through the stream in pieces of step bytes; the bytes taken.
int64_t put(const mw_stream_ops_t *o, ctx_stream_t *h, const std::vector<uint8_t> &data, size_t step)
{
  int64_t n = 0;
  for (size_t off = 0; off < data.size(); off += step) {
    int32_t k = int32_t(std::min(step, data.size() - off));
    if (o->write(h, k, data.data() + off) != k)
      break;
    n += k;
  }
  return n;
}

struct card_image {
  std::string path = sdsys::make_card("1G", "-F 32");
  ~card_image() { unlink(path.c_str()); }
};

std::vector<uint32_t> app_events;
int on_event(uint32_t ev)
{
  app_events.push_back(ev);
  return 0;
}

int rec_write_fails;
int rec_func(mw_cmd_t cmd, int32_t, int32_t)
{
  if (cmd == MW_REC_NOTIFY_WRITE_FAIL)
    rec_write_fails++;
  return 0;
}
const mw_rec_mgr_ops_t counting_rec = {nullptr, {}, rec_func};

}  // namespace

// The bulk check at 200 MB, then a second file opened on the same handle
// right after the first one's close: both files are whole.
TEST(Aio, WriteBehindToTheCardTwoFilesBackToBackOnOneHandle)
{
  card_image img;
  ASSERT_FALSE(img.path.empty());
  auto big = fattest::pattern(200u << 20, 3);
  auto small = fattest::pattern(3000001, 4);
  int rc[4] = {-9, -9, -9, -9};
  int64_t wrote[2] = {0, 0};
  int used_after_reopen = -1;
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = ops();
    ASSERT_NE(o, nullptr);
    ctx_stream_t *h = mw_stream_ctx_get();
    auto a = w("D:\\BIG.BIN"), b = w("D:\\NEXT.BIN"), mode = w("w");
    rc[0] = o->open(h, a.data(), mode.data());
    wrote[0] = put(o, h, big, 100000);
    rc[1] = o->close(h);
    rc[2] = o->open(h, b.data(), mode.data());
    // The first file is still being finished while the second is open.
    used_after_reopen = mw_stream_func_ptr(o->func, MW_STREAM_GET_LEVEL, h);
    wrote[1] = put(o, h, small, 65536 + 7);
    rc[3] = o->close(h);
    o->func(MW_STREAM_WAIT_CLOSED, 0);
    VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
  });
  for (int r : rc)
    EXPECT_EQ(r, 0);
  EXPECT_GE(used_after_reopen, 0);
  EXPECT_EQ(wrote[0], int64_t(big.size()));
  EXPECT_EQ(wrote[1], int64_t(small.size()));
  EXPECT_TRUE(mtype(img.path, "BIG.BIN") == big);
  EXPECT_TRUE(mtype(img.path, "NEXT.BIN") == small);
  std::string out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img.path, &out), 0) << out;
}

// Reading back: the read-ahead delivers every byte up to the last one and no
// more, the end of stream comes only once the caller has the tail, and a
// read at the end returns at once.
TEST(Aio, ReadAheadEndsAtTheLastByte)
{
  card_image img;
  auto data = fattest::pattern(1000003, 5);  // not a whole number of banks
  {
    std::string host = imgdisk::tmp_name("src");
    FILE *f = fopen(host.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string out;
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img.path + " " + host + " ::/SRC.BIN", &out), 0) << out;
    unlink(host.c_str());
  }
  std::vector<uint8_t> got;
  int eos_before_tail = -9, eos_at_end = -9;
  int32_t after_end = -9;
  int64_t len = -1, pos = -1;
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = ops();
    ASSERT_NE(o, nullptr);
    ctx_stream_t *h = mw_stream_ctx_get();
    auto p = w("D:\\SRC.BIN"), mode = w("r");
    ASSERT_EQ(o->open(h, p.data(), mode.data()), 0);
    len = o->getlength(h);
    std::vector<uint8_t> buf(70001);
    while (got.size() + 10 < data.size()) {
      int32_t want = int32_t(std::min(buf.size(), data.size() - 10 - got.size()));
      int32_t n = o->read(h, want, buf.data());
      if (n <= 0)
        break;
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    (void)dly_tsk(100);  // the read-ahead has long reached the end of the file
    eos_before_tail = o->eos(h);
    int32_t n = o->read(h, int32_t(buf.size()), buf.data());
    if (n > 0)
      got.insert(got.end(), buf.begin(), buf.begin() + n);
    eos_at_end = o->eos(h);
    pos = o->getpos(h);
    after_end = o->read(h, 100, buf.data());
    EXPECT_EQ(o->close(h), 0);
  });
  EXPECT_EQ(len, int64_t(data.size()));
  EXPECT_EQ(eos_before_tail, 0);
  EXPECT_TRUE(got == data) << got.size();
  EXPECT_EQ(eos_at_end, 1);
  EXPECT_EQ(pos, int64_t(data.size()));
  EXPECT_EQ(after_end, 0);
}

// Seeks with each whence land where lseek would: reading, the bytes after
// the seek; writing, the bytes written after it, as a host file shows.
TEST(Aio, SeeksLandWhereTheStandardWhenceSays)
{
  card_image img;
  auto data = fattest::pattern(600000, 6);
  {
    std::string host = imgdisk::tmp_name("src"), out;
    FILE *f = fopen(host.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img.path + " " + host + " ::/SRC.BIN", &out), 0) << out;
    unlink(host.c_str());
  }
  struct step {
    int64_t off;
    int whence;
  };
  // Forward within the read-ahead, back inside a bank, relative, from the
  // end, and past what the banks hold.
  const step reads[] = {{1000, 0},    {5000, 1},   {-3000, 1}, {-70000, 2},
                        {-500000, 2}, {400000, 0}, {0, 1},     {10, 0}};
  const step writes[] = {{0, 1}, {-5000, 1}, {-100, 2}, {3000, 0}, {200000, 0}, {-1, 2}};
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int64_t> read_pos, write_pos;
  std::vector<uint8_t> marker(40000);
  for (size_t i = 0; i < marker.size(); i++)
    marker[i] = uint8_t(i * 7 + 1);
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = ops();
    ASSERT_NE(o, nullptr);
    ctx_stream_t *h = mw_stream_ctx_get();
    auto p = w("D:\\SRC.BIN"), r = w("r"), q = w("D:\\OUT.BIN"), wm = w("w");
    ASSERT_EQ(o->open(h, p.data(), r.data()), 0);
    std::vector<uint8_t> buf(20000);
    ASSERT_EQ(o->read(h, 20000, buf.data()), 20000);
    for (const step &s : reads) {
      EXPECT_GE(o->seek(h, s.off, s.whence), 0);
      read_pos.push_back(o->getpos(h));
      int32_t n = o->read(h, 20000, buf.data());
      seen.emplace_back(buf.begin(), buf.begin() + std::max(n, 0));
    }
    EXPECT_EQ(o->close(h), 0);
    ASSERT_EQ(o->open(h, q.data(), wm.data()), 0);
    EXPECT_EQ(put(o, h, data, 30001), int64_t(data.size()));
    for (const step &s : writes) {
      EXPECT_EQ(o->seek(h, s.off, s.whence), 0);
      write_pos.push_back(o->getpos(h));
      EXPECT_EQ(o->write(h, int32_t(marker.size()), marker.data()), int32_t(marker.size()));
    }
    EXPECT_EQ(o->close(h), 0);
    o->func(MW_STREAM_WAIT_CLOSED, 0);
    VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
  });
  // The same steps on a host file.
  std::string host = imgdisk::tmp_name("model");
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  ASSERT_EQ(lseek(fd, 20000, SEEK_SET), 20000);
  ASSERT_EQ(seen.size(), std::size(reads));
  for (size_t i = 0; i < std::size(reads); i++) {
    off_t at = lseek(fd, reads[i].off, reads[i].whence);
    EXPECT_EQ(read_pos[i], at) << "read step " << i;
    std::vector<uint8_t> want(20000);
    ssize_t n = read(fd, want.data(), want.size());
    want.resize(size_t(std::max<ssize_t>(n, 0)));
    EXPECT_TRUE(seen[i] == want) << "read step " << i;
  }
  ASSERT_EQ(ftruncate(fd, 0), 0);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  for (size_t i = 0; i < std::size(writes); i++) {
    off_t at = lseek(fd, writes[i].off, writes[i].whence);
    EXPECT_EQ(write_pos[i], at) << "write step " << i;
    ASSERT_EQ(write(fd, marker.data(), marker.size()), ssize_t(marker.size()));
  }
  close(fd);
  auto want = fattest::slurp(host);
  unlink(host.c_str());
  auto got = mtype(img.path, "OUT.BIN");
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// Small seeks of a reader inside what the read-ahead holds, forward and back,
// cost no card read and land on the right bytes; one past the banks reads
// the card again.
TEST(Aio, SeeksInsideTheBanksReadNothingFromTheCard)
{
  card_image img;
  auto data = fattest::pattern(600000, 8);
  {
    std::string host = imgdisk::tmp_name("src"), out;
    FILE *f = fopen(host.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img.path + " " + host + " ::/SRC.BIN", &out), 0) << out;
    unlink(host.c_str());
  }
  struct step {
    int64_t off;
    int whence;
    int32_t read;
  };
  // All inside the first bank (131072 bytes), which the reader holds.
  const step inside[] = {{1000, 1, 2000}, {-5000, 1, 2000}, {100000, 0, 2000}, {10, 0, 100}, {-110, 1, 50}};
  std::vector<std::vector<uint8_t>> seen;
  std::vector<int64_t> at;
  uint32_t before = 0, after_inside = 0, after_far = 0;
  std::vector<uint8_t> far_bytes;
  aiotest::boot(img.path, [&] {
    const mw_stream_ops_t *o = ops();
    ASSERT_NE(o, nullptr);
    ctx_stream_t *h = mw_stream_ctx_get();
    sdcard_t *card = sdcard_in_slot(0);
    auto p = w("D:\\SRC.BIN"), r = w("r");
    ASSERT_EQ(o->open(h, p.data(), r.data()), 0);
    std::vector<uint8_t> buf(20000);
    ASSERT_EQ(o->read(h, 20000, buf.data()), 20000);
    (void)dly_tsk(200);  // the read-ahead fills every bank
    sdcard_stats_t st{};
    sdcard_get_stats(card, &st);
    before = st.blocks_read;
    for (const step &s : inside) {
      EXPECT_EQ(o->seek(h, s.off, s.whence), 0);
      at.push_back(o->getpos(h));
      int32_t n = o->read(h, s.read, buf.data());
      seen.emplace_back(buf.begin(), buf.begin() + std::max(n, 0));
    }
    (void)dly_tsk(200);
    sdcard_get_stats(card, &st);
    after_inside = st.blocks_read;
    EXPECT_GE(o->seek(h, 590000, 0), 0);
    int32_t n = o->read(h, 1000, buf.data());
    far_bytes.assign(buf.begin(), buf.begin() + std::max(n, 0));
    sdcard_get_stats(card, &st);
    after_far = st.blocks_read;
    EXPECT_EQ(o->close(h), 0);
  });
  EXPECT_EQ(after_inside, before);
  EXPECT_GT(after_far, after_inside);
  int64_t pos = 20000;
  ASSERT_EQ(seen.size(), std::size(inside));
  for (size_t i = 0; i < std::size(inside); i++) {
    pos = inside[i].off + (inside[i].whence == 1 ? pos : 0);
    EXPECT_EQ(at[i], pos) << "step " << i;
    std::vector<uint8_t> want(data.begin() + pos, data.begin() + pos + inside[i].read);
    EXPECT_TRUE(seen[i] == want) << "step " << i;
    pos += inside[i].read;
  }
  EXPECT_TRUE(far_bytes == std::vector<uint8_t>(data.begin() + 590000, data.begin() + 591000));
}

// A card below the speed threshold posts the slow-card event once for each
// file; a write error later in the same file is not told again (one
// notification per file), the stream then refuses further writes and has
// closed its file.
TEST(Aio, SlowCardOncePerFileAndAWriteFailureOnce)
{
  card_image img;
  auto data = fattest::pattern(6u << 20, 7);
  std::vector<uint32_t> events_file1, events_file2;
  int fails_after_slow = -1, err_bits = -1, open_entries = -1;
  int32_t refused = 0;
  app_events.clear();
  rec_write_fails = 0;
  aiotest::boot(
      img.path,
      [&] {
        const mw_stream_ops_t *o = ops();
        ASSERT_NE(o, nullptr);
        ctx_stream_t *h = mw_stream_ctx_get();
        sdcard_t *card = sdcard_in_slot(0);
        (void)mw_set_event_cb(on_event);
        ASSERT_EQ(mw_rec_cmd_register_mgr(&counting_rec), 0);
        // Every measurement counts: no skips, a threshold of a few banks.
        EXPECT_EQ(o->set(nullptr, MW_STREAM_SPEED_SKIP, 0), 0);
        EXPECT_EQ(o->set(nullptr, MW_STREAM_SLOW_WINDOW, 500), 0);
        sdcard_set_throughput(card, 1u << 20);  // 1 MB/s, below the 2.6 MB/s minimum
        auto a = w("D:\\SLOW1.BIN"), b = w("D:\\SLOW2.BIN"), mode = w("w");
        ASSERT_EQ(o->open(h, a.data(), mode.data()), 0);
        EXPECT_EQ(mw_stream_func_ptr(o->func, MW_STREAM_SPEED_ON, h), 0);
        EXPECT_EQ(put(o, h, data, 131072), int64_t(data.size()));
        EXPECT_EQ(o->close(h), 0);
        o->func(MW_STREAM_WAIT_CLOSED, 0);
        events_file1 = app_events;
        ASSERT_EQ(o->open(h, b.data(), mode.data()), 0);
        EXPECT_EQ(put(o, h, data, 131072), int64_t(data.size()));
        // The slow-card event of this file has been sent; now the card fails.
        (void)dly_tsk(2000);
        events_file2 = app_events;
        EXPECT_EQ(sdcard_fail_command(card, 25, SDCARD_FAULT_CRC, 0, 100000), 0);
        EXPECT_EQ(sdcard_fail_command(card, 24, SDCARD_FAULT_CRC, 0, 100000), 0);
        std::vector<uint8_t> more(131072, 0x5a);
        for (int i = 0; i < 8 && refused == 0; i++)
          if (o->write(h, int32_t(more.size()), more.data()) < 0)
            refused = -1;
        for (int i = 0; i < 100 && refused == 0; i++) {
          (void)dly_tsk(100);
          if (o->write(h, 1, more.data()) < 0)
            refused = -1;
        }
        fails_after_slow = rec_write_fails;
        err_bits = mw_stream_func_ptr(o->func, MW_STREAM_GET_ERROR, h);
        (void)o->close(h);
        sdcard_clear_faults(card);
        // The failed stream left no file open: the open-file table is empty.
        open_entries = 0;
        for (const ff_file_t &f : ff::st.files)
          open_entries += f.fs_type != 0;
      },
      900);
  auto count = [](const std::vector<uint32_t> &v) {
    return std::count(v.begin(), v.end(), MW_EVENT_SLOW_CARD);
  };
  EXPECT_EQ(count(events_file1), 1);
  EXPECT_EQ(count(events_file2), 2);
  EXPECT_EQ(count(app_events), 2);
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(fails_after_slow, 0);
  EXPECT_EQ(rec_write_fails, 0);
  EXPECT_TRUE(err_bits & int(MW_STREAM_ERR_WRITE)) << err_bits;
  EXPECT_EQ(open_entries, 0);
}

// A caller that gives up waiting for a free bank while the task still
// writes from the buffer: the buffer goes back for reuse only once the task
// is done with it, so the next file written through it is whole and the
// first file holds only its own bytes.
TEST(Aio, BufferReusedOnlyAfterTheTaskStoppedWritingFromIt)
{
  card_image img;
  auto first = fattest::pattern(5 * 32768, 15);
  auto second = fattest::pattern(300001, 16);
  int32_t timed_out = 0;
  int rc_open = -9, rc_close = -9;
  aiotest::boot(
      img.path,
      [&] {
        const mw_stream_ops_t *o = ops();
        ASSERT_NE(o, nullptr);
        // Four banks of 32 KB; every bank written is synced so that the card
        // shows how far the first file got.
        EXPECT_EQ(o->func(MW_STREAM_BUF_SIZE_SET, 131072), 0);
        sdcard_t *card = sdcard_in_slot(0);
        ctx_stream_t *h = mw_stream_ctx_get();
        auto a = w("D:\\FIRST.BIN"), b = w("D:\\SECOND.BIN"), mode = w("w");
        ASSERT_EQ(o->open(h, a.data(), mode.data()), 0);
        EXPECT_EQ(o->set(h, MW_STREAM_SYNC_BYTES, 32768), 0);
        // 4 KB/s: one bank takes the task 8 s, longer than a writer waits.
        sdcard_set_throughput(card, 4096);
        for (size_t off = 0; off < first.size() && timed_out == 0; off += 32768)
          if (o->write(h, 32768, first.data() + off) < 0)
            timed_out = -1;
        sdcard_set_throughput(card, 0);
        rc_open = o->open(h, b.data(), mode.data());
        EXPECT_EQ(put(o, h, second, 50000), int64_t(second.size()));
        rc_close = o->close(h);
        o->func(MW_STREAM_WAIT_CLOSED, 0);
        VXP_system_cmd(MW_SYS_FLUSH_DRIVES, 0, 0);
      },
      900);
  EXPECT_EQ(timed_out, -1);
  EXPECT_EQ(rc_open, 0);
  EXPECT_EQ(rc_close, 0);
  EXPECT_TRUE(mtype(img.path, "SECOND.BIN") == second);
  auto got = mtype(img.path, "FIRST.BIN");
  EXPECT_LE(got.size(), first.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), first.begin()));
  EXPECT_NE(sdsys::last.ring.find("VEXA ASYNC IO stream detected error"), std::string::npos);
}
