// Mutated AVI files (seeded from our recordings with both header
// placements and from an AVI that ffmpeg made) go through the demuxer's
// parse, and mutated index files and recordings through the muxer's
// recovery: each ends in a parse result or a clean refusal, never in a
// crash, a sanitizer report or lost memory.
#include "mw/fmt/mutate_fixture.h"
#include "fio/ff/ff.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/fmt/avi/avidemux_fixture.h"
#include "mw/fmt/avi/fmt_avidemux.h"
#include "mw/mw_util.h"

namespace {

using namespace avitest;
using namespace mutfuzz;

// A read-only stream over bytes in memory, for the parse.
namespace memsrc {

inline const std::vector<uint8_t> *data;
inline uint32_t at;

int32_t read(ctx_stream_t *, int32_t n, void *buf)
{
  if (n <= 0 || at >= data->size())
    return 0;
  auto k = uint32_t(std::min<size_t>(size_t(n), data->size() - at));
  memcpy(buf, data->data() + at, k);
  at += k;
  return int32_t(k);
}
int64_t seek(ctx_stream_t *, int64_t off, int whence)
{
  int64_t base = whence == 1 ? at : whence == 2 ? int64_t(data->size()) : 0;
  int64_t to = base + off;
  if (to < 0 || to > int64_t(data->size()))
    return -1;
  at = uint32_t(to);
  return to;
}
int64_t getpos(ctx_stream_t *) { return at; }
int64_t getlength(ctx_stream_t *) { return int64_t(data->size()); }

const mw_stream_ops_t ops = {nullptr, nullptr, nullptr, nullptr, nullptr,   read,
                             nullptr, seek,    nullptr, getpos,  getlength, nullptr};

}  // namespace memsrc

// Bytes of the file changed, a word set to an edge value, or the file cut.
void mutate(lcg &g, std::vector<uint8_t> &f)
{
  if (f.size() < 8)
    return;
  switch (g.below(4)) {
  case 0:
    for (uint32_t k = 1 + g.below(8); k-- > 0;)
      f[g.below(uint32_t(std::min<size_t>(f.size(), 4096)))] ^= uint8_t(1u << g.below(8));
    break;
  case 1: {
    uint32_t at = g.below(uint32_t(std::min<size_t>(f.size(), 4096)) / 4) * 4;
    uint32_t v = EDGES[g.below(sizeof EDGES / sizeof EDGES[0])];
    memcpy(&f[at], &v, 4);
    break;
  }
  case 2: f.resize(g.below(uint32_t(f.size()))); break;
  default:
    for (uint32_t k = 1 + g.below(16); k-- > 0;)
      f[g.below(uint32_t(f.size()))] = uint8_t(g.next());
    break;
  }
}

// Runs in the firmware: the bytes of a recording of the stream with each
// header placement.
std::vector<std::vector<uint8_t>> record_seeds(const video_es &v, const audio_es &a)
{
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t at_close : {1, 0}) {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_HDR_AT_CLOSE, at_close);
    rec_opts o = avi_rec("D:\\SEED.AVI", &v, &a);
    EXPECT_EQ(record(o).close_rc, 0);
    seeds.push_back(read_all(w("D:\\SEED.AVI").data()));
  }
  return seeds;
}

