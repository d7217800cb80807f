// The memory stream: one pool block per open stream, a capacity that never
// grows, a length of valid data and a position that seeks clamp to it.
#include <string.h>

#include <vector>

#include "mw/cmd/mw_cmd_stream.h"
#include "mw/mw.h"
#include "mw/start/mw_start.h"
#include "mw/mw_stream.h"
#include "mw/mw_fixture.h"

namespace {

using mwtest::w;

// Looks the operations table up by the stream_mem id and gives null when the lookup fails. Each
// test calls it after mw_init and stops on null before using the table.
const mw_stream_ops_t *mem_ops()
{
  const mw_stream_ops_t *o = nullptr;
  return mw_stream_get_ops(mw_impl_ids.stream_mem, &o) == 0 ? o : nullptr;
}

// The parameter commands take blocks of 32-bit words, so an output address has to travel as one.
// The object must lie below 4 GiB; a higher address would lose its upper half here.
uint32_t arg(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Seeks from a position of 50 in 100 bytes of data: whence 2 counts back
// from the length, an unknown whence goes to 0, and every target is clamped
// to the data.
TEST(MemStream, SeeksClampToTheData)
{
  // Each row starts from position 50 with 100 valid bytes. With whence 2 the offset is subtracted:
  // 10 gives 100 - 10 = 90, and -10 gives 110, cut to 100. With whence 1 it is added: -60 gives
  // -10, raised to 0. The file stream's test uses the opposite sign, -10 with whence 2, to reach
  // the last ten bytes.
  struct row {
    int64_t off;
    int whence;
    int64_t want;
  } rows[] = {
      {10, 2, 90}, {0, 5, 0},    {150, 0, 100}, {-5, 0, 0},  {20, 1, 70},
      {-60, 1, 0}, {60, 1, 100}, {-10, 2, 100}, {0, 2, 100}, {30, 0, 30},
  };
  std::vector<int64_t> got, pos;
  std::vector<uint8_t> next;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              const mw_stream_ops_t *o = mem_ops();
              ASSERT_NE(o, nullptr);
              ctx_stream_t *h = mw_stream_ctx_get();
              auto m = w("w");
              ASSERT_EQ(o->open(h, nullptr, m.data()), 0);
              uint8_t data[100];
              for (int i = 0; i < 100; i++)
                data[i] = uint8_t(i);
              // Every byte holds its own index, so a single byte read back tells which position it
              // came from.
              ASSERT_EQ(o->write(h, 100, data), 100);
              for (const row &r : rows) {
                // The previous row's seek and one-byte read moved the position, and the whence 1
                // rows count from 50. A seek here returns the new position, not 0 for success.
                ASSERT_EQ(o->seek(h, 50, 0), 50);
                got.push_back(o->seek(h, r.off, r.whence));
                pos.push_back(o->getpos(h));
                // 0xee is 238, outside the data's 0 to 99, so it can only mean that no byte was
                // read, as happens at position 100.
                uint8_t b = 0xee;
                next.push_back(o->read(h, 1, &b) == 1 ? b : 0xee);
              }
              EXPECT_EQ(o->close(h), 0);
              EXPECT_EQ(mw_stream_ctx_release(h), 0);
            }),
            0);
  // A failed ASSERT inside the lambda leaves only the lambda. Without this check the loop below
  // would run over the shorter result list and skip the missing rows.
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i], rows[i].want) << "row " << i;
    EXPECT_EQ(pos[i], rows[i].want) << "row " << i;
    // The byte read after the seek is the one at the new position.
    EXPECT_EQ(next[i], rows[i].want < 100 ? uint8_t(rows[i].want) : 0xee) << "row " << i;
  }
}

