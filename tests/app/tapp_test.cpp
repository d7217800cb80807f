// "t app": the batch reader's lines and records, the loop that repeats its
// body, the HMI words and key events it posts as real events, and a display
// layer's colour conversion.
#include "app_fixture.h"

#include "chip/vout.h"
#include "mw/cmd/mw_cmd_disp.h"
#include "mw/mw_fixture.h"
#include "mw/start/mw_start.h"
#include "peripheral/vout/vout_dev.h"
#include "platform/bus/io.h"

#include "shell/tcmd/tcmd_app.h"
#include "shell/tcmd/test_cmd.h"

using namespace apptest;

namespace {

TEST(TappBatch, LinesBecomeRecordsByTheirLeadingWord)
{
  char text[] =
      "# a comment line\nsleep 250\r\nkey 0x0c 1\nhmi 0xfffe000c\nloop 3\nx\n  hmi 5\nend\nbogus 1\nhmi 7";
  EXPECT_EQ(tapp_batch_count(text), 8);  // the comment and "x" do not count
  tapp_rec_t r[10] = {};
  ASSERT_EQ(tapp_batch_parse(text, r, 10), 6);
  struct {
    uint32_t type, v1, v2;
  } want[] = {{TAPP_SLEEP, 250, 0}, {TAPP_KEY, 0x0c, 1}, {TAPP_HMI, 0xfffe000c, 0},
              {TAPP_LOOP, 3, 0},    {TAPP_END, 0, 0},    {TAPP_HMI, 7, 0}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(r[i].type, want[i].type) << i;
    EXPECT_EQ(r[i].v1, want[i].v1) << i;
    EXPECT_EQ(r[i].v2, want[i].v2) << i;
  }
  // No more records than room.
  char two[] = "hmi 1\nhmi 2\nhmi 3";
  EXPECT_EQ(tapp_batch_parse(two, r, 2), 2);
}

TEST(TappBatch, ALoopRunsItsBodyItsCountOfTimesAndTheWordsReachTheQueue)
{
  run([] {
    const tapp_rec_t recs[] = {{TAPP_HMI, 0x100, 0}, {TAPP_LOOP, 3, 0}, {TAPP_HMI, 0x200, 0},
                               {TAPP_END, 0, 0},     {TAPP_LOOP, 0, 0}, {TAPP_HMI, 0x300, 0},
                               {TAPP_END, 0, 0}};
    uint64_t t0 = hmi_fixture::now_ms();
    EXPECT_EQ(tapp_batch_run(recs, 7), 0);
    EXPECT_GE(hmi_fixture::now_ms() - t0, 7u * 100 + 200) << "100 ms after each record run";
    EXPECT_EQ(posted(), (std::vector<uint32_t>{0x100, 0x200, 0x200, 0x200, 0x300}));
    char app[] = "app", hmi[] = "hmi", word[] = "0xfffe000c";
    char *argv[] = {app, hmi, word};
    EXPECT_EQ(tapp_cmd(nullptr, 3, argv), 0);
    EXPECT_EQ(posted(), std::vector<uint32_t>{0xfffe000c});
  });
}

// "t app csc 0 0 1" on the LCD: with its layer on, channel 0 takes the
// BT.601 limited-to-full matrix; with the layer off the registers stay.
TEST(TappCsc, TheChannelsEnabledLayerTakesTheConversionOfTheTwoColourSpaces)
{
  std::vector<uint32_t> off, on;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              const vout_dev_cfg_t lcd = {VOUT_DEV_LCD, 0, 0, 0};
              ASSERT_EQ(mw_disp_cmd_config(0, &lcd), 0);
              char app[] = "app", csc[] = "csc", ch[] = "0", from[] = "0", to[] = "1";
              char *argv[] = {app, csc, ch, from, to};
              for (std::vector<uint32_t> *regs : {&off, &on}) {
                if (regs == &on) {
                  ASSERT_EQ(mw_display_cmd(MW_DISP_ENABLE_LAYER, 0, 1), 0);
                }
                EXPECT_EQ(tapp_cmd(nullptr, 5, argv), 0);
                for (uint32_t i = 0; i < 9; i++)
                  regs->push_back(readl(VOUT_REG(VOUT_CSC_A) + 4 * i));
              }
            }),
            0);
  const std::vector<uint32_t> want = {0x1e6f04a8u, 0x04a81cbfu, 0x1fff0812u, 0x1ffe04a8u, 0x00880662u,
                                      0x7f217eebu, 0xff0000u,   0xff0000u,   0xff0000u};
  EXPECT_EQ(on, want);
  EXPECT_NE(off, want);
  EXPECT_NE(mwtest::ring().find("======> csc ch:0 f_cs:0 t_cs:1"), std::string::npos);
}

// "t app key CODE EVENT" goes into the button task as the key scanner's
// presses do: a press and a release of the record key reach the
// application's queue as its press and release words.
TEST(TappKey, AKeyLinePostsThePressAndReleaseOfARealKey)
{
  std::vector<uint32_t> words;
  hmi_fixture::run(
      [&] {
        reset_records();
        char app[] = "app", key[] = "key", code[] = "0x0c", press[] = "0", release[] = "1";
        char *down[] = {app, key, code, press};
        char *up[] = {app, key, code, release};
        EXPECT_EQ(tapp_cmd(nullptr, 4, down), 0);
        (void)dly_tsk(100);
        EXPECT_EQ(tapp_cmd(nullptr, 4, up), 0);
        // The record key's words (the key poll reports the board's own keys
        // beside them).
        for (uint32_t w : hmi_fixture::receive_for(300, false, false))
          if ((w & 0xfffu) == HMI_KEY_REC)
            words.push_back(w);
      },
      {});
  EXPECT_EQ(words, (std::vector<uint32_t>{HMI_EV_KEY_PRESS(HMI_KEY_REC), HMI_EV_KEY_RELEASE(HMI_KEY_REC)}));
}

}  // namespace
