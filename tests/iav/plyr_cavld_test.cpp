// The player's codec glue on real CAVLC pictures from x264: what it writes
// into a ring is the CAVLC decoder library's output for the picture read
// whole, word by word most significant byte first, wherever the picture
// and its output lie in their rings; the feed step and the prefeed follow
// the PTS log, the trick-play skip and the prefeed's limits.
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "iav/dec/plyr_cavld.h"
#include "iav/iav_pts_log.h"
#include "iav_fixture.h"
#include "support/shell.h"
#include "tools/common/annexb.h"
#include "tools/common/read_file.h"

using namespace iavfix;

namespace {

using bytes = std::vector<uint8_t>;

// Ten Baseline pictures of 320x240; every key-th one an IDR.
std::vector<bytes> x264_pictures(int key)
{
  // One file per process: the tests of this file run side by side.
  std::string file = std::string(TEST_BINARY_DIR) + "/plyr_cavld_k" + std::to_string(key) + "_" +
                     std::to_string(getpid()) + ".h264";
  EXPECT_EQ(shell::output("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v 10 "
                          "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -qp 28 -x264-params "
                          "partitions=i4x4:bframes=0:slices=1:threads=1:scenecut=0:keyint=" +
                          std::to_string(key) + " -f h264 " + file + " 2>&1"),
            "");
  std::vector<bytes> pics = annexb::pictures(read_whole_file(file.c_str()));
  unlink(file.c_str());
  return pics;
}

// The library's output for each picture read from a linear copy, its words
// as the DSP reads them.
std::vector<bytes> private_forms(const std::vector<bytes> &pics)
{
  std::vector<uint8_t> work(CAVLD_WORK_SIZE), linear(CAVLD_LINEAR_SIZE);
  std::vector<uint32_t> out(CAVLD_OUT_SIZE / 4);
  cavld_ctx_t *c = cavld_ctx();
  cavld_ctx_t saved = *c;
  memset(c, 0, sizeof *c);
  c->work_mem = work.data();
  c->linear_buf = linear.data();
  c->out_buf = out.data();
  cavld_init();
  cavld_get_version();
  std::vector<bytes> forms;
  for (const bytes &p : pics) {
    bytes copy = p;
    c->read_pos = c->pic_start = copy.data();
    c->pic_last = copy.data() + copy.size() - 1;
    EXPECT_EQ(cavld_decode_slice(), 0);
    bytes f;
    for (uint32_t *w = c->out_buf; w < c->out_pos; ++w)
      f.insert(f.end(), {uint8_t(*w >> 24), uint8_t(*w >> 16), uint8_t(*w >> 8), uint8_t(*w)});
    forms.push_back(f);
  }
  cavld_close();
  *c = saved;
  return forms;
}

uint8_t *at(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }

// Writes b into the object's ring from address a on, wrapping.
void ring_put(uint32_t obj, uint32_t a, const bytes &b)
{
  uint32_t base = iavobj_get_bits_base(obj), limit = iavobj_get_bits_limit(obj);
  for (uint8_t v : b) {
    *at(a) = v;
    a = a == limit ? base : a + 1;
  }
}

bytes ring_get(uint32_t obj, uint32_t a, size_t n)
{
  uint32_t base = iavobj_get_bits_base(obj), limit = iavobj_get_bits_limit(obj);
  bytes b;
  for (size_t i = 0; i < n; i++) {
    b.push_back(*at(a));
    a = a == limit ? base : a + 1;
  }
  return b;
}

// The input object on the decoder's slot with the pictures written from
// `first` on and logged; the glue's object on the second slot.
struct video_rings {
  uint32_t in = 0, out = 0;
  std::vector<uint32_t> firsts, lasts;
};

void setup_video(video_rings &v, const std::vector<bytes> &pics, uint32_t in_size, uint32_t first_off)
{
  v.in = iavobj_create(in_size, 0x400);
  ASSERT_NE(v.in, 0u);
  ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, v.in), 0);
  plyr_cavld_clear();
  ASSERT_EQ(plyr_cavld_video_alloc(), 0);
  int32_t out = plyr_cavld_video_object(0x100000 + 17);
  ASSERT_GT(out, 0);
  v.out = uint32_t(out);
  EXPECT_EQ(plyr_cavld_glue()->obj_size, 0x100000u);
  ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC2, v.out), 0);
  ASSERT_EQ(plyr_cavld_video_setup(v.in), 0);
  uint32_t base = iavobj_get_bits_base(v.in), limit = iavobj_get_bits_limit(v.in);
  // The writer's position: the demultiplexer's, just before first_off.
  if (first_off) {
    ASSERT_EQ(iavobj_update_bits_wp(v.in, first_off), 0);
    ASSERT_EQ(iavobj_dsp_update_bits_rp(v.in, first_off), 0);
  }
  uint32_t a = base + first_off;
  for (const bytes &p : pics) {
    ring_put(v.in, a, p);
    uint32_t last = base + (a - base + uint32_t(p.size()) - 1) % (limit - base + 1);
    v.firsts.push_back(a);
    v.lasts.push_back(last);
    iav_pts_log_add(a, last, uint32_t(v.firsts.size()) * 3003);
    ASSERT_EQ(iavobj_update_bits_wp(v.in, uint32_t(p.size())), 0);
    a = last == limit ? base : last + 1;
  }
}

