// Start-up fixes every implementation's id by its registration order.
#include "mw/fmt/fmt.h"
#include "mw/mw.h"
#include "mw/mw_start.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/plyr/plyr.h"
#include "mw_fixture.h"

TEST(MwInit, TheIdLayoutFollowsTheRegistrationOrder)
{
  int32_t fmt_count = 0, stream_count = 0, monitor_count = 0;
  const void *av_edit = nullptr;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              fmt_count = mw_ctx.format_count;
              stream_count = mw_ctx.stream_count;
              monitor_count = mw_ctx.monitor_count;
              av_edit = mw_ctx.format[29];
            }),
            0);
  const mw_impl_ids_t &ids = mw_impl_ids;
  struct row {
    const char *what;
    int32_t got, want;
  } rows[] = {
      {"file stream", ids.stream_file, 0},     {"memory stream", ids.stream_mem, 1},
      {"async stream", ids.stream_aio, 2},     {"external stream", ids.stream_ext, 3},
      {"pccam stream", ids.stream_pccam, 4},   {"buffered stream", ids.stream_bio, 5},
      {"usb video stream", ids.stream_uvc, 6}, {"usb mjpeg stream", ids.stream_mjpeg, 7},
      {"dummy muxer", ids.mux[0], 0},          {"AVCHD muxer", ids.mux[1], 1},
      {"MP4 muxer", ids.mux[7], 7},            {"AVI muxer", ids.mux[14], 14},
      {"ISO demuxer", ids.demux[0], 15},       {"AVI demuxer", ids.demux[9], 24},
      {"ISO editor", ids.edit_fmt[0], 25},     {"TS editor", ids.edit_fmt[2], 27},
      {"AVI editor", ids.edit_fmt[4], 29},     {"YUV monitor", int32_t(mw_monitor_ids.id[0]), 0},
      {"AV sync monitor", int32_t(mw_monitor_ids.id[7]), 1},
      {"storage monitor", int32_t(mw_monitor_ids.id[1]), 2},
      {"PCBR monitor", int32_t(mw_monitor_ids.id[2]), 3},
      {"VOUT monitor", int32_t(mw_monitor_ids.id[3]), 4},
      {"VOUT2 monitor", int32_t(mw_monitor_ids.id[4]), 5},
      {"unused slot 5", int32_t(mw_monitor_ids.id[5]), 255},
      {"VDSP monitor", int32_t(mw_monitor_ids.id[6]), 6},
      {"unused slot 8", int32_t(mw_monitor_ids.id[8]), 255},
      {"AVCHD dmf", mw_dmf_ids[0], 1},         {"DCF dmf", mw_dmf_ids[1], 0},
      {"second DCF dmf", mw_dmf_ids[2], 2},    {"A/V recorder", ids.rec[0], 0},
      {"sound recorder", ids.rec[2], 1},       {"photo recorder", ids.rec[1], 2},
      {"pccam recorder", ids.rec[3], 3},       {"playback capture", ids.rec[4], 4},
      {"video pipe", mw_pipe_ids[0], 0},       {"thumbnail pipe", mw_pipe_ids[3], 3},
      {"formats", fmt_count, 30},              {"streams", stream_count, 8},
      {"monitors", monitor_count, 7},
  };
  for (const row &r : rows)
    EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(ids.edit_ops[4], av_edit);
  // Editors got instances; the AVCHD editor's word now holds its instance.
  EXPECT_GT(ids.editor_iso, 0);
  EXPECT_NE(ids.edit_fmt[1], 26);
  EXPECT_NE(ids.plyr_video, 0);
  EXPECT_EQ(mw_monitor_ids.av_rec_inst, ids.rec_inst[0]);
  // The platform word: none given before start-up, refused after.
  int32_t pw = 0;
  EXPECT_EQ(mw_ctx.platform, -1);
  EXPECT_EQ(VXP_system_cmd(0xb0000001u, 5, 0), -1);
  EXPECT_EQ(VXP_system_cmd(0xb0000002u, int32_t(reinterpret_cast<uintptr_t>(&pw)), 0), 0);
  EXPECT_EQ(pw, -1);
}

TEST(MwInit, PlayersGetTheirBufferRecordsAndDemuxers)
{
  ASSERT_EQ(mwtest::run([] { mw_init(); }), 0);
  auto video = reinterpret_cast<const plyr_inst_t *>(mw_impl_ids.plyr_video);
  auto thumb = reinterpret_cast<const plyr_inst_t *>(mw_impl_ids.plyr_thumb);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->buf[0], -1);
  EXPECT_EQ(video->buf[1], 0x01010101);
  EXPECT_EQ(video->demux_count, 4);
  EXPECT_EQ(video->demux[0], 15);   // ISO
  EXPECT_EQ(video->demux[1], 18);   // TS
  EXPECT_EQ(video->demux[3], 24);   // AVI
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->buf[2], 0x80000);
  EXPECT_EQ(thumb->demux_count, 6);
}
