// Whole movie recordings on the board, driven through the middleware API
// alone: the card in the slot, the sensor showing a test picture and the
// microphone playing a WAV file; the A/V recorder goes to preview, records,
// and comes back, its frames coming from the DSP stand-in's encoder and the
// audio encoder through the bit-stream objects into the mux manager. The
// file on the card is read with mtools and checked with ffprobe, ffmpeg,
// mediainfo and fsck.fat.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

#include "audio/audio_rec.h"
#include "mw/avchd/avchd_fixture.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/dmf/avchd/avchd_mpls.h"
#include "mw/edit/split_fixture.h"
#include "mw/fmt/avi/avi_fixture.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/movie_mux_fixture.h"
#include "mw/rec/rec_record_fixture.h"
#include "tests/mw/rec/dsp_blend.h"
#include "iav/cmd/dsp_cmd.h"
#include "iav/iav_cavlc_task.h"
#include "iav/iav_state.h"
#include "mw/rec/rec_lib.h"
#include "mw/vxp/vxp.h"
#include "sim/board/audio_in.h"
#include "sim/dsp/dsp_model.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "sim/models/sdcard.h"
#include "support/factory_flash.h"

namespace {

using namespace mmgrtest;
using namespace rectest;

// Signal-to-noise ratio in dB of a file's sound against the microphone's
// WAV, each channel on its own: both decoded by ffmpeg to 48 kHz 16-bit
// stereo, the file's sound aligned to the WAV (best lag within 0.2 s) and
// scaled by least squares, the first and last half second left out.
// Several files: their sounds one after the other, as one.
std::vector<double> sound_snr_db(const std::vector<std::string> &files, const std::string &wav)
{
  auto pcm = [](const std::string &f) {
    std::string raw = imgdisk::tmp_name("sound.raw");
    (void)run_out("ffmpeg -v error -y -i " + f + " -map 0:a -f s16le -ac 2 -ar 48000 " + raw);
    std::vector<uint8_t> b = slurp(raw);
    unlink(raw.c_str());
    std::vector<int16_t> v(b.size() / 2);
    memcpy(v.data(), b.data(), v.size() * 2);
    return v;
  };
  std::vector<int16_t> got, want = pcm(wav);
  for (const std::string &f : files) {
    std::vector<int16_t> v = pcm(f);
    got.insert(got.end(), v.begin(), v.end());
  }
  const size_t skip = 24000, lags = 9600;
  std::vector<double> snr;
  if (got.size() / 2 < 3 * skip + lags || want.size() / 2 < got.size() / 2)
    return snr;
  size_t n = got.size() / 2 - 2 * skip - lags;
  for (int ch = 0; ch < 2; ch++) {
    double best = -1e9;
    for (size_t lag = 0; lag < lags; lag += 1) {
      double gw = 0, ww = 0, gg = 0;
      for (size_t i = skip; i < skip + n; i += 4) {
        double g = got[2 * i + ch], w = want[2 * (i + lag) + ch];
        gw += g * w, ww += w * w, gg += g * g;
      }
      if (ww <= 0 || gg <= 0)
        continue;
      double k = gw / ww;  // least-squares gain
      double err = gg - 2 * k * gw + k * k * ww;
      double db = 10 * log10(k * k * ww / (err > 1e-9 ? err : 1e-9));
      best = db > best ? db : best;
    }
    snr.push_back(best);
  }
  return snr;
}

std::vector<double> sound_snr_db(const std::string &file, const std::string &wav)
{
  return sound_snr_db(std::vector<std::string>{file}, wav);
}

size_t count_of(const std::string &text, const std::string &what)
{
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    n++;
  return n;
}

class RecRecord : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Names of this process: the cases run side by side as programs of their own.
    make_sources(&sensor, &mic, "14 sine 440 sine 660");
  }
  static void TearDownTestSuite()
  {
    unlink(sensor.c_str());
    unlink(mic.c_str());
  }
  static std::string sensor, mic;

  // One recording of o on a fresh card: the record transit taken and the
  // movie closed, one file made and pulled from the card; the encoder's
  // pictures in tap.
  struct recorded {
    std::string img, tap, f;
    api_result r;
  };
  static void record_one(const api_opts &o, recorded &x)
  {
    x.img = card_with_dir();
    x.tap = imgdisk::tmp_name("encoded.h264");
    x.r = boot_and_record(x.img, sensor, mic, x.tap, o);
    EXPECT_EQ(x.r.record, 0) << x.r.ring;
    EXPECT_TRUE(x.r.done) << x.r.ring;
    ASSERT_EQ(created.size(), 1u) << x.r.ring;
    x.f = pull_movie(x.img, created[0]);
  }
  // The file shows the encoder's pictures in order, at least min of them:
  // all it made (whole), or its first ones up to the stop.
  static void expect_encoders_pictures(const recorded &x, size_t min, bool whole)
  {
    std::string fmd5 = picture_md5s(x.f);
    std::string tmd5 = h264_md5s(x.tap);
    if (whole) {
      EXPECT_EQ(tmd5, fmd5);
    }
    EXPECT_GE(fmd5.size(), min * 34);  // " <md5>\n" a picture
    EXPECT_EQ(tmd5.substr(0, fmd5.size()), fmd5);
  }
};
std::string RecRecord::sensor, RecRecord::mic;