void teardown_video(video_rings &v)
{
  plyr_cavld_video_end();
  plyr_cavld_video_free();
  EXPECT_EQ(plyr_cavld_glue()->obj_created, 0u);
  (void)iav_set_stream_obj(IAV_SLOT_VDEC, 0);
  (void)iavobj_delete(v.in);
}

bytes joined(const std::vector<bytes> &forms, size_t from, size_t to)
{
  bytes b;
  for (size_t i = from; i < to; i++)
    b.insert(b.end(), forms[i].begin(), forms[i].end());
  return b;
}

}  // namespace

// One picture converted in place at three places of a 256 KB ring: inside
// it, ending exactly at the ring's last byte (read where it lies), and
// wrapping 0x1000 bytes before the end (read from the linear copy); the
// converted form wraps with it.
TEST(PlyrCavld, ConvertInPlaceWritesTheLibrarysFormWhereverThePictureLies)
{
  std::vector<bytes> pics = x264_pictures(30);
  ASSERT_EQ(pics.size(), 10u);
  std::vector<bytes> forms = private_forms(pics);
  const bytes &pic = pics[0], &want = forms[0];
  ASSERT_GT(pic.size(), 0x1000u);
  struct {
    const char *name;
    int64_t from_end;  // first byte's distance before the ring's end
    bool linear;
  } cases[] = {{"inside", 0x20000, false},
               {"ends at the last byte", int64_t(pic.size()), false},
               {"wraps", 0x1000, true}};
  ASSERT_TRUE(run(
      [&] {
        uint32_t obj = iavobj_create(0x40000, 0x400);
        ASSERT_NE(obj, 0u);
        uint32_t limit = iavobj_get_bits_limit(obj);
        plyr_cavld_clear();
        ASSERT_EQ(plyr_cavld_alloc(), 0);
        for (const auto &k : cases) {
          SCOPED_TRACE(k.name);
          memset(cavld_ctx()->linear_buf, 0x5a, CAVLD_LINEAR_SIZE);
          uint32_t a = uint32_t(limit + 1 - k.from_end);
          ring_put(obj, a, pic);
          ASSERT_EQ(plyr_cavld_setup(obj), 0);
          EXPECT_EQ(plyr_cavld_convert(a, uint32_t(pic.size())), int32_t(want.size()));
          EXPECT_EQ(ring_get(obj, a, want.size()), want);
          EXPECT_EQ(cavld_ctx()->linear_buf[0] != 0x5a, k.linear);
          EXPECT_EQ(cavld_ctx()->copy_back_pos, at(a));
          plyr_cavld_end();
        }
        // A picture not in the ring is refused.
        ASSERT_EQ(plyr_cavld_setup(obj), 0);
        EXPECT_EQ(plyr_cavld_convert(limit + 1, 16), -1);
        plyr_cavld_end();
        plyr_cavld_free();
        EXPECT_EQ(cavld_ctx()->out_buf, nullptr);
        (void)iavobj_delete(obj);
      },
      true, false));
}

