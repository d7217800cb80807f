// The applications on the AVCHD start-up ("demoapp=avchd") on the whole
// firmware: two recordings go into PRIVATE\AVCHD\BDMV and join the one
// playlist; the set key during the first protects it when it stops (the
// clip is read-only); each keeps its own data log in D:\DCIM\INFO under
// the clip's name; QVIEW shows the newest clip and PLAY from REC the
// recordings' root, every picture one of ffmpeg's decode of the clip; PREC's
// still lands in DCIM\100MEDIA with the stills' free name "VEXA" and its EXIF
// identity. mdir, mattrib, ffprobe, ffmpeg, libbluray's tools and exiftool
// read the card; fsck.fat finds it clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_delete.h"
#include "app/app_play.h"
#include "app/app_prec.h"
#include "app/app_sys.h"
#include "app/app_timer.h"
#include "peripheral/hmi.h"
#include "sim/dsp/dsp_test.h"
#include "support/shell.h"
#include "system/app_board.h"

using namespace appboard;

namespace {

constexpr const char *STREAM = "::/PRIVATE/AVCHD/BDMV/STREAM/";

// On the application task: QVIEW over REC, as after a recording.
void to_qview(int why)
{
  if (why == 2)
    return;
  (void)app_timer_unsubscribe(1, to_qview);
  afw_switch_to(AFW_APP(APP_QVIEW));
}

bool settled(int app) { return current() == AFW_APP(app) && afw_is_ready() && app_mw_transit_settled(); }

// A recording of ms made with the record key; with protect the set key
// half-way through.
void record(unsigned ms, bool protect)
{
  ASSERT_TRUE(tap("record", "start recording... AV..."));
  (void)dly_tsk(ms / 2);
  if (protect) {
    ASSERT_TRUE(tap("set", "[App=REC] - on_file_protect"));
  }
  (void)dly_tsk(ms / 2);
  uint32_t from = printk_ctrl.in_off;
  ASSERT_TRUE(tap("record", "recording stoped..."));
  ASSERT_TRUE(sdsys::wait_until(
      [&] {
        return ring_since(from).find("[App=REC] - on_preview") != std::string::npos &&
               rec_app_state.mw.cur_mw == 1 && !afw_is_busy();
      },
      20000));
  (void)dly_tsk(500);
}

std::string narrow(const uint16_t *w)
{
  std::string s;
  for (; *w; w++)
    s += char(*w);
  return s;
}

// ffmpeg's MD5 of every picture of the file's video.
std::string video_md5s(const std::string &path)
{
  return shell::output("ffmpeg -v error -i " + path + " -map 0:v -f framemd5 - 2>&1 | grep -v '^#'");
}

// The pictures decoded from the offset before on, once at least n.
std::vector<std::string> shown_since(size_t before, size_t n)
{
  (void)sdsys::wait_until([&] { return dsp_test::decoded_md5s().size() >= before + n; }, 20000);
  return {dsp_test::decoded_md5s().begin() + long(before), dsp_test::decoded_md5s().end()};
}

// Every picture shown is one of the clip's.
void all_of_clip(const std::vector<std::string> &shown, const std::string &clip, const char *who)
{
  std::string ref = video_md5s(clip);
  ASSERT_GE(shown.size(), 10u) << who << " played the clip";
  for (const std::string &m : shown)
    EXPECT_NE(ref.find(m), std::string::npos) << m << " is no picture of the clip (" << who << ")";
}

// The card's AVCHD tree and the files named copied into a fresh folder.
std::string copy_out(const board &b, const std::string &files)
{
  std::string dir = imgdisk::tmp_name("avchd_apps"), out;
  EXPECT_EQ(imgdisk::sh("rm -rf " + dir + " && mkdir -p " + dir + " && mcopy -s -n -i " + b.img +
                            " ::/PRIVATE/AVCHD " + files + " " + dir + "/ 2>&1",
                        &out),
            0)
      << out;
  return dir;
}


}  // namespace

