// Recovery takes its figures from files on the card: mutated index files
// (saved context, saved instance, tables) and mutated recordings must end
// in a clean failure or a rebuilt file, never in a crash, a sanitizer
// report or lost memory.
#include "mw/fmt/mutate_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"

#include "fio/ff/ff.h"
#include "mw/fmt/iso/fmt_msmp4mux.h"
#include "mw/mw_util.h"

namespace {

using namespace isotest;
using namespace mutfuzz;

void mutate(lcg &g, std::vector<uint8_t> &idx, std::vector<uint8_t> &mov)
{
  switch (g.below(5)) {
  case 0:  // bytes of the saved context and instance
    for (uint32_t k = 1 + g.below(8); k-- > 0;)
      idx[g.below(0xa00)] ^= uint8_t(1u << g.below(8));
    break;
  case 1: {  // a word of the saved instance or context set to an edge value
    uint32_t at = g.below(0xa00 / 4) * 4;
    uint32_t v = EDGES[g.below(sizeof EDGES / sizeof EDGES[0])];
    memcpy(&idx[at], &v, 4);
    break;
  }
  case 2:  // table entries
    for (uint32_t k = 1 + g.below(32); k-- > 0;)
      idx[0x1000 + g.below(uint32_t(idx.size()) - 0x1000)] = uint8_t(g.next());
    break;
  case 3:  // the recording cut shorter
    mov.resize(g.below(uint32_t(mov.size())));
    break;
  default:  // the recording's head and media data
    for (uint32_t k = 1 + g.below(16); k-- > 0;)
      mov[g.below(uint32_t(mov.size()))] = uint8_t(g.next());
    break;
  }
}

// The recording cut off (its index on the card as the last flush left it),
// then 160 recoveries of mutated copies of its two files.
void fuzz_recovery(int mux, std::function<void(ctx_format_t &)> tune,
                   std::function<void(fmt_handle_t *, ctx_format_t &)> cut)
{
  video_es v = make_video("320x240", 30000, 1001, 45, 15, "-preset ultrafast -b:v 200k");
  audio_es a = make_audio(1.8);
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = mux;
    o.name = "D:\\FUZ.MP4";
    o.video = &v;
    o.audio = &a;
    o.close = false;
    o.tune = [&](ctx_format_t &c) {
      // A small index file: the rate makes the free space last seconds.
      c.video_bitrate[0] = 327680000u;
      if (tune)
        tune(c);
    };
    o.at_end = cut;
    r = record(o);
  });
  ASSERT_EQ(r.open_rc, 0);
  unsigned ok = 0, failed = 0;
  aiotest::boot(
      img,
      [&] {
        (void)storage_setup();
        auto movie = w("D:\\FUZ.MP4"), index = w("D:\\UUZ.IDX");
        std::vector<uint8_t> base_mov = read_all(movie.data()), base_idx = read_all(index.data());
        ASSERT_GT(base_mov.size(), 4096u);
        ASSERT_GT(base_idx.size(), 0x2000u);
        // Memory is compared from the 40th run on, once the start-up's last
        // modules have taken their blocks (recovery's own first uses take
        // theirs in the first runs).
        aiotest::wait_heap_settled();
        int32_t heap = 0, iav = 0;
        lcg g{12345};
        for (int i = 0; i < 160; i++) {
          std::vector<uint8_t> mov = base_mov, idx = base_idx;
          if (i > 0) {
            for (uint32_t k = 1 + g.below(2); k-- > 0;)
              mutate(g, idx, mov);
          }
          ASSERT_TRUE(write_all(movie.data(), mov));
          ASSERT_TRUE(write_all(index.data(), idx));
          if (i == 40) {
            heap = mw_mpl_chk(MW_POOL_HEAP);
            iav = mw_mpl_chk(MW_POOL_DSP);
          }
          int rc = recover("D:\\FUZ.MP4");
          if (i == 0) {
            EXPECT_EQ(rc, 0) << "the unchanged files recover";
          }
          (rc == 0 ? ok : failed)++;
        }
        EXPECT_EQ(mw_mpl_chk(MW_POOL_HEAP), heap);
        EXPECT_EQ(mw_mpl_chk(MW_POOL_DSP), iav);
      },
      3000);
  printf("recovered %u, refused %u\n", ok, failed);
  EXPECT_GT(failed, 0u);
  unlink(img.c_str());
  unlink(v.path.c_str());
}

TEST(IsoRecoverFuzz, MutatedIndexFilesAndRecordingsFailCleanly) { fuzz_recovery(7, nullptr, flush_for_cut); }

// The MSMP4 muxer's own tables and saved state, cut off after a flush.
TEST(IsoRecoverFuzz, MutatedMsmp4IndexFilesAndRecordingsFailCleanly)
{
  fuzz_recovery(
      6,
      [](ctx_format_t &c) {
        c.no_lead = 0;  // whole closed GOPs of 15
        c.start_offset_off = 1;
      },
      [](fmt_handle_t *h, ctx_format_t &c) {
        EXPECT_GE(msmp4_flush(static_cast<ctx_fmt_isomux_t *>(h->instance), &c), 0);
        (void)c.stream_ops->close(c.stream);
      });
}

}  // namespace
