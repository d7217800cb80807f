// An AVCHD recording through the recorder's API: a 1920 x 1080 sensor on
// an output narrower than the whole picture is coded 1440 wide with a
// sample aspect ratio of 4:3; the clip as ffprobe reads it has that coded
// size, progressive pictures, its display aspect of 16:9 and the
// encoder's pictures. An interlaced input records field pairs.
#include <fstream>

#include "mw/fmt/iso/field_fixture.h"
#include "mw/rec/rec_record_fixture.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/adv7403_model.h"
#include "support/shell.h"
#include "mem_stream.h"
#include "mw/fmt/ts/fmt_ts_demux.h"
#include "iav/obj/iavobj.h"
#include "mw/mw_fixture.h"

namespace {

using namespace rectest;

// The video ring's bytes as the demux core feeds a field-coded M2TS clip
// (video only, the ring drained after every walk).
std::vector<uint8_t> walk_fields(const std::vector<uint8_t> &clip, uint32_t pkt_size)
{
  using namespace memstream;
  std::vector<uint8_t> video;
  mwtest::run([&] {
    files[u"F"] = clip;
    static const uint16_t NAME[] = {'F', 0}, R[] = {'r', 0};
    ctx_stream_t s{0, nullptr};
    ASSERT_EQ(MEM.open(&s, NAME, R), 0);
    ASSERT_EQ(iav_buf_pool_init(1u << 21), 0);
    uint32_t vobj = iavobj_create(1u << 20, 16 * 8);
    ASSERT_NE(vobj, 0u);
    ASSERT_EQ(iav_set_stream_obj(IAV_SLOT_VDEC, vobj), 0);
    static ctx_format_t c;
    static ts_demux_t d;
    static uint8_t win[TSDMX_WINDOW_PACKETS * TS_SOURCE_PACKET_SIZE];
    memset(&c, 0, sizeof c);
    memset(&d, 0, sizeof d);
    c.stream_ops = &MEM;
    c.stream = &s;
    c.video_bits = vobj;
    c.video_ring_base = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_base(vobj)));
    c.video_ring_limit = reinterpret_cast<uint8_t *>(uintptr_t(iavobj_get_bits_limit(vobj)) + 1);
    c.audio_dts = FMT_DTS_END;
    c.video_frame_dur = 3003;
    c.frame_tick = 6006;
    c.time_scale = 180000;
    c.gop_m = 1;
    c.gop_n = isotest::fields::GOP;
    d.pkt_size = pkt_size;
    d.tp_off = pkt_size - TS_PACKET_SIZE;
    d.packets = d.end_pkt = uint32_t(clip.size() / pkt_size);
    d.win = win;
    d.field = 1;
    tsdmx_find_first(&d, &c);
    tsdmx_restart(&d, &c, 0);
    uintptr_t rd = iavobj_get_bits_wp(vobj), base = uintptr_t(c.video_ring_base),
              limit = uintptr_t(c.video_ring_limit);
    for (int guard = 0; guard < 10000 && c.video_dts != FMT_DTS_END; guard++) {
      if (tsdmx_walk(&d, &c, 8) < 0)
        break;
      uint32_t n = 0;
      for (uintptr_t wp = iavobj_get_bits_wp(vobj); rd != wp; n++) {
        video.push_back(*reinterpret_cast<const uint8_t *>(rd));
        rd = rd + 1 == limit ? base : rd + 1;
      }
      if (n)
        (void)iavobj_dsp_update_bits_rp(vobj, n);
    }
    (void)MEM.close(&s);
  });
  return video;
}

