// The video class on the stack and the controller model: the class state's
// re-initialisation and status word, probe and commit, the processing unit
// and audio feature unit controls, the refusals (out of range, unknown
// selectors, an oversized data stage) and the host's stream start and stop.
#include <gtest/gtest.h>

#include <vector>

#include "base/byteorder.h"
#include "boot/fwfmt/ptb.h"
#include "platform/bus/io.h"
#include "tests/usb/video/uavc_host.h"

namespace {

using namespace uavchost;

// Calls the class state's functions directly, with no start() and so no host or control pipe. The
// first uavc_state_init() gives a known base; the second stands for a class restart.
TEST(UavcState, AClassRestartResetsTheHostSettingsButKeepsTheSensorInformation)
{
  usbfix::run([] {
    uavc_state_init();
    // The 39 bytes not listed are zero and are compared too, so a copy that is short or runs on
    // into other data shows up as well as a lost one.
    const uint8_t info[44] = {1, 2, 3, 4, 5};
    uavc_set_sensor_info(info);
    // Each value differs from what a re-initialisation leaves (7 against 0, 3 against 0, 90
    // against 50, 15 against 0), so a setting the second init forgot could not pass by chance.
    uavc_set_brightness(7);
    uavc_set_sharpness(3);
    uavc_set_mjpeg_quality(90);
    uavc_set_frame_rate(15);
    uavc_state_init();
    EXPECT_EQ(uavc_get_brightness(), 0u);
    EXPECT_EQ(uavc_get_sharpness(), 0u);
    EXPECT_EQ(uavc_get_mjpeg_quality(), 50u);
    EXPECT_EQ(uavc_get_frame_rate(), 0u);
    uint8_t back[44];
    uavc_get_sensor_info(back);
    EXPECT_EQ(memcmp(back, info, 44), 0);
    // Not streaming until the host starts a stream.
    EXPECT_EQ(uavc_video_ctrl_b0_clear(), 0);
    EXPECT_EQ(uavc_audio_ctrl_b0_clear(), 0);

    uavc_set_vout_flag(1);
    EXPECT_EQ(uavc_get_vout_flag(), 1u);
    // A value other than 0 or 1 must not be stored as it is. The flag is 1 beforehand, so 5 reads
    // back as 1 whether it is dropped or cut down to 1.
    uavc_set_vout_flag(5);
    EXPECT_EQ(uavc_get_vout_flag(), 1u);
    uavc_set_vout_flag(0);
    EXPECT_EQ(uavc_get_vout_flag(), 0u);

    uavc_set_dev_status(UAVC_DS_ENCODING);
    // The test call wants each bit of its mask set, not just one of them: with encoding alone the
    // two-bit mask gives 0, and it gives 1 once the DSP bit has joined it. Setting adds to the
    // word, hence 0xC for the two bits together.
    EXPECT_EQ(uavc_test_dev_status(UAVC_DS_ENCODING | UAVC_DS_DSP_OUT), 0);
    uavc_set_dev_status(UAVC_DS_DSP_OUT);
    EXPECT_EQ(uavc_test_dev_status(UAVC_DS_ENCODING | UAVC_DS_DSP_OUT), 1);
    EXPECT_TRUE(usbfix::printed("[UAVC] device status = 0xC."));
    // Clearing takes out just the bits named. The DSP bit set beside it has to survive.
    uavc_clr_dev_status(UAVC_DS_ENCODING);
    EXPECT_EQ(uavc_test_dev_status(UAVC_DS_ENCODING), 0);
    EXPECT_EQ(uavc_test_dev_status(UAVC_DS_DSP_OUT), 1);
    // Version indices run from 0 to 8, so 9 is the first one past the end; it yields 0 and a
    // message rather than a read beyond the words.
    EXPECT_EQ(uavc_get_fw_version(9), 0u);
    EXPECT_TRUE(usbfix::printed("[UAVC] firmware version index(9) >= 9."));
  });
}

// The parts of the 26-byte probe and commit block that these tests compare. The interval counts
// 100 ns units, so 333333 is 30 frames a second; the quality counts hundredths of a percent, so
// 10000 is 100 %.
struct probe_fields {
  uint8_t format, frame;
  uint32_t interval;
  uint16_t quality;
  uint32_t frame_size, payload;
};

// Picks the fields out by byte offset, little-endian, because the block is packed and the 32-bit
// frame size at 18 is not aligned. The last read covers bytes 22 to 25 and no length is checked
// here, so callers assert a size of 26 first.
probe_fields decode(const bytes &b)
{
  return {b[2], b[3], get_le32(&b[4]), get_le16(&b[12]), get_le32(&b[18]), get_le32(&b[22])};
}

// The inverse of decode() for what a host asks for. Bytes not named stay zero, the frame size at
// 18 among them, so a SET made from this never proposes a frame size of its own.
bytes probe(uint8_t format, uint8_t frame, uint32_t interval, uint16_t quality, uint32_t payload = 0)
{
  bytes b(26, 0);
  b[2] = format;
  b[3] = frame;
  put_le32(&b[4], interval);
  put_le16(&b[12], quality);
  put_le32(&b[22], payload);
  return b;
}

// Goes through the negotiation in the host's order: read the limits and defaults, SET the probe,
// then commit. Probe is selector 1 and commit selector 2, both on interface 1 with entity 0, which
// makes the index 0x0001.
TEST(UvcProbe, TheFixedSetsAnswerAndACommitConfiguresTheStream)
{
  usbfix::run([] {
    start();
    // Frame 2 is 640x480 and its size is 640 * 480 * 3 = 921600; frame 1 has a quarter of that,
    // 230400. MAX differs from MIN in frame, quality and size, while the interval is the same in
    // the three sets.
    struct {
      uint8_t req;
      probe_fields want;
    } const sets[] = {
        {UAVC_GET_MIN, {1, 1, 333333, 2000, 230400, 512}},
        {UAVC_GET_MAX, {1, 2, 333333, 10000, 921600, 512}},
        {UAVC_GET_DEF, {1, 1, 333333, 10000, 230400, 512}},
    };
    for (const auto &c : sets) {
      bytes b = get(c.req, 0x01, 0x0001, 26);
      // Has to stop the test here: decode() indexes up to byte 25, and a stalled or short reply
      // would make it read past the end.
      ASSERT_EQ(b.size(), 26u) << int(c.req);
      probe_fields f = decode(b);
      EXPECT_EQ(f.format, c.want.format);
      EXPECT_EQ(f.frame, c.want.frame) << int(c.req);
      EXPECT_EQ(f.interval, c.want.interval);
      EXPECT_EQ(f.quality, c.want.quality) << int(c.req);
      EXPECT_EQ(f.frame_size, c.want.frame_size) << int(c.req);
      EXPECT_EQ(f.payload, c.want.payload);
    }
    EXPECT_EQ(get(UAVC_GET_INFO, 0x01, 0x0001, 1), bytes{3});

    // A quality below 10 % is raised to 10; the same value again posts nothing.
    ASSERT_EQ(set_cur(0x01, 0x0001, probe(1, 1, 333333, 500)), 0);
    // 500 is 5 %, below the floor, so the encoder's setting becomes 10. The block read back
    // further down still holds the host's own 500, not 1000: the limit applies to the setting and
    // not to the negotiated bytes.
    EXPECT_EQ(uavc_get_mjpeg_quality(), 10u);
    ASSERT_EQ(set_cur(0x01, 0x0001, probe(1, 1, 333333, 500)), 0);
    EXPECT_EQ(count(UAVC_EV_MJPEG_QUALITY), 1);
    bytes cur = get(UAVC_GET_CUR, 0x01, 0x0001, 26);
    ASSERT_EQ(cur.size(), 26u);
    EXPECT_EQ(decode(cur).quality, 500);

    // Commit of MJPEG 640x480 at 15 frames a second.
    ASSERT_EQ(set_cur(0x02, 0x0001, probe(1, 2, 666666, 500)), 0);
    // 10000000 / 666666 gives 15 frames a second in whole numbers; the 333333 of the next commit
    // gives 30.
    EXPECT_EQ(uavc_get_frame_rate(), 15u);
    // The stored format and sizes are the application's codes, not the host's indices. Format 1
    // with frame 2 stores format 1 and MJPEG size 0 here, while format 2 with frame 1 stores
    // format 12 and MJPEG size 7 in the commit below.
    EXPECT_EQ(uavc_get_format(), 1u);
    EXPECT_EQ(uavc_get_mjpeg_size(), 0u);
    EXPECT_EQ(uavc_get_h264_size(), 2u);
    EXPECT_EQ(count(UAVC_EV_COMMIT), 1);
    EXPECT_EQ(error_code(), 0);

    // YUY2 is offered at high speed.
    ASSERT_EQ(set_cur(0x02, 0x0001, probe(2, 1, 333333, 500)), 0);
    EXPECT_EQ(uavc_get_format(), 12u);
    EXPECT_EQ(uavc_get_mjpeg_size(), 7u);
    EXPECT_EQ(uavc_get_frame_rate(), 30u);
    stop();
  });
}

// A refused commit has to be refused whole: no event, no changed setting and no trace in the block
// that GET_CUR returns.
TEST(UvcProbe, FormatsAndFramesNotOfferedAreRefusedAndNothingIsStored)
{
  usbfix::run([] {
    start(true, 0);  // full speed: MJPEG only
    // The accepted commit is the base to compare with. Its 666666 and 5000 differ from the 333333
    // and 9000 of each refused one, so a single field stored before the check failed would be
    // seen.
    ASSERT_EQ(set_cur(0x02, 0x0001, probe(1, 2, 666666, 5000)), 0);
    const int commits = count(UAVC_EV_COMMIT);
    // Format 0 lies below the first index, format 2 is not offered at this speed, format 3 is past
    // the last, and frame 3 is past the frames of the valid format 1.
    struct {
      uint8_t format, frame;
    } const bad[] = {{0, 1}, {2, 1}, {3, 1}, {1, 3}};
    for (const auto &c : bad) {
      EXPECT_EQ(set_cur(0x02, 0x0001, probe(c.format, c.frame, 333333, 9000)), UDC_MODEL_STALL)
          << int(c.format) << "/" << int(c.frame);
      EXPECT_EQ(error_code(), UAVC_ERR_RANGE);
    }
    EXPECT_EQ(count(UAVC_EV_COMMIT), commits);
    EXPECT_EQ(uavc_get_format(), 1u);
    EXPECT_EQ(uavc_get_mjpeg_size(), 0u);
    EXPECT_EQ(uavc_get_frame_rate(), 15u);
    // Read through the probe selector although the values came in by commit, so this also holds
    // the two selectors to one shared block.
    bytes cur = get(UAVC_GET_CUR, 0x01, 0x0001, 26);
    ASSERT_EQ(cur.size(), 26u);
    EXPECT_EQ(decode(cur).interval, 666666u);
    EXPECT_EQ(decode(cur).quality, 5000);
    EXPECT_TRUE(usbfix::printed("[Warning] probe_control(): bFormatIndex(3) should not > 3."));
    stop();
  });
}

// Covers both sides of the processing unit: fixed answers to the limit requests first, then SETs
// at and beyond the limits, with the stored field, the event and the GET_CUR reply checked
// together.
TEST(UvcControls, ProcessingUnitRequestsAnswerStoreAndRefuseOutOfRange)
{
  usbfix::run([] {
    start();
    // The index carries the entity in its high byte and the interface in its low byte: entity 5 on
    // interface 0.
    const uint16_t pu = 0x0500;
    // Replies are little-endian and signed: {0x00, 0xff} is 0xff00 = -256 and {0x00, 0x01} is 256.
    // An INFO of 3 has the GET bit and the SET bit set.
    struct {
      uint8_t sel, req;
      uint16_t len;
      bytes reply;
    } const gets[] = {
        {0x02, UAVC_GET_MIN, 2, {0x00, 0xff}}, {0x02, UAVC_GET_MAX, 2, {0x00, 0x01}},
        {0x06, UAVC_GET_MAX, 2, {0x80, 0x00}}, {0x03, UAVC_GET_DEF, 2, {64, 0}},
        {0x08, UAVC_GET_MAX, 2, {5, 0}},       {0x07, UAVC_GET_INFO, 1, {3}},
        {0x08, UAVC_GET_RES, 2, {1, 0}},
    };
    for (const auto &c : gets)
      EXPECT_EQ(get(c.req, c.sel, pu, c.len), c.reply) << int(c.sel) << " " << int(c.req);

    // For each control an accepted value comes before a refused one, so the refusal is tried
    // against a value known to be in place. Brightness -256 is the lowest allowed and -257 the
    // first one outside; hue does the same with -129 below its range.
    struct {
      uint8_t sel;
      int16_t value;
      bool accepted;
      uint32_t event;
      uint32_t (*field)(void);
    } const sets[] = {
        {0x02, -256, true, UAVC_EV_BRIGHTNESS, uavc_get_brightness},
        {0x02, -257, false, UAVC_EV_BRIGHTNESS, uavc_get_brightness},
        {0x03, 200, true, UAVC_EV_CONTRAST, uavc_get_contrast},
        {0x03, 257, false, UAVC_EV_CONTRAST, uavc_get_contrast},
        {0x06, 128, true, UAVC_EV_HUE, uavc_get_hue},
        {0x06, -129, false, UAVC_EV_HUE, uavc_get_hue},
        {0x07, 0, true, UAVC_EV_SATURATION, uavc_get_saturation},
        {0x07, -1, false, UAVC_EV_SATURATION, uavc_get_saturation},
        {0x08, 5, true, UAVC_EV_SHARPNESS, uavc_get_sharpness},
        {0x08, 9, false, UAVC_EV_SHARPNESS, uavc_get_sharpness},
    };
    for (const auto &c : sets) {
      const uint32_t before = c.field();
      const int events_before = count(c.event);
      // Low byte first, as on the bus: -256 is 0xff00 and goes out as 00 ff.
      bytes data = {uint8_t(c.value), uint8_t(uint16_t(c.value) >> 8)};
      int r = set_cur(c.sel, pu, data);
      if (c.accepted) {
        EXPECT_EQ(r, 0) << int(c.sel) << " " << c.value;
        // The two bytes are stored widened without their sign, so -256 reads as 0x0000ff00 =
        // 65280. The vendor unit's brightness stores the same number as a full 32-bit -256,
        // 0xffffff00; code reading the field meets both forms.
        EXPECT_EQ(c.field(), uint32_t(uint16_t(c.value)));
        EXPECT_EQ(count(c.event), events_before + 1);
        EXPECT_EQ(get(UAVC_GET_CUR, c.sel, pu, 2), data);
      } else {
        EXPECT_EQ(r, UDC_MODEL_STALL) << int(c.sel) << " " << c.value;
        EXPECT_EQ(error_code(), UAVC_ERR_RANGE);
        EXPECT_EQ(c.field(), before);
        EXPECT_EQ(count(c.event), events_before);
      }
    }
    // A one-byte GET of a two-byte control gets the low byte.
    EXPECT_EQ(get(UAVC_GET_MIN, 0x02, pu, 1), bytes{0x00});
    stop();
  });
}

// Each kind of refusal must end in a stall with the right error code and leave the pipe usable, so
// good requests are mixed in between the bad ones and come again at the end.
TEST(UvcControls, UnknownSelectorsAndOversizedDataStagesAreStalledAndThePipeGoesOn)
{
  usbfix::run([] {
    start();
    // The rows vary the entity (high byte of the index) as well as the selector, because the
    // request is routed by entity and interface first and by selector afterwards. 0x0007 is an
    // interface that does not exist, with entity 0.
    struct {
      uint8_t sel;
      uint16_t index;
    } const unknown[] = {
        {0x0c, 0x0100},                  // zoom relative to the camera terminal
        {0x0b, 0x0100},                  // zoom absolute, not offered
        {0x00, 0x0500},                  // processing unit selector 0
        {0x13, 0x0500}, {0x03, 0x0000},  // video-control interface
        {0x05, 0x0001},                  // video-streaming interface
        {0x01, 0x0007},                  // no such interface
        {0x03, 0x0900},                  // bass of the audio feature unit
    };
    for (const auto &c : unknown) {
      // Declared anew for each row, so a stall seen in the row before cannot stand in for this
      // one.
      bool stalled = false;
      get(UAVC_GET_CUR, c.sel, c.index, 2, &stalled);
      EXPECT_TRUE(stalled) << int(c.sel) << " " << c.index;
      EXPECT_EQ(error_code(), UAVC_ERR_CONTROL);
    }
    EXPECT_TRUE(usbfix::printed("Unknown Control Selector(0xC)"));
    // Refusals back to back (GETs, and SETs whose data stage was taken)
    // leave nothing behind for the requests after them.
    for (int round = 0; round < 4; round++) {
      // Even rounds send two refused GETs, odd rounds two SETs of sharpness 9, which is refused
      // only after its data has come in. Two in a row catch state that the first refusal left for
      // the second. The good SET then stores the round number, 0 to 3, so a leftover 9 or the
      // previous round's value would not match.
      bool stalled = false;
      for (int i = 0; i < 2; i++) {
        if (round % 2) {
          EXPECT_EQ(set_cur(0x08, 0x0500, {9, 0}), UDC_MODEL_STALL) << round << " " << i;
        } else {
          get(UAVC_GET_CUR, 0x0c, 0x0100, 2, &stalled);
          EXPECT_TRUE(stalled) << round << " " << i;
        }
      }
      EXPECT_EQ(get(UAVC_GET_MAX, 0x08, 0x0500, 2, &stalled), (bytes{5, 0})) << round;
      EXPECT_FALSE(stalled) << round;
      EXPECT_EQ(set_cur(0x08, 0x0500, {uint8_t(round), 0}), 0) << round;
      EXPECT_EQ(uavc_get_sharpness(), uint32_t(round)) << round;
    }
    // A data stage longer than the request area is not taken in.
    bytes big(UAVC_DATA_MAX + 1, 0x5a);
    // One byte over the limit, 2049 against 2048. The selector does not matter here, since the
    // length alone has the stage refused.
    EXPECT_EQ(set(0x21, 0x01, 0xf000, big), UDC_MODEL_STALL);
    EXPECT_TRUE(usbfix::printed("[UAVC] data stage of 2049 bytes > 2048, refused."));
    // A request code the extension units do not serve, and a GET sent
    // host-to-device (its data stage taken), get no reply but a stall with
    // the invalid-request code.
    {
      bytes in;
      // Device to host with the unserved code 0x90, to unit 0x0a, selector 1. Built by hand to see
      // the raw result of the read.
      auto s = setup(0xa1, 0x90, 0x01, 0x0a00, 2);
      EXPECT_EQ(control_read(s.data(), &in), UDC_MODEL_STALL);
      EXPECT_EQ(error_code(), UAVC_ERR_REQUEST);
    }
    // The two units are 0x0a and 0xf0. The request type 0x21 says host to device while the code is
    // GET_CUR, so the device is owed four bytes of data and then has nothing valid to do with
    // them.
    for (uint16_t index : {uint16_t(0x0a00), uint16_t(0xf000)}) {
      auto s = setup(0x21, UAVC_GET_CUR, 0x04, index, 4);
      udc_model_setup(s.data());
      settle();
      const uint8_t four[4] = {1, 2, 3, 4};
      int r = UDC_MODEL_NAK;
      // The model answers NAK until the device has made its endpoint ready, so the same packet is
      // offered again after each tick. The bound of 400 turns a hung pipe into a failed check
      // instead of an endless loop.
      for (int t = 0; t < 400 && r == UDC_MODEL_NAK; t++) {
        r = udc_model_out(0, four, 4);
        settle(1);
      }
      // The empty IN is the host asking for the status stage. It overwrites the result of the OUT,
      // so the check below judges the status stage alone; if the device never answers, r stays NAK
      // and the check fails.
      for (int t = 0; t < 400; t++) {
        r = udc_model_in(0, nullptr, 0);
        if (r != UDC_MODEL_NAK)
          break;
        settle(1);
      }
      EXPECT_EQ(r, UDC_MODEL_STALL) << std::hex << index;
      EXPECT_EQ(error_code(), UAVC_ERR_REQUEST) << std::hex << index;
    }
    // The control pipe still answers.
    EXPECT_EQ(get(UAVC_GET_MAX, 0x08, 0x0500, 2), (bytes{5, 0}));
    // Selector 1 of the video-control interface is served, on the same index 0x0000 where selector
    // 3 was refused above.
    EXPECT_EQ(get(UAVC_GET_CUR, 0x01, 0x0000, 1), bytes{0x80});
    stop();
  });
}

// The host's volume is in decibels, the input's level runs from 0 to 64. The test ties the two
// scales together and checks that mute overrides the level without losing the volume.
TEST(UacControls, VolumeAnswersInDecibelsMuteHoldsTheInputSilentAndTheRateIsReceived)
{
  usbfix::run([] {
    start();
    const uint16_t fu = 0x0900;
    // The volume is signed, in 1/256 dB, and the level is 32 + dB / 2 held within 0 to 64. 0xc000
    // is -64 dB and gives 32 - 32 = 0; 0x4000 is +64 dB and gives 64. 0x8000, at -128 dB, would
    // come to -32 and ends at 0; 0x7fff, near +128 dB, would come to about 96 and ends at 64.
    struct {
      int16_t db256;
      uint32_t level;
    } const volumes[] = {
        {0x0000, 32}, {int16_t(0xc000), 0}, {0x4000, 64}, {int16_t(0x8000), 0}, {0x7fff, 64}};
    for (const auto &c : volumes) {
      bytes data = {uint8_t(c.db256), uint8_t(uint16_t(c.db256) >> 8)};
      ASSERT_EQ(set_cur(0x02, fu, data), 0);
      EXPECT_EQ(uavc_get_ain_volume(), c.level) << c.db256;
      // The host gets back the exact value it sent. It cannot be worked out again from the level,
      // since 0xc000 and 0x8000 both give 0.
      EXPECT_EQ(get(UAVC_GET_CUR, 0x02, fu, 2), data);
    }
    ASSERT_EQ(set_cur(0x02, fu, {0, 0}), 0);
    // Selector 1 is the mute. It forces the level to 0 but does not touch the stored volume.
    ASSERT_EQ(set_cur(0x01, fu, {1}), 0);
    EXPECT_EQ(uavc_get_ain_volume(), 0u);
    ASSERT_EQ(set_cur(0x02, fu, {0x00, 0x20}), 0);  // +32 dB while muted
    EXPECT_EQ(uavc_get_ain_volume(), 0u);
    EXPECT_EQ(get(UAVC_GET_CUR, 0x01, fu, 1), bytes{1});
    ASSERT_EQ(set_cur(0x01, fu, {0}), 0);
    // Unmuting brings in the volume set during the mute, not the one from before it: 0x2000 is
    // 8192 / 256 = 32 dB, so 32 + 16 = 48. The earlier 0 dB would give 32.
    EXPECT_EQ(uavc_get_ain_volume(), 48u);
    EXPECT_EQ(get(UAVC_GET_MIN, 0x02, fu, 2), (bytes{0x00, 0x80}));
    EXPECT_EQ(get(UAVC_GET_MIN, 0x04, fu, 1), bytes{0x80});

    // The sampling frequency to the audio endpoint (recipient endpoint):
    // its data stage is received, and the pipe answers next.
    EXPECT_EQ(set(0x22, 0x01, 0x0083, {0x80, 0xbb, 0x00}), 0);
    auto s = setup(0xa2, UAVC_GET_CUR, 0x01, 0x0083, 3);
    bytes in;
    EXPECT_EQ(control_read(s.data(), &in), 3);
    EXPECT_EQ(in, (bytes{0x80, 0xbb, 0x00}));
    // 44 ac 00 is 44100 Hz, which is not taken. The mute read after it shows that the pipe has
    // recovered from the stall.
    EXPECT_EQ(set(0x22, 0x01, 0x0083, {0x44, 0xac, 0x00}), UDC_MODEL_STALL);
    EXPECT_EQ(get(UAVC_GET_CUR, 0x01, fu, 1), bytes{0});
    stop();
  });
}

// The stream is started by the standard SET_INTERFACE request and not by a class request, so the
// raw eight setup bytes go straight to the model.
TEST(UavcStream, SetInterfaceStartsAndStopsTheStreamOnlyInUvcMode)
{
  usbfix::run([] {
    start();
    // Request 11 is SET_INTERFACE: the value field holds alternate setting 1 and the index field
    // interface 1. There is no data stage.
    const uint8_t on[8] = {0x01, 11, 1, 0, 1, 0, 0, 0};
    udc_model_setup(on);
    // udc_model_setup() does not wait for the firmware, so the event is polled for, with a limit.
    // The loop ends early when it arrives, and the check after it reports the case where it does
    // not.
    for (int t = 0; t < 200 && count(UAVC_EV_STREAM_ON) == 0; t++)
      settle(1);
    EXPECT_EQ(count(UAVC_EV_STREAM_ON), 1);
    EXPECT_EQ(uavc_get_xu54(), 2u);
    // The control word and the uavc_get_xu54() value follow the stream together: 1 and 2 while it
    // runs, 0 and 0 after the stop.
    EXPECT_EQ(uavc_video_ctrl_b0_clear(), 1);
    // Alternate setting 0 of any interface stops it.
    const uint8_t off[8] = {0x01, 11, 0, 0, 0, 0, 0, 0};
    udc_model_setup(off);
    for (int t = 0; t < 200 && count(UAVC_EV_STREAM_OFF) == 0; t++)
      settle(1);
    EXPECT_EQ(count(UAVC_EV_STREAM_OFF), 1);
    EXPECT_EQ(uavc_video_ctrl_b0_clear(), 0);
    EXPECT_EQ(uavc_get_xu54(), 0u);
    stop();

    // The second half repeats the same start request outside UVC mode. It waits for the message
    // instead of an event, because no event is due.
    start(false);
    udc_model_setup(on);
    for (int t = 0; t < 200 && !usbfix::printed("[UAVC] Not in UVC mode, do nothing."); t++)
      settle(1);
    EXPECT_TRUE(usbfix::printed("[UAVC] Not in UVC mode, do nothing."));
    // The first half posted one such event, so a count of 0 also relies on the restart having
    // emptied the event record.
    EXPECT_EQ(count(UAVC_EV_STREAM_ON), 0);
    stop();
  });
}

}  // namespace

