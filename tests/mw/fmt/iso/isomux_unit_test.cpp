// The ISO muxer's format-wide parameters, movie-box sizes and space
// estimate, its instance pool and its close on every path, and the
// temporary index file.
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/iso/iso_fixture.h"

#include "fio/ff/ff.h"
#include "mw/mw_fixture.h"

namespace {

using namespace isotest;

int32_t word(const void *p) { return int32_t(reinterpret_cast<intptr_t>(p)); }

TEST(IsoMuxParams, UserDataItemsKeepRoomForTheFreeBox)
{
  std::string log;
  mwtest::run([&] {
    ASSERT_EQ(fmt_isomux_init(ISOMUX_MP4), 0);
    EXPECT_EQ(fmt_isomux_init(ISOMUX_MP4), -1);
    EXPECT_EQ(fmt_isomux_init(ISOMUX_MOV), 0);
    EXPECT_EQ(fmt_isomux_init(7), -1);
    uint8_t data[200] = {1, 2, 3};
    // The reserve of 256 holds the user-data box's header: items of 240
    // bytes (with theirs) leave a free box of 8.
    uint32_t item[3] = {0x61616161u, 200, uint32_t(uintptr_t(data))};
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, word(item)), 0);
    EXPECT_EQ(isomux_desc.udta_total, 208u);
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, word(item)),
              0);  // the same type: nothing added
    EXPECT_EQ(isomux_desc.udta_total, 208u);
    // 36 more would leave 4 bytes, too few for a free box.
    uint32_t small[3] = {0x62626262u, 28, 0};
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, word(small)), -1);
    small[1] = 32;  // fills the reserve exactly
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, word(small)), 0);
    EXPECT_EQ(isomux_desc.udta_total, 256u - 8);
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_REMOVE, 0x62626262u), 0);
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_REMOVE, 0x62626262u), -1);
    small[1] = 24;  // leaves exactly a free box's header
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_UDTA_INFO_PARAM, word(small)), 0);

    uint32_t tag[2] = {'v', ISO_TAG_TKHD};
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_TAG_DISABLE, word(tag)), -1);
    tag[1] = ISO_TAG_BTRT;
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_TAG_DISABLE, word(tag)), 0);
    EXPECT_EQ(isomux_mov_tags[ISO_TAG_BTRT].enabled, 0);
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_TAG_ENABLE, word(tag)), 0);
    EXPECT_EQ(isomux_mp4_tags[ISO_TAG_BTRT].enabled, 1);
    EXPECT_EQ(fmt_isomux_set(nullptr, MW_FMT_SET_ISO_TAG_ENABLE + 1, 0), -1);  // no such parameter
    log = mwtest::ring();
  });
  for (const char *text : {"VEXA mp4mux was inited before", "ISOMUX: Unknown type, return -1.",
                           "fmt_isomux_set(): Total udta size cannot exceed 256 bytes",
                           "isomux: Tag 0 is mandatory for mov header, cannot be disabled."})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST(IsoMuxParams, MovieBoxSizesAndSpaceEstimate)
{
  mwtest::run([] {
    ctx_fmt_isomux_t in{};
    ctx_format_t c{};
    in.udta_reserve = 256;
    in.maker_size = 36;
    in.sps_len = 16;
    in.pps_len = 4;
    c.video_frames = 100;
    in.sync_samples = 4;
    uint32_t mov = fmt_movmux_moov_size(&in, &c), mp4 = fmt_mp4mux_moov_size(&in, &c);
    // The aperture boxes off: 68 + 16 + 40 bytes less.
    for (isomux_tag_t *t : {isomux_mov_tags, isomux_mp4_tags})
      t[ISO_TAG_TAPT].enabled = t[ISO_TAG_PASP].enabled = t[ISO_TAG_CLAP].enabled = 0;
    EXPECT_EQ(fmt_movmux_moov_size(&in, &c), mov - 124);
    EXPECT_EQ(fmt_mp4mux_moov_size(&in, &c), mp4);
    // An AAC track of n frames.
    c.audio_type = 0xff;
    c.audio_frames = 50;
    EXPECT_EQ(fmt_mp4mux_moov_size(&in, &c), mp4 + 322 + 102 + 20 + 8 * 50);
    EXPECT_EQ(fmt_movmux_moov_size(&in, &c), mov - 124 + 368 + 102 + 20 + 8 * 50);
    // Sound counted by samples has a chunk offset per frame and no size
    // table; PCM has a track in MOV only.
    c.audio_type = 0x11;
    EXPECT_EQ(fmt_mp4mux_moov_size(&in, &c), mp4 + 322 + 124 + 20 + 4 * 50);
    EXPECT_EQ(fmt_movmux_moov_size(&in, &c), mov - 124 + 368 + 124 + 20 + 4 * 50);
    c.audio_type = 1;
    EXPECT_EQ(fmt_mp4mux_moov_size(&in, &c), mp4);
    EXPECT_EQ(fmt_movmux_moov_size(&in, &c), mov - 124 + 368 + 68 + 20 + 4 * 50);
    uint32_t rec[10] = {12000000, 1001, 30000, 3, 0, 0, 0, 48000, 0, 0};
    EXPECT_EQ(fmt_isomux_space_estimate(rec), 7320u);
    rec[8] = 1;
    rec[9] = 1464 * 100;
    // 112 s of 30 frames of 28 index bytes, 47 audio entries of 8 bytes.
    EXPECT_EQ(fmt_isomux_space_estimate(rec), 7320u + (28 * 112 * 30 + 112 * 47 * 8 + 0x3800) / 512);
  });
}