TEST(AvchdRecorder, A1440WideRecordingKeepsItsCodedSizeAndProgressivePictures)
{
  std::string sensor = imgdisk::tmp_name("sensor.y4m"), mic = imgdisk::tmp_name("mic.wav"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 "
                        "-frames:v 12 -pix_fmt yuv420p " +
                            sensor + " && sox -n -r 48000 -c 2 -b 16 " + mic + " synth 4 sine 440 vol 0.5",
                        &out),
            0)
      << out;
  std::string img = sdsys::make_card("256M", "-F 32");
  api_opts o;
  o.record_ms = 2000;
  o.mux_format = VXP_MUX_AVCHD;
  o.avchd = true;
  o.sound_type = 0x50;
  o.sound_bps = 256000;
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  std::string clip = pull_movie(img, avchdtest::clip_path(0));
  // ffprobe lists the stream once more with its program: the first line.
  EXPECT_EQ(run_out("ffprobe -v error -select_streams v -show_entries "
                    "stream=codec_name,width,height,sample_aspect_ratio,display_aspect_ratio,field_order "
                    "-of csv=p=0 " +
                    clip + " | head -1"),
            "h264,1440,1080,4:3,16:9,progressive\n");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + clip + " -f null - 2>&1"), "");
  std::string fmd5 = picture_md5s(clip);
  std::string tmd5 = h264_md5s(tap);
  EXPECT_EQ(fmd5, tmd5);
  EXPECT_GE(fmd5.size(), 40u * 34);
  fsck_clean(img);
  unlink(clip.c_str());
  unlink(tap.c_str());
  unlink(img.c_str());
  unlink(sensor.c_str());
  unlink(mic.c_str());
}

// An interlaced input (the video decoder's composite NTSC) sets the encoder
// to field coding; the DSP stand-in hands out each field of a pair as a
// picture of its own, the first marked as the top field (its replay of a
// field-coded stream). The clip holds one picture a pair: ffprobe sees
// interlaced pictures, top field first, the encoder's pictures; the demux
// core reads the pairs back as a decoder takes them.
struct field_case {
  const char *label;
  int32_t mux;
  uint8_t sound;
};
class InterlacedRecorder : public ::testing::TestWithParam<field_case> {};
void PrintTo(const field_case &c, std::ostream *os) { *os << c.label; }

TEST_P(InterlacedRecorder, AnInterlacedInputRecordsFieldPairsThatTheDemuxerReadsBackAsPairs)
{
  const field_case &fc = GetParam();
  const bool avchd = fc.mux == VXP_MUX_AVCHD;
  constexpr uint8_t NTSC_MODE = 115, COMPOSITE_IF = 3;
  isotest::video_es v = isotest::fields::make_fields(2 * 120);
  std::string sensor = imgdisk::tmp_name("sensor.y4m"), avin = imgdisk::tmp_name("avin.y4m"),
              mic = imgdisk::tmp_name("mic.wav"), out;
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 "
                        "-frames:v 4 -pix_fmt yuv420p " +
                            sensor + " && cp " + sensor + " " + avin + " && sox -n -r 48000 -c 2 -b 16 " +
                            mic + " synth 4 sine 440 vol 0.5",
                        &out),
            0)
      << out;
  std::string img = avchd ? sdsys::make_card("256M", "-F 32") : card_with_dir();
  int idle = -9, sw = -9;
  uint8_t setup_mode = 0;
  api_opts o;
  o.w = 720;
  o.h = 480;
  o.record_ms = 2000;
  o.mux_format = fc.mux;
  o.avchd = avchd;
  o.sound_type = fc.sound;
  o.sound_bps = fc.sound == 0x50 ? 256000 : 128000;
  o.replay = v.path;
  o.before_preview = [&] {
    adv7403_model_set_signal(ADV7403_SIG_NTSC);
    EXPECT_EQ(dsp_model_set_avin(avin.c_str()), 0);
    idle = mw_rec_transit(STM_IDLE, AV_WAIT);
    uint8_t rec[12] = {NTSC_MODE, COMPOSITE_IF};
    sw = mw_rec_cmd(MW_REC_SWITCH_INPUT, mw_impl_ids.rec_inst[0], mw_cmd_arg(rec));
  };
  o.during = [&](api_result &) { setup_mode = rec_av_get(0)->h264_setup[0].mode; };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  (void)dsp_model_set_avin(nullptr);
  adv7403_model_set_signal(ADV7403_SIG_OFF);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(sw, 0);
  EXPECT_EQ(setup_mode, 2);  // field coding
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  if (!avchd) {
    ASSERT_EQ(created.size(), 1u) << r.ring;
  }
  std::string clip = pull_movie(img, avchd ? avchdtest::clip_path(0) : created[0]);
  std::string tmd5 = h264_md5s(tap), fmd5 = picture_md5s(clip);
  size_t pairs = size_t(std::count(tmd5.begin(), tmd5.end(), '\n'));
  EXPECT_GE(pairs, 40u);
  EXPECT_EQ(fmd5, tmd5);
  std::string frames = run_out("ffprobe -v error -select_streams v -show_entries "
                               "frame=interlaced_frame,top_field_first -of csv=p=0 " +
                               clip);
  std::string want;
  for (size_t i = 0; i < pairs; i++)
    want += "1,1\n";
  EXPECT_EQ(frames, want);
  EXPECT_EQ(run_out("ffprobe -v error -select_streams v -show_entries stream=field_order -of csv=p=0 " +
                    clip + " | head -1"),
            "tt\n");
  EXPECT_EQ(run_out("ffmpeg -v error -i " + clip + " -f null - 2>&1"), "");
  fsck_clean(img);

  // Read back by the demux core as the AVCHD demuxer walks it: each pair
  // goes into the video ring as one access unit, the second field's
  // delimiter left out; ffmpeg decodes the ring's bytes to the encoder's
  // pictures.
  std::vector<uint8_t> fed = walk_fields(isotest::slurp(clip),
                                         avchd ? TS_SOURCE_PACKET_SIZE : TS_PACKET_SIZE);
  size_t delimiters = 0;
  for (size_t i = 0; i + 4 < fed.size(); i++)
    delimiters += fed[i] == 0 && fed[i + 1] == 0 && fed[i + 2] == 1 && (fed[i + 3] & 0x1f) == 9;
  EXPECT_EQ(delimiters, pairs);
  std::string ring = imgdisk::tmp_name("fed.h264");
  std::ofstream(ring, std::ios::binary).write(reinterpret_cast<const char *>(fed.data()), long(fed.size()));
  EXPECT_EQ(h264_md5s(ring), tmd5);
  unlink(ring.c_str());
  for (const std::string &f : {clip, tap, img, sensor, avin, mic, v.path})
    unlink(f.c_str());
}