TEST_F(RecRecord, TenSecondsOfFullHdThroughTheApiAreOneFileTheToolsRead)
{
  std::string img = card_with_dir();
  api_opts o;
  o.full_hd_output = true;  // else the pictures are coded 1440 wide
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_EQ(r.state_rec, REC_ST_RECORD);
  EXPECT_EQ(r.back, 0);
  EXPECT_EQ(r.state_back, REC_ST_PREVIEW);
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_EQ(r.idle, 0);
  ASSERT_EQ(created, (std::vector<std::string>{"D:\\DCIM\\100TEST\\MOV_0001.MP4"})) << r.ring;
  std::string f = pull_movie(img, created[0]);
  // Both tracks decode without a complaint.
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  // The sound samples are raw AAC frames: copied out into ADTS they decode
  // to what the movie's track decodes to.
  std::string adts = imgdisk::tmp_name("snd.aac");
  EXPECT_EQ(run_out("ffmpeg -v error -y -i " + f + " -map 0:a -c copy " + adts + " 2>&1"), "");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + adts + " -f md5 - 2>&1"),
            run_out("ffmpeg -v error -i " + f + " -map 0:a -f md5 - 2>&1"));
  std::string info = run_out("ffprobe -v error -select_streams v -show_entries stream=profile,width,height,"
                             "sample_aspect_ratio,color_primaries,color_transfer,color_space,r_frame_rate "
                             "-of default=nw=1 " +
                             f);
  for (const char *want :
       {"profile=High\n", "width=1920\nheight=1080\n", "sample_aspect_ratio=1:1\n", "color_space=bt709\n",
        "color_transfer=bt709\n", "color_primaries=bt709\n", "r_frame_rate=30000/1001\n"})
    EXPECT_NE(info.find(want), std::string::npos) << want << info;
  // Every picture the encoder made, in order: the file's video is the
  // stand-in's stream of this run, about 10 s of it.
  std::vector<packet> p = packets(f);
  std::vector<uint32_t> keys;
  uint32_t nv = 0;
  double vend = 0, aend = 0;
  for (const packet &k : p) {
    if (k.stream != 0)
      continue;
    if (k.key)
      keys.push_back(nv);
    nv++;
  }
  EXPECT_GE(nv, r.encoded);
  EXPECT_GE(nv, 298u);
  EXPECT_LE(nv, 310u);
  // Key frames where the encoder made them, the IDRs among them: one every
  // N x IDR interval = 128 pictures.
  std::istringstream tk(run_out("ffprobe -v error -f h264 -show_entries packet=flags -of csv=p=0 " + tap));
  std::vector<uint32_t> tap_keys;
  uint32_t nt = 0;
  for (std::string line; std::getline(tk, line); nt++)
    if (!line.empty() && line[0] == 'K')
      tap_keys.push_back(nt);
  tap_keys.resize(std::min(tap_keys.size(), keys.size()));
  EXPECT_EQ(tap_keys, keys);
  for (uint32_t idr : {0u, 128u, 256u})
    EXPECT_NE(std::find(keys.begin(), keys.end(), idr), keys.end()) << idr;
  // The file shows every picture the encoder made, in order, the last ones
  // too (the edit list starts at the first picture's composition time).
  std::string fmd5 = picture_md5s(f);
  std::string tmd5 = h264_md5s(tap);
  EXPECT_EQ(tmd5, fmd5);
  EXPECT_GE(fmd5.size(), 298u * 34);  // " <md5>\n" a picture
  // AAC at 48 kHz stereo, ending within one audio frame of the video.
  EXPECT_EQ(stream_field(f, 1, "codec_name"), "aac");
  EXPECT_EQ(stream_field(f, 1, "sample_rate"), "48000");
  EXPECT_EQ(stream_field(f, 1, "channels"), "2");
  vend = atof(stream_field(f, 0, "duration").c_str());
  aend = atof(stream_field(f, 1, "duration").c_str());
  EXPECT_NEAR(aend, vend, 1024.0 / 48000) << vend << " " << aend;
  // The sound is the microphone's: 440 Hz left, 660 Hz right.
  std::vector<double> snr = sound_snr_db(f, mic);
  ASSERT_EQ(snr.size(), 2u);
  EXPECT_GT(snr[0], 30.0);
  EXPECT_GT(snr[1], 30.0);
  EXPECT_EQ(run_out("mediainfo --Inform='Video;%Format% %Width%x%Height%' " + f), "AVC 1920x1080\n");
  unlink(tap.c_str());
  fsck_clean(img);
}

// Format 25 makes the recorder write AVI: the file holds every picture the
// encoder made and the sound, and the tools read it without a complaint.
// With OSD blending on, the recording's area of the blending table goes to
// the DSP as the recording starts (its mode byte then cleared) and the
// stand-in blends it while recording; the stop clears the table and the
// cleared blending leaves the stand-in with no area.
TEST_F(RecRecord, TheBlendingTableReachesTheDspAtTheStartAndIsClearedAtTheStop)
{
  using rectest::dsp_blend_area;
  int set_rc = -9;
  size_t cmds_before = 0;
  uint32_t sent_at_start = 0;
  uint8_t mode_after_start = 0xff, count_after_stop = 0xff, enable_after_stop = 0xff;
  std::vector<dsp_blend_area> while_recording, after_stop = {{1, 1, 1, 1, 1}};
  api_opts o;
  o.record_ms = 1500;
  o.before_record = [&] {
    int32_t inst = mw_impl_ids.rec_inst[0];
    EXPECT_EQ(mw_rec_cmd(MW_REC_SET_BLEND_ON, inst, 1), 0);
    rec_blend_area_t a = rectest::osd_area(1, 1, 64, 64, 0xc4000000u);
    set_rc = mw_rec_cmd(MW_REC_SET_BLEND_AREAS, inst, mw_cmd_arg(&a));
    (void)dly_tsk(100);
    cmds_before = dsp_test::trace().size();
  };
  o.during = [&](api_result &) {
    (void)dly_tsk(100);
    const std::vector<uint32_t> &t = dsp_test::trace();
    sent_at_start = uint32_t(std::count(t.begin() + long(cmds_before), t.end(), uint32_t(DSP_CMD_OSD_BLEND)));
    while_recording = rectest::dsp_blend_areas();
    mode_after_start = rec_av_get(0)->blend[0].mode;
  };
  o.closed = [&] {
    (void)dly_tsk(100);
    after_stop = rectest::dsp_blend_areas();
    count_after_stop = rec_av_get(0)->blend[0].count;
    enable_after_stop = rec_av_get(0)->blend_enable[0];
  };
  recorded x;
  ASSERT_NO_FATAL_FAILURE(record_one(o, x));
  EXPECT_EQ(set_rc, 0) << x.r.ring;
  EXPECT_EQ(sent_at_start, 1u) << x.r.ring;
  EXPECT_EQ(while_recording, (std::vector<dsp_blend_area>{{64, 64, 320, 80, 0xc4000000u}}));
  EXPECT_EQ(mode_after_start, 0u);
  EXPECT_TRUE(after_stop.empty());
  EXPECT_EQ(count_after_stop, 0u);
  EXPECT_EQ(enable_after_stop, 0u);
}

TEST_F(RecRecord, TheAviFormatMakesTheRecorderWriteAnAviFileTheToolsRead)
{
  api_opts o;
  o.full_hd_output = true;
  o.mux_format = VXP_MUX_AVI;
  o.record_ms = 4000;
  recorded x;
  // The test's file manager names every movie .MP4; the bytes are AVI.
  ASSERT_NO_FATAL_FAILURE(record_one(o, x));
  const std::string &f = x.f;
  EXPECT_EQ(run_out("head -c 4 " + f) + run_out("tail -c +9 " + f + " | head -c 4"), "RIFFAVI ");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  EXPECT_EQ(stream_field(f, 0, "codec_name"), "h264");
  EXPECT_EQ(stream_field(f, 1, "codec_tag"), "0x00ff");
  expect_encoders_pictures(x, 110, false);
  unlink(x.tap.c_str());
  fsck_clean(x.img);
}

