// Start-up fixes every implementation's id by its registration order.
#include <set>
#include <vector>

#include "mw/aio/aio.h"
#include "mw/bufio/bufio.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/display/display.h"
#include "mw/dmf/avchd/avchd.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/dmf/dpof/dpof.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/fio/fio.h"
#include "mw/fmt/fmt.h"
#include "mw/gfx/gfx.h"
#include "mw/img/img.h"
#include "mw/memio/memio.h"
#include "mw/monitor/monitors.h"
#include "mw/mw.h"
#include "mw/rec/rec.h"
#include "mw/resource/resource.h"
#include "mw/usbstream/usbstream.h"
#include "mw/start/mw_start.h"
#include "mw/mw_stream.h"
#include "mw/mw_sys.h"
#include "mw/cmd/mw_cmd_play.h"
#include "mw/plyr/plyr.h"
#include "mw_fixture.h"

namespace {

// Runs start-up through the fixture's run call and compares the outcome with fixed tables. The
// first test copies the context while still inside the run and checks it afterwards together with
// the global id tables: an id names a slot, and that slot must hold the table of the
// implementation that got the id. A change in registration order therefore shows up twice, as a
// wrong id and as a wrong table. The second test repeats start-up and drives the video player's
// commands, to see how many format slots are left and which buffer limits it takes.
struct id_row {
  const char *what;
  int32_t got, want;
};

}  // namespace