namespace {

using namespace uavchost;

// Words travel low byte first. Shifting keeps that true whatever the byte order of the machine
// running the test.
bytes le32_bytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The vendor unit serves the same picture fields as the processing unit on another scale, and its
// register access goes through a SET that performs the access and a GET that fetches the word.
TEST(UavcVendorUnit, PictureValuesOnTheToolsScaleAndRegisterAccessOnlyToTheChipsRegisters)
{
  usbfix::run([] {
    start();
    const uint16_t xu = 0xf000;
    // Values are first held to 0..255, then moved to the stored scale. Brightness is 2 * v - 256:
    // 0 gives -256, and 300 is cut to 255 and gives 254, read back as (254 + 256) / 2 = 255. Hue
    // is v - 128: 200 gives 72. The sent word counts as signed, so -5 becomes 0 and stores -128;
    // as an unsigned number it would have ended at the top.
    struct {
      uint8_t sel;
      uint32_t value;
      uint32_t (*field)(void);
      uint32_t stored, event, reply;
    } const rows[] = {
        {41, 0, uavc_get_brightness, uint32_t(-256), UAVC_EV_BRIGHTNESS, 0},
        {41, 300, uavc_get_brightness, 254, UAVC_EV_BRIGHTNESS, 255},
        {42, 1000, uavc_get_contrast, 255, UAVC_EV_CONTRAST, 255},
        {43, uint32_t(-5), uavc_get_hue, uint32_t(-128), UAVC_EV_HUE, 0},
        {43, 200, uavc_get_hue, 72, UAVC_EV_HUE, 200},
        {44, 17, uavc_get_saturation, 17, UAVC_EV_SATURATION, 17},
        {45, 3, uavc_get_sharpness, 3, UAVC_EV_SHARPNESS, 3},
    };
    for (const auto &r : rows) {
      const int before = count(r.event);
      ASSERT_EQ(set_cur(r.sel, xu, le32_bytes(r.value)), 0) << int(r.sel);
      EXPECT_EQ(r.field(), r.stored) << int(r.sel) << " " << r.value;
      // The event follows the status stage.
      for (int t = 0; t < 100 && count(r.event) == before; t++)
        settle(1);
      EXPECT_EQ(count(r.event), before + 1);
      EXPECT_EQ(get(UAVC_GET_CUR, r.sel, xu, 4), le32_bytes(r.reply)) << int(r.sel);
    }

    // A register of the USB block reads as the bus has it; DRAM, the boot
    // ROM and a word crossing the register space's end are refused and the
    // word read before stays.
    auto reg = [&](uint32_t width, uint32_t addr) {
      // The data stage is eight bytes: the access width in bits, then the address.
      bytes d = le32_bytes(width);
      bytes a = le32_bytes(addr);
      d.insert(d.end(), a.begin(), a.end());
      return set(0x21, 56, xu, d, 1);  // wValue's low byte 1: read
    };
    const uint32_t vbus_word = 0x60003008u;
    ASSERT_EQ(reg(32, vbus_word), 0);
    // The SET has already read the register and kept the word; this GET only fetches the kept
    // copy. The check below reads the bus a second time, so it needs a register that holds still
    // in between.
    bytes word = get(UAVC_GET_CUR, 56, xu, 4);
    EXPECT_EQ(word, le32_bytes(readl(vbus_word)));
    // Four bytes from 0x7ffffffe would reach 0x80000001, past the last register address
    // 0x7fffffff, so the start address alone is not enough to check; 0x80000000 is the first
    // address outside.
    for (uint32_t addr : {0xc0000000u, 0x00000000u, 0x7ffffffeu, 0x80000000u}) {
      EXPECT_EQ(reg(32, addr), UDC_MODEL_STALL) << std::hex << addr;
      EXPECT_EQ(error_code(), UAVC_ERR_RANGE);
    }
    EXPECT_EQ(get(UAVC_GET_CUR, 56, xu, 4), word);
    // A request code the unit does not serve is refused, not left hanging.
    bool stalled = false;
    get(UAVC_GET_MAX, 41, xu, 4, &stalled);
    EXPECT_TRUE(stalled);
    EXPECT_EQ(error_code(), UAVC_ERR_REQUEST);
    stop();
  });
}

// Settings of the stream through the vendor unit, then the selectors that act as signals, then the
// reserved ones. Selector 11's first value is read again at the end to show that nothing in
// between disturbed it.
TEST(UavcVendorUnit, StreamSettingsSignalsAndReservedSelectors)
{
  usbfix::run([] {
    start();
    const uint16_t xu = 0xf000;
    // The three quality rows end at 10, 100 and 60, each different from the value in place before
    // it, so an event is due every time; posting the same quality twice gives just one.
    struct {
      uint8_t sel;
      uint32_t value;
      uint32_t (*field)(void);
      uint32_t stored, event;
    } const rows[] = {
        {11, 3, uavc_get_format, 3, UAVC_EV_COMMIT},
        {12, 15, uavc_get_frame_rate, 15, 0xf1000004u},
        {13, 5, uavc_get_mjpeg_quality, 10, UAVC_EV_MJPEG_QUALITY},
        {13, 200, uavc_get_mjpeg_quality, 100, UAVC_EV_MJPEG_QUALITY},
        {13, 60, uavc_get_mjpeg_quality, 60, UAVC_EV_MJPEG_QUALITY},
    };
    for (const auto &r : rows) {
      const int before = count(r.event);
      ASSERT_EQ(set_cur(r.sel, xu, le32_bytes(r.value)), 0) << int(r.sel);
      EXPECT_EQ(r.field(), r.stored) << int(r.sel) << " " << r.value;
      for (int t = 0; t < 100 && count(r.event) == before; t++)
        settle(1);
      EXPECT_EQ(count(r.event), before + 1) << int(r.sel);
      // The reply is the value after the limit, so a host that sent 5 reads 10 and can see what
      // was made of it.
      EXPECT_EQ(get(UAVC_GET_CUR, r.sel, xu, 4), le32_bytes(r.stored)) << int(r.sel);
    }
    EXPECT_TRUE(usbfix::printed("[UAVC] xu_mjpeg_quality(): mjpeg quality(5) < 10, set to 10."));
    EXPECT_TRUE(usbfix::printed("[UAVC] xu_mjpeg_quality(): mjpeg quality(200) > 100, set to 100."));
    // Set from the firmware's side and read by the host. Setting only adds bits, so an exact 0x104
    // also means that no other status bit was on.
    uavc_set_dev_status(0x104);
    EXPECT_EQ(get(UAVC_GET_CUR, 20, xu, 4), le32_bytes(0x104));
    // Start and stop streaming answer any request code with the status
    // stage and post the application's words.
    bool stalled = true;
    // The flag starts out true, so the check passes only if the request really ended without a
    // stall. A GET of length 0 has no data stage, which leaves the status stage alone to answer
    // it.
    EXPECT_EQ(get(UAVC_GET_CUR, 7, xu, 0, &stalled), bytes{});
    EXPECT_FALSE(stalled);
    EXPECT_EQ(set_cur(8, xu, le32_bytes(0)), 0);
    // Waiting for the stop is enough for both counts, since the start was requested first.
    for (int t = 0; t < 100 && count(UAVC_EV_STREAM_OFF) == 0; t++)
      settle(1);
    EXPECT_EQ(count(UAVC_EV_STREAM_ON), 1);
    EXPECT_EQ(count(UAVC_EV_STREAM_OFF), 1);
    // Reserved selectors: their status stage, their bytes, or a refusal.
    EXPECT_EQ(set_cur(86, xu, le32_bytes(1)), 0);
    EXPECT_EQ(get(UAVC_GET_CUR, 83, xu, 3, &stalled).size(), 3u);
    EXPECT_FALSE(stalled);
    get(UAVC_GET_CUR, 84, xu, 4, &stalled);
    EXPECT_TRUE(stalled);
    EXPECT_EQ(get(UAVC_GET_CUR, 11, xu, 4), le32_bytes(3)) << "the pipe goes on";
    stop();
  });
}

}  // namespace