// Format 4096 makes the recorder write a transport stream: program 1 with
// its PMT on 0x100 and PCR on 0x1001, the pictures on 0x1011 and the AAC
// sound on 0x1100 as ffprobe reads them, every picture the encoder made up
// to the stop, and ffmpeg decodes it without a complaint.
TEST_F(RecRecord, TheTsFormatMakesTheRecorderWriteATransportStreamTheToolsRead)
{
  api_opts o;
  o.full_hd_output = true;
  o.mux_format = VXP_MUX_TS;
  o.record_ms = 4000;
  recorded x;
  ASSERT_NO_FATAL_FAILURE(record_one(o, x));
  const std::string &f = x.f;
  EXPECT_EQ(run_out("head -c 1 " + f), "G");
  std::string probe = run_out(
      "ffprobe -v error -show_entries program=program_id,pmt_pid,pcr_pid:stream=id,codec_name -of compact " +
      f);
  EXPECT_NE(probe.find("program|program_id=1|pmt_pid=256|pcr_pid=4097|"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=h264|id=0x1011"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac|id=0x1100"), std::string::npos) << probe;
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  expect_encoders_pictures(x, 96, false);
  unlink(x.tap.c_str());
  fsck_clean(x.img);
}

// An AVI recording the recorder split at its limits (three files or more)
// is one recording to the AVI editor: a divide that keeps both parts
// at a mark behind the second key frame of the second file cuts that file
// at its key frame and makes its rest and the later files a new object.
// The files' packets together are the recording's, each part's exactly
// its slice; every file decodes without an error and the card is clean.
TEST_F(RecRecord, ASplitAviRecordingIsDividedAcrossItsFiles)
{
  std::string img = card_with_dir();
  api_opts o;
  o.w = 1280;
  o.h = 720;
  o.record_ms = 7000;
  o.idr = 32;
  o.bps = 1200000;
  o.size_limit_mb = 1;
  o.split_mode = 3;
  o.mux_format = VXP_MUX_AVI;
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  ASSERT_TRUE(r.done) << r.ring;
  ASSERT_GE(created.size(), 3u) << r.ring;
  // The files under the names of one object of the editor test's database.
  splitdb::ext = "AVI";
  std::vector<std::string> seg;
  std::vector<std::vector<std::string>> crc;
  std::vector<std::vector<uint32_t>> keys;
  for (size_t k = 0; k < created.size(); k++) {
    std::string from = created[k].substr(3), to = splitdb::segment_name(1, k);
    for (char &ch : from)
      if (ch == '\\')
        ch = '/';
    ASSERT_EQ(imgdisk::sh("mmove -i " + img + " ::/" + from + " ::/" + to.substr(3)), 0);
    seg.push_back(to);
    std::string f = pull(img, to.substr(3));
    crc.push_back(edittest::crcs(f, 0));
    std::vector<uint8_t> d = slurp(f);
    std::vector<avitest::chunk> cs = avitest::chunks(d);
    keys.emplace_back();
    std::vector<avitest::ix_entry> ve = avitest::ix(d, *avitest::find(cs, "ix00"));
    for (size_t i = 0; i < ve.size(); i++)
      if (ve[i].key)
        keys.back().push_back(uint32_t(i));
    unlink(f.c_str());
  }
  ASSERT_GE(keys[1].size(), 2u);
  uint32_t cut = keys[1][1], mark = uint32_t(crc[0].size()) + cut + 1;
  splitdb::objects = {seg};
  splitdb::next_object = 2;
  const splitdb::split_case divide = {
      "DivideInTheSecondFile", MW_EDITOR_DIVIDE, 0, mark, 0, MW_EDITOR_EVT_DONE, {}};
  aiotest::boot(img, [&] { splitdb::edit_split(mw_impl_ids.editor_avi, divide, nullptr); });
  EXPECT_EQ(edittest::events(), std::vector<uint32_t>{MW_EDITOR_EVT_DONE}) << sdsys::last.ring;
  // The left object: the first file and the second's frames up to the key
  // frame; the right one: the rest of the second and the later files.
  std::vector<std::vector<std::string>> want_db = {{seg[0], seg[1]}, {splitdb::segment_name(2, 0)}};
  for (size_t k = 2; k < seg.size(); k++)
    want_db[1].push_back(splitdb::segment_name(2, k - 1));
  EXPECT_EQ(splitdb::objects, want_db);
  std::vector<std::vector<std::string>> want_crc = {
      crc[0], {crc[1].begin(), crc[1].begin() + cut}, {crc[1].begin() + cut, crc[1].end()}};
  for (size_t k = 2; k < seg.size(); k++)
    want_crc.push_back(crc[k]);
  std::vector<std::string> names = {want_db[0][0], want_db[0][1]};
  names.insert(names.end(), want_db[1].begin(), want_db[1].end());
  ASSERT_EQ(names.size(), want_crc.size());
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(names[i]);
    std::string f = pull(img, names[i].substr(3));
    EXPECT_EQ(edittest::crcs(f, 0), want_crc[i]);
    EXPECT_EQ(run_out("ffmpeg -v error -xerror -i " + f + " -f null - 2>&1"), "");
    unlink(f.c_str());
  }
  fsck_clean(img);
}

// Format 1 makes the recorder write MSMP4: the MSNV brand, every picture
// the encoder made up to the stop, one GOP a video chunk, and the sound.
TEST_F(RecRecord, TheMsmp4FormatMakesTheRecorderWriteAnMsnvFileTheToolsRead)
{
  api_opts o;
  o.full_hd_output = true;
  o.mux_format = VXP_MUX_MSMP4;
  o.record_ms = 4000;
  recorded x;
  ASSERT_NO_FATAL_FAILURE(record_one(o, x));
  const std::string &f = x.f;
  EXPECT_EQ(run_out("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " + f),
            "MSNV\n");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  EXPECT_EQ(stream_field(f, 1, "codec_name"), "aac");
  expect_encoders_pictures(x, 96, false);
  EXPECT_EQ(run_out("mediainfo --Inform='Video;%Format% %Width%x%Height%' " + f), "AVC 1920x1080\n");
  double vend = atof(stream_field(f, 0, "duration").c_str()),
         aend = atof(stream_field(f, 1, "duration").c_str());
  EXPECT_NEAR(aend, vend, 2 * 1024.0 / 48000) << vend << " " << aend;
  unlink(x.tap.c_str());
  fsck_clean(x.img);
}

// Without an output that shows the whole width, 1920 x 1080 pictures are
// coded 1440 wide with a sample aspect ratio of 4:3: the file displays them
// at 16:9, and they are the encoder's.
TEST_F(RecRecord, FullHdOnASmallerOutputIsCoded1440WideWithSar4To3)
{
  api_opts o;
  o.record_ms = 2000;
  recorded x;
  ASSERT_NO_FATAL_FAILURE(record_one(o, x));
  const std::string &f = x.f, &tap = x.tap;
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  EXPECT_EQ(
      run_out("ffprobe -v error -select_streams v -show_entries stream=width,height,sample_aspect_ratio,"
              "display_aspect_ratio -of csv=p=0 " +
              f),
      "1440,1080,4:3,16:9\n");
  EXPECT_EQ(
      run_out("ffprobe -v error -f h264 -select_streams v -show_entries stream=width,sample_aspect_ratio "
              "-of csv=p=0 " +
              tap),
      "1440,4:3\n");
  expect_encoders_pictures(x, 55, true);
  EXPECT_EQ(
      run_out("mediainfo --Inform='Video;%Width%x%Height% %PixelAspectRatio% %DisplayAspectRatio/String%' " +
              f),
      "1440x1080 1.333 16:9\n");
  unlink(tap.c_str());
  fsck_clean(x.img);
}