// Every registry and every id after start-up: the id each implementation got
// and the table that sits at that id, in the order start-up registers them.
TEST(MwInit, TheIdLayoutFollowsTheRegistrationOrder)
{
  // The copy is taken inside the run, straight after mw_init, so the slot checks below see the
  // context as start-up left it. The id tables are read from their globals once the run has ended.
  mw_context_t ctx{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              ctx = mw_ctx;
            }),
            0);
  const mw_impl_ids_t &ids = mw_impl_ids;
  // An index into an id array is a fixed place, not the registration order: AVCHD has place 0 but
  // id 1 because DCF came first, and the AV sync monitor has place 7 but id 1. Two of the nine
  // monitor places hold 255, which leaves the count of 7. The 30 formats are 15 muxers, 10
  // demuxers and 5 editor tables.
  std::vector<id_row> rows = {
      {"file stream", ids.stream_file, 0},
      {"memory stream", ids.stream_mem, 1},
      {"async stream", ids.stream_aio, 2},
      {"external stream", ids.stream_ext, 3},
      {"pccam stream", ids.stream_pccam, 4},
      {"buffered stream", ids.stream_bio, 5},
      {"usb video stream", ids.stream_uvc, 6},
      {"usb mjpeg stream", ids.stream_mjpeg, 7},
      {"YUV monitor", int32_t(mw_monitor_ids.id[0]), 0},
      {"AV sync monitor", int32_t(mw_monitor_ids.id[7]), 1},
      {"storage monitor", int32_t(mw_monitor_ids.id[1]), 2},
      {"PCBR monitor", int32_t(mw_monitor_ids.id[2]), 3},
      {"VOUT monitor", int32_t(mw_monitor_ids.id[3]), 4},
      {"VOUT2 monitor", int32_t(mw_monitor_ids.id[4]), 5},
      {"unused slot 5", int32_t(mw_monitor_ids.id[5]), 255},
      {"VDSP monitor", int32_t(mw_monitor_ids.id[6]), 6},
      {"unused slot 8", int32_t(mw_monitor_ids.id[8]), 255},
      {"AVCHD dmf", mw_dmf_ids[0], 1},
      {"DCF dmf", mw_dmf_ids[1], 0},
      {"second DCF dmf", mw_dmf_ids[2], 2},
      {"A/V recorder", ids.rec[0], 0},
      {"sound recorder", ids.rec[2], 1},
      {"photo recorder", ids.rec[1], 2},
      {"pccam recorder", ids.rec[3], 3},
      {"playback capture", ids.rec[4], 4},
      {"video pipe", mw_pipe_ids[0], 0},
      {"photo pipe", mw_pipe_ids[1], 1},
      {"sound pipe", mw_pipe_ids[2], 2},
      {"thumbnail pipe", mw_pipe_ids[3], 3},
      {"ISO editor", ids.edit_fmt[0], 25},
      {"TS editor", ids.edit_fmt[2], 27},
      {"EXIF editor", ids.edit_fmt[3], 28},
      {"AVI editor", ids.edit_fmt[4], 29},
      {"formats", ctx.format_count, 30},
      {"streams", ctx.stream_count, 8},
      {"monitors", ctx.monitor_count, 7},
      {"indexes", ctx.index_count, 0},
      {"recorder kinds", ctx.rec_count, 5},
  };
  for (int i = 0; i < 15; i++)
    rows.push_back({"muxer", ids.mux[i], i});
  // Demuxers share the format ids with the 15 muxers and follow them, so index 9 must have id 24
  // and the editors start at 25.
  for (int i = 0; i < 10; i++)
    rows.push_back({"demuxer", ids.demux[i], 15 + i});
  for (const id_row &r : rows)
    EXPECT_EQ(r.got, r.want) << r.what;

  // The table at each id is the implementation that was given it.
  struct table_row {
    const char *what;
    // Plain addresses, so tables of unrelated types fit into one array and are compared by
    // identity, not by content.
    const void *got, *want;
  } tables[] = {
      {"file stream", ctx.stream[0], &str_fio_ops},
      {"memory stream", ctx.stream[1], &str_mem_ops},
      {"async stream", ctx.stream[2], &str_aio_ops},
      {"external stream", ctx.stream[3], &str_ext_ops},
      {"pccam stream", ctx.stream[4], &str_pccam_ops},
      {"buffered stream", ctx.stream[5], &str_bio_ops},
      {"usb video stream", ctx.stream[6], &str_uvc_ops},
      {"usb mjpeg stream", ctx.stream[7], &str_mjpeg_ops},
      {"YUV monitor", ctx.monitor[0], &mon_yuv_ops},
      {"AV sync monitor", ctx.monitor[1], &mon_avsync_ops},
      {"storage monitor", ctx.monitor[2], &mon_storage_ops},
      {"PCBR monitor", ctx.monitor[3], &mon_pcbr_ops},
      {"VOUT monitor", ctx.monitor[4], &mon_vout_ops},
      {"VOUT2 monitor", ctx.monitor[5], &mon_vout2_ops},
      {"VDSP monitor", ctx.monitor[6], &mon_vdsp_ops},
      {"first muxer", ctx.format[0], &fmt_dummymux_ops},
      {"USB muxer", ctx.format[5], &fmt_usbmux_ops},
      {"custom muxer", ctx.format[10], &fmt_custommux_ops},
      {"DCF", ctx.dmf[0], &dmf_dcf_ops},
      {"AVCHD", ctx.dmf[1], &dmf_avchd_ops},
      {"second DCF", ctx.dmf[2], &dmf_dcf_ops},
      {"A/V recorder", ctx.rec_kind[0], &rec_av_ops},
      {"sound recorder", ctx.rec_kind[1], &rec_sound_ops},
      {"photo recorder", ctx.rec_kind[2], &rec_photo_ops},
      {"pccam recorder", ctx.rec_kind[3], &rec_pccam_ops},
      {"playback capture", ctx.rec_kind[4], &rec_pbcap_ops},
      {"recorder manager", ctx.rec_mgr, &rec_mgr_ops},
      {"player", ctx.player, &plyr_mgr_ops},
      {"editor", ctx.editor, &edtmgr_editor_ops},
      {"resource", ctx.resource, &resource_ops},
      {"display", ctx.display, &display_ops},
      {"graphics", ctx.gfx, &gfx_osd_ops},
      {"sensor image", ctx.sensor_img, &img_sensor_ops},
      {"YUV image", ctx.yuvimg, &img_yuv_ops},
      {"DPOF", ctx.dpof, &dpof_ops},
      // Registered later or never.
      {"EXT", ctx.ext, nullptr},
      {"playlist", ctx.playlist, nullptr},
      {"DBOS", ctx.dbos, nullptr},
      {"index", ctx.index[0], nullptr},
      {"ninth stream", ctx.stream[8], nullptr},
      {"31st format", ctx.format[30], nullptr},
  };
  // A null want means that the slot must be empty; stream[8] and format[30] are the first slots
  // past the counts of 8 and 30 checked above.
  for (const table_row &t : tables)
    EXPECT_EQ(t.got, t.want) << t.what;
  // Format 26 is checked here through the editor's table, because the id rows above leave it out:
  // edit_fmt[1] holds an instance id instead.
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(ids.edit_ops[i], ctx.format[25 + i]) << "editor table " << i;
  EXPECT_NE(ctx.event_cb, nullptr);
  EXPECT_GT(ctx.event_flag, 0);

  // Editor instances in the order ISO, AVCHD (in the AVCHD editor's id
  // word), TS, EXIF, AVI, each bound to its format's table; TS with flag 1.
  const int32_t inst[5] = {ids.editor_iso, ids.edit_fmt[1], ids.editor_ts, ids.editor_exif, ids.editor_avi};
  for (int i = 0; i < 5; i++) {
    const edtmgr_inst_t *e = edtmgr_instance(inst[i]);
    // A missing instance ends the test here, since the next two checks read through e.
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->fmt_ops, ids.edit_ops[i]) << i;
    EXPECT_EQ(e->mark != nullptr, i == 2) << i;
  }
  // Recorder and player instances exist, one each; the A/V instance is
  // also the monitors' recorder.
  std::set<int32_t> recs(std::begin(ids.rec_inst), std::end(ids.rec_inst));
  // The set drops duplicates, so five entries mean five different instances. The check for -1 is
  // still needed, because a single -1 would count as a different value too.
  EXPECT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs.count(-1), 0u);
  std::set<int32_t> players = {ids.plyr_video, ids.plyr_photo, ids.plyr_sound, ids.plyr_thumb};
  EXPECT_EQ(players.size(), 4u);
  // This fixes the four ids as a group; it does not say which player has which.
  EXPECT_EQ(players, (std::set<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(mw_monitor_ids.av_rec_inst, ids.rec_inst[0]);

  // The platform word: none given before start-up, refused after.
  int32_t pw = 0;
  EXPECT_EQ(ctx.platform, -1);
  // The refused call must leave the word alone, so the query that follows still reports -1. pw
  // starts at 0 to show that the query really wrote it.
  EXPECT_EQ(VXP_system_cmd(MW_SYS_SET_PLATFORM, 5, 0), -1);
  EXPECT_EQ(mw_sys_cmd_get_platform(&pw), 0);
  EXPECT_EQ(pw, -1);
}

TEST(MwInit, PlayersGetTheirBufferRecordsAndDemuxers)
{
  int video_formats_left = 0, refused = 0, accepted = 0;
  std::string ring;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              // Registering the same format 99 repeatedly is enough, as an accepted call answers 1
              // and takes a slot. The bound of 20 ends the loop should the player not refuse in
              // time.
              int32_t video = mw_impl_ids.plyr_video;
              // Four demuxers took four of the ten format slots.
              while (mw_plyr_cmd(MW_PLYR_REGISTER_FORMAT, video, 99) == 1 && video_formats_left < 20)
                video_formats_left++;
              // The start-up record has no limit; a limit not above the four
              // reserves (0x2c0000) and 0x400 is refused.
              const uint8_t small[12] = {0x00, 0x04, 0x2c, 0x00, 1, 1, 1, 1, 0, 0, 0, 0};
              const uint8_t none[12] = {0xff, 0xff, 0xff, 0xff, 1, 1, 1, 1, 0, 0, 0, 0};
              // The limit in small is 0x2c0000 + 0x400 = 2884608 bytes, exactly the minimum, so
              // this tests the boundary: equal is refused as well.
              refused = mw_plyr_cmd_set_buffers(video, small);
              // Coming second, this also shows that a refused record does not stop a later one
              // from being taken.
              accepted = mw_plyr_cmd_set_buffers(video, none);
              ring = mwtest::ring();
            }),
            0);
  EXPECT_EQ(video_formats_left, 6);
  EXPECT_EQ(refused, -1) << ring;
  EXPECT_EQ(accepted, 0);
  EXPECT_NE(ring.find("PLYR_VIDEO_FUNC: iav max sz 2884608 is smaller than min sz 2884608 Bytes"),
            std::string::npos);
  // The ring was copied after start-up, so the missing line means that start-up did not report a
  // failure with its own buffer record.
  EXPECT_EQ(ring.find("Set iavbuf param to video player fail"), std::string::npos);
}
