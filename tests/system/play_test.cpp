// The whole firmware with its application, on one card over two boots: the
// record key makes a movie in the first; after the power cycle the
// playback key opens PLAY on that movie (the media-file list holds what the
// card held before the boot), the set key plays it, pauses it and resumes
// it, and every picture the DSP stand-in showed up to the end of the stream
// is the picture ffmpeg decodes from the file, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/afw.h"
#include "app/app_play.h"
#include "app/app_rec.h"
#include "comsvc/print/printk_ctrl.h"
#include "mw/mw.h"
#include "sim/board/monitor.h"
#include "sim/dsp/dsp_test.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "support/shell.h"
#include "system/sd_fixture.h"

using namespace sdsys;

namespace {

void reply(void *, const char *) {}

std::string ring_since(uint32_t from)
{
  std::string out;
  for (uint32_t i = from; i != printk_ctrl.in_off; i = (i + 1) % printk_ctrl.ring_size)
    out += printk_ctrl.ring[i];
  return out;
}

// A key tap through the board monitor, waited for until the application's
// handler for it has run.
bool tap(const char *key, const char *handled)
{
  uint32_t from = printk_ctrl.in_off;
  (void)monitor_command((std::string("key ") + key + " tap").c_str(), reply, nullptr);
  return wait_until([&] { return ring_since(from).find(handled) != std::string::npos; }, 20000);
}

app_desc_t *current() { return afw_ctx.current; }

// ffmpeg's MD5 of every picture of the file's video track, in order (an
// error it prints stands among them, so it never passes as a match).
std::vector<std::string> video_md5s(const std::string &path)
{
  std::istringstream in(shell::output("ffmpeg -v error -i " + path + " -map 0:v -f framemd5 - 2>&1"));
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#')
      out.push_back(line.substr(line.rfind(' ') + 1));
  return out;
}

bool rec_ready()
{
  return wait_until(
      [] { return current() == AFW_APP(APP_REC) && afw_is_ready() && rec_app_state.mw.cur_mw == 1; }, 60000);
}

// What the stand-in had shown when the player reported the end of the
// stream, taken in the middleware's report before PLAY reopens the file.
std::vector<std::string> at_eos;
int eos_seen;
mw_app_event_cb chained;
int watch_events(uint32_t e)
{
  if (e == 0x40040001u && eos_seen++ == 0)
    at_eos = dsp_test::decoded_md5s();
  return chained ? chained(e) : 0;
}

}  // namespace

TEST(PlaySystem, AMovieRecordedBeforeARebootPlaysToItsEndWithPauseAndResume)
{
  std::string bin = TEST_BINARY_DIR, out;
  std::string nand = imgdisk::tmp_name("play.nand"), host = imgdisk::tmp_name("play.mp4");
  ASSERT_EQ(system(("cp " + bin + "/tools/mknand/board_nand.bin " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);
  std::string img = make_card("256M", "-F 32");
  ASSERT_FALSE(img.empty());
  sdcard_config_t card{};
  card.kind = SDCARD_SDHC;
  card.image = img.c_str();
  auto with_chip = [&] { nand_ctrl_model_set_chip(chip); };

  // First boot: two seconds between the record key's taps.
  const result &r1 = boot(
      "app=enable", &card,
      [&] {
        ASSERT_TRUE(wait_mw_started());
        ASSERT_TRUE(rec_ready()) << (current() ? current()->name : "none");
        ASSERT_TRUE(tap("record", "start recording... AV..."));
        (void)dly_tsk(2000);
        ASSERT_TRUE(tap("record", "recording stoped..."));
      },
      false, 120, with_chip);
  ASSERT_FALSE(::testing::Test::HasFailure())
      << r1.ring.substr(r1.ring.size() > 6000 ? r1.ring.size() - 6000 : 0);
  ASSERT_EQ(imgdisk::sh("mcopy -n -o -i " + img + " ::/DCIM/100MEDIA/FILE0001.MP4 " + host, &out), 0) << out;
  std::vector<std::string> want = video_md5s(host);
  ASSERT_GE(want.size(), 45u);

  // Second boot: PLAY opens the last movie of the card on its first picture.
  at_eos.clear();
  eos_seen = 0;
  size_t before_play = 0, paused_at = 0, after_wait = 0;
  std::string name;
  const result &r2 = boot(
      "app=enable", &card,
      [&] {
        ASSERT_TRUE(wait_mw_started());
        chained = mw_ctx.event_cb;
        mw_ctx.event_cb = watch_events;
        ASSERT_TRUE(rec_ready());
        ASSERT_TRUE(tap("playback", ">>> open cur play object"));
        ASSERT_TRUE(wait_until([] { return current() == AFW_APP(APP_PLAY) && afw_is_ready(); }, 20000));
        ASSERT_EQ(ply_app_state.obj, &pb_obj_video);
        for (const uint16_t *c = ply_app_state.name; *c; c++)
          name += char(*c);
        (void)dly_tsk(500);
        before_play = dsp_test::decoded_md5s().size();
        ASSERT_TRUE(tap("set", "START profile ply time"));
        ASSERT_TRUE(wait_until([] { return dsp_test::decoded_md5s().size() >= 15; }, 20000));
        ASSERT_TRUE(tap("set", "ply_video: pause"));
        paused_at = dsp_test::decoded_md5s().size();
        (void)dly_tsk(500);
        after_wait = dsp_test::decoded_md5s().size();
        ASSERT_TRUE(tap("set", "START profile ply time"));
        EXPECT_TRUE(wait_until([] { return eos_seen > 0; }, 60000));
        // At the end PLAY opens the movie again, on its first picture.
        EXPECT_TRUE(wait_until([] { return dsp_test::decoded_md5s().size() == 1; }, 20000));
        mw_ctx.event_cb = chained;
      },
      false, 180, with_chip);
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  std::string tail = r2.ring.substr(r2.ring.size() > 6000 ? r2.ring.size() - 6000 : 0);
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\FILE0001.MP4") << tail;
  EXPECT_LE(before_play, 2u) << "the first picture only, until the set key";
  EXPECT_GE(paused_at, 15u);
  EXPECT_LE(after_wait, paused_at + 1) << "paused: no new pictures";
  EXPECT_EQ(at_eos, want) << tail;
  for (const std::string &f : {img, nand, host})
    unlink(f.c_str());
}