// With CAVLC entropy coding on, the recorder gives the encode set-up the
// CAVLC path: the DSP leaves header units and macroblock records, the CAVLC
// task codes them, and the file holds Baseline pictures without B frames
// that decode strictly to the DSP's own reconstructions.
TEST_F(RecRecord, CavlcRecordingsAreBaselineFilesOfTheDspsReconstructions)
{
  struct row {
    uint16_t w, h;
    bool full_hd_output;
  };
  for (const row &q : {row{1280, 720, false}, row{1920, 1080, true}}) {
    SCOPED_TRACE(std::to_string(q.w) + "x" + std::to_string(q.h));
    std::string img = card_with_dir();
    api_opts o;
    o.w = q.w;
    o.h = q.h;
    o.record_ms = 3000;
    o.cavlc = true;
    o.full_hd_output = q.full_hd_output;
    std::string tap = imgdisk::tmp_name("encoded.h264");
    api_result r = boot_and_record(img, sensor, mic, tap, o);
    unlink(tap.c_str());
    EXPECT_EQ(r.record, 0) << r.ring;
    EXPECT_TRUE(r.done) << r.ring;
    EXPECT_EQ(r.cavlc_dropped, 0u);
    EXPECT_EQ(r.cavlc_active, 0u) << "the CAVLC rings are given back";
    ASSERT_EQ(created.size(), 1u) << r.ring;
    std::string f = pull_movie(img, created[0]);
    EXPECT_EQ(run_out("ffmpeg -v error -xerror -err_detect explode -i " + f + " -map 0:v -f null - 2>&1"),
              "");
    EXPECT_EQ(
        run_out("ffprobe -v error -select_streams v -show_entries stream=profile,width,height,has_b_frames "
                "-of csv=p=0 " +
                f),
        "Constrained Baseline," + std::to_string(q.w) + "," + std::to_string(q.h) + ",0\n");
    uint32_t n = video_frames_of(f);
    EXPECT_GE(n, 85u);
    EXPECT_LE(n, 100u);
    // The file's pictures are the DSP's reconstructions, in order.
    std::string md5s = run_out("ffmpeg -v error -i " + f +
                               " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6 | tr -d ' '");
    std::string own;
    const std::vector<dsp_test::cavlc_picture> &dsp = dsp_test::cavlc_pictures();
    for (size_t i = 0; i < dsp.size() && i < n; i++)
      own += dsp[i].md5 + "\n";
    EXPECT_EQ(md5s, own);
    EXPECT_EQ(stream_field(f, 1, "codec_name"), "aac");
    fsck_clean(img);
  }
}

// A pause and a resume through the recorder's commands: with the file kept
// open the video's time stamps go on in equal steps across the pause, the
// pictures after the resume are shown right after those before it, the
// sound's frames come in equal steps too, and the file holds exactly the pictures
// encoded; with a new file on resume the two files hold them between them,
// each with equal steps. The same in each container.
// The time a stream of a file spans by ffprobe, in seconds: from its
// earliest presentation time to the end of its latest frame.
struct span {
  double begin = 1e9, end = -1e9;
};
span stream_span(const std::string &file, int index)
{
  std::string out = run_out("ffprobe -v error -select_streams " + std::to_string(index) +
                            " -show_entries packet=pts_time,duration_time -of csv=p=0 " + file);
  span s;
  double pts = 0, dur = 0;
  for (const char *p = out.c_str(); *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : p + strlen(p)) {
    if (sscanf(p, "%lf,%lf", &pts, &dur) == 2) {
      s.begin = std::min(s.begin, pts);
      s.end = std::max(s.end, pts + dur);
    }
  }
  return s;
}

// The strongest frequency (Hz) of each channel of a file's last half second of
// sound and whether it is loud (RMS above a tenth of full scale), by numpy
// on ffmpeg's decode.
std::string tail_tones(const std::string &file)
{
  std::string raw = imgdisk::tmp_name("tail.raw");
  (void)run_out("ffmpeg -v error -y -i " + file + " -map 0:a -f s16le -ac 2 -ar 48000 " + raw);
  std::string out = run_out("/usr/bin/python3 -c \"import numpy as n,sys\n"
                            "x=n.fromfile(sys.argv[1],dtype='<i2').reshape(-1,2)[-24000:]/32768.0\n"
                            "for c in (0,1):\n"
                            " f=abs(n.fft.rfft(x[:,c]*n.hanning(len(x))))\n"
                            " print(round(n.argmax(f)*48000/len(x)), int(n.sqrt(n.mean(x[:,c]**2))>0.1))\" " +
                            raw);
  unlink(raw.c_str());
  return out;
}

struct pause_case {
  const char *name;
  int32_t mux;
  uint8_t new_file;
};