TEST(AviFuzz, MutatedFilesParseOrAreRefusedWithTheirMessage)
{
  video_es v = make_video("320x240", 30000, 1001, 45, 15, "-preset ultrafast -b:v 300k");
  audio_es a = make_audio(1.8);
  std::string img = sdsys::make_card("256M", "-F 32");
  std::string theirs = imgdisk::tmp_name("THEIRS.AVI");
  std::string out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f h264 -i " + v.path + " -c copy " + theirs + " && mcopy -i " +
                            img + " " + theirs + " ::/THEIRS.AVI",
                        &out),
            0)
      << out;
  unsigned valid = 0, refused = 0;
  aiotest::boot(
      img,
      [&] {
        std::vector<std::vector<uint8_t>> seeds = record_seeds(v, a);
        seeds.push_back(read_all(w("D:\\THEIRS.AVI").data()));
        for (const auto &s : seeds)
          ASSERT_GT(s.size(), 4096u);
        static ctx_format_t ctx;
        static avidemux_local_t local;
        ctx_stream_t *dummy = mw_stream_ctx_get();
        aiotest::wait_heap_settled();  // the start-up's last modules have taken their blocks
        int32_t heap = mw_mpl_chk(MW_POOL_HEAP);
        lcg g{4242};
        for (int i = 0; i < 600; i++) {
          std::vector<uint8_t> f = seeds[size_t(i) % seeds.size()];
          if (i >= 3)
            for (uint32_t k = 1 + g.below(3); k-- > 0 && !f.empty();)
              mutate(g, f);
          memset(&ctx, 0, sizeof ctx);
          memset(&local, 0, sizeof local);
          auto name = w("D:\\FUZZ.AVI");
          mw_wcscpy(ctx.file_name, name.data());
          memsrc::data = &f;
          memsrc::at = 0;
          size_t mark = printk_ctrl.in_off;
          int rc = fmt_avidemux_parse(&local, &ctx, &memsrc::ops, dummy);
          if (i < 3) {
            EXPECT_EQ(rc, i < 2 ? 0 : -1) << "seed " << i;
          }
          if (rc == 0) {
            valid++;
            EXPECT_EQ(ctx.valid, 1u);
            EXPECT_GT(ctx.gop_m, 0u);
            EXPECT_GT(ctx.gop_n, 0u);
            EXPECT_GT(ctx.idr_interval, 0u);
          } else {
            refused++;
            std::string log(printk_ctrl.ring + mark,
                            printk_ctrl.in_off > mark ? printk_ctrl.in_off - mark : 0);
            EXPECT_NE(log.find("AVI demuxer: D:\\FUZZ.AVI is not valid"), std::string::npos) << i << log;
          }
        }
        EXPECT_EQ(mw_mpl_chk(MW_POOL_HEAP), heap);
        (void)mw_stream_ctx_release(dummy);
      },
      3000);
  printf("parsed %u, refused %u\n", valid, refused);
  EXPECT_GT(valid, 2u);
  EXPECT_GT(refused, 1u);
  unlink(theirs.c_str());
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// A word of the standard indexes, the key-frame list or the composition
// offsets set to an edge value or flipped: what the windows load.
void mutate_index(lcg &g, std::vector<uint8_t> &f)
{
  std::vector<chunk> cs = chunks(f);
  std::vector<const chunk *> areas;
  for (const chunk &c : cs)
    if (c.id == "ix00" || c.id == "ix01" ||
        (c.id == "JUNK" && c.size > 64 && c.data + 8 <= f.size() && memcmp(&f[c.data], "VEXA", 4) == 0))
      areas.push_back(&c);
  if (areas.empty())
    return;
  const chunk *c = areas[g.below(uint32_t(areas.size()))];
  size_t end = std::min(f.size(), c->data + c->size);
  if (end < c->data + 8)
    return;
  size_t at = c->data + g.below(uint32_t(end - c->data - 4)) / 4 * 4;
  uint32_t v = g.below(2) ? EDGES[g.below(sizeof EDGES / sizeof EDGES[0])]
                          : get_le32(&f[at]) ^ (1u << g.below(32));
  memcpy(&f[at], &v, 4);
}

// Mutated recordings through the whole feed: normal play, the searches,
// the scans forward and backward. Each ends the feed or fails with the
// error flag; nothing crashes or stays taken of the heap and the IAV pool.
TEST(AviFuzz, MutatedRecordingsThroughWindowsAndFeedsEndCleanly)
{
  video_es v = make_video("320x240", 30000, 1001, 45, 15, "-preset ultrafast -b:v 300k");
  audio_es a = make_audio(1.8);
  std::string img = sdsys::make_card("256M", "-F 32");
  unsigned ended = 0, failed = 0;
  aiotest::boot(
      img,
      [&] {
        std::vector<std::vector<uint8_t>> seeds = record_seeds(v, a);
        auto name = w("D:\\FEED.AVI");
        aiotest::wait_heap_settled();
        // Two passes over the same inputs: the second may take nothing more
        // (the stream layer keeps the buffers of the first in its cache).
        int32_t heap = 0, iav = 0;
        static const uint32_t OPS[] = {
            5, 5, 1u << 16 | 15, 1u << 16 | 30, 2u << 16 | 1, 2u << 16 | 15, 2u << 16 | 30};
        for (int pass = 0; pass < 2; pass++) {
          lcg g{9191};
          for (int i = 0; i < 160; i++) {
            std::vector<uint8_t> f = seeds[size_t(i) % seeds.size()];
            if (i >= 2) {
              for (uint32_t k = 1 + g.below(3); k-- > 0 && !f.empty();)
                g.below(2) ? mutate_index(g, f) : mutate(g, f);
            }
            ASSERT_TRUE(write_all(name.data(), f));
            demux d;
            bool opened = d.open("D:\\FEED.AVI", 64u << 10, 16u << 10);
            if (opened) {
              uint32_t op = OPS[g.below(sizeof OPS / sizeof OPS[0])];
              if (g.below(2))
                (void)d.step(g.below(2) ? 13 : 14, uint64_t(g.below(200)) * 3003);
              if (op >> 16 == 2)
                (void)d.step(12, op & 0xffff);
              for (int n = 0; n < 300 && d.ctx.video_dts != FMT_DTS_END; n++)
                if (d.step(op, 4) < 0)
                  break;
            }
            fed r = d.close();
            if (i < 2) {
              EXPECT_TRUE(opened);
              EXPECT_EQ(r.invalid, 0u) << r.log;
            }
            if (!r.results.empty() && r.results.back() < 0 && d.ctx.valid) {
              // A feed that failed has set the error flag.
              EXPECT_EQ(r.invalid, 1u) << i << r.log;
              failed += pass;
            } else {
              ended += pass;
            }
          }
          if (pass == 0) {
            heap = mw_mpl_chk(MW_POOL_HEAP);
            iav = mw_mpl_chk(MW_POOL_DSP);
          }
        }
        EXPECT_EQ(mw_mpl_chk(MW_POOL_HEAP), heap);
        EXPECT_EQ(mw_mpl_chk(MW_POOL_DSP), iav);
      },
      3000);
  printf("ended %u, failed %u\n", ended, failed);
  EXPECT_GT(ended, 2u);
  unlink(img.c_str());
  unlink(v.path.c_str());
}

