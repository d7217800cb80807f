// The audio message layer, the task tables, the memory and the recording
// calls on the board with the audio tasks running.
#include <gtest/gtest.h>

#include "audio/adec.h"
#include "audio/aout.h"
#include "audio/audio_codec.h"
#include "audio/audio_forward.h"
#include "audio/audio_params.h"
#include "audio/audio_test_task.h"
#include "audio_task_fixture.h"

using namespace audfix;

namespace {

audio_msg_t *pool_msg(int m, uint16_t code, uint32_t p1 = 0, uint32_t p2 = 0)
{
  VP blk = nullptr;
  EXPECT_EQ(pget_mpf(audio_modules[m].msg_pool, &blk), E_OK);
  auto *msg = static_cast<audio_msg_t *>(blk);
  *msg = {code, 0, p1, p2};
  return msg;
}

}  // namespace

// Interrupt-context sends queued before the receiver runs keep their own
// parameters; a ring whose every slot is queued drops the next event and
// leaves the queued ones alone.
TEST(AudioMsg, InterruptSendsKeepTheirOwnParametersUntilReceived)
{
  ASSERT_TRUE(run([] {
    T_CDTQ c = {TA_TFIFO, 64, nullptr};
    ER_ID q = acre_dtq(&c);
    ASSERT_GT(q, 0);
    for (uint32_t i = 0; i < AUDIO_ISR_SLOTS + 1; i++)
      ain_isend_msg(q, 0, DMA2AIN_PROGRESS, 100 + i, i);
    T_RDTQ r{};
    ASSERT_EQ(ref_dtq(q, &r), E_OK);
    EXPECT_EQ(r.sdtqcnt, AUDIO_ISR_SLOTS);  // the last one found no free slot
    for (uint32_t i = 0; i < AUDIO_ISR_SLOTS; i++) {
      VP_INT w = 0;
      ASSERT_EQ(prcv_dtq(q, &w), E_OK);
      auto *m = reinterpret_cast<const audio_msg_t *>(w);
      EXPECT_TRUE(audio_msg_is_static(m));
      EXPECT_EQ(m->param1, 100 + i);
      EXPECT_EQ(m->param2, i);
      audio_msg_release(m, 0);
    }
    // Given back, the slots take new events.
    ain_isend_msg(q, 0, DMA2AIN_STOPPED, 7, 8);
    VP_INT w = 0;
    ASSERT_EQ(prcv_dtq(q, &w), E_OK);
    EXPECT_EQ(reinterpret_cast<const audio_msg_t *>(w)->param1, 7u);
  }));
}

TEST(AudioMsg, AnEmptyPoolFailsTheSendOnceAndLeavesTheQueue)
{
  ASSERT_TRUE(run([] {
    T_CDTQ c = {TA_TFIFO, 4, nullptr};
    ER_ID q = acre_dtq(&c);
    T_CMPF p = {TA_TFIFO, 1, sizeof(audio_msg_t), nullptr};
    ER_ID pool = acre_mpf(&p);
    ASSERT_EQ(audio_send_msg(q, pool, 0x300, 1, 2), 0);
    size_t before = count_of("Send Audio message Error");
    EXPECT_EQ(audio_send_msg(q, pool, 0x302, 3, 4), -1);
    EXPECT_EQ(count_of("Send Audio message Error"), before + 1);
    T_RDTQ r{};
    ASSERT_EQ(ref_dtq(q, &r), E_OK);
    EXPECT_EQ(r.sdtqcnt, 1u);
  }));
}

struct fsm_case {
  const char *what;
  const audio_fsm_tables_t *t;
  uint8_t state;
  uint16_t code;
  uint8_t next;
};

