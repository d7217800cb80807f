// The USB muxer into a stream that records each note with the frame it
// points at: kinds in order, every frame removed once, field pairs sent by
// their first entry, audio sent whatever the budget.
#include <functional>

#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/audio/sound_fixture.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/usb/fmt_usbmux.h"

namespace {

using namespace soundtest;

// One write as the stream saw it. The frame is copied at write time, so the tests can still
// compare its bytes after the muxer has removed the entry and the run has ended.
struct sent {
  usbmux_note_t note;
  bytes frame;
};
inline std::vector<sent> got;
// Makes s_write report -1. run() clears it before each session, so a test has to set it inside its
// body.
inline bool failing;

// The length passed in is the frame's, not the note's: p points at a note, whose 32-bit bits field
// is the address of n bytes of frame data. The note is recorded before the result is chosen, so a
// failing write still shows up in got.
int32_t s_write(ctx_stream_t *, int32_t n, const void *p)
{
  sent s{};
  memcpy(&s.note, p, sizeof s.note);
  auto f = reinterpret_cast<const uint8_t *>(uintptr_t(s.note.bits));
  s.frame.assign(f, f + n);
  got.push_back(s);
  return failing ? -1 : n;
}
int s_open(ctx_stream_t *, const uint16_t *, const uint16_t *) { return 0; }
int64_t s_getpos(ctx_stream_t *) { return 0; }
// The initializers go by position: open is the fourth entry, write the seventh, getpos the tenth.
// The others are null, so a muxer that called one of them would crash the test.
const mw_stream_ops_t stream_ops = {nullptr, nullptr, nullptr, s_open,   nullptr, nullptr,
                                    s_write, nullptr, nullptr, s_getpos, nullptr, nullptr};

// Frame i is first_size + i bytes long and filled with the value i + 1, so size and content both
// identify it: with first_size 100, frame 2 is 102 bytes of 3. Frames lie back to back and the
// write address never wraps, so together they must fit in the object's buffer.
uint32_t fill(uint32_t slot, uint32_t frames, uint32_t first_size, bool eos)
{
  uint32_t obj = iavobj_create(1u << 20, 16 * 256);
  EXPECT_EQ(iav_set_stream_obj(slot, obj), 0);
  iavobj_bits_info_t bi{};
  (void)iavobj_get_bits_info(obj, &bi);
  uint32_t wp = bi.bits_base;
  for (uint32_t i = 0; i < frames; i++) {
    uint32_t size = first_size + i;
    memset(reinterpret_cast<void *>(uintptr_t(wp)), int(i + 1), size);
    // The size sits above the low eight bits: 100 bytes give 100 << 8 | 2 = 0x6402.
    bits_info_t d{i, 3003 * i, wp, size << 8 | 2};
    iavobj_dsp_update_desc(obj, &d);
    wp += size;
  }
  if (eos) {
    // The end marker is queued like a frame and takes an entry of its own, which is why it shows
    // in the count of entries left.
    bits_info_t d{0xffffffffu, 0, 0xffffffffu, IAVOBJ_EOS_SIZE << 8};
    iavobj_dsp_update_desc(obj, &d);
  }
  return obj;
}

struct setup {
  uint32_t video = 0, audio = 0;  // frames in each object
  bool video_eos = false, audio_eos = false;
  uint16_t scan = 1;
  uint32_t kind = FMT_KIND_MOVIE;
  std::function<void(fmt_handle_t *, ctx_format_t *)> body;
};

// Entries left in each object, read after the body and before close.
int32_t left_video = -1, left_audio = -1;

// A failed ASSERT in the lambda leaves only the lambda, so the body is then skipped and the
// caller's results keep their starting values.
void run(const setup &s)
{
  got.clear();
  failing = false;
  mwtest::run([&] {
    ASSERT_EQ(iav_buf_pool_init(8u << 20), 0);
    uint32_t v = fill(IAV_SLOT_VENC, s.video, 100, s.video_eos);
    uint32_t a = fill(IAV_SLOT_AENC, s.audio, 30, s.audio_eos);
    ASSERT_EQ(fmt_usbmux_ops.init(), 0);
    static ctx_format_t c;
    static fmt_sound_ctx_t snd;
    memset(&c, 0, sizeof c);
    memset(&snd, 0, sizeof snd);
    c.kind = FMT_KIND_MOVIE;
    c.stream_ops = &stream_ops;
    c.video_type = 1;
    c.audio_type = 0xff;
    c.scan_type = s.scan;
    c.video_bits = v;
    c.audio_bits = a;
    snd.head.kind = FMT_KIND_SOUND;
    snd.stream_ops = &stream_ops;
    snd.feed.audio_bits = a;
    // A sound handle carries the sound context behind a cast pointer, and kind tells which of the
    // two it is. The body receives the movie context in either case.
    fmt_handle_t h{s.kind, s.kind == FMT_KIND_SOUND ? reinterpret_cast<ctx_format_t *>(&snd) : &c, nullptr};
    ASSERT_EQ(fmt_usbmux_ops.open(&h), 0);
    s.body(&h, &c);
    left_video = iavobj_get_avail_desc(v);
    left_audio = iavobj_get_avail_desc(a);
    EXPECT_EQ(fmt_usbmux_ops.close(&h), 0);
  });
}

TEST(UsbMux, VideoAndAudioFramesAsNotesEachRemovedOnce)
{
  setup s;
  s.video = 6;
  // Only the video gets an end marker, so the two ways of running dry can be told apart: 1 at the
  // marker, 2 on an empty queue.
  s.video_eos = true;
  s.audio = 5;
  int rc[4] = {-9, -9, -9, -9};
  uint64_t vdts = 0;
  s.body = [&](fmt_handle_t *h, ctx_format_t *c) {
    rc[0] = fmt_usbmux_ops.process(h, FMT_OP_FORWARD, 0, 0);  // every video frame, then the end
    rc[1] = fmt_usbmux_ops.process(h, FMT_OP_FORWARD, USBMUX_AUDIO | 1,
                                   0);  // every audio frame: budget or not
    rc[2] = fmt_usbmux_ops.process(h, FMT_OP_FORWARD, USBMUX_AUDIO, 0);
    vdts = c->video_dts;
    rc[3] = fmt_usbmux_ops.process(h, FMT_OP_FORWARD, 0, 0);
  };
  run(s);
  EXPECT_EQ(rc[0], 1);
  EXPECT_EQ(rc[1], 2);
  EXPECT_EQ(rc[2], 2);
  EXPECT_EQ(vdts, FMT_DTS_END);
  EXPECT_EQ(rc[3], 1);  // the end marker stays at the head
  ASSERT_EQ(got.size(), 11u);
  for (size_t i = 0; i < got.size(); i++) {
    bool video = i < 6;
    // Audio frames restart at zero: got[7] is k = 1, so 31 bytes of 2.
    uint32_t k = uint32_t(video ? i : i - 6);
    EXPECT_EQ(got[i].note.tag, USBMUX_NOTE_TAG);
    EXPECT_EQ(got[i].note.kind, video ? USBMUX_KIND_VIDEO : USBMUX_KIND_AUDIO);
    EXPECT_EQ(got[i].frame, bytes((video ? 100 : 30) + k, uint8_t(k + 1)));
  }
  EXPECT_EQ(left_video, 1);  // the end marker
  EXPECT_EQ(left_audio, 0);
}

// Field mode: of each pair the first entry is sent, both are consumed; a
// write that fails sets the error flag and the frames go all the same.
TEST(UsbMux, FieldPairsSendTheirFirstEntry)
{
  setup s;
  s.video = 4;
  s.scan = 2;
  int rc = -9;
  uint32_t error = 9;
  s.body = [&](fmt_handle_t *h, ctx_format_t *c) {
    failing = true;
    rc = fmt_usbmux_ops.process(h, FMT_OP_FORWARD, 3, 0);
    error = c->error;
  };
  run(s);
  EXPECT_EQ(rc, 0);  // four entries: the budget of 3 + 1
  ASSERT_EQ(got.size(), 2u);
  // Entries 0 and 2 are the ones sent, hence 100 and 102 bytes; 101 and 103 are consumed without a
  // note.
  EXPECT_EQ(got[0].frame.size(), 100u);
  EXPECT_EQ(got[1].frame.size(), 102u);
  EXPECT_EQ(left_video, 0);
  EXPECT_EQ(error, 1u);
  // A sound handle's frames are audio notes.
  setup a;
  a.kind = FMT_KIND_SOUND;
  a.audio = 3;
  a.audio_eos = true;
  // No audio flag is passed here; the handle's kind alone selects the sound.
  a.body = [&](fmt_handle_t *h, ctx_format_t *) { rc = fmt_usbmux_ops.process(h, FMT_OP_FORWARD, 0, 0); };
  run(a);
  EXPECT_EQ(rc, 1);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].note.kind, USBMUX_KIND_AUDIO);
  EXPECT_EQ(left_audio, 1);
}

TEST(UsbMux, FuncAnswers)
{
  auto avi = mwtest::w("D:\\A.AVI"), mp4 = mwtest::w("D:\\B.MP4"), none = mwtest::w("D:\\NONAME");
  EXPECT_EQ(fmt_usbmux_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(avi.data()))), 0);
  EXPECT_EQ(fmt_usbmux_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(mp4.data()))), 0);
  EXPECT_EQ(fmt_usbmux_ops.func(MW_FMT_CHECK_FILE_NAME, uint32_t(uintptr_t(none.data()))), -1);
  EXPECT_EQ(fmt_usbmux_ops.func(MW_FMT_GET_CAPABILITY, 0), 1);
  EXPECT_EQ(fmt_usbmux_ops.func(MW_FMT_RESERVE_ESTIMATE, 0), 0);
}

}  // namespace
