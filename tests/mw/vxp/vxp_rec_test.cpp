// Public recorder calls: for each mux format the exact command sequence the
// recorder manager receives, with the records read during each call; the
// refusals; the parameter family's range.
#include <string.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/mw_fixture.h"
#include "mw/mw_transit.h"
#include "mw/play/mw_play.h"
#include "mw/rec/rec.h"
#include "mw/start/mw_start.h"
#include "mw/vxp/vxp.h"

namespace {

std::vector<std::string> log;
mw_cmd_t refused;  // the command the fake recorder answers -1 to

// Here a null string reads as empty, unlike a marker text, so a missing extension shows up as a
// gap in the logged line.
std::string str(const uint16_t *s)
{
  std::string r;
  for (; s && *s; s++)
    r += char(*s);
  return r;
}

std::string hex(uint32_t v)
{
  char b[16];
  snprintf(b, sizeof b, "%x", unsigned(v));
  return b;
}

// Settings that come through the manager's set operation get the prefix "mgr", which keeps them
// apart from commands sent through rec_func().
int mgr_set(int32_t code, int32_t value)
{
  log.push_back("mgr " + hex(uint32_t(code)) + " " + std::to_string(value));
  return 0;
}

// Format and stream records arrive by address in p2 and are spelled out field by field during the
// call; every other command is logged with its plain arguments.
int rec_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_REC_SET_FILE_FORMAT) {
    auto f = mw_cmd_ptr<const VXP_rec_out_format_t>(uint32_t(p2));
    log.push_back("format " + std::to_string(p1) + " kind " + std::to_string(f->kind) + " mux " +
                  std::to_string(f->format_id) + " " + str(f->extension) + " " + std::to_string(f->zero));
  } else if (cmd == MW_REC_SET_STREAM) {
    auto s = mw_cmd_ptr<const VXP_rec_out_stream_t>(uint32_t(p2));
    log.push_back("stream " + std::to_string(p1) + " kind " + std::to_string(s->kind) + " via " +
                  std::to_string(s->stream_id) + " file " + std::to_string(s->file_stream_id) + " " +
                  std::to_string(s->zero));
  } else {
    log.push_back(hex(cmd) + " " + std::to_string(p1) + " " + std::to_string(p2));
  }
  // The refusal comes after the logging, so a refused command is still the last line of the
  // expected sequence. Otherwise the low byte comes back, 0x8f for 0xba00208f.
  return cmd == refused ? -1 : int(cmd & 0xffu);
}

const mw_rec_mgr_ops_t fake_rec = {nullptr, {nullptr, nullptr, mgr_set}, rec_func};

// Distinct ids, so that each record names what it should.
void set_up()
{
  mw_init();
  mw_ctx.rec_mgr = &fake_rec;
  mw_impl_ids_t &ids = mw_impl_ids;
  // Muxer ids run from 40 upwards by index, stream ids are 20 to 24 and recorder ids 100 to 104.
  // The ranges do not meet as long as MW_MUX_COUNT is at most 60, so a wrong kind of id in a
  // record is visible at once.
  for (int i = 0; i < MW_MUX_COUNT; i++)
    ids.mux[i] = 40 + i;
  ids.stream_file = 20;
  ids.stream_aio = 22;
  ids.stream_pccam = 24;
  ids.stream_ext = 23;
  for (int i = 0; i < 5; i++)
    ids.rec_inst[i] = 100 + i;
  // The same number as rec_inst[0]; commands meant for the current recorder are expected with 100.
  mw_cur_rec = 100;
  // Cleared last, so that nothing mw_init() may send is counted, and no refusal is left over from
  // an earlier test.
  log.clear();
  refused = 0;
}

// Builds the line rec_func() writes for a format record. mux is the index, to which 40 is added as
// in set_up(); the closing 0 is the record's zero field.
std::string fmt(int32_t inst, int kind, int mux, const char *ext)
{
  return "format " + std::to_string(inst) + " kind " + std::to_string(kind) + " mux " +
         std::to_string(40 + mux) + " " + ext + " 0";
}

// Counterpart of fmt() for stream records. The file stream is expected to be 20, ids.stream_file,
// whichever stream the output itself goes through.
std::string via(int32_t inst, int kind, int stream)
{
  return "stream " + std::to_string(inst) + " kind " + std::to_string(kind) + " via " +
         std::to_string(stream) + " file 20 0";
}

const std::string MODE1_A = "mgr ba00800f 1", MODE1_B = "mgr ba008010 1";