// Two recordings, the first protected by the set key, each with its data
// log; QVIEW plays the newest.
TEST(AvchdApps, TwoRecordingsJoinThePlaylistTheFirstProtectedEachWithItsDataLogAndQviewPlaysTheNewest)
{
  board b("256M");
  b.cmdline += " demoapp=avchd";
  std::string qview_log;
  std::vector<std::string> qview_shown;
  uint8_t qview_state = 0;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_EQ(monitor_command(
                      "gsensor 833 100 -200", [](void *, const char *) {}, nullptr),
                  0);
        record(3000, true);
        ASSERT_EQ(monitor_command(
                      "gsensor 833 67 -133", [](void *, const char *) {}, nullptr),
                  0);
        record(3000, false);
        uint32_t from = printk_ctrl.in_off;
        ASSERT_EQ(app_timer_subscribe(1, to_qview), 0);
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_QVIEW); }, 20000)) << ring_since(from);
        (void)dly_tsk(500);
        qview_state = qview_app_state.mw.cur_mw;
        size_t before = dsp_test::decoded_md5s().size();
        (void)hmi_post_event(HMI_EV_KEY_PRESS(HMI_KEY_SET));
        qview_shown = shown_since(before, 15);
        qview_log = ring_since(from);
      },
      150);
  ASSERT_EQ(log, "");
  std::string out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img + " 2>&1", &out), 0) << out;

  // The two clips in the AVCHD tree; the first one protected.
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " " + STREAM + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, std::string(STREAM) + "00000.MTS\n" + STREAM + "00001.MTS\n");
  ASSERT_EQ(
      imgdisk::sh("mattrib -i " + b.img + " " + STREAM + "00000.MTS " + STREAM + "00001.MTS 2>&1", &out), 0);
  EXPECT_NE(out.find(" R     ::/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS\n"), std::string::npos) << out;
  EXPECT_NE(out.find("       ::/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS\n"), std::string::npos) << out;

  // Each recording's data log, named by its clip and holding its own
  // samples only, though the clip being recorded joins the root's list only
  // when it is closed.
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/INFO 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/INFO/00000.dat\n::/DCIM/INFO/00001.dat\n");
  struct {
    const char *file, *sample;
  } const logs[] = {{"00000.dat", "[S]\t100\t-200\t833\r\n"}, {"00001.dat", "[S]\t67\t-133\t833\r\n"}};
  for (const auto &l : logs) {
    ASSERT_EQ(imgdisk::sh(std::string("mtype -i ") + b.img + " ::/DCIM/INFO/" + l.file, &out), 0) << out;
    const std::string sample = l.sample;
    EXPECT_GE(out.size(), 10 * sample.size()) << l.file << ": " << out;
    // Every line is this recording's sample (the change of the sensor
    // falls between the recordings).
    for (size_t at = 0; at < out.size(); at += sample.size())
      ASSERT_EQ(out.substr(at, sample.size()), sample) << l.file << " at " << at << ": " << out;
  }

  // Both clips decode and join the one playlist.
  std::string dir = copy_out(b, "");
  for (const char *clip : {"00000", "00001"}) {
    std::string f = dir + "/AVCHD/BDMV/STREAM/" + clip + ".MTS";
    // The first line: a transport stream lists its streams under its
    // program too.
    std::string codec = shell::output(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " + f);
    EXPECT_EQ(codec.substr(0, codec.find('\n')), "h264") << clip;
    ASSERT_EQ(imgdisk::sh("ffmpeg -v error -xerror -i " + f + " -f null - 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "") << clip;
  }
  (void)imgdisk::sh("bd_list_titles " + dir + "/AVCHD 2>&1", &out);
  EXPECT_NE(out.find("clips:   2 (playlist: 00000.mpls)"), std::string::npos) << out;

  // QVIEW played the newest clip.
  EXPECT_NE(qview_log.find("@@@ cur file=D:\\PRIVATE\\AVCHD\\BDMV\\STREAM\\00001.MTS"), std::string::npos)
      << qview_log;
  EXPECT_EQ(qview_state, 7) << "the video player";
  all_of_clip(qview_shown, dir + "/AVCHD/BDMV/STREAM/00001.MTS", "QVIEW");
  if (!::testing::Test::HasFailure())
    (void)imgdisk::sh("rm -rf " + dir, &out);
}

// The playback key from REC plays the newest recording; PREC's still goes
// to the DCF root.
TEST(AvchdApps, PlayFromRecPlaysTheNewestClipAndPrecsStillGoesIntoTheStillsRoot)
{
  board b("256M");
  b.cmdline += " demoapp=avchd";
  std::string play_name;
  std::vector<std::string> play_shown;
  const pb_obj_t *play_obj = nullptr;
  bool captured = false;
  std::string log = b.boot(
      [&] {
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        // Two clips: the playback key makes the newest of the recordings'
        // root current (the AVCHD layout has no all-files root).
        record(2000, false);
        record(2000, false);
        uint32_t key_from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("playback", ">>> open cur play object"));
        EXPECT_EQ(ring_since(key_from).find("invalid vrtype"), std::string::npos) << ring_since(key_from);
        ASSERT_TRUE(sdsys::wait_until([] { return settled(APP_PLAY); }, 20000));
        play_obj = ply_app_state.obj;
        play_name = narrow(ply_app_state.name);
        (void)dly_tsk(500);
        size_t before = dsp_test::decoded_md5s().size();
        ASSERT_TRUE(tap("set", "START profile ply time"));
        play_shown = shown_since(before, 15);

        // Back to REC, on to PREC: a still.
        uint32_t from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("playback", "rec_app.on_start"));
        ASSERT_TRUE(sdsys::wait_until(
            [&] {
              return ring_since(from).find("[App=REC] - on_preview") != std::string::npos && !afw_is_busy();
            },
            20000));
        ASSERT_TRUE(tap("mode", "prec_app.on_preview"));
        ASSERT_TRUE(sdsys::wait_until([] { return afw_is_ready() && !afw_is_busy(); }, 10000));
        from = printk_ctrl.in_off;
        ASSERT_TRUE(tap("record", ">>>>>>>>>> STM_CAPTURE"));
        captured = sdsys::wait_until(
            [&] {
              return ring_since(from).find("[App=PREC] - on_capture_comp") != std::string::npos &&
                     !afw_is_busy() && prec_app_state.capture == 0;
            },
            30000);
        (void)dly_tsk(500);
      },
      150);
  ASSERT_EQ(log, "");
  EXPECT_TRUE(captured);
  std::string out;
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + b.img + " 2>&1", &out), 0) << out;
  EXPECT_EQ(play_obj, &pb_obj_video);
  EXPECT_EQ(play_name, "D:\\PRIVATE\\AVCHD\\BDMV\\STREAM\\00001.MTS");

  // The still: DCF beside the AVCHD tree, with its EXIF identity.
  ASSERT_EQ(imgdisk::sh("mdir -b -i " + b.img + " ::/DCIM/100MEDIA 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "::/DCIM/100MEDIA/VEXA0001.JPG\n");
  std::string dir = copy_out(b, "::/DCIM/100MEDIA/VEXA0001.JPG");
  std::string jpg = dir + "/VEXA0001.JPG";
  EXPECT_EQ(shell::output("exiftool -s3 -Make -Model -Software " + jpg), "Velomarchix\nZKVR42\nV1.0.1\n");
  // exiftool's verdict but for the stills' known deviations (a GPS pointer
  // of 0 in IFD1, the print data at the end of IFD0).
  EXPECT_EQ(shell::output("exiftool -validate -warning -a -s " + jpg +
                          " | grep -v -e Validate -e 'Bad GPS directory' -e 'out of sequence'"),
            "");
  all_of_clip(play_shown, dir + "/AVCHD/BDMV/STREAM/00001.MTS", "PLAY");
  if (!::testing::Test::HasFailure())
    (void)imgdisk::sh("rm -rf " + dir, &out);
}
