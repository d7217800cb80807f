// CAVLD on the board's own DSP: Baseline pictures from x264, each turned
// into the CAVLC decoder library's private form as the player's glue does
// and announced with one bits update, are re-coded by the DSP and shown as
// ffmpeg decodes the x264 file.
#include <string>

#include "iav/cavlc/cavld.h"
#include "iav_fixture.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "tools/common/annexb.h"
#include "tools/common/read_file.h"

using namespace iavfix;

namespace {

std::vector<uint8_t> read_all(const std::string &path) { return read_whole_file(path.c_str()); }

// Pictures of a one-slice stream, each with 4-byte start codes.
using annexb::pictures;

}  // namespace

TEST(DspCavld, PrivatePicturesAreRecodedAndShownAsFfmpegDecodesTheStream)
{
  std::string file = std::string(TEST_BINARY_DIR) + "/iav_cavld.h264";
  ASSERT_EQ(shell::output("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 -frames:v 10 "
                          "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -qp 28 -x264-params "
                          "partitions=i4x4:bframes=0:slices=1:threads=1 -f h264 " +
                          file + " 2>&1"),
            "");
  std::vector<std::string> want = shell::framemd5(file);
  auto pics = pictures(read_all(file));
  ASSERT_EQ(pics.size(), 10u);
  pics.back().insert(pics.back().end(), {0, 0, 0, 1, 0x0a});  // end of sequence

  ASSERT_TRUE(run(
      [&] {
        place_partition(part_image());
        ASSERT_EQ(ucld_init(), 0);
        ASSERT_EQ(dsp_boot(0), 0) << ring_text();
        ASSERT_EQ(dsp_change_mode(DECODE_MODE), 0) << ring_text();
        (void)dly_tsk(100);
        uint32_t obj = iavobj_create(0x100000, 0x400);
        ASSERT_NE(obj, 0u);
        uint32_t base = iavobj_get_bits_base(obj);
        uint8_t setup[52] = {};
        put_le32(setup + 40, obj);
        put_le32(setup + 48, 1);
        ASSERT_EQ(start_h264_decode_setup(setup), 0) << ring_text();
        uint8_t dec[28] = {};
        put_le32(dec + 0, base);
        put_le32(dec + 4, base);
        put_le32(dec + 8, 10);
        put_le32(dec + 12, 0xffffffffu);
        ASSERT_EQ(start_h264_decode(dec), 0) << ring_text();

        // The glue's part: each picture through the library, copied back
        // word by word most significant byte first.
        std::vector<uint8_t> work(CAVLD_WORK_SIZE), linear(CAVLD_LINEAR_SIZE);
        std::vector<uint32_t> out(CAVLD_OUT_SIZE / 4);
        cavld_ctx_t *c = cavld_ctx();
        memset(c, 0, sizeof *c);
        c->work_mem = work.data();
        c->linear_buf = linear.data();
        c->out_buf = out.data();
        cavld_init();
        cavld_get_version();
        uint32_t at = base;
        for (size_t i = 0; i < pics.size(); ++i) {
          c->read_pos = c->pic_start = pics[i].data();
          c->pic_last = pics[i].data() + pics[i].size() - 1;
          ASSERT_EQ(cavld_decode_slice(), 0) << "picture " << i;
          uint8_t *dst = reinterpret_cast<uint8_t *>(uintptr_t(at));
          for (uint32_t *w = c->out_buf; w < c->out_pos; ++w, dst += 4)
            put_be32(dst, *w);
          uint32_t end = uint32_t(uintptr_t(dst));
          ASSERT_EQ(dsp_cmd_h264_bits_fifo_update(at, end, uint32_t(i) * 3003), 0);
          at = end;
          (void)dly_tsk(40);
        }
        cavld_close();
        (void)dly_tsk(1000);
        EXPECT_EQ(iav_get_decoded_pic_number(), 10u);
        EXPECT_EQ(iav_get_dec_error_count(), 0u);
      },
      true, true));
  EXPECT_EQ(dsp_test::decoded_md5s(), want);
}