void pause_and_resume(const pause_case &k, const std::string &sensor, const std::string &mic)
{
  SCOPED_TRACE(k.name);
  const bool avchd = k.mux == VXP_MUX_AVCHD;
  std::string img = avchd ? sdsys::make_card("256M", "-F 32") : card_with_dir();
  api_opts o;
  o.record_ms = 1500;
  o.mux_format = k.mux;
  o.avchd = avchd;
  if (avchd) {
    o.sound_type = 0x50;  // AC-3: the clip's playlist has no code for AAC
    o.sound_bps = 256000;
  }
  o.during = [&k](api_result &r) {
    rec_av_get(0)->new_file_on_resume = k.new_file;
    (void)dly_tsk(1500);
    r.pause = mw_rec_cmd(MW_REC_PAUSE, mw_impl_ids.rec_inst[0], 0);
    (void)dly_tsk(1000);
    r.resume = mw_rec_cmd(MW_REC_RESUME, mw_impl_ids.rec_inst[0], 0);
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.pause, 0) << r.ring;
  EXPECT_EQ(r.resume, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_EQ(r.ring.find("playlist update of the closed file failed"), std::string::npos) << r.ring;
  // The resume sets the audio encoder up again, so the stop finds it ready.
  EXPECT_EQ(r.ring.find("audio_encode_chksta_rdy"), std::string::npos) << r.ring;
  std::vector<std::string> names = created;
  if (avchd) {
    names.clear();
    for (uint32_t i = 0; i <= k.new_file; i++)
      names.push_back(avchdtest::clip_path(i));
  }
  ASSERT_EQ(names.size(), k.new_file ? 2u : 1u) << r.ring;
  std::string fmd5;
  uint32_t pictures = 0;
  for (const std::string &name : names) {
    std::string f = pull_movie(img, name);
    EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "") << name;
    fmd5 += picture_md5s(f);
    pictures += video_frames_of(f);
    std::vector<int64_t> dts, pts, sound;
    for (const packet &p : packets(f)) {
      if (p.stream == 0) {
        dts.push_back(p.dts);
        pts.push_back(p.pts);
      } else {
        sound.push_back(p.pts);
      }
    }
    std::sort(pts.begin(), pts.end());
    ASSERT_GE(dts.size(), 30u) << name;
    ASSERT_GE(sound.size(), 2u) << name;
    for (size_t i = 1; i < dts.size(); i++) {
      ASSERT_EQ(dts[i] - dts[i - 1], dts[1] - dts[0]) << name << " picture " << i;
      ASSERT_EQ(pts[i] - pts[i - 1], dts[1] - dts[0]) << name << " picture " << i << " in display order";
    }
    for (size_t i = 1; i < sound.size(); i++)
      ASSERT_EQ(sound[i] - sound[i - 1], sound[1] - sound[0]) << name << " sound frame " << i;
    // The sound lasts as long as the pictures, on both sides of the pause.
    span v = stream_span(f, 0), a = stream_span(f, 1);
    const double two_frames = 2 * 1001.0 / 30000;
    EXPECT_NEAR(a.begin, v.begin, two_frames) << name;
    EXPECT_NEAR(a.end, v.end, two_frames) << name << r.ring;
  }
  // The sound after the resume is the microphone's: 440 Hz left, 660 Hz right.
  std::string last = pull_movie(img, names.back());
  EXPECT_EQ(tail_tones(last), "440 1\n660 1\n");
  std::string tmd5 = h264_md5s(tap);
  EXPECT_EQ(tmd5, fmd5);
  EXPECT_GE(fmd5.size(), 80u * 34);
  EXPECT_EQ(size_t(pictures) * 34, fmd5.size()) << "ffprobe counts the pictures ffmpeg decodes";
  unlink(tap.c_str());
  fsck_clean(img);
}

TEST_F(RecRecord, PauseWithANewFileOnResumeMakesTwoFilesOfTheEncodedPictures)
{
  pause_and_resume({"MP4", VXP_MUX_MP4, 1}, sensor, mic);
}

// The groups after the resume start at another phase of the file's picture
// count than those before: their B frames, shown before the reference that
// comes first, keep their composition offsets (not a wrap of the DSP's
// 30-bit time stamps).
TEST_F(RecRecord, PauseKeepingTheFileOpenMakesOneGaplessFile)
{
  pause_and_resume({"MP4", VXP_MUX_MP4, 0}, sensor, mic);
}

// The transport-stream containers: the muxer, whose streams ended with the
// drain of the pause, takes them up again at the resume.
TEST_F(RecRecord, PausedTransportStreamsGoOnAfterTheResume)
{
  const pause_case cases[] = {
      {"TS in one file", VXP_MUX_TS, 0},
      {"TS in a new file", VXP_MUX_TS, 1},
      {"AVCHD in one clip", VXP_MUX_AVCHD, 0},
  };
  for (const pause_case &k : cases)
    pause_and_resume(k, sensor, mic);
}

// A size limit and a split mode set through the recorder's parameters: the
// recording goes on in new files, each whole from a key frame with equal
// decoding steps and its sound beside its video; concatenated they are
// the encoder's stream. Mode 2 carries the time line on (the later files'
// sound starts at the old audio-video distance), mode 3 starts each file
// at zero; neither loses the pictures that came while the file reopened.
TEST_F(RecRecord, ASizeLimitSplitsTheRecordingIntoWholeFiles)
{
  for (uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    std::string img = card_with_dir();
    api_opts o;
    // The muxer wants an index of five seconds at least: 1 MB is about
    // seven seconds at 1.2 Mbit/s (the stand-in's pictures come out larger,
    // about 2 s a file); a key frame a second.
    o.w = 1280;
    o.h = 720;
    o.record_ms = 4500;
    o.idr = 32;
    o.bps = 1200000;
    o.size_limit_mb = 1;
    o.split_mode = mode;
    std::string tap = imgdisk::tmp_name("encoded.h264");
    api_result r = boot_and_record(img, sensor, mic, tap, o);
    EXPECT_EQ(r.record, 0) << r.ring;
    EXPECT_TRUE(r.done) << r.ring;
    EXPECT_GE(created.size(), 2u) << r.ring;
    EXPECT_EQ(count_of(r.ring, "@@Autosplit"), created.size() - 1) << r.ring;
    std::string list = imgdisk::tmp_name("concat.txt");
    std::string lines;
    for (size_t i = 0; i < created.size(); i++) {
      SCOPED_TRACE(created[i]);
      std::string f = pull_movie(img, created[i]);
      lines += "file '" + f + "'\n";
      EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
      std::vector<int64_t> dts;
      bool first = true;
      for (const packet &k : packets(f)) {
        if (k.stream != 0)
          continue;
        EXPECT_TRUE(!first || k.key) << "the file starts on a key frame";
        first = false;
        dts.push_back(k.dts);
      }
      // The last file holds what came after the last split, at least its key frame.
      ASSERT_GE(dts.size(), i + 1 < created.size() ? 30u : 2u);
      for (size_t j = 1; j < dts.size(); j++)
        ASSERT_EQ(dts[j] - dts[j - 1], dts[1] - dts[0]) << "picture " << j;
      double vend = atof(stream_field(f, 0, "duration").c_str());
      double aend = atof(stream_field(f, 1, "duration").c_str());
      EXPECT_NEAR(aend, vend, 2 * 1024.0 / 48000) << vend << " " << aend;
    }
    FILE *lf = fopen(list.c_str(), "w");
    ASSERT_NE(lf, nullptr);
    fputs(lines.c_str(), lf);
    fclose(lf);
    std::string fmd5 = run_out("ffmpeg -v error -f concat -safe 0 -i " + list +
                               " -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6");
    std::string tmd5 = h264_md5s(tap);
    EXPECT_EQ(tmd5, fmd5);
    EXPECT_GE(fmd5.size(), 125u * 34);
    unlink(list.c_str());
    unlink(tap.c_str());
    fsck_clean(img);
  }
}