// Writes are cut at the capacity, reads at the length; a stream opened for
// reading holds its whole block; the level, the buffer parameters and the
// special commands answer as the stream manager's users expect.
TEST(MemStream, CapacityLengthAndParameters)
{
  // The -9 start values match no expected result, so a call that was never reached shows up as a
  // failure.
  struct {
    int32_t w1 = -9, w2 = -9, w3 = -9, r1 = -9, r2 = -9;
    int64_t len_w = -9, len_r = -9, pos = -9;
    int eos_end = -9, eos_mid = -9;
    int level_after_100 = -9, level_null = -9, wait_free = -9, unknown = -9;
    uint32_t addr = 0, block = 0, cap = 0;
    int set_num = -9, get_num = -9;
    uint32_t num = 0;
    bool same = false;
  } r;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              const mw_stream_ops_t *o = mem_ops();
              ASSERT_NE(o, nullptr);
              // The default capacity through the stream manager's parameter command.
              uint32_t set3[3] = {0, MW_STREAM_BUF_SIZE, 1000};
              ASSERT_EQ(mw_stream_cmd_set_param(mw_impl_ids.stream_mem, set3), 0);
              // The set block carries the value itself in its third word, while the get block
              // carries the address that receives it. The capacity is set ahead of both opens
              // because the counts below rely on 1000 bytes.
              uint32_t get3[3] = {0, MW_STREAM_BUF_SIZE, arg(&r.cap)};
              ASSERT_EQ(mw_stream_cmd_get_param(mw_impl_ids.stream_mem, get3), 0);
              ctx_stream_t *h = mw_stream_ctx_get();
              ctx_stream_t *k = mw_stream_ctx_get();
              auto wm = w("w"), rm = w("r");
              ASSERT_EQ(o->open(h, nullptr, wm.data()), 0);
              // 1200 bytes are the three writes together, 100 + 500 + 600, which is 200 more than
              // the capacity.
              std::vector<uint8_t> data(1200);
              for (size_t i = 0; i < data.size(); i++)
                data[i] = uint8_t(i * 13 + 5);
              r.w1 = o->write(h, 100, data.data());
              // The level of this stream is the room left for writing: 1000 - 100 = 900.
              r.level_after_100 = mw_stream_func_ptr(o->func, MW_STREAM_GET_LEVEL, h);
              r.w2 = o->write(h, 500, data.data() + 100);
              r.w3 = o->write(h, 600, data.data() + 600);  // 400 fit
              r.len_w = o->getlength(h);
              r.eos_end = o->eos(h);
              ASSERT_EQ(o->seek(h, 0, 0), 0);
              r.eos_mid = o->eos(h);
              std::vector<uint8_t> back(2000);
              // Asking for 2000 returns the 1000 valid bytes. The next read, at the end, gives 0
              // rather than an error and leaves the position at 1000.
              r.r1 = o->read(h, 2000, back.data());
              r.same = memcmp(back.data(), data.data(), 1000) == 0;
              r.r2 = o->read(h, 10, back.data());
              r.pos = o->getpos(h);
              EXPECT_EQ(o->get(h, MW_STREAM_BUF_ADDR, &r.addr), 0);
              EXPECT_EQ(o->get(h, MW_STREAM_BUF_BLOCK, &r.block), 0);
              // Nothing is written to k, yet its length is 1000: opening for reading counts the
              // whole capacity as valid data.
              ASSERT_EQ(o->open(k, nullptr, rm.data()), 0);
              r.len_r = o->getlength(k);
              r.level_null = o->func(MW_STREAM_GET_LEVEL, 0);
              r.wait_free = o->func(MW_STREAM_WAIT_FREE, 0);
              r.unknown = o->func(MW_STREAM_WAIT_CLOSED | 0x9999u, 0);
              // mw_init has already registered the stream, so the instance count can no longer
              // change. The set returns -1 and the get still reports 4, not 8.
              r.set_num = o->set(nullptr, MW_STREAM_INSTANCE_NUM, 8);
              r.get_num = o->get(nullptr, MW_STREAM_INSTANCE_NUM, &r.num);
              EXPECT_EQ(o->close(h), 0);
              EXPECT_EQ(o->close(k), 0);
              EXPECT_EQ(h->inst, nullptr);
            }),
            0);
  EXPECT_EQ(r.cap, 1000u);
  EXPECT_EQ(r.w1, 100);
  EXPECT_EQ(r.level_after_100, 900);
  EXPECT_EQ(r.w2, 500);
  EXPECT_EQ(r.w3, 400);
  EXPECT_EQ(r.len_w, 1000);
  EXPECT_EQ(r.eos_end, 1);
  EXPECT_EQ(r.eos_mid, 0);
  EXPECT_EQ(r.r1, 1000);
  EXPECT_TRUE(r.same);
  EXPECT_EQ(r.r2, 0);
  EXPECT_EQ(r.pos, 1000);
  // The data address is a multiple of 32, and the block's own address may be lower but never
  // higher.
  EXPECT_EQ(r.addr % 32, 0u);
  EXPECT_NE(r.block, 0u);
  EXPECT_LE(r.block, r.addr);
  EXPECT_EQ(r.len_r, 1000);
  EXPECT_EQ(r.level_null, -1);
  EXPECT_EQ(r.wait_free, 2);
  EXPECT_EQ(r.unknown, -1);
  EXPECT_EQ(r.set_num, -1);
  EXPECT_EQ(r.get_num, 0);
  EXPECT_EQ(r.num, 4u);
  std::string ring = mwtest::ring();
  EXPECT_NE(ring.find("No support command in special function"), std::string::npos);
  EXPECT_NE(ring.find("VEXA MEM IO stream set MW_STREAM_INSTANCE_NUM must before register"),
            std::string::npos);
}