// The state of a power cut right after a page flush: the pages and the
// snapshot on the card, the file closed.
void flush_for_cut(fmt_handle_t *h, ctx_format_t &c)
{
  auto *in = static_cast<avimux_inst_t *>(h->instance);
  auto put = [&](int region, uint32_t off, uint32_t n) {
    EXPECT_GE(fmt_idxfile_write(in->wpos[region], n, avimux_page(&c, off), c.index_handle, c.index_ops), 0);
    in->wpos[region] += n;
  };
  put(AVI_R_VIDEO, AVIMUX_PG_VIDEO, 8 * c.video_page_entries);
  put(AVI_R_CTS, AVIMUX_PG_CTS, 4 * c.video_page_entries);
  put(AVI_R_KEY, AVIMUX_PG_KEY, 4 * in->key_in_page);
  put(AVI_R_AUDIO, AVIMUX_PG_AUDIO, 8 * c.audio_page_entries);
  c.video_page_entries = c.audio_page_entries = 0;
  in->key_in_page = 0;
  in->spilled = in->snapshot = 1;
  EXPECT_GE(avimux_save_state(in, &c), 0);
  (void)c.index_ops->flush(c.index_handle);
  (void)c.stream_ops->close(c.stream);
}

TEST(AviFuzz, MutatedIndexFilesAndRecordingsRecoverOrFailCleanly)
{
  video_es v = make_video("320x240", 30000, 1001, 60, 15, "-preset ultrafast -b:v 200k");
  audio_es a = make_audio(2.3);
  std::string img = sdsys::make_card("256M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o = avi_rec("D:\\FUZ.AVI", &v, &a);
    o.close = false;
    o.at_end = flush_for_cut;
    r = record(o);
  });
  ASSERT_EQ(r.open_rc, 0);
  unsigned ok = 0, failed = 0;
  aiotest::boot(
      img,
      [&] {
        (void)storage_setup();
        auto movie = w("D:\\FUZ.AVI"), index = w("D:\\UUZ.IDX");
        std::vector<uint8_t> base_mov = read_all(movie.data()), base_idx = read_all(index.data());
        ASSERT_GT(base_mov.size(), 4096u);
        ASSERT_GT(base_idx.size(), 0x1000u);
        aiotest::wait_heap_settled();  // the start-up's last modules have taken their blocks
        int32_t heap = 0, iav = 0;
        lcg g{777};
        for (int i = 0; i < 120; i++) {
          std::vector<uint8_t> mov = base_mov, idx = base_idx;
          if (i > 0) {
            switch (g.below(4)) {
            case 0: mutate(g, mov); break;
            case 1:  // the saved context and instance
              for (uint32_t k = 1 + g.below(8); k-- > 0;)
                idx[g.below(0x800)] ^= uint8_t(1u << g.below(8));
              break;
            case 2: {  // a word of them set to an edge value
              uint32_t at = g.below(0x800 / 4) * 4, val = EDGES[g.below(sizeof EDGES / sizeof EDGES[0])];
              memcpy(&idx[at], &val, 4);
              break;
            }
            default:  // the entries
              for (uint32_t k = 1 + g.below(32); k-- > 0;)
                idx[0x800 + g.below(uint32_t(idx.size()) - 0x800)] = uint8_t(g.next());
              break;
            }
          }
          ASSERT_TRUE(write_all(movie.data(), mov));
          ASSERT_TRUE(write_all(index.data(), idx));
          if (i == 20) {
            heap = mw_mpl_chk(MW_POOL_HEAP);
            iav = mw_mpl_chk(MW_POOL_DSP);
          }
          int rc = avitest::recover("D:\\FUZ.AVI");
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

}  // namespace
