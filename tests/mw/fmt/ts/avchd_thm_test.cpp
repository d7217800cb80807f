// AVCHD thumbnail data files: the muxer appends one 16000-byte block per
// thumbnail (its JPEG stream, then zeros) that jpeginfo passes cut to the
// thumbnail's size; the demuxer copies block n into the decoder's ring and
// refuses a thumbnail the ring has no room for.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iav/obj/iavobj.h"
#include "mem_stream.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/ts/fmt_ts.h"
#include "mw/mw_fixture.h"
#include "ts_fixture.h"

namespace {

using namespace memstream;
using bytes = std::vector<uint8_t>;

// Returns one encoded test frame as a JPEG. A larger q gives coarser quantisation and normally a
// smaller file, and the two calls differ in both size and q so that their streams cannot be
// mistaken for each other. The temporary file is gone on return.
bytes make_jpeg(const char *size, int q)
{
  std::string path = imgdisk::tmp_name("thm.jpg"), out;
  // A failed run puts ffmpeg's own output in the message but does not stop the function.
  EXPECT_EQ(imgdisk::sh(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
                            " -frames:v 1 -q:v " + std::to_string(q) + " " + path,
                        &out),
            0)
      << out;
  bytes d = tstest::slurp(path);
  unlink(path.c_str());
  return d;
}

// Frames into the object's ring as the DSP leaves them.
void push(uint32_t obj, uint32_t *wp, const bytes &p, uint32_t no)
{
  // The limit is the address of the ring's last byte, so one is added to get the end where writing
  // wraps. The start is kept before the copy because the loop moves the caller's write position.
  uint32_t base = iavobj_get_bits_base(obj), end = iavobj_get_bits_limit(obj) + 1, start = *wp;
  for (uint8_t b : p) {
    *reinterpret_cast<uint8_t *>(uintptr_t(*wp)) = b;
    if (++*wp == end)
      *wp = base;
  }
  // The last word holds the size above the low 8 bits and the type 5 below them: 3000 bytes give
  // 3000 * 256 + 5 = 768005. A frame that wraps still gets a single descriptor, with its start
  // near the end of the ring.
  bits_info_t d{no, 0, start, uint32_t(p.size()) << 8 | 5};
  iavobj_dsp_update_desc(obj, &d);
}

// The error output is merged into the result, so a rejected file also explains itself in the
// failure message.
std::string jpeginfo(const bytes &jpg)
{
  std::string path = imgdisk::tmp_name("blk.jpg");
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(jpg.data(), 1, jpg.size(), f);
  fclose(f);
  std::string out = tstest::run_out("jpeginfo -c " + path + " 2>&1");
  unlink(path.c_str());
  return out;
}

TEST(AvchdThumbnail, BlocksOfTheMuxerReadBackThroughTheDemuxer)
{
  const bytes thumbs[2] = {make_jpeg("160x120", 3), make_jpeg("320x180", 12)};
  // Each stream must be shorter than a block, or there would be no padding to check behind it.
  ASSERT_LT(thumbs[0].size(), 16000u);
  ASSERT_LT(thumbs[1].size(), 16000u);
  bytes file, fed;
  // -9 is none of the expected results. An ASSERT inside the lambda leaves only the lambda, so a
  // step that was never reached still fails the checks below.
  int mux_rc[2] = {-9, -9}, dem_rc = -9, small_rc = -9;
  uint32_t small_error = 0;
  std::string log;
  mwtest::run([&] {
    files.clear();
    ASSERT_EQ(iav_buf_pool_init(2u << 20), 0);
    uint32_t obj = iavobj_create(256u << 10, 16 * 16);
    ASSERT_NE(obj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_JENC, obj), 0);
    uint32_t wp = iavobj_get_bits_base(obj);
    static const uint16_t NAME[] = {'0', '0', '0', '0', '1', '.', 'T', 'D', 'T', 0}, W[] = {'w', 0},
                          A[] = {'a', 0};
    ASSERT_EQ(fmt_avchdthmmux_ops.init(), 0);
    ASSERT_EQ(fmt_avchdthmdemux_ops.init(), 0);
    EXPECT_EQ(fmt_avchdthmmux_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(NAME))), 0);
    // Each round has new stream and format contexts, as a separate recording would, while the ring
    // and its write position carry on.
    for (int i = 0; i < 2; i++) {
      ctx_stream_t s{0, nullptr};
      ctx_format_t c{};
      c.kind = FMT_KIND_PICTURE;
      c.stream_ops = &MEM;
      c.stream = &s;
      c.video_bits = obj;
      c.thumb_w = 160;
      c.thumb_h = 120;
      // Mode w empties the file for block 0; mode a keeps it, so that block 1 lands behind.
      ASSERT_EQ(MEM.open(&s, NAME, i == 0 ? W : A), 0);
      (void)MEM.seek(&s, MEM.getlength(&s), 0);  // the recorder appends
      // Descriptors left from the round before are dropped, so the muxer finds just this round's
      // two frames.
      while (iavobj_get_avail_desc(obj) > 0)
        (void)iavobj_remove_next_frame(obj);
      // The filler 0x11 is no JPEG start, so a picture written in place of the thumbnail would
      // fail the ff d8 check. The frames are numbered 0 and 1, then 2 and 3.
      push(obj, &wp, bytes(3000, 0x11), 2 * uint32_t(i));  // the picture
      push(obj, &wp, thumbs[i], 2 * uint32_t(i) + 1);      // its thumbnail
      fmt_handle_t h{};
      h.kind = FMT_KIND_PICTURE;
      h.context = &c;
      ASSERT_EQ(fmt_avchdthmmux_ops.open(&h), 0);
      (void)fmt_avchdthmmux_ops.process(&h, 0, 0, 0);
      mux_rc[i] = c.error ? -1 : 0;
      (void)fmt_avchdthmmux_ops.close(&h);
      (void)MEM.close(&s);
    }
    file = files[u"00001.TDT"];
    // Block 1 through the demuxer into a video ring.
    uint32_t vobj = iavobj_create(64u << 10, 16 * 8);
    ASSERT_NE(vobj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, vobj), 0);
    ctx_stream_t s{0, nullptr};
    ctx_format_t c{};
    // The test opens nothing on this stream; the name goes into the context instead, with its
    // terminating zero.
    memcpy(c.file_name, NAME, sizeof NAME);
    c.kind = FMT_KIND_PICTURE;
    c.stream_ops = &MEM;
    c.stream = &s;
    c.video_bits = vobj;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(vobj)));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(vobj)) + 1);
    c.thumb_pos = 1;
    // The block is padded with zeros, so the true length has to be supplied for the copy to stop
    // at the end of the JPEG.
    c.thumb_size = uint32_t(thumbs[1].size());
    fmt_handle_t h{};
    h.kind = FMT_KIND_PICTURE;
    h.context = &c;
    ASSERT_EQ(fmt_avchdthmdemux_ops.open(&h), 0);
    uint32_t from = iavobj_get_bits_wp(vobj);
    dem_rc = fmt_avchdthmdemux_ops.process(&h, 0, 0, 0);
    uint32_t to = iavobj_get_bits_wp(vobj);
    // This walk does not wrap: it counts on a thumbnail below 16000 bytes lying in one piece in
    // the new 65536-byte ring.
    for (uint32_t a = from; a != to; a++)
      fed.push_back(*reinterpret_cast<const uint8_t *>(uintptr_t(a)));
    // A ring without room for the thumbnail refuses it.
    iavobj_t &o = iavobj_tbl[vobj - 1];
    // What was fed is still unread and 2000 bytes are free behind it.
    o.bits_rp = o.bits_base + (o.bits_wp - o.bits_base + 2000) % o.bits_len;
    // Cleared so that the error read below can come only from the second call. The refusal also
    // needs a thumbnail longer than the 2000 free bytes.
    c.error = 0;
    small_rc = fmt_avchdthmdemux_ops.process(&h, 0, 0, 0);
    small_error = c.error;
    (void)fmt_avchdthmdemux_ops.close(&h);
    log = mwtest::ring();
  });
  EXPECT_EQ(mux_rc[0], 0);
  EXPECT_EQ(mux_rc[1], 0);
  // Must hold before the loop below indexes into both blocks.
  ASSERT_EQ(file.size(), 2u * AVCHD_TDT_BLOCK);
  for (int i = 0; i < 2; i++) {
    const uint8_t *blk = &file[size_t(i) * AVCHD_TDT_BLOCK];
    EXPECT_EQ(blk[0], 0xff);
    EXPECT_EQ(blk[1], 0xd8);
    bytes cut(blk, blk + thumbs[i].size());
    EXPECT_EQ(cut, thumbs[i]) << i;
    EXPECT_NE(jpeginfo(cut).find("OK"), std::string::npos) << jpeginfo(cut);
    EXPECT_TRUE(std::all_of(blk + thumbs[i].size(), blk + AVCHD_TDT_BLOCK, [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(dem_rc, int(thumbs[1].size()));
  EXPECT_EQ(fed, thumbs[1]);
  EXPECT_EQ(small_rc, -1);
  EXPECT_EQ(small_error, 1u);
  // The message ties the refusal to the lack of room, since -1 alone could come from another
  // failure.
  EXPECT_NE(log.find("do not fit"), std::string::npos);
}

}  // namespace