// Four instances at most; a refused open takes nothing, so a close makes
// room again. Operations on a missing context or instance name themselves.
TEST(MemStream, InstancesAndNullContexts)
{
  int opened[5] = {-9, -9, -9, -9, -9};
  int reopened = -9;
  // Zeroed at the start, so a call that was skipped cannot pass for the expected -1.
  struct {
    int32_t read_null, read_noinst, write_noinst, eos_null;
    int64_t seek_noinst, pos_null, len_noinst;
    int close_noinst, open_null;
  } n{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              const mw_stream_ops_t *o = mem_ops();
              ASSERT_NE(o, nullptr);
              auto m = w("w");
              ctx_stream_t *h[5];
              for (int i = 0; i < 5; i++) {
                h[i] = mw_stream_ctx_get();
                opened[i] = o->open(h[i], nullptr, m.data());
              }
              // Closing h[2] gives back one of the four instances. h[4], whose first open was
              // refused, then opens with the same context.
              EXPECT_EQ(o->close(h[2]), 0);
              reopened = o->open(h[4], nullptr, m.data());
              // A context without an instance is a different case from a null context: both return
              // -1, but each logs its own message.
              ctx_stream_t empty = {0, nullptr};
              uint8_t b[4];
              n.read_null = o->read(nullptr, 4, b);
              n.read_noinst = o->read(&empty, 4, b);
              n.write_noinst = o->write(&empty, 4, b);
              n.eos_null = o->eos(nullptr);
              n.seek_noinst = o->seek(&empty, 0, 0);
              n.pos_null = o->getpos(nullptr);
              n.len_noinst = o->getlength(&empty);
              n.close_noinst = o->close(&empty);
              n.open_null = o->open(nullptr, nullptr, m.data());
              // h[2] is left out because it was closed above and holds no instance any more.
              for (int i : {0, 1, 3, 4})
                EXPECT_EQ(o->close(h[i]), 0);
            }),
            0);
  EXPECT_EQ(opened[0], 0);
  EXPECT_EQ(opened[3], 0);
  EXPECT_EQ(opened[4], -1);
  EXPECT_EQ(reopened, 0);
  // The narrower results are widened because a braced list in a range for needs one common type.
  for (int64_t v :
       {int64_t(n.read_null), int64_t(n.read_noinst), int64_t(n.write_noinst), int64_t(n.eos_null),
        n.seek_noinst, n.pos_null, n.len_noinst, int64_t(n.close_noinst), int64_t(n.open_null)})
    EXPECT_EQ(v, -1);
  std::string ring = mwtest::ring();
  // The texts are matched letter by letter, spelling included, so a change to the stream's
  // messages must be made here too.
  for (const char *t :
       {"VEXA MEM IO stream has too many instances", "VEXA MEM IO stream context of stream has NULL in read",
        "VEXA MEM IO stream peivate_context of stream has NULL in read",
        "VEXA MEM IO stream peivate_context of stream has NULL in write",
        "VEXA MEM IO stream context of stream has NULL in eos",
        "VEXA MEM IO stream peivate_context of stream has NULL in seek",
        "VEXA MEM IO stream context of stream has NULL in geteos",
        "VEXA MEM IO stream peivate_context of stream has NULL in getlength",
        "VEXA MEM IO stream peivate_context of stream has NULL in close",
        "VEXA MEM IO stream context of stream has NULL in open"})
    EXPECT_NE(ring.find(t), std::string::npos) << t;
}