// The feed step takes the logged pictures one a step (at trick-play speed 4
// one step in four runs), writes each one's form behind the last in the
// glue's ring and frees the input ring up to its last byte (the board test
// shows the DSP told of each); the input ring wraps in the middle of a
// picture.
TEST(PlyrCavld, FeedStepsConvertTheLoggedPicturesInOrderAndFreeTheirInput)
{
  std::vector<bytes> pics = x264_pictures(30);
  ASSERT_EQ(pics.size(), 10u);
  std::vector<bytes> forms = private_forms(pics);
  ASSERT_TRUE(run(
      [&] {
        video_rings v;
        size_t five = joined(pics, 0, 5).size();
        // The ring's end falls in the sixth picture.
        ASSERT_NO_FATAL_FAILURE(setup_video(v, pics, 0x20000, uint32_t(0x20000 - five - 100)));
        uint32_t out_base = iavobj_get_bits_base(v.out);
        plyr_cavld_set_skip(4);
        for (int i = 0; i < 12; i++)
          plyr_dsp_h264_feed();
        EXPECT_EQ(plyr_cavld_glue()->converted, 3u);
        EXPECT_EQ(iav_pts_log_mark(), 7u);
        plyr_cavld_set_skip(1);
        for (int i = 0; i < 9; i++)
          plyr_dsp_h264_feed();  // the last two find nothing
        EXPECT_EQ(plyr_cavld_glue()->converted, 10u);
        EXPECT_EQ(plyr_cavld_glue()->refused, 0u);
        bytes all = joined(forms, 0, 10);
        EXPECT_EQ(ring_get(v.out, out_base, all.size()), all);
        EXPECT_EQ(iavobj_get_bits_wp(v.out), out_base + all.size());
        // Consumed up to the last picture's last byte.
        EXPECT_EQ(iavobj_get_undecoded_size(v.in), 0);
        EXPECT_EQ(iavobj_get_bits_rp(v.in), iavobj_get_bits_wp(v.in));
        teardown_video(v);
      },
      true, false));
}

// The prefeed converts at most eight pictures, and stops after the fourth I
// picture; it answers the glue ring's range and the count.
TEST(PlyrCavld, PrefeedStopsAtEightPicturesOrTheFourthIPicture)
{
  struct {
    int key;
    uint32_t asked, want;
  } cases[] = {{30, 16, 8}, {30, 3, 3}, {1, 16, 4}};
  for (const auto &k : cases) {
    SCOPED_TRACE("keyint " + std::to_string(k.key) + ", " + std::to_string(k.asked) + " asked");
    std::vector<bytes> pics = x264_pictures(k.key);
    ASSERT_EQ(pics.size(), 10u);
    std::vector<bytes> forms = private_forms(pics);
    ASSERT_TRUE(run(
        [&] {
          video_rings v;
          ASSERT_NO_FATAL_FAILURE(setup_video(v, pics, 0x40000, 0));
          plyr_cavld_range_t r = {iavobj_get_bits_base(v.in), 0, 0, k.asked};
          ASSERT_EQ(plyr_cavld_prefeed(&r), 0);
          EXPECT_EQ(r.count, k.want);
          bytes done = joined(forms, 0, k.want);
          EXPECT_EQ(r.out_start, iavobj_get_bits_base(v.out));
          EXPECT_EQ(r.out_end, r.out_start + done.size());
          EXPECT_EQ(ring_get(v.out, r.out_start, done.size()), done);
          EXPECT_EQ(iav_pts_log_mark(), 10u - k.want);
          EXPECT_EQ(iavobj_get_bits_rp(v.in), v.lasts[k.want - 1] + 1);
          teardown_video(v);
        },
        true, false));
  }
}

// A picture the glue cannot convert is a decode error: skipped, its input
// freed and its log entry taken, and the next picture goes on. One wraps
// the input ring and is larger than the linear buffer; one is not a
// picture at all.
TEST(PlyrCavld, AnUnconvertiblePictureIsSkippedAndTheNextGoesOn)
{
  std::vector<bytes> pics = x264_pictures(30);
  ASSERT_EQ(pics.size(), 10u);
  std::vector<bytes> forms = private_forms(pics);
  bytes big(CAVLD_LINEAR_SIZE + 16, 0x11), junk(64, 0x22);
  std::vector<bytes> feed = {big, pics[0], junk, pics[1]};
  ASSERT_TRUE(run(
      [&] {
        video_rings v;
        ASSERT_NO_FATAL_FAILURE(setup_video(v, feed, 0x20000, 0x20000 - 0x8000));
        uint32_t out_base = iavobj_get_bits_base(v.out);
        for (int i = 0; i < 4; i++)
          plyr_dsp_h264_feed();
        EXPECT_EQ(plyr_cavld_glue()->converted, 2u);
        EXPECT_EQ(plyr_cavld_glue()->refused, 2u);
        EXPECT_EQ(plyr_cavld_glue()->ring_refusals, 1u);
        EXPECT_EQ(iav_pts_log_mark(), 0u);
        EXPECT_EQ(iavobj_get_undecoded_size(v.in), 0);
        bytes both = joined(forms, 0, 2);
        EXPECT_EQ(ring_get(v.out, out_base, both.size()), both);
        teardown_video(v);
      },
      true, false));
}