// The movie formats' sequence after the mux-mode settings.
std::vector<std::string> movie(int mux, const char *ext, int vui, bool avchd, int kind = 1)
{
  // Only the first command names recorder 100; the format and stream records that follow go out
  // with 0. Each output gets its format before its stream, and kind replaces only the first pair's
  // number. The avchd flag changes one line, the format of output 8.
  std::vector<std::string> v = {"ba00207c 100 " + std::to_string(vui),
                                fmt(0, kind, mux, ext),
                                via(0, kind, 22),
                                fmt(0, 2, MW_MUX_EXIF, "JPG"),
                                via(0, 2, 22),
                                fmt(0, 7, MW_MUX_DUMMY, "JPG"),
                                via(0, 7, 20),
                                avchd ? fmt(0, 8, MW_MUX_AVCHD_THM, "TDT") : fmt(0, 8, MW_MUX_EXIF, "THM"),
                                via(0, 8, 20),
                                fmt(0, 4, MW_MUX_DUMMY, "JPG"),
                                via(0, 4, 20),
                                fmt(0, 9, MW_MUX_EXIF, "JPG"),
                                via(0, 9, 20),
                                fmt(0, 6, MW_MUX_EXIF, "JPG"),
                                via(0, 6, 22)};
  return v;
}

// The left side is taken by value, so the append works on a copy and the constant mode lists can
// begin many expected sequences.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(VxpRec, ConfigStreamsSendsEachMuxFormatItsSequence)
{
  const std::vector<std::string> modes = {MODE1_A, MODE1_B};
  // This format gets the two common settings first and then the same two again with 3, so the
  // later values are the ones that stay.
  const std::vector<std::string> msmp4_modes = {MODE1_A, MODE1_B, "mgr ba00800f 3", "mgr ba008010 3"};
  struct stream_case {
    const char *what;
    int32_t kind, mux;
    mw_cmd_t refused;
    std::vector<std::string> expect;
    int rc;
    const char *text;
  };
  // The fake answers a command's low byte, so this result means that the call returned the answer
  // of its last command, a stream setting.
  const int32_t LAST = int32_t(MW_REC_SET_STREAM & 0xff);
  // The recorder id shows which instance a format chooses: 101 for stills, 102 for sound, 103 for
  // the PC camera. AAC and the external format share the custom muxer and differ in recorder,
  // stream and extension. Format 7 stops after the mode settings; the refused movie stops after
  // the VUI command, with no output configured. Both print the same text.
  const stream_case cases[] = {
      {"MP4", 1, VXP_MUX_MP4, 0, modes + movie(MW_MUX_MP4, "MP4", 0, false), LAST, nullptr},
      {"MSMP4: mux modes 3, H.264 signalling 1", 1, VXP_MUX_MSMP4, 0,
       msmp4_modes + movie(MW_MUX_MSMP4, "MP4", 1, false), LAST, nullptr},
      {"MOV", 1, VXP_MUX_MOV, 0, modes + movie(MW_MUX_MOV, "MOV", 0, false), LAST, nullptr},
      {"AVI", 1, VXP_MUX_AVI, 0, modes + movie(MW_MUX_AVI, "AVI", 0, false), LAST, nullptr},
      {"TS", 1, VXP_MUX_TS, 0, modes + movie(MW_MUX_TS, "TS", 0, false), LAST, nullptr},
      {"AVCHD: the thumbnail output is the AVCHD thumbnail muxer's", 1, VXP_MUX_AVCHD, 0,
       modes + movie(MW_MUX_AVCHD, "MTS", 0, true), LAST, nullptr},
      {"the caller's output kind", 3, VXP_MUX_MP4, 0, modes + movie(MW_MUX_MP4, "MP4", 0, false, 3), LAST,
       nullptr},
      {"still JPEG: only its output, on the photo recorder", 2, VXP_MUX_JPEG, 0,
       modes + std::vector<std::string>{fmt(101, 2, MW_MUX_EXIF, "JPG"), via(101, 2, 22)}, LAST, nullptr},
      {"WAV: the sound recorder", 5, VXP_MUX_WAV, 0,
       modes + std::vector<std::string>{fmt(102, 5, MW_MUX_WAV, "WAV"), via(102, 5, 22)}, LAST, nullptr},
      {"AAC", 5, VXP_MUX_AAC, 0,
       modes + std::vector<std::string>{fmt(102, 5, MW_MUX_CUSTOM, "AAC"), via(102, 5, 22)}, LAST, nullptr},
      {"PC camera", 1, VXP_MUX_PCCAM, 0,
       modes + std::vector<std::string>{fmt(103, 1, MW_MUX_USB, "USB"), via(103, 1, 24)}, LAST, nullptr},
      {"external", 1, VXP_MUX_EXT, 0,
       modes + std::vector<std::string>{fmt(100, 1, MW_MUX_CUSTOM, "EXT"), via(100, 1, 23)}, LAST, nullptr},
      {"an unknown format", 1, 7, 0, modes, -1, "Recorder no support this mux_format"},
      {"the movie set-up refused", 1, VXP_MUX_MP4, MW_REC_SET_H264_VUI,
       modes + std::vector<std::string>{"ba00207c 100 0"}, -1, "Recorder no support this mux_format"},
  };
  struct outcome {
    std::vector<std::string> log;
    int rc;
    std::string ring;
  };
  std::vector<outcome> got;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              for (const stream_case &c : cases) {
                log.clear();
                refused = c.refused;
                // Remembers the length of the printed text so far; the substring taken after the
                // call then holds only what this case printed.
                size_t from = mwtest::ring().size();
                outcome o;
                o.rc = VXP_rec_config_streams(c.kind, c.mux);
                o.log = log;
                o.ring = mwtest::ring().substr(from);
                got.push_back(o);
              }
            }),
            0);
  // Stops here if the run ended early, since the loop below indexes cases by the position in got.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    const stream_case &c = cases[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(got[i].log, c.expect);
    EXPECT_EQ(got[i].rc, c.rc);
    // A case without a text demands silence: a successful set-up must print nothing at all.
    if (c.text)
      EXPECT_NE(got[i].ring.find(c.text), std::string::npos) << got[i].ring;
    else
      EXPECT_EQ(got[i].ring, "");
  }
}