TEST(AudioFsm, NextStatesOfTheTables)
{
  const fsm_case cases[] = {
      {"ADEC idle refuses start", &adec_fsm_tables, 0, 0x101, AUD_NS},
      {"ADEC ready starts", &adec_fsm_tables, 1, 0x101, 2},
      {"ADEC run: frame consumed", &adec_fsm_tables, 2, 0x4101, 4},
      {"ADEC from AENC stays idle", &adec_fsm_tables, 3, 0x2100, 0},
      {"AENC ready: capture started", &aenc_fsm_tables, 1, 0x3204, 2},
      {"AENC stop: capture stopped", &aenc_fsm_tables, 3, 0x3203, 1},
      {"AENC stop refuses encode", &aenc_fsm_tables, 3, 0x3200, AUD_NS},
      {"AENC clock in run", &aenc_fsm_tables, 2, 0x6000, 2},
      {"AIN proc: DMA stopped", &ain_fsm_tables, 2, 0x5301, 1},
      {"AIN mute: unmute", &ain_fsm_tables, 7, 0x308, 2},
      {"AIN clock keeps the state", &ain_fsm_tables, 3, 0x6000, 3},
      {"AOUT hold leaves on soft stop", &aout_fsm_tables, 9, 0x409, 0},
      {"AOUT hold refuses id 6", &aout_fsm_tables, 9, 0x406, AUD_NS},
      {"AOUT dual: volume", &aout_fsm_tables, 10, 0x401, 5},
      {"EXTAUD DMA outside streaming", &extaud_fsm_tables, 2, 0x5700, 5},
      {"EXTAUD stop: DMA stopped", &extaud_fsm_tables, 4, 0x5701, 2},
      {"EXTAUD ignore: set-up", &extaud_fsm_tables, 5, 0x700, 1},
  };
  for (const fsm_case &c : cases)
    EXPECT_EQ(audio_fsm_lookup(c.t, c.state, c.code), c.next) << c.what;
}

// A refused message sets the error bit and runs nothing; a tick to the
// external codec task keeps its state from every state, the ignore state
// included, so the next API message is looked up from there.
TEST(AudioFsm, RefusalsAndExternalCodecTicksKeepTheState)
{
  ASSERT_TRUE(run([] {
    audio_sys.err_aenc = 0;
    audio_fsm_step(AUD_AENC, pool_msg(AUD_AENC, 0x202));
    EXPECT_EQ(aenc_ctx.state, 0);
    EXPECT_TRUE(audio_sys.err_aenc & AUD_ERR_NOT_ACCEPTED);
    for (uint8_t s = 0; s <= 5; s++) {
      extaud_ctx.state = extaud_ctx.next_state = s;
      audio_fsm_step(AUD_EXTAUD, pool_msg(AUD_EXTAUD, EXTAUD_MSG_TICK, 1));
      EXPECT_EQ(extaud_ctx.state, s) << "tick in state " << int(s);
      EXPECT_EQ(extaud_ctx.codec_locked, 1);
    }
    // From ignore, 0x702 (id 2) stays in ignore instead of becoming state 2.
    audio_fsm_step(AUD_EXTAUD, pool_msg(AUD_EXTAUD, EXTAUD_MSG_START));
    EXPECT_EQ(extaud_ctx.state, 5);
    extaud_ctx.state = extaud_ctx.next_state = 0;
  }));
}

// Fade steps from fade lengths: 0, 0xffff and anything below 128 ms give
// full gain at once.
TEST(AudioInput, FadeStepsFromFadeLengths)
{
  ASSERT_TRUE(run([] {
    struct {
      uint32_t ms;
      uint16_t step;
    } cases[] = {{0, 0x7fff},
                 {0xffff, 0x7fff},
                 {127, 0x7fff},
                 {128, uint16_t((64 * 0x7fff * 21) / 8192 - 0)},
                 {1024, uint16_t((32 * 0x7fff * 21) / 32768 - 0)},
                 {5000, 21 * 8}};
    for (auto &c : cases)
      EXPECT_EQ(ain_fade_step(c.ms, 48000, 0x00), c.step) << c.ms << " ms";
  }));
}