const field_case FIELD_CASES[] = {{"AvchdAc3", VXP_MUX_AVCHD, 0x50}, {"TsAac", VXP_MUX_TS, 0x20}};
INSTANTIATE_TEST_SUITE_P(Muxers, InterlacedRecorder, ::testing::ValuesIn(FIELD_CASES),
                         [](const auto &i) { return std::string(i.param.label); });

// The same input through the CAVLC coder, with nothing replayed: the DSP
// codes each field as a picture of its own (Main profile field pictures),
// the CAVLC task writes their slices. ffprobe sees interlaced pictures, top
// field first; ffmpeg decodes them without a word to the DSP's own
// reconstruction of each pair, and each decoded field is the input
// picture's field (its lines of that parity), not the other one.
class CodedFieldRecorder : public ::testing::TestWithParam<field_case> {};

TEST_P(CodedFieldRecorder, TheCodersFieldPairsDecodeToTheInputsFields)
{
  const field_case &fc = GetParam();
  const bool avchd = fc.mux == VXP_MUX_AVCHD;
  constexpr uint8_t NTSC_MODE = 115, COMPOSITE_IF = 3;
  std::string sensor = imgdisk::tmp_name("sensor.y4m"), avin = imgdisk::tmp_name("avin.y4m"),
              mic = imgdisk::tmp_name("mic.wav"), src = imgdisk::tmp_name("avin.gray"), out;
  // Fields a 60th of a second apart: the two fields of a picture differ.
  ASSERT_EQ(
      imgdisk::sh("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=60000/1001 "
                  "-vf tinterlace=mode=interleave_top -frames:v 24 -pix_fmt yuv420p " +
                      avin + " && ffmpeg -v error -y -i " + avin + " -f rawvideo -pix_fmt gray " + src +
                      " && ffmpeg -v error -y -f lavfi -i color=size=720x480:rate=30000/1001 -frames:v 2 "
                      "-pix_fmt yuv420p " +
                      sensor + " && sox -n -r 48000 -c 2 -b 16 " + mic + " synth 4 sine 440 vol 0.5",
                  &out),
      0)
      << out;
  std::string img = avchd ? sdsys::make_card("256M", "-F 32") : card_with_dir();
  int idle = -9, sw = -9;
  uint8_t setup_mode = 0;
  api_opts o;
  o.w = 720;
  o.h = 480;
  o.record_ms = 2000;
  o.mux_format = fc.mux;
  o.avchd = avchd;
  o.sound_type = fc.sound;
  o.sound_bps = fc.sound == 0x50 ? 256000 : 128000;
  o.cavlc = true;
  o.before_preview = [&] {
    adv7403_model_set_signal(ADV7403_SIG_NTSC);
    EXPECT_EQ(dsp_model_set_avin(avin.c_str()), 0);
    idle = mw_rec_transit(STM_IDLE, AV_WAIT);
    uint8_t rec[12] = {NTSC_MODE, COMPOSITE_IF};
    sw = mw_rec_cmd(MW_REC_SWITCH_INPUT, mw_impl_ids.rec_inst[0], mw_cmd_arg(rec));
  };
  o.during = [&](api_result &) { setup_mode = rec_av_get(0)->h264_setup[0].mode; };
  std::string tap = imgdisk::tmp_name("encoded.h264");
  api_result r = boot_and_record(img, sensor, mic, tap, o);
  (void)dsp_model_set_avin(nullptr);
  adv7403_model_set_signal(ADV7403_SIG_OFF);
  EXPECT_EQ(idle, 0);
  EXPECT_EQ(sw, 0);
  EXPECT_EQ(setup_mode, 2);  // field coding
  EXPECT_EQ(r.record, 0) << r.ring;
  EXPECT_TRUE(r.done) << r.ring;
  EXPECT_EQ(r.cavlc_dropped, 0u);
  if (!avchd) {
    ASSERT_EQ(created.size(), 1u) << r.ring;
  }
  std::string clip = pull_movie(img, avchd ? avchdtest::clip_path(0) : created[0]);
  EXPECT_EQ(run_out("ffmpeg -v error -i " + clip + " -f null - 2>&1"), "");
  EXPECT_EQ(
      run_out("ffprobe -v error -select_streams v -show_entries stream=profile,field_order -of csv=p=0 " +
              clip + " | head -1"),
      "Main,tt\n");
  // The DSP's reconstruction of each pair (both fields' entries carry it).
  const std::vector<dsp_test::cavlc_picture> &dsp = dsp_test::cavlc_pictures();
  std::string fmd5 = picture_md5s(clip), own;
  size_t pairs = size_t(std::count(fmd5.begin(), fmd5.end(), '\n'));
  EXPECT_GE(pairs, 40u);
  ASSERT_GE(dsp.size(), 2 * pairs);
  for (size_t i = 0; i < pairs; i++) {
    EXPECT_EQ(dsp[2 * i].md5, dsp[2 * i + 1].md5);
    own += " " + dsp[2 * i + 1].md5 + "\n";
  }
  EXPECT_EQ(fmd5, own);
  std::string frames = run_out("ffprobe -v error -select_streams v -show_entries "
                               "frame=interlaced_frame,top_field_first -of csv=p=0 " +
                               clip + " | sort | uniq -c");
  EXPECT_EQ(frames, "     " + std::to_string(pairs) + " 1,1\n");
  std::string dec = imgdisk::tmp_name("clip.gray");
  ASSERT_EQ(imgdisk::sh("ffmpeg -v error -y -i " + clip + " -map 0:v -f rawvideo -pix_fmt gray " + dec, &out),
            0)
      << out;
  std::string psnr = run_out(std::string("/usr/bin/python3 ") + TEST_SOURCE_DIR +
                             "/tests/mw/fmt/ts/field_psnr.py " + dec + " " + src + " 720 480");
  EXPECT_GT(std::stod(psnr), 30.0) << psnr;
  EXPECT_EQ(psnr.substr(psnr.find(' ') + 1), std::to_string(pairs) + "\n");
  fsck_clean(img);
  for (const std::string &f : {clip, tap, img, sensor, avin, mic, src, dec})
    unlink(f.c_str());
}

INSTANTIATE_TEST_SUITE_P(Muxers, CodedFieldRecorder, ::testing::ValuesIn(FIELD_CASES),
                         [](const auto &i) { return std::string(i.param.label); });

}  // namespace