TEST(VxpRec, ParameterFamilyGoesToTheCurrentRecorder)
{
  struct param_case {
    const char *what;
    mw_cmd_t cmd;
    int32_t value;
    std::vector<std::string> expect;
    int rc;
  };
  // A passed command goes out unchanged, with the current recorder as first argument and the value
  // as second, and its low byte comes back: 0xba002004 with 5 becomes "ba002004 100 5" and answers
  // 4. The 0xba00800d line has no "mgr" prefix, so that word takes the command path and not the
  // set operation.
  const param_case cases[] = {
      {"the first of the family", 0xba002004u, 5, {"ba002004 100 5"}, 4},
      {"the last of a range", 0xba00208fu, 6, {"ba00208f 100 6"}, 0x8f},
      {"a manager word the family passes", 0xba00800du, 1, {"ba00800d 100 1"}, 0x0d},
      {"outside the family: nothing sent", 0xba002006u, 1, {}, -1},
      {"the state query is not the family's", MW_REC_GET_STATE, 0, {}, -1},
      {"another family", 0xbd000012u, 0, {}, -1},
  };
  std::vector<std::pair<int, std::vector<std::string>>> got;
  std::vector<std::string> resource, thumb;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              for (const param_case &c : cases) {
                log.clear();
                int rc = VXP_rec_cmd(c.cmd, c.value);
                got.push_back({rc, log});
              }
              log.clear();
              (void)VXP_resource_request(3);
              resource = log;
              log.clear();
              (void)VXP_rec_set_thumb(7, 160, 120);
              thumb = log;
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].first, cases[i].rc);
    EXPECT_EQ(got[i].second, cases[i].expect);
  }
  // The request travels as a manager command: the code is the first argument and the caller's 3
  // the second, with no recorder id.
  EXPECT_EQ(resource,
            std::vector<std::string>{"ba000005 " + std::to_string(int32_t(MW_REC_MGR_RESOURCE)) + " 3"});
  ASSERT_EQ(thumb.size(), 2u);
  // The first of the two commands hands the 7 to the manager; the size follows in the second.
  EXPECT_EQ(thumb[0], "ba000005 " + std::to_string(int32_t(MW_REC_MGR_THUMB)) + " 7");
  // rfind() from position 0 is a test for the beginning of the line, so the last argument is left
  // open. This is the command VXP_rec_cmd() refuses in the cases above; it is reachable through
  // the thumbnail call.
  EXPECT_EQ(thumb[1].rfind("ba002006 100 ", 0), 0u) << thumb[1];
}