// The output's volume table and fade steps: volume 64 and above give
// 32767, below it 512 a step; fade lengths 0, 0xffff and below 128 give
// 0x7fff, the others the rule of their range with the frame duration of the
// rate family and codec, the drift factor and the target gain.
TEST(AudioOutput, VolumeGainsAndFadeSteps)
{
  const struct {
    uint32_t volume;
    uint16_t gain;
  } volumes[] = {{0, 0}, {1, 512}, {32, 16384}, {63, 32256}, {64, 32767}, {65, 32767}, {200, 32767}};
  for (auto &v : volumes)
    EXPECT_EQ(aout_volume_gain(v.volume), v.gain) << "volume " << v.volume;
  const struct {
    uint16_t target;
    uint32_t family;
    uint8_t type, factor;
    uint16_t fade, step;
  } fades[] = {
      {32767, 0, 0x00, 1, 0, 0x7fff},   {32767, 0, 0x00, 1, 0xffff, 0x7fff}, {32767, 0, 0x00, 1, 64, 0x7fff},
      {32767, 0, 0x00, 1, 127, 0x7fff}, {32767, 0, 0x00, 1, 128, 5375},      {32767, 0, 0x00, 1, 500, 1459},
      {32767, 0, 0x00, 1, 2000, 364},   {32767, 0, 0x00, 1, 5000, 168},      {16384, 2, 0x20, 2, 1000, 1112},
      {16384, 2, 0x20, 2, 3000, 373},   {16384, 2, 0x20, 2, 5000, 512},
  };
  const uint32_t family = audio_rate_family;
  const uint8_t factor = audio_sys.drift_factor;
  for (auto &c : fades) {
    aout_ctx.target_gain = c.target;
    aout_ctx.codec_type = c.type;
    audio_rate_family = c.family;
    audio_sys.drift_factor = c.factor;
    EXPECT_EQ(aout_fade_step(c.fade), c.step) << "fade " << c.fade << " family " << c.family;
  }
  audio_rate_family = family;
  audio_sys.drift_factor = factor;
}

TEST(AudioParams, BindingsAndRawTypes)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(audio_codec_type_is_raw(0x20), 0);
    EXPECT_EQ(audio_codec_type_is_raw(0x11), -1);
    size_t before = count_of("Unsupport Audio Decoder Type");
    void *kept[8];
    memcpy(kept, adec_param, sizeof kept);
    adec_bind_params(8);
    EXPECT_EQ(count_of("Unsupport Audio Decoder Type"), before + 1);
    EXPECT_EQ(memcmp(kept, adec_param, sizeof kept), 0);
    before = count_of("Unsupport Audio Encoder Type");
    aenc_bind_params(3);
    EXPECT_EQ(count_of("Unsupport Audio Encoder Type"), before + 1);
    EXPECT_EQ(aenc_param[2], &aenc_aac_rec);
    audio_sys.drift_factor = 2;
    audio_rate_family = 0;
    EXPECT_EQ(audio_frame_ticks(0x20), 3840u);
    EXPECT_EQ(aenc_get_frame_size(0x60), 2048u);
    EXPECT_EQ(aenc_get_frame_size(0x90), 4096u);
    EXPECT_EQ(adec_get_frame_size(0x20, 1), 4096u);
  }));
}

// The low-rate change of the 0x20 preset applies to the recording that
// asked only; HE-AAC v2 with one channel fails the set-up.
TEST(AudioRec, AacPresetsPerRecordingAndRefusedRequests)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(aenc_aac_preset_for(0x20, 16000, 2).bit_rate, 64000u);
    EXPECT_EQ(aenc_aac_preset_for(0x20, 48000, 2).bit_rate, 128000u);
    EXPECT_EQ(aenc_aac_preset_for(0x20, 48000, 1).bit_rate, 64000u);
    EXPECT_EQ(aenc_aac_preset_for(0x21, 48000, 2).frame_len, 2048u);
    uint32_t obj = make_obj(1536);
    audio_enc_cfg_t cfg{};
    cfg.type = 0x22;
    cfg.sample_rate = 48000;
    cfg.channels = 1;
    cfg.bs_id = obj;
    EXPECT_EQ(audio_rec_setup(&cfg), -1);
    (void)dly_tsk(20);
    EXPECT_EQ(aenc_ctx.state, 0);
    EXPECT_EQ(ain_ctx.state, 0);
    EXPECT_FALSE(audio_sys.enc_mem_held);
  }));
}