// Pre-recording, then the record request: the file starts on a key frame
// with between the pre-record length and one group more of what came
// before the request, then the recording; the sound is trimmed with it.
TEST_F(RecRecord, PrerecordKeepsItsLengthInWholeGroupsBeforeTheRecording)
{
  std::string img = card_with_dir();
  api_opts o;
  o.idr = 32;  // one group a key frame: 32 pictures
  o.prerecord_ms = 6000;
  o.prerecord_len_ms = 3000;
  o.record_ms = 2000;
  o.audio_bits = 8 * 48 * 1536;  // the sound ring holds the whole pre-recording
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.state_pre, 14) << r.ring;
  EXPECT_EQ(r.state_rec, REC_ST_RECORD) << r.ring;
  EXPECT_EQ(r.ring.find("the pre-record status is"), std::string::npos) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  std::vector<packet> p = packets(f);
  ASSERT_FALSE(p.empty());
  uint32_t nv = 0;
  bool first_key = false;
  for (const packet &k : p)
    if (k.stream == 0 && nv++ == 0)
      first_key = k.key;
  EXPECT_TRUE(first_key);
  // The file's pictures are a run of the encoder's, up to the stop.
  std::string fmd5 = picture_md5s(f);
  std::string tmd5 = h264_md5s(tap);
  size_t at = tmd5.find(fmd5);
  ASSERT_NE(at, std::string::npos);
  uint32_t before = uint32_t(at / 34);  // pictures of the encoder's stream not in the file
  EXPECT_LE(before, r.encoded_at_request);
  uint32_t kept = r.encoded_at_request - before;  // pictures of the file before the request
  EXPECT_GE(kept, 90u) << before << " " << r.encoded_at_request;
  EXPECT_LE(kept, 90u + 32u) << before << " " << r.encoded_at_request;
  EXPECT_EQ(before % 32, 0u) << "whole groups are dropped";
  double vend = atof(stream_field(f, 0, "duration").c_str());
  double aend = atof(stream_field(f, 1, "duration").c_str());
  EXPECT_NEAR(aend, vend, 2 * 1024.0 / 48000) << vend << " " << aend;
  unlink(tap.c_str());
  fsck_clean(img);
}

// The board's refusals and faults around a recording.
TEST_F(RecRecord, TheStartIsRefusedWithLessFreeSpaceThanTheFormatNeeds)
{
  // 8 MB of card against the 9 MB or so that 15 Mbit/s needs.
  std::string img = sdsys::make_card("8M", "");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/100TEST", &out), 0) << out;
  api_opts o;
  o.record_ms = 500;
  static std::vector<uint32_t> events;
  events.clear();
  o.event_cb = [](uint32_t e) {
    events.push_back(e);
    return 0;
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.state_rec, REC_ST_PREVIEW) << r.ring;
  // The refused transit reports the state it stays in: preview, 1.
  EXPECT_NE(std::find(events.begin(), events.end(), 1u), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), 5u), events.end());
  EXPECT_NE(r.ring.find("RECORDER: Storage freespace = "), std::string::npos) << r.ring;
  EXPECT_EQ(r.encoded, 0u);
  EXPECT_TRUE(created.empty()) << r.ring;
  EXPECT_EQ(r.idle, 0);
  fsck_clean(img);
}