namespace {

// What the fake reports as free: 0x300000 is 3145728 and 0x10000 is 65536, the figures expected in
// the buffer-size record.
int32_t dsp_free = 0x300000, uncached_free = 0x10000;
std::vector<std::string> sensor_log;

// Stands in for fake_rec in the capture tests. Unlike rec_func() it answers 0 for plain commands,
// and it gives sizes to the two free-memory queries, so the code under test has amounts to compute
// with.
int capture_rec(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  if (cmd == MW_REC_SET_BS_SIZE) {
    auto s = mw_cmd_ptr<const VXP_rec_bs_size_t>(uint32_t(p2));
    log.push_back("bs " + std::to_string(p1) + " kind " + std::to_string(s->kind) + " bits " +
                  std::to_string(s->bits_size) + " threshold " + std::to_string(s->threshold) + " desc " +
                  std::to_string(s->desc_size));
    // This branch returns early and so has to look at refused itself; the common check further
    // down is not reached.
    return cmd == refused ? -1 : 0;
  }
  if (cmd == MW_REC_RAW_CAPTURE) {
    // The request is four words: word 0 is read as input, words 1 to 3 are filled in. The values
    // written here are the ones the test expects back in the caller's array.
    auto r = mw_cmd_ptr<uint32_t>(uint32_t(p2));
    log.push_back("raw " + std::to_string(p1) + " " + hex(r[0]));
    r[1] = 0xc2000000u;
    r[2] = 1920;
    r[3] = 0x1000;
    return 0;
  }
  log.push_back(hex(cmd) + " " + std::to_string(p1) + " " + std::to_string(p2));
  // Must come before the free-memory answers, or a refused query would still return a size.
  if (cmd == refused)
    return -1;
  if (cmd == MW_REC_GET_DSP_FREE)
    return dsp_free;
  if (cmd == MW_REC_GET_UNCACHED_FREE)
    return uncached_free;
  return 0;
}

// Keeps its own log, so the order between sensor and recorder commands is not recorded. The 5
// makes the sensor's answer recognisable as the result of the still capture.
int capture_sensor(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  sensor_log.push_back(hex(cmd) + " " + std::to_string(p1) + " " + std::to_string(p2));
  return 5;
}

const mw_rec_mgr_ops_t capture_fake = {nullptr, {}, capture_rec};
const mw_ops7_t capture_sensor_fake = {nullptr, {}, capture_sensor, nullptr};

}  // namespace

TEST(VxpRec, CaptureSetUpsSizeTheBuffersFromTheFreeMemory)
{
  // The common beginning of the set-ups: both queries, then one record in which the first answer
  // appears as size and threshold and the second as descriptor size.
  const std::vector<std::string> buffers = {"ba002060 100 0", "ba002063 100 0",
                                            "bs 100 kind 3 bits 3145728 threshold 3145728 desc 65536"};
  struct capture_case {
    const char *what;
    int which;  // 0 set_preview, 1 its twin, 2 config_video
    mw_cmd_t refused;
    std::vector<std::string> expect;
    std::vector<std::string> sensor;
    int rc;
  };
  // The mode 0x40021 appears twice, as decimal 262177 in the record-mode command and as hex in the
  // raw line. When the first query fails, the second is not sent; when the sizes are refused,
  // neither mode nor capture follows.
  const capture_case cases[] = {
      {"raw capture: buffers, record mode, capture",
       0,
       0,
       buffers + std::vector<std::string>{"ba002002 100 262177", "raw 100 40021"},
       {},
       0},
      {"the twin: no capture", 1, 0, buffers + std::vector<std::string>{"ba002002 100 262177"}, {}, 0},
      {"a failing free-memory query stops", 0, MW_REC_GET_DSP_FREE, {"ba002060 100 0"}, {}, -1},
      {"refused buffer sizes stop", 0, MW_REC_SET_BS_SIZE, buffers, {}, -1},
      {"still capture: buffers, picture count, sensor setting",
       2,
       0,
       buffers + std::vector<std::string>{"ba002010 100 3"},
       {"b6000901 3 0"},
       5},
  };
  struct outcome {
    std::vector<std::string> log, sensor;
    int rc;
    uint32_t req[4];
  };
  std::vector<outcome> got;
  ASSERT_EQ(mwtest::run([&] {
              set_up();
              // Has to follow set_up(), which installs fake_rec in the same place.
              mw_ctx.rec_mgr = &capture_fake;
              mw_ctx.sensor_img = &capture_sensor_fake;
              for (const capture_case &c : cases) {
                log.clear();
                sensor_log.clear();
                refused = c.refused;
                outcome o;
                // Only the first word is input. The other three start at zero, so the values
                // checked at the end can only have been written during the call.
                o.req[0] = 0x40021;
                o.req[1] = o.req[2] = o.req[3] = 0;
                // Any which other than 0 and 1 means the still capture with three pictures.
                o.rc = c.which == 0   ? VXP_rec_set_preview(o.req)
                       : c.which == 1 ? VXP_rec_set_preview_mode(0x40021)
                                      : VXP_rec_config_video(3);
                o.log = log;
                o.sensor = sensor_log;
                got.push_back(o);
              }
            }),
            0);
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].log, cases[i].expect);
    EXPECT_EQ(got[i].sensor, cases[i].sensor);
    EXPECT_EQ(got[i].rc, cases[i].rc);
  }
  // The capture's buffer comes back in the request.
  EXPECT_EQ(got[0].req[1], 0xc2000000u);
  // Only the first case gets as far as the raw capture, so only its request is examined.
  EXPECT_EQ(got[0].req[2], 1920u);
  EXPECT_EQ(got[0].req[3], 0x1000u);
}