// The variants' func slots: the extension (case ignored), the fixed
// answers, the space estimate and the refusal of every other command.
TEST(IsoMuxVariants, FuncSlotsAnswerByExtension)
{
  std::string log;
  int got[3][8] = {};
  mwtest::run([&] {
    const std::vector<uint16_t> names[4] = {w("D:\\CLIP.mov"), w("D:\\CLIP.MP4"), w("D:\\a.b.3gp"),
                                            w("D:\\CLIP")};
    uint32_t rec[10] = {12000000, 1001, 30000, 3, 0, 0, 0, 48000, 0, 0};
    int (*const funcs[3])(uint32_t, uint32_t) = {fmt_movmux_func, fmt_mp4mux_func, fmt_3gpmux_func};
    for (int f = 0; f < 3; f++) {
      for (int n = 0; n < 4; n++)
        got[f][n] = mw_fmt_check_file_name(funcs[f], names[n].data());
      got[f][4] = funcs[f](MW_FMT_NEED_TMP_FILE, 0);
      got[f][5] = funcs[f](MW_FMT_NEED_COR_FILE, 0);
      got[f][6] = funcs[f](MW_FMT_GET_CAPABILITY, 0);
      got[f][7] = mw_fmt_reserve_estimate(funcs[f], rec);
      EXPECT_EQ(funcs[f](MW_FMT_GET_FILE_INFO, 0), -1);
    }
    log = mwtest::ring();
  });
  const int want[3][8] = {
      {0, -1, -1, -1, 0, -1, 1, 7320}, {-1, 0, -1, -1, 0, -1, 1, 7320}, {-1, -1, 0, -1, 0, -1, 1, 7320}};
  for (int f = 0; f < 3; f++)
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(got[f][i], want[f][i]) << f << " " << i;
  for (const char *text : {"MOVMUX fmt_movmux_func() no such command 0xb3000114",
                           "MP4MUX fmt_mp4mux_func() no such command 0xb3000114",
                           "3GPMUX fmt_3gpmux_func() no such command 0xb3000114"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

// The size-table body: straight from the page before any flush, afterwards
// from an unaligned index region in pieces of the copy buffer; a failed
// index read and a failed write each told by their own text.
namespace sidx {

std::vector<uint8_t> out, index_file;
int32_t write_room;
int32_t sink_write(ctx_stream_t *, int32_t n, const void *p)
{
  if (n > write_room)
    return -1;
  write_room -= n;
  auto b = static_cast<const uint8_t *>(p);
  out.insert(out.end(), b, b + n);
  return n;
}
int32_t index_read(ctx_index_t *, uint32_t off, uint32_t n, void *buf)
{
  if (off + n > index_file.size())
    return -5;
  memcpy(buf, index_file.data() + off, n);
  return int32_t(n);
}

}  // namespace sidx

TEST(IsoMuxBoxes, SizeTableBodyFromPageOrIndexRegion)
{
  std::string log;
  mwtest::run([&] {
    mw_stream_ops_t so{};
    so.write = sidx::sink_write;
    mw_index_ops_t io{};
    io.read = sidx::index_read;
    static uint8_t copy[4096];
    ctx_fmt_isomux_t in{};
    ctx_format_t c{};
    c.index_ops = &io;
    c.copy_buf = copy;
    c.copy_size = sizeof copy;
    const uint32_t n = 1000, region = 0x1010;
    std::vector<uint8_t> page(4 * n), entries(4 * n);
    for (uint32_t i = 0; i < 4 * n; i++) {
      page[i] = uint8_t(i * 7);
      entries[i] = uint8_t(i * 13 + 1);
    }
    sidx::index_file.assign(region, 0xee);
    sidx::index_file.insert(sidx::index_file.end(), entries.begin(), entries.end());

    sidx::out.clear();
    sidx::write_room = 1 << 20;
    EXPECT_EQ(fmt_isomux_put_sidx(&so, nullptr, &in, &c, n, page.data(), region), 0);
    EXPECT_EQ(sidx::out, page);
    in.flushed = 1;
    sidx::out.clear();
    EXPECT_EQ(fmt_isomux_put_sidx(&so, nullptr, &in, &c, n, page.data(), region), 0);
    EXPECT_EQ(sidx::out, entries);  // 4000 bytes: two pieces of the 4 KB buffer
    EXPECT_EQ(c.error, 0u);
    log = mwtest::ring();

    // The region's end lies past the index file: its read fails.
    EXPECT_LT(fmt_isomux_put_sidx(&so, nullptr, &in, &c, n + 1, page.data(), region), 0);
    EXPECT_EQ(c.error, 1u);
    std::string read_fail = mwtest::ring().substr(log.size());
    c.error = 0;
    sidx::write_room = 100;
    EXPECT_LT(fmt_isomux_put_sidx(&so, nullptr, &in, &c, n, page.data(), region), 0);
    EXPECT_EQ(c.error, 1u);
    std::string write_fail = mwtest::ring().substr(log.size() + read_fail.size());
    EXPECT_NE(read_fail.find("fmt_isomux_put_sidx(): Detect index read error."), std::string::npos)
        << read_fail;
    EXPECT_EQ(read_fail.find("Detect write fail"), std::string::npos) << read_fail;
    EXPECT_NE(write_fail.find("fmt_isomux_put_sidx(): Detect write fail."), std::string::npos) << write_fail;
    EXPECT_EQ(write_fail.find("index read error"), std::string::npos) << write_fail;
  });
}

// On the board: the pool of two instances, a close that fails but still
// gives its instance back, and the temporary index file.
TEST(IsoMuxBoard, InstancePoolCloseOnEveryPathAndTheTemporaryIndex)
{
  video_es v;
  v.width = 320;
  v.height = 240;
  v.time_scale = 30000;
  v.tick = 1001;
  v.gop_n = 15;
  std::string img = sdsys::make_card("256M", "-F 32");
  int opens[4] = {-9, -9, -9, -9}, close_rc = -9;
  int32_t granted[2] = {-9, -9};
  uint32_t idx_size = 0;
  bool deleted = false;
  char exif[20] = {};
  std::string date;
  aiotest::boot(img, [&] {
    EXPECT_EQ(fmt_exif_datetime(exif), 0);
    const mw_index_ops_t *iops = storage_setup();
    const mw_stream_ops_t *so = file_stream();
    ASSERT_TRUE(iops && so);
    const fmt_ops_t *fmt = nullptr;
    ASSERT_EQ(mw_fmt_get_table(mw_impl_ids.mux[7], &fmt), 0);
    static ctx_format_t ctx[3];
    fmt_handle_t h[3] = {};
    const char *names[3] = {"D:\\A1.MP4", "D:\\A2.MP4", "D:\\A3.MP4"};
    for (int i = 0; i < 3; i++) {
      ctx_format_t &c = ctx[i];
      memset(&c, 0, sizeof c);
      auto n = w(names[i]);
      mw_wcscpy(c.file_name, n.data());
      mw_wcscpy(c.index_name, n.data());
      c.kind = FMT_KIND_MOVIE;
      c.stream_ops = so;
      c.stream = mw_stream_ctx_get();
      c.index_ops = iops;
      c.index_handle = mw_index_alloc_context();
      c.video_type = 1;
      c.gop_m = 3;
      c.gop_n = 15;
      c.idr_interval = 1;
      c.time_scale = 30000;
      c.frame_tick = 1001;
      c.width = 320;
      c.height = 240;
      c.video_bitrate[0] = c.video_bitrate[1] = 4000000;
      c.file_seq = 1;
      c.stop_flag = 1;
      c.rate_factor = 1.0;
      h[i] = {FMT_KIND_MOVIE, &c, nullptr};
    }
    opens[0] = fmt->open(&h[0]);
    opens[1] = fmt->open(&h[1]);
    opens[2] = fmt->open(&h[2]);
    // Both streams still open: close fails, and frees the instance anyway.
    close_rc = fmt->close(&h[0]);
    (void)so->close(ctx[0].stream);
    opens[3] = fmt->open(&h[2]);
    date = ctx[2].date;
    ctx[1].video_dts = ctx[1].audio_dts = FMT_DTS_END;
    ctx[2].video_dts = ctx[2].audio_dts = FMT_DTS_END;
    for (int i : {1, 2}) {
      (void)fmt->close(&h[i]);
      (void)so->close(ctx[i].stream);
    }
    // The temporary index of MOV_0001.MP4: UOV_0001.IDX, 1024 bytes for 1000.
    ctx_index_t *ih = mw_index_alloc_context();
    auto movie = w("D:\\MOV_0001.MP4"), idx = w("D:\\UOV_0001.IDX");
    granted[0] = iops->open(ih, movie.data(), 1000);
    ff_stat_t st{};
    if (ff_fstat(idx.data(), &st) == 0)
      idx_size = st.size_lo;
    (void)iops->close(ih);
    deleted = ff_fstat(idx.data(), &st) != 0;
    granted[1] = iops->open(ih, movie.data(), 1000);
    (void)iops->close(ih);
    (void)mw_index_release_context(ih);
  });
  EXPECT_EQ(opens[0], 0);
  EXPECT_EQ(opens[1], 0);
  EXPECT_EQ(opens[2], -1);
  EXPECT_EQ(close_rc, -1);
  EXPECT_EQ(opens[3], 0);
  // The open's date text and the EXIF date and time of the same clock.
  int y = 0, mo = 0, d = 0, hh = 0, mm = 0, ss = 0;
  EXPECT_EQ(sscanf(exif, "%4d:%2d:%2d %2d:%2d:%2d", &y, &mo, &d, &hh, &mm, &ss), 6) << exif;
  EXPECT_EQ(strlen(exif), 19u);
  char want[24];
  snprintf(want, sizeof want, "%.4d-%.2d-%.2d", y, mo, d);
  EXPECT_EQ(date, want);
  EXPECT_EQ(granted[0], 1024);
  EXPECT_EQ(idx_size, 1024u);
  EXPECT_TRUE(deleted);
  EXPECT_EQ(granted[1], 1024);
  const std::string &ring = sdsys::last.ring;
  for (const char *text :
       {"VEXA isomux has too many instances", "ISOMUX: vdts 0 adts ffffffffffffffff != MAX_TIMESTAMP",
        "fmt_isomux_open done", "isomux close done"})
    EXPECT_NE(ring.find(text), std::string::npos) << text;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  unlink(img.c_str());
}

}  // namespace