namespace {

using namespace uavchost;

// The plain values, switches and records: each SET stores by its
// selector's length rule and limit, the GET answers what is stored, the
// event follows a store only; the unsupported selectors say so.
TEST(UavcVendorUnit, ValuesSwitchesAndRecordsStoreByTheirRulesAndReadBack)
{
  usbfix::run([] {
    start();
    const uint16_t xu = 0xf000;
    // Limits show where stored differs from the data: 7 becomes 1, 80 becomes 64, 200 becomes 127.
    // Selector 39 keeps the low byte, 0x0305 giving 5. The rows are in order on purpose: the
    // two-byte SET of selector 34 must leave the 64 of the row before it, while the same wrong
    // length sets selector 36 to 0.
    struct row {
      uint8_t sel;
      bytes data;
      uint32_t stored, event;  // event 0: none posted
    } const rows[] = {
        {9, le32_bytes(0x12345678), 0x12345678, 0xf1000003u},
        {22, le32_bytes(2), 2, 0xf1000004u},
        {28, bytes{}, 0, 0},
        {33, le32_bytes(7), 1, 0xf1000038u},
        {34, le32_bytes(80), 64, 0xf100002fu},
        {34, bytes{5, 0}, 64, 0},  // not four bytes: nothing stored, no event
        {36, bytes{9, 0}, 0, 0},   // not four bytes: 0
        {38, le32_bytes(40), 40, 0xf1000003u},
        {39, le32_bytes(0x0305), 5, 0xf1000003u},
        {52, le32_bytes(200), 127, 0xf1000013u},
        {68, le32_bytes(3), 1, 0xf1000004u},
        {72, le32_bytes(9), 1, 0xf100002cu},
        {73, le32_bytes(0xabcdef), 0xabcdef, 0xf100002du},
    };
    for (const row &r : rows) {
      SCOPED_TRACE(int(r.sel));
      const int before = r.event ? count(r.event) : 0;
      // Rows without an event compare the total, so an event of whatever code counts as a failure
      // and not just an expected one.
      const size_t all = events.size();
      ASSERT_EQ(set_cur(r.sel, xu, r.data), 0);
      if (r.event) {
        for (int t = 0; t < 100 && count(r.event) == before; t++)
          settle(1);
        EXPECT_EQ(count(r.event), before + 1);
      } else {
        // Events come after the status stage. Without these ticks the check for no event would run
        // before a late one could appear.
        settle(5);
        EXPECT_EQ(events.size(), all) << "no event";
      }
      EXPECT_EQ(get(UAVC_GET_CUR, r.sel, xu, 4), le32_bytes(r.stored));
    }
    EXPECT_EQ(uavc_get_ain_volume(), 64u);
    EXPECT_EQ(uavc_get_video_system(), 1u);
    EXPECT_TRUE(usbfix::printed("[Warning] audio input volume(80) > 64, set to 64."));
    EXPECT_TRUE(usbfix::printed("[UAVC] agc value(200) > 127, set to 127."));
    EXPECT_TRUE(usbfix::printed("[Warning] video system(3) > 1, set to 1."));
    // The switches and records beside them.
    struct rec_row {
      // Rows of one selector build on each other: the short SET of 24 expects the 1 stored just
      // before it.
      uint8_t sel;
      // Selector 24 takes any nonzero word as 1, so 5 reads back as 1. Selector 40 takes three
      // words; four bytes instead give 1 in each of the three, not 0.
      bytes data;
      // Selector 29 is set with one byte but read as a word. Selectors 27 and 31 accept the SET
      // and go on answering 0.
      bytes reply;  // of a GET of its length afterwards
      // Selectors 24 and 29 post different events for on and off, so the code itself tells the
      // application the new state.
      uint32_t event;
    } const recs[] = {
        {24, le32_bytes(5), le32_bytes(1), 0xf1000020u},
        {24, bytes{0, 0}, le32_bytes(1), 0},  // not four bytes: refused with its message
        {24, le32_bytes(0), le32_bytes(0), 0xf1000021u},
        {29, bytes{1}, le32_bytes(1), 0xf100000au},
        {29, bytes{0}, le32_bytes(0), 0xf1000009u},
        {40, bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, bytes{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
         0xf1000014u},
        {40, bytes{0, 0, 0, 0}, bytes{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 0xf1000014u},
        {57, le32_bytes(3), le32_bytes(3), 0},
        {27, le32_bytes(1), le32_bytes(0), 0},
        {31, le32_bytes(1), le32_bytes(0), 0},
    };
    for (const rec_row &r : recs) {
      SCOPED_TRACE(int(r.sel));
      const size_t all = events.size();
      ASSERT_EQ(set_cur(r.sel, xu, r.data), 0);
      settle(5);
      if (r.event) {
        // Must come before events.back(): it rules out an empty list and an event left by the
        // previous row.
        ASSERT_GT(events.size(), all);
        EXPECT_EQ(events.back(), r.event);
      } else {
        EXPECT_EQ(events.size(), all);
      }
      EXPECT_EQ(get(UAVC_GET_CUR, r.sel, xu, uint16_t(r.reply.size())), r.reply);
    }
    EXPECT_EQ(uavc_get_xu54(), 3u);
    // The records of words.
    struct words_row {
      // The order matters for selector 21. Selector 22 still holds device 2 from the first table,
      // so its sizes are not stored; after the row that sets 22 back to 0, the same eight bytes
      // are.
      uint8_t sel;
      // The length decides as much as the content. Selector 16 with nothing takes 8000 (0x1f40),
      // selector 19 with three bytes clears both words, and the five bytes for selector 47 are
      // filled up with zeros to its sixteen.
      bytes data;
      // Where it differs from the data, a field was limited or left out. Selector 35's channel 5
      // is above 2 and reads 0; selector 65 keeps bytes 4 and 5 but not 6 and 7; selector 51 does
      // not keep its first word. Selector 81 answers a result: 0xffffffff is -1, 0xfffffffe is -2.
      bytes reply;
      // An event does not prove a store: selector 21 posts its event even when the sizes were not
      // taken.
      uint32_t event;
    } const words[] = {
        {16, bytes{}, bytes{0x40, 0x1f, 0, 0, 0, 0, 0, 0}, 0xf1000003u},  // 8000 when nothing came
        {16, bytes{0x10, 0x27, 0, 0, 7, 0, 0, 0}, bytes{0x10, 0x27, 0, 0, 7, 0, 0, 0}, 0xf1000003u},
        {19, bytes{4, 0, 0, 0, 5, 0, 0, 0}, bytes{4, 0, 0, 0, 5, 0, 0, 0}, 0xf1000003u},
        {19, bytes{4, 0, 0}, bytes(8, 0), 0xf1000003u},  // another length: all 0
        {21, bytes{1, 0, 0, 0, 3, 0, 0, 0}, bytes(8, 0),
         0xf1000004u},  // video input device 2: nothing stored
        {22, le32_bytes(0), le32_bytes(0), 0xf1000004u},
        {21, bytes{1, 0, 0, 0, 3, 0, 0, 0}, bytes{1, 0, 0, 0, 3, 0, 0, 0}, 0xf1000004u},
        {26, le32_bytes(9), le32_bytes(0), 0xf1000005u},
        {25, le32_bytes(9), bytes{1, 2, 1, 2}, 0xf1000005u},
        {37, bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
         0xf1000003u},
        {47, bytes{5, 0, 0, 0, 6}, bytes{5, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xf1000017u},
        {74, le32_bytes(1), bytes(16, 0), 0},  // 16 bytes only
        {81, le32_bytes(2), le32_bytes(0xffffffffu), 0xf1000027u},
        {81, le32_bytes(4), le32_bytes(0xfffffffeu), 0},
        {48, le32_bytes(40), le32_bytes(32), 0xf1000012u},
        {48, le32_bytes(10), le32_bytes(10), 0xf1000012u},
        {35, bytes{2, 5, 0x33, 0}, bytes{0, 0, 0x33, 0}, 0xf100003du},
        {51, bytes{9, 9, 9, 9, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0},
         bytes{0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 0xf1000018u},
        {65, bytes{1, 0, 0, 0, 7, 8, 9, 9, 2, 0, 0, 0, 3, 0, 0, 0, 9, 9, 9, 9},
         bytes{1, 0, 0, 0, 7, 8, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}, 0xf1000024u},
        {67, bytes(32, 0), bytes(32, 0), 0},  // the diagnostic device 0: nothing stored
        {71, bytes{9, 1, 2, 3, 0x10, 0, 0x20, 0, 0x30, 0}, bytes{0, 1, 2, 3, 0x10, 0, 0x20, 0, 0x30, 0},
         0xf100002bu},
    };
    for (const words_row &r : words) {
      SCOPED_TRACE(int(r.sel));
      const size_t all = events.size();
      ASSERT_EQ(set_cur(r.sel, xu, r.data), 0);
      settle(5);
      if (r.event) {
        ASSERT_GT(events.size(), all);
        EXPECT_EQ(events.back(), r.event);
      } else {
        EXPECT_EQ(events.size(), all);
      }
      EXPECT_EQ(get(UAVC_GET_CUR, r.sel, xu, uint16_t(r.reply.size())), r.reply);
    }
    // All five picture values at once, each event after its store; the
    // same sharpness again posts no sharpness event.
    bytes five;
    // Brightness, contrast, hue, sharpness and saturation, one word each, 20 bytes together. The
    // contrast of 300 is beyond the scale and is read back as 255.
    for (uint32_t v : {200u, 300u, 0u, 3u, 100u})
      for (uint8_t c : le32_bytes(v))
        five.push_back(c);
    // The second round sends the same bytes. Brightness, contrast, hue and saturation post again
    // although unchanged; sharpness compares with the stored value first and stays quiet.
    for (int round = 0; round < 2; round++) {
      const size_t all = events.size();
      ASSERT_EQ(set_cur(49, xu, five), 0);
      settle(5);
      const std::vector<uint32_t> want = round == 0
                                             ? std::vector<uint32_t>{UAVC_EV_BRIGHTNESS, UAVC_EV_CONTRAST,
                                                                     UAVC_EV_HUE, UAVC_EV_SHARPNESS,
                                                                     UAVC_EV_SATURATION}
                                             : std::vector<uint32_t>{UAVC_EV_BRIGHTNESS, UAVC_EV_CONTRAST,
                                                                     UAVC_EV_HUE, UAVC_EV_SATURATION};
      // Compares the whole run of events added in this round, so the order, a missing event and an
      // extra one are each caught.
      EXPECT_EQ(std::vector<uint32_t>(events.begin() + long(all), events.end()), want) << round;
    }
    bytes back;
    for (uint32_t v : {200u, 255u, 0u, 3u, 100u})
      for (uint8_t c : le32_bytes(v))
        back.push_back(c);
    EXPECT_EQ(get(UAVC_GET_CUR, 49, xu, 20), back);
    EXPECT_TRUE(usbfix::printed("[UAVC] white balance shift(40) > 32, set to 32."));
    EXPECT_TRUE(usbfix::printed("ain_channel(5) can not > 2."));
    EXPECT_TRUE(usbfix::printed("[UAVC] system diagnostics.diag_device(0) should not be 0."));
    // The gamma curve: 1540 bytes in, the same out; another length changes nothing.
    bytes gamma(1540);
    // 13 is odd, so any 256 neighbouring bytes are all different. A packet lost, repeated or put
    // in the wrong place changes the data: 64 bytes further on, the value is off by 64.
    for (size_t i = 0; i < gamma.size(); i++)
      gamma[i] = uint8_t(i * 13 + 1);
    ASSERT_EQ(set_cur(32, xu, gamma), 0);
    EXPECT_EQ(get(UAVC_GET_CUR, 32, xu, 1540), gamma);
    // The wrong length is still answered with a good status stage, so the host learns of it only
    // by reading the curve back.
    ASSERT_EQ(set_cur(32, xu, bytes(100, 0)), 0);
    EXPECT_EQ(get(UAVC_GET_CUR, 32, xu, 1540), gamma);
    EXPECT_TRUE(usbfix::printed("xu_gamma_curve(): length should be 1540, not 100."));
    // Date and time: the host's into the record; the clock's back (a fake clock).
    uavc_set_clock_reader([](uint32_t t[6]) {
      // Year, month, day, hour, minute, second. The reply to the host has another order and base:
      // day, month, year less 1900 (2026 gives 126), then second, minute, hour.
      const uint32_t now[6] = {2026, 12, 21, 2, 55, 7};
      memcpy(t, now, sizeof now);
      return 0;
    });
    const size_t before_dt = events.size();
    ASSERT_EQ(set_cur(59, xu, bytes{3, 4, 108, 0, 5, 6, 7, 0}), 0);
    settle(5);
    ASSERT_GT(events.size(), before_dt);
    EXPECT_EQ(events.back(), 0xf100001au);
    const uint32_t *dt = uavc_vendor_records()->date_time;
    // The host's 3, 4, 108 become 2008, 4, 3 with 1900 added to the year, and its 5, 6, 7 are
    // turned round to 7, 6, 5.
    EXPECT_EQ(std::vector<uint32_t>(dt, dt + 6), (std::vector<uint32_t>{2008, 4, 3, 7, 6, 5}));
    // The reply comes from the clock reader and not from the record just stored, so the host does
    // not simply get its own bytes back.
    EXPECT_EQ(get(UAVC_GET_CUR, 59, xu, 8), (bytes{21, 12, 126, 0, 7, 55, 2, 0}));
    uavc_set_clock_reader(nullptr);
    // The vendor command: ready after the start, a command of 6 or less
    // takes it (status 255), the next finds it busy (253); a short one 254.
    bytes cmd8 = le32_bytes(5);
    for (uint8_t c : le32_bytes(9))
      cmd8.push_back(c);
    ASSERT_EQ(set_cur(75, xu, cmd8), 0);
    EXPECT_EQ(get(UAVC_GET_CUR, 75, xu, 24)[0], 255);
    ASSERT_EQ(set_cur(75, xu, cmd8), 0);
    EXPECT_EQ(get(UAVC_GET_CUR, 75, xu, 24)[0], 253);
    ASSERT_EQ(set_cur(75, xu, le32_bytes(1)), 0);
    EXPECT_EQ(get(UAVC_GET_CUR, 75, xu, 24)[0], 254);
    // Three commands were sent but one event is due: the busy one and the short one report their
    // status and never reach the application.
    EXPECT_EQ(count(0xf1000035u), 1);
    // The vendor request record: 20 bytes give the value and status -1.
    ASSERT_EQ(set_cur(61, xu, bytes(20, 0x11)), 0);
    bytes rq = get(UAVC_GET_CUR, 61, xu, 20);
    ASSERT_EQ(rq.size(), 20u);
    EXPECT_EQ(get_le32(rq.data()), 0x11111111u);
    EXPECT_EQ(int32_t(get_le32(rq.data() + 4)), -1);
    EXPECT_TRUE(usbfix::printed("set bit rate = 10000, quality to 7"));
    EXPECT_TRUE(usbfix::printed("[UAVC] xu_encode_size(): unsupported vin device 2."));
    EXPECT_TRUE(usbfix::printed("set h264 size to 1, mjpeg size to 3."));
    EXPECT_TRUE(usbfix::printed("[UAVC] xu_osd(): length(2) must be 4."));
    EXPECT_TRUE(usbfix::printed("[Error] xu_nand_prog(): unsupported."));
    const bytes startup = get(UAVC_GET_CUR, 66, xu, 20);
    ASSERT_EQ(startup.size(), 20u);
    EXPECT_EQ(get_le32(startup.data()), 0u);
    bool stalled = false;
    get(UAVC_GET_CUR, 64, xu, 4, &stalled);
    EXPECT_TRUE(stalled) << "the calibration is refused at once";
    EXPECT_TRUE(usbfix::printed("[Error] xu_calibrate_device(): unsupported."));
    // Stored by the first row of this test, so it has outlived the SETs, refusals and stalls
    // since.
    EXPECT_EQ(get(UAVC_GET_CUR, 9, xu, 4), le32_bytes(0x12345678)) << "the pipe goes on";
    // A class restart clears them.
    stop();
    start();
    EXPECT_EQ(get(UAVC_GET_CUR, 9, xu, 4), le32_bytes(0));
    stop();
  });
}

// Three extension units, 0x0a, 0x0b and 0x0c, share one set of selectors. The rows run in order
// and later GETs read what earlier SETs stored.
TEST(UvcStandardUnit, TheFiveSelectorsAnswerAndStoreAndSetsGetTheirStatusStage)
{
  usbfix::run([] {
    start();
    // Selector 1 is written through unit 0x0b and read through 0x0c, which shows that the units
    // share their state. Selector 2 is sent 7 and reads back its limit, 1. Selector 5's INFO of 2
    // has the SET bit alone, so it can be written but not read. Selector 9 gets the default
    // answers.
    struct {
      uint16_t entity;
      uint8_t sel, req;
      bytes payload;  // SET data, or the reply expected of a GET
      uint32_t event;
    } const rows[] = {
        {0x0a00, 1, UAVC_GET_CUR, {15, 0, 0, 0}, 0},
        {0x0b00, 1, UAVC_SET_CUR, {0x05, 0, 0, 0}, 0xf1000014u},
        {0x0c00, 1, UAVC_GET_CUR, {0x05, 0, 0, 0}, 0},
        {0x0a00, 1, UAVC_GET_MAX, {15, 0, 0, 0}, 0},
        {0x0a00, 2, UAVC_SET_CUR, {7, 0, 0, 0}, 0xf1000004u},
        {0x0a00, 2, UAVC_GET_CUR, {1, 0, 0, 0}, 0},
        {0x0a00, 4, UAVC_SET_CUR, {3}, 0xf1000040u},
        {0x0a00, 4, UAVC_GET_CUR, {3}, 0},
        {0x0a00, 5, UAVC_GET_INFO, {2}, 0},
        {0x0a00, 5, UAVC_SET_CUR, {0}, 0xf1000000u},
        {0x0a00, 9, UAVC_GET_LEN, {10, 0}, 0},       // default answer
        {0x0a00, 9, UAVC_SET_CUR, {1, 2, 3, 4}, 0},  // default answer: the status stage
    };
    for (const auto &r : rows) {
      SCOPED_TRACE(testing::Message()
                   << "selector " << int(r.sel) << " request 0x" << std::hex << int(r.req));
      if (r.req == UAVC_SET_CUR) {
        const int before = r.event ? count(r.event) : 0;
        ASSERT_EQ(set_cur(r.sel, r.entity, r.payload), 0);
        // Rows without an event skip the wait, since r.event is 0 and ends the loop at once.
        for (int t = 0; t < 100 && r.event && count(r.event) == before; t++)
          settle(1);
        if (r.event) {
          EXPECT_EQ(count(r.event), before + 1);
        }
      } else {
        EXPECT_EQ(get(r.req, r.sel, r.entity, uint16_t(r.payload.size())), r.payload);
      }
    }
    EXPECT_EQ(uavc_get_3a(), 5u);
    EXPECT_EQ(uavc_get_video_system(), 1u);
    EXPECT_TRUE(usbfix::printed("[Warning] video system(7) > 1, set to 1."));
    // A wrong length changes nothing and still ends with the status stage.
    EXPECT_EQ(set_cur(2, 0x0a00, {0, 0}), 0);
    EXPECT_EQ(uavc_get_video_system(), 1u);
    EXPECT_TRUE(usbfix::printed("uvc_xu_video_system(): wLength should be 4, not 2."));
    stop();
  });
}


// The partition table a test's reader hands over: the boot loader, main
// application and DSP entries with their date, version and CRC.
int fake_ptb(void *buf)
{
  // Clears the whole table first, so slots not filled below read as zero. The buffer handed in
  // must hold PTB_SIZE bytes.
  memset(buf, 0, PTB_SIZE);
  auto *e = static_cast<ptb_part_t *>(buf);
  // Filled with values that appear in no expected reply, so a version taken from the wrong slot is
  // noticed.
  e[PTB_SLOT_BST] = {0xdead0000u, 9, 9, 0, 0, 0, PTB_MAGIC};
  // The order here is CRC, version, date; the replies list the dates first, then the versions,
  // then the CRCs.
  e[PTB_SLOT_BLD] = {0x1111aaaau, 0x00010002u, 0x07e4050au, 1, 0, 0, PTB_MAGIC};
  e[PTB_SLOT_PRI] = {0x2222bbbbu, 0x00030004u, 0x07e5060bu, 1, 0, 0, PTB_MAGIC};
  e[PTB_SLOT_DSP] = {0x3333ccccu, 0x00050006u, 0x07e6070cu, 1, 0, 0, PTB_MAGIC};
  return 0;
}
// Fails without touching the buffer, as a flash that cannot be read would.
int no_ptb(void *) { return -7; }

// Turns a reply into words for comparison. One to three bytes left at the end are dropped, and an
// empty reply gives an empty list, so a stalled GET shows up as a mismatch and not as a read out
// of bounds.
std::vector<uint32_t> words_of(const bytes &b)
{
  std::vector<uint32_t> w;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    w.push_back(get_le32(&b[i]));
  return w;
}

TEST(UavcVersions, BothExtensionUnitsReplyTheVersionWordsReadAfresh)
{
  usbfix::run([] {
    start();
    // These differ on purpose from the version and date in the table's DSP entry. The replies must
    // carry the words from the registers, while the DSP's CRC still comes from the table.
    writel(0xc7e00020u, 0x00070008u);  // the DSP microcode's version and date words
    writel(0xc7e00024u, 0x07e7080du);
    uavc_set_ptb_reader(fake_ptb);
    // Dates of boot loader, application, DSP; versions of boot loader,
    // application, DSP; CRCs of boot loader, application, DSP image.
    const std::vector<uint32_t> want = {0x07e4050au, 0x07e5060bu, 0x07e7080du, 0x00010002u, 0x00030004u,
                                        0x00070008u, 0x1111aaaau, 0x2222bbbbu, 0x3333ccccu};
    // The standard unit ends a 40-byte reply with a zero word; the vendor unit puts the
    // uavc_get_boot_pri() value in that tenth place. A 36-byte GET leaves the word off.
    std::vector<uint32_t> with_zero = want;
    with_zero.push_back(0);
    EXPECT_EQ(words_of(get(UAVC_GET_CUR, 3, 0x0a00, 40)), with_zero);
    EXPECT_EQ(words_of(get(UAVC_GET_CUR, 3, 0x0a00, 36)), want);
    EXPECT_EQ(get(UAVC_GET_MAX, 3, 0x0a00, 36), bytes(36, 0xff));
    EXPECT_EQ(get(UAVC_GET_MIN, 3, 0x0a00, 36), bytes(36, 0));
    // INFO 1 has the GET bit alone: the versions can be read but not set.
    EXPECT_EQ(get(UAVC_GET_INFO, 3, 0x0a00, 1), bytes{1});
    EXPECT_EQ(get(UAVC_GET_LEN, 3, 0x0a00, 2), (bytes{10, 0}));
    std::vector<uint32_t> vendor = want;
    vendor.push_back(uavc_get_boot_pri());
    EXPECT_EQ(words_of(get(UAVC_GET_CUR, 4, 0xf000, 40)), vendor);
    // The accessor counts differently from the reply: index 6 is the application's CRC here, while
    // word 6 of the reply is the boot loader's.
    EXPECT_EQ(uavc_get_fw_version(6), 0x2222bbbbu);
    // A table that cannot be read gives no version words of its own.
    uavc_set_ptb_reader(no_ptb);
    // The words read a moment ago must not linger, so the table's share goes back to 0. Words 2
    // and 5, the DSP's date and version, come from the registers and stay.
    std::vector<uint32_t> none(10, 0);
    none[2] = 0x07e7080du;
    none[5] = 0x00070008u;
    EXPECT_EQ(words_of(get(UAVC_GET_CUR, 3, 0x0a00, 40)), none);
    EXPECT_TRUE(usbfix::printed("Can't get partition information from flash device."));
    uavc_set_ptb_reader(nullptr);
    stop();
  });
}

}  // namespace