// The boot option that turns the microphone off: the recording has no sound
// track and the A/V recorder never asks for the record resource.
TEST_F(RecRecord, WithSoundDisabledByTheBootOptionsTheMovieIsVideoOnly)
{
  std::string img = card_with_dir();
  api_opts o;
  o.record_ms = 2000;
  o.cmdline = "sdspeed=high mwaudio=disable";
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_EQ(r.state_rec, REC_ST_RECORD) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_NE(r.ring.find(" --> force video only record"), std::string::npos) << r.ring;
  EXPECT_EQ(r.ring.find("Can't get resource to MRECORD"), std::string::npos) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  EXPECT_EQ(run_out("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + f), "video\n");
  EXPECT_GE(video_frames_of(f), 55u);
  fsck_clean(img);
}

// While the A/V recorder records, another recorder's transit is refused and
// the recording goes on to a whole file.
TEST_F(RecRecord, AnotherRecordersTransitIsRefusedWhileRecording)
{
  std::string img = card_with_dir();
  api_opts o;
  o.record_ms = 2000;
  o.during = [](api_result &r) {
    (void)dly_tsk(500);
    r.other_transit = mw_rec_cmd(MW_REC_TRANSIT_PREVIEW, mw_impl_ids.rec_inst[1], 0);
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_EQ(r.other_transit, -1) << r.ring;
  EXPECT_EQ(r.state_rec, REC_ST_RECORD);
  EXPECT_TRUE(r.done) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  EXPECT_GE(video_frames_of(f), 70u);
  fsck_clean(img);
}

// The card leaves its slot in the middle of a recording: the writes fail,
// the recorder goes the write-error way and the stop still comes back.
TEST_F(RecRecord, CardRemovedWhileRecordingEndsTheRecordingWithoutAHang)
{
  std::string img = card_with_dir();
  api_opts o;
  o.record_ms = 3000;
  o.during = [](api_result &) {
    (void)dly_tsk(1500);
    sdcard_remove_after(sdcard_in_slot(0), 1);
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_EQ(r.state_rec, REC_ST_RECORD);
  EXPECT_NE(r.ring.find("Detect write error"), std::string::npos) << r.ring;
  EXPECT_EQ(r.state_back, REC_ST_PREVIEW) << r.ring;
  EXPECT_LE(r.stop_ms, 30000u) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_EQ(r.idle, 0);
}

// A card that fills up while recording: the storage monitor watching the
// file tells the recorder, which tells the application (here the test) that
// the drive is full; its stop leaves a closed file that the tools read.
std::atomic<bool> drive_full{false};
int note_event(uint32_t event)
{
  if (event == 0x40060003u)
    drive_full = true;
  return 0;
}

TEST_F(RecRecord, ACardThatFillsUpEndsTheRecordingWithAClosedFile)
{
  std::string img = sdsys::make_card("40M", "-F 16");
  std::string out;
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/DCIM ::/DCIM/100TEST", &out), 0) << out;
  api_opts o;
  o.record_ms = 0;
  bool told = false;
  o.during = [&told](api_result &) {
    drive_full = false;
    (void)mw_set_event_cb(note_event);
    // 15 Mbit/s for 30 s is more than the card holds.
    for (int i = 0; i < 300 && !drive_full; i++)
      (void)dly_tsk(100);
    told = drive_full;
  };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_TRUE(told) << r.ring;
  EXPECT_EQ(r.state_rec, REC_ST_RECORD) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_EQ(r.ring.find("Detect write error"), std::string::npos) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "") << r.ring;
  EXPECT_GE(video_frames_of(f), 300u);
  fsck_clean(img);
}

// An application that gives no bit-stream buffer sizes records with the
// recorder's defaults, which fit the DSP pool beside everything else.
TEST_F(RecRecord, DefaultBufferSizesFitTheDspPool)
{
  std::string img = card_with_dir();
  api_opts o;
  o.record_ms = 3000;
  o.default_buffers = true;
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  unlink(tap.c_str());
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_EQ(r.state_rec, REC_ST_RECORD) << r.ring;
  EXPECT_EQ(r.ring.find("allocate bits buffer fail"), std::string::npos) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "");
  EXPECT_GE(video_frames_of(f), 85u);
  EXPECT_EQ(stream_field(f, 1, "codec_name"), "aac");
  fsck_clean(img);
}

// Through the asynchronous file stream that the stream set-up chooses: the
// stop comes in time (no wait for the recording's own file to close) and
// the file is whole.
TEST_F(RecRecord, TheAsynchronousFileStreamRecordsAWholeFile)
{
  std::string img = card_with_dir();
  api_opts o;
  o.record_ms = 3000;
  o.file_stream = false;
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.back, 0);
  EXPECT_LE(r.stop_ms, 5000u) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_EQ(r.ring.find("ff_fwrite failed"), std::string::npos) << r.ring;
  ASSERT_EQ(created.size(), 1u) << r.ring;
  std::string f = pull_movie(img, created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "") << r.ring;
  std::string fmd5 = picture_md5s(f);
  std::string tmd5 = h264_md5s(tap);
  EXPECT_EQ(tmd5, fmd5);
  EXPECT_GE(fmd5.size(), 85u * 34);
  unlink(tap.c_str());
  fsck_clean(img);
}

// The sensor's pictures stop while recording: the stop's waits end at their
// bounds, the mux manager's drain ends at its own and closes the file before
// the bit-stream objects go, so the file holds a whole stream of what was
// encoded before; the audio encoder stops with the recording instead of
// asking the deleted object for descriptors.
TEST_F(RecRecord, StopWithoutInputPicturesClosesAValidFileWithinTheBoundedWaits)
{
  for (bool video_only : {true, false}) {
    SCOPED_TRACE(video_only ? "video only" : "video and sound");
    std::string img = card_with_dir();
    api_opts o;
    o.record_ms = 2000;
    o.vin_loss_at_stop = true;
    o.video_only = video_only;
    std::string tap = imgdisk::tmp_name("encoded.h264");
    api_result r = boot_and_record(img, sensor, mic, tap, o);
    unlink(tap.c_str());
    EXPECT_EQ(r.record, 0) << r.ring;
    EXPECT_TRUE(r.done) << r.ring;
    EXPECT_EQ(r.state_back, REC_ST_PREVIEW);
    // The DSP's stop (5 s), the drain's 5 s, then the preview's ready bit
    // that no picture brings, bounded at 10 s.
    EXPECT_GE(r.stop_ms, 10000u) << r.ring;
    EXPECT_LE(r.stop_ms, 30000u) << r.ring;
    EXPECT_LE(count_of(r.ring, "ERR: iavobj"), 1u) << r.ring;
    ASSERT_EQ(created.size(), 1u) << r.ring;
    std::string f = pull_movie(img, created[0]);
    EXPECT_EQ(run_out("ffmpeg -v error -i " + f + " -f null - 2>&1"), "") << r.ring;
    EXPECT_GE(video_frames_of(f), 50u);
    EXPECT_EQ(stream_field(f, 1, "codec_name"), video_only ? "" : "aac");
    fsck_clean(img);
  }
}

// An AVCHD recording through the recorder: the media files name the clip,
// the AVCHD muxer writes it with its clip information, and at the file's
// close the mux manager adds it to the drive's real playlist as a new
// scene. The playlist, which the test never touches, holds the clip with
// its whole length, its streams and an entry mark at its start, as the
// firmware's own playlist reader, mediainfo and ffprobe read the files;
// with video only, AC-3 and LPCM sound.
TEST_F(RecRecord, AnAvchdRecordingEndsWithItsClipInTheRealPlaylist)
{
  struct sound_case {
    const char *name;
    bool video_only;
    uint8_t type;
    uint32_t bps;
    const char *codec;  // ffprobe's name of the clip's sound
    uint8_t coding;     // the play item's stream coding
    double min_snr_db;  // of the sound against the microphone's
  };
  const sound_case cases[] = {
      {"video only", true, 0x20, 128000, "", 0, 0},
      {"AC-3", false, 0x50, 256000, "ac3", 0x81, 25},
      {"LPCM", false, 0x70, 0, "pcm_bluray", 0x80, 60},
  };
  for (const sound_case &k : cases) {
    SCOPED_TRACE(k.name);
    std::string img = sdsys::make_card("256M", "-F 32");
    api_opts o;
    o.record_ms = 3000;
    o.mux_format = VXP_MUX_AVCHD;
    o.avchd = true;
    o.video_only = k.video_only;
    o.sound_type = k.type;
    o.sound_bps = k.bps;
    std::string tap = imgdisk::tmp_name("encoded.h264");
    api_result r = boot_and_record(img, sensor, mic, tap, o);
    unlink(tap.c_str());
    EXPECT_EQ(r.record, 0) << r.ring;
    EXPECT_TRUE(r.done) << r.ring;
    EXPECT_EQ(r.ring.find("playlist update of the closed file failed"), std::string::npos) << r.ring;
    EXPECT_EQ(r.ring.find("set-up failed"), std::string::npos) << r.ring;
    EXPECT_EQ(r.ring.find("timeout waiting"), std::string::npos) << r.ring;
    fsck_clean(img);
    std::string clip = pull_movie(img, avchdtest::clip_path(0));
    std::string mpl = pull_movie(img, avchdtest::clip_path(0, "PLAYLIST", ".MPL"));
    std::vector<uint8_t> bytes = slurp(mpl);
    auto pl = std::make_unique<avchd_mpls_t>();
    ASSERT_EQ(avchd_mpls_parse(pl.get(), bytes.data(), uint32_t(bytes.size())), 0) << r.ring;
    ASSERT_EQ(pl->pitem_count, 1u) << r.ring;
    EXPECT_EQ(pl->pitem[0].clip, 0u);
    EXPECT_EQ(pl->pitem[0].cc, 1u);
    avchd_pitem_body_t b{};
    ASSERT_EQ(avchd_mpls_read_pitem(pl.get(), 0, bytes.data(), uint32_t(bytes.size()), &b), 0);
    ASSERT_EQ(b.count[AVCHD_ST_VIDEO], 1u);
    EXPECT_EQ(b.s[AVCHD_ST_VIDEO][0].coding, 0x1bu);
    if (k.video_only) {
      EXPECT_EQ(b.count[AVCHD_ST_AUDIO], 0u);
    } else {
      // Stereo (presentation type 3) at 48 kHz (sampling frequency 1).
      ASSERT_EQ(b.count[AVCHD_ST_AUDIO], 1u);
      EXPECT_EQ(b.s[AVCHD_ST_AUDIO][0].coding, k.coding);
      EXPECT_EQ(b.s[AVCHD_ST_AUDIO][0].format, 3u);
      EXPECT_EQ(b.s[AVCHD_ST_AUDIO][0].rate, 1u);
    }
    ASSERT_EQ(pl->mark_count, 1u);
    avchd_mark_body_t mark{};
    ASSERT_EQ(avchd_mpls_read_mark(pl.get(), 0, bytes.data(), uint32_t(bytes.size()), &mark), 0);
    EXPECT_EQ(mark.type, 1u);
    EXPECT_EQ(mark.time_90k, b.in_90k);
    // The clip's streams as ffprobe reads them (a transport stream lists
    // them once more in its program), and both decode cleanly.
    auto field = [&](int s, const char *name) {
      std::string v = stream_field(clip, s, name);
      return v.substr(0, v.find('\n'));
    };
    EXPECT_EQ(field(0, "codec_name"), "h264");
    EXPECT_EQ(field(1, "codec_name"), k.codec);
    if (!k.video_only) {
      EXPECT_EQ(field(1, "sample_rate"), "48000");
      EXPECT_EQ(field(1, "channels"), "2");
    }
    EXPECT_EQ(run_out("ffmpeg -v error -i " + clip + " -f null - 2>&1"), "");
    if (!k.video_only) {
      // The sound is the microphone's, each channel (LPCM exactly, AC-3
      // within its coding noise).
      std::vector<double> snr = sound_snr_db(clip, mic);
      ASSERT_EQ(snr.size(), 2u);
      EXPECT_GT(snr[0], k.min_snr_db);
      EXPECT_GT(snr[1], k.min_snr_db);
    }
    // IN to OUT spans the clip the muxer wrote.
    double span = double(b.out_90k - b.in_90k) / 90000;
    EXPECT_GT(span, 2.5);
    double clip_s = atof(field(0, "duration").c_str());
    EXPECT_NEAR(span, clip_s, 3 * 1001.0 / 30000);
    double mi_s = atof(run_out("mediainfo --Inform='General;%Duration%' " + mpl).c_str()) / 1000;
    EXPECT_NEAR(mi_s, span, 1001.0 / 30000);
    std::string info = run_out("mediainfo " + mpl + " 2>&1");
    EXPECT_NE(info.find("Blu-ray"), std::string::npos) << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
    unlink(clip.c_str());
    unlink(mpl.c_str());
    unlink(img.c_str());
  }
}

// A continuous split of an AVCHD recording: every later file is named as
// a continuation and joins the recording's real playlist as a seamless
// one (connection condition 6, no mark of its own); no second playlist is
// opened, though new scenes may not join a playlist that has marks. With
// LPCM sound every file's sound starts with its pictures, the files' sound
// one after the other is the microphone's, and the muxer's decoder-buffer
// model finds no stream sent late.
TEST_F(RecRecord, ASplitAvchdRecordingStaysInOnePlaylist)
{
  const double frame_s = 1001.0 / 30000;
  for (bool lpcm : {false, true}) {
    SCOPED_TRACE(lpcm ? "LPCM" : "video only");
    std::string img = sdsys::make_card("256M", "-F 32");
    api_opts o;
    // Full HD, the sensor's mode: the recorder names the clips with the
    // video mode of its preview, which a playlist's clips share.
    o.full_hd_output = true;
    o.record_ms = 6000;
    o.idr = 32;
    o.bps = 1200000;
    o.size_limit_mb = 1;
    o.split_mode = 2;
    o.mux_format = VXP_MUX_AVCHD;
    o.avchd = true;
    // Only a file named as a continuation joins the playlist its first file
    // marked.
    o.avchd_no_scene_marks = true;
    o.video_only = !lpcm;
    o.sound_type = 0x70;
    o.sound_bps = 0;
    std::string tap = imgdisk::tmp_name("encoded.h264");
    api_result r = boot_and_record(img, sensor, mic, tap, o);
    unlink(tap.c_str());
    EXPECT_EQ(r.record, 0) << r.ring;
    EXPECT_TRUE(r.done) << r.ring;
    EXPECT_EQ(r.ring.find("playlist update of the closed file failed"), std::string::npos) << r.ring;
    EXPECT_EQ(r.ring.find("cannot join"), std::string::npos) << r.ring;
    EXPECT_EQ(r.ring.find("buffer underflow"), std::string::npos) << r.ring;
    size_t splits = count_of(r.ring, "@@Autosplit");
    ASSERT_GE(splits, 1u) << r.ring;
    fsck_clean(img);
    std::string mpl = pull_movie(img, avchdtest::clip_path(0, "PLAYLIST", ".MPL"));
    std::string out;
    EXPECT_NE(imgdisk::sh("mdir -i " + img + " ::/PRIVATE/AVCHD/BDMV/PLAYLIST/00001.MPL", &out), 0) << out;
    std::vector<uint8_t> bytes = slurp(mpl);
    auto pl = std::make_unique<avchd_mpls_t>();
    ASSERT_EQ(avchd_mpls_parse(pl.get(), bytes.data(), uint32_t(bytes.size())), 0) << r.ring;
    ASSERT_EQ(pl->pitem_count, splits + 1) << r.ring;
    EXPECT_EQ(pl->mark_count, 1u);
    std::vector<std::string> clips;
    for (uint32_t i = 0; i < pl->pitem_count; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pl->pitem[i].clip, i);
      EXPECT_EQ(pl->pitem[i].cc, i == 0 ? 1u : 6u);
      avchd_pitem_body_t b{};
      ASSERT_EQ(avchd_mpls_read_pitem(pl.get(), i, bytes.data(), uint32_t(bytes.size()), &b), 0);
      EXPECT_EQ(b.cc, i == 0 ? 1u : 6u);
      std::string clip = pull_movie(img, avchdtest::clip_path(i));
      clips.push_back(clip);
      auto field = [&](const char *stream, const char *name) {
        std::string v = run_out(std::string("ffprobe -v error -select_streams ") + stream +
                                " -show_entries stream=" + name + " -of csv=p=0 " + clip);
        return v.substr(0, v.find('\n'));
      };
      EXPECT_EQ(field("v:0", "codec_name"), "h264");
      double span = double(b.out_90k - b.in_90k) / 90000;
      double clip_s = atof(
          run_out("ffprobe -v error -show_entries format=duration -of csv=p=0 " + clip).c_str());
      EXPECT_NEAR(span, clip_s, 3 * frame_s);
      if (lpcm) {
        EXPECT_EQ(field("a:0", "codec_name"), "pcm_bluray");
        double vs = atof(field("v:0", "start_time").c_str()), as = atof(field("a:0", "start_time").c_str());
        EXPECT_NEAR(as, vs, frame_s) << r.ring;
        // The sound lasts as long as the pictures: its frames are counted
        // with their own length, not that of a compressed sound's frame.
        double vd = atof(field("v:0", "duration").c_str()), ad = atof(field("a:0", "duration").c_str());
        EXPECT_NEAR(ad, vd, 2 * frame_s) << r.ring;
      }
    }
    if (lpcm) {
      std::vector<double> snr = sound_snr_db(clips, mic);
      ASSERT_EQ(snr.size(), 2u);
      EXPECT_GT(snr[0], 60.0);
      EXPECT_GT(snr[1], 60.0);
    }
    for (const std::string &c : clips)
      unlink(c.c_str());
    std::string info = run_out("mediainfo " + mpl + " 2>&1");
    EXPECT_NE(info.find("Blu-ray"), std::string::npos) << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
    unlink(mpl.c_str());
    unlink(img.c_str());
  }
}

}  // namespace
