// The DNG muxer's files as dcraw, raw-identify and exiftool read them: the
// size, the GRBG pattern, the white level, the samples of the raw buffer
// and the preview; the byte counts of the strips; write failures.
#include "iav/iav_state.h"
#include "mw/fmt/still/exif_fixture.h"

namespace {

using namespace exiftest;

struct dng_run {
  int process = -9, close = -9;
  uint32_t error = 0;
  bytes file;
  std::vector<uint16_t> raw;
  std::string log;
};

// A raw picture of 14-bit values with a preview made by cjpeg.
dng_run dng(uint32_t w, uint32_t h, const bytes &preview, uint32_t mode = EXIFMUX_MODE_THUMB,
            int fail_after = -1)
{
  dng_run r;
  sink = mem_file{};
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(2u << 20), 0);
    uint32_t obj = iavobj_create(256u << 10, 16 * 16);
    ASSERT_NE(obj, 0u);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
    ring rw;
    rw.init(obj);
    void *raw = nullptr;
    ASSERT_EQ(mw_mpl_get(MW_POOL_HEAP, &raw, nullptr, w * h * 2), 0);
    auto *px = static_cast<uint16_t *>(raw);
    for (uint32_t i = 0; i < w * h; i++)
      px[i] = uint16_t((i * 37 + i / w * 101) % 3500);
    r.raw.assign(px, px + w * h);
    iav_state.iav_mode = (iav_state.iav_mode & ~0xffu) | IAV_MODE_ENCODE;
    dsp_enc_msg.raw_pic_addr = iav_last_raw_pic.addr = uint32_t(uintptr_t(raw));
    ASSERT_EQ(fmt_dngmux_init(), 0);
    static ctx_format_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.kind = FMT_KIND_PICTURE;
    ctx.stream_ops = &sink_ops;
    ctx.width = w;
    ctx.height = h;
    ctx.video_bits = obj;
    ctx.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(rw.base));
    ctx.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(rw.end));
    fmt_handle_t hd{FMT_KIND_PICTURE, &ctx, nullptr};
    ASSERT_EQ(fmt_dngmux_open(&hd), 0);
    rw.push(bytes(16, 0xab), 5);  // the raw frame's descriptor
    rw.push(preview, 6);
    sink.fail_after = fail_after;
    r.process = fmt_dngmux_process(&hd, mode, 0, 0);
    r.close = fmt_dngmux_close(&hd);
    r.error = ctx.error;
    r.log = mwtest::ring();
  });
  r.file = sink.data;
  return r;
}

TEST(DngMux, RawStillReadsBackWithTheRawTools)
{
  bytes preview = make_jpeg(160, 120);
  const uint32_t w = 320, h = 240;
  dng_run r = dng(w, h, preview);
  ASSERT_EQ(r.process, 0) << r.log;
  EXPECT_EQ(r.close, 0);
  uint32_t rounded = (uint32_t(preview.size()) + 31) & ~31u;
  ASSERT_EQ(r.file.size(), 2048 + rounded + w * h * 2);
  std::string f = spill(r.file, "raw.dng");

  std::string id = run_out("dcraw -i -v " + f);
  EXPECT_NE(id.find("Image size:   320 x 240"), std::string::npos) << id;
  EXPECT_NE(id.find("Filter pattern: GR/BG"), std::string::npos) << id;
  std::string ri = run_out("raw-identify -v " + f);
  EXPECT_NE(ri.find("Image size:   320 x 240"), std::string::npos) << ri;
  EXPECT_NE(ri.find("Filter pattern: GRBG"), std::string::npos) << ri;

  std::string ex = run_out("exiftool -a -G1 -s -n " + f);
  for (const char *want :
       {"DNGVersion                      : 1 1 0 0", "WhiteLevel                      : 3500",
        "CFAPattern2                     : 1 0 2 1", "StripByteCounts                 : 153600",
        "ImageWidth                      : 160"})
    EXPECT_NE(ex.find(want), std::string::npos) << want << "\n" << ex;
  std::string v = run_out("exiftool -validate -warning -a " + f);
  EXPECT_EQ(v.find("Error"), std::string::npos) << v;

  // The samples as dcraw returns them, unscaled: the raw buffer's.
  std::string pgm = imgdisk::tmp_name("raw.pgm");
  ASSERT_EQ(imgdisk::sh("dcraw -D -4 -c " + f + " > " + pgm), 0);
  bytes p = slurp(pgm);
  ASSERT_GE(p.size(), w * h * 2);
  const uint8_t *s = p.data() + p.size() - w * h * 2;  // behind the PGM header, big-endian
  uint32_t diff = 0;
  for (uint32_t i = 0; i < w * h; i++)
    diff += get_be16(s + 2 * i) != r.raw[i];
  EXPECT_EQ(diff, 0u);
  // The preview stands where IFD0 points.
  EXPECT_TRUE(std::equal(preview.begin(), preview.end(), r.file.begin() + 2048));
  // Every value of IFD0 lies in the value area.
  uint16_t n = get_le16(&r.file[8]);
  EXPECT_EQ(n, 34);
  for (uint16_t i = 0; i < n; i++) {
    const uint8_t *e = &r.file[10 + 12 * i];
    uint32_t type = get_le16(e + 2), count = get_le32(e + 4),
             size = count * (type == 3   ? 2
                             : type >= 4 ? 4
                                         : 1);
    if (type == 5 || type == 10)
      size = count * 8;
    if (size > 4) {
      EXPECT_GE(get_le32(e + 8), 1024u);
      EXPECT_LT(get_le32(e + 8) + size, 2049u);
    }
  }
  unlink(pgm.c_str());
  unlink(f.c_str());
}

TEST(DngMux, FrameAloneAndWriteFailures)
{
  bytes preview = make_jpeg(160, 120);
  dng_run r = dng(64, 48, preview, EXIFMUX_MODE_MAIN);
  ASSERT_EQ(r.process, 0);
  EXPECT_EQ(r.file, bytes(16, 0xab));
  // A failing write answers -1 with the error flag, so the file is removed.
  for (int after : {0, 1, 2, 3}) {
    r = dng(64, 48, preview, EXIFMUX_MODE_THUMB, after);
    EXPECT_EQ(r.process, -1) << after;
    EXPECT_EQ(r.error, 1u) << after;
    EXPECT_NE(r.log.find("fmt_dngmux_process(): p_sink->write() fail."), std::string::npos) << after;
  }
}

}  // namespace