// Pool exhaustion: no flow memory fails the set-up and starts nothing.
TEST(AudioRec, FlowMemoryShortageFailsTheSetUp)
{
  ASSERT_TRUE(run([] {
    std::vector<VP> taken;
    for (VP b = nullptr; pget_mpl(audio_sys.heap_id, 16384, &b) == E_OK;)
      taken.push_back(b);
    audio_enc_cfg_t cfg{};
    cfg.type = 0x00;
    cfg.sample_rate = 48000;
    cfg.channels = 2;
    cfg.bs_id = make_obj(4096);
    EXPECT_EQ(audio_rec_setup(&cfg), -1);
    EXPECT_TRUE(audio_sys.err_mem & (AUD_ERR_MEM_ENC_RING | AUD_ERR_MEM_AREA));
    EXPECT_FALSE(audio_sys.enc_mem_held);
    EXPECT_EQ(audio_sys.enc_bs_ring, nullptr);
    (void)dly_tsk(20);
    EXPECT_EQ(aenc_ctx.state, 0);
    EXPECT_EQ(ain_ctx.state, 0);
    for (VP b : taken)
      rel_mpl(audio_sys.heap_id, b);
    // With the memory back the same request goes through.
    EXPECT_EQ(audio_rec_setup(&cfg), 0);
    EXPECT_EQ(audio_encode_chksta_rdy(), 0);
    EXPECT_EQ(audio_encode_exit(), 0);
  }));
}

// A second recording of the same type reuses the encode ring; another
// type replaces it.
TEST(AudioRec, EncodeRingReusedForTheSameType)
{
  ASSERT_TRUE(run([] {
    audio_enc_cfg_t cfg{};
    cfg.type = 0x00;
    cfg.sample_rate = 48000;
    cfg.channels = 2;
    cfg.bs_id = make_obj(4096);
    ASSERT_EQ(audio_rec_setup(&cfg), 0);
    ASSERT_EQ(audio_encode_chksta_rdy(), 0);
    uint8_t *first = audio_sys.enc_bs_ring;
    ASSERT_EQ(audio_rec_setup(&cfg), 0);
    EXPECT_EQ(audio_sys.enc_bs_ring, first);
    EXPECT_GE(count_of("audio encode flow mem had been allocated"), 1u);
    ASSERT_EQ(audio_encode_chksta_rdy(), 0);
    EXPECT_EQ(audio_encode_exit(), 0);
    EXPECT_FALSE(audio_sys.enc_mem_held);
  }));
}

// A PCM frame with half the bytes it needs: the second half is silence and
// the bytes present are consumed; no bytes at all is an empty buffer.
TEST(AudioCodec, PcmDecodeOfAShortBuffer)
{
  ASSERT_TRUE(run([] {
    std::vector<uint8_t> in(2048);
    for (size_t i = 0; i < in.size(); i++)
      in[i] = uint8_t(i * 7 + 1);
    std::vector<uint32_t> out(1024, 0xdeadbeef);
    struct {
      uint8_t layout;
      uint32_t bytes, samples;
    } cases[] = {{0, 2048, 512}, {1, 1024, 512}, {0, 0, 0}};
    for (auto &c : cases) {
      adec_ctx = {};
      adec_ctx.type = 0x00;
      adec_ctx.pcm_layout = c.layout;
      adec_ctx.bs_ptr = in.data();
      adec_ctx.bs_bytes = c.bytes;
      adec_ctx.pcm_out = out.data();
      adec_ctx.frame_len = 1024;
      size_t empty = count_of("pcmdec inter_buf empty");
      adec_codec_call(ADEC_OP_DECODE);
      EXPECT_EQ(adec_ctx.consumed, c.bytes);
      EXPECT_EQ(adec_ctx.frame_done, c.samples != 0);
      EXPECT_EQ(adec_ctx.produced, 1024u);
      EXPECT_EQ(count_of("pcmdec inter_buf empty"), empty + (c.samples == 0));
      for (uint32_t i = c.samples; i < 1024; i++)
        ASSERT_EQ(out[i], 0u);
      if (c.samples && c.layout == 1) {
        EXPECT_EQ(out[3], uint32_t(in[6] | in[7] << 8) * 0x10001u);
      }
      if (c.samples && c.layout == 0) {
        EXPECT_EQ(out[3], get_le32(&in[12]));
      }
    }
  }));
}

TEST(AudioTestTask, TakesItsMessagesAndGoesAway)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(audio_test_send(1, 2, 3), -1);  // no task yet
    ASSERT_EQ(audio_test_task_create(), 0);
    EXPECT_EQ(audio_test_send(0x123, 4, 5), 0);
    (void)dly_tsk(5);
    EXPECT_EQ(audio_test_send(0x124, 6, 7), 0);
    (void)dly_tsk(5);
    EXPECT_EQ(count_of("DDCE_APPT Receiving Command error !!!"), 0u);
    EXPECT_EQ(audio_test_hook(42), 42);
    EXPECT_EQ(audio_test_task_delete(), 0);
    EXPECT_EQ(audio_test_send(1, 2, 3), -1);
  }));
}

// The level meter in 2-dB steps below full scale, the frame arithmetic and
// the encoder adjustments that apply only to an AAC recording.
TEST(AudioParams, LevelStepsFrameArithmeticAndAacAdjustments)
{
  ASSERT_TRUE(run([] {
    struct level_case {
      uint32_t level;
      int32_t steps;  // below full scale
    } cases[] = {
        {0x7fffffffu, 0},         {0x7fffffffu / 2, 4},  // -6.02 dB: the third step (-6) is above it
        {0x0cccccccu, 10},        {0x00000000u, 59},     // -20 dB exactly a step; silence the last
        {0x7fffffffu / 1000, 30},                        // -60 dB
    };
    for (const level_case &c : cases) {
      ain_ctx.level[0] = c.level;
      ain_ctx.level[1] = c.level / 2;
      int32_t out[2] = {-1, -1};
      audio_get_input_levels(out, 2);
      EXPECT_EQ(out[0], c.steps) << std::hex << c.level;
      EXPECT_EQ(ain_get_level_db(0), -c.steps);
    }
    int32_t one[2] = {-7, -7};
    audio_get_input_levels(one, 1);
    EXPECT_EQ(one[1], -7) << "only n channels are written";

    uint32_t frames = 0, ms = 0;
    aenc_bytes_to_frames(&frames, &ms, 0x00, 48, 4096 * 10 + 100);
    EXPECT_EQ(frames, 10u);
    EXPECT_EQ(ms, 1024u * 10 / 48);
    EXPECT_EQ(aenc_get_frame_samples(0x20), 1024u);
    EXPECT_EQ(aenc_get_frame_samples(0x90), aenc_get_frame_samples(0x00)) << "types from 8 on read column 0";

    aenc_ctx.type = 0x00;
    uint32_t rate = aenc_aac_rec.bit_rate;
    aenc_set_aac_bitrate(96000);
    EXPECT_EQ(aenc_aac_rec.bit_rate, rate) << "not while the type is PCM";
    aenc_ctx.type = 0x20;
    aenc_set_aac_bitrate(96000);
    aenc_set_aac_opt(3);
    EXPECT_EQ(aenc_aac_rec.bit_rate, 96000u);
    EXPECT_EQ(aenc_ctx.aac_option, 3);
    aenc_ctx.type = 0x00;
  }));
}
