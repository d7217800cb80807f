// Audio resources from the ROMFS on the whole firmware: the ROMFS of
// romfs/ (with, for the silent frames, one more file longer than the
// silent-frame buffer), packed by mkromfs into a NAND image made by mknand.
// audio_silent_bs_load gives the ROMFS file for each type, rate and channel
// index of its table and refuses what it must; the start-up beep plays the
// ROMFS sound on the speaker, expanded to stereo at the output rate.
#include <filesystem>
#include <string>
#include <vector>

#include "audio/aout.h"
#include "audio/aout_beep.h"
#include "audio/audio_codec.h"
#include "audio/audio_msg.h"
#include "audio/audio_silent.h"
#include "comsvc/print/printk_ctrl.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_fixture.h"
#include "sim/models/i2s_model.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"

using namespace sdsys;
using namespace romfstest;

namespace {

// The ROMFS of romfs/ plus extra files, on a NAND image the board boots
// with; removed again at the end.
struct romfs_nand {
  std::string src = std::string(TEST_SOURCE_DIR) + "/romfs";
  std::string dir, rom, nand;
  nand_chip_t *chip = nullptr;

  romfs_nand(const char *name, const std::vector<std::pair<std::string, std::string>> &extra = {})
      : dir(tmp_dir(name)), rom(dir + ".rom"), nand(dir + ".nand")
  {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (auto &e : fs::directory_iterator(src))
      fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
    for (auto &[file, data] : extra)
      std::ofstream(fs::path(dir) / file, std::ios::binary) << data;
    std::string tools = std::string(TEST_BINARY_DIR) + "/tools/";
    EXPECT_EQ(system((tools + "mkromfs/mkromfs " + dir + " " + rom).c_str()), 0);
    EXPECT_EQ(system((tools + "mknand/mknand --rom " + rom + " " + nand).c_str()), 0);
    chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
    EXPECT_NE(chip, nullptr);
  }
  ~romfs_nand()
  {
    nand_ctrl_model_set_chip(nullptr);
    nand_chip_close(chip);
    fs::remove_all(dir);
    fs::remove(rom);
    fs::remove(nand);
  }
  void attach() const { nand_ctrl_model_set_chip(chip); }
};

}  // namespace

TEST(AudioSilentFrames, TheLoadGivesTheRomfsFrameAndRefusesWhatCannotBeSpliced)
{
  // A mono frame longer than the 2048-byte buffer in place of romfs/'s.
  romfs_nand rn("audio-silent", {{"null.ac3", std::string(3000, 'x')}});
  ASSERT_NE(rn.chip, nullptr);
  const std::string &src = rn.src;

  struct load_case {
    uint8_t type, chan;
    uint32_t rate;
    int result;        // -1, or the byte count
    const char *file;  // the ROMFS file it must equal
  };
  auto size_of = [&](const char *n) { return int(read_file(src + "/" + n).size()); };
  const load_case cases[] = {
      {AUDIO_TYPE_ADPCM, 0, 48000, 1024, nullptr},  // the zeroed buffer, no ROMFS read
      {AUDIO_TYPE_ADPCM, 1, 32000, 2048, nullptr},
      {AUDIO_TYPE_ADPCM, 2, 48000, -1, nullptr},
      {AUDIO_TYPE_AAC, 0, 48000, size_of("1_48k.aac"), "1_48k.aac"},
      {AUDIO_TYPE_AAC, 1, 44100, size_of("2_44k.aac"), "2_44k.aac"},
      {AUDIO_TYPE_AAC, 2, 32000, size_of("null.aac"), "null.aac"},
      {AUDIO_TYPE_AC3, 1, 48000, size_of("2_48k.ac3"), "2_48k.ac3"},
      {AUDIO_TYPE_AC3, 2, 48000, size_of("6_48k.ac3"), "6_48k.ac3"},
      {AUDIO_TYPE_AC3, 1, 44100, -1, nullptr},  // 48 kHz frames into 44.1 kHz
      {AUDIO_TYPE_AC3, 1, 32000, -1, nullptr},
      {AUDIO_TYPE_AC3, 2, 44100, -1, nullptr},
      {AUDIO_TYPE_AC3, 0, 48000, -1, nullptr},  // longer than the buffer
      {AUDIO_TYPE_AAC, 0, 22050, -1, nullptr},
      {AUDIO_TYPE_PCM, 0, 48000, -1, nullptr},
      {AUDIO_TYPE_AAC, 3, 48000, -1, nullptr},
  };
  std::vector<std::string> failures;
  int before_alloc = 0, second_alloc = -9;
  std::string ring;
  const result &r = boot(
      "", nullptr,
      [&] {
        ASSERT_TRUE(wait_until([] { return romfs_is_init() != 0; }, 5000));
        audio_silent_req_t q{};
        q.type = AUDIO_TYPE_ADPCM;
        q.sample_rate = 48000;
        before_alloc = audio_silent_bs_load(&q);
        ASSERT_EQ(audio_silent_bs_alloc(), 0);
        second_alloc = audio_silent_bs_alloc();
        for (const load_case &c : cases) {
          audio_silent_req_t req{};
          req.type = c.type;
          req.chan_idx = c.chan;
          req.sample_rate = c.rate;
          int got = audio_silent_bs_load(&req);
          std::string what = std::to_string(c.type) + "/" + std::to_string(c.chan) + "/" +
                             std::to_string(c.rate);
          if (got != c.result) {
            failures.push_back(what + ": " + std::to_string(got));
            continue;
          }
          if (got > 0 && !req.buf) {
            failures.push_back(what + ": no buffer");
          } else if (c.file) {
            std::vector<uint8_t> want = read_file(src + "/" + c.file);
            if (std::vector<uint8_t>(req.buf, req.buf + got) != want)
              failures.push_back(what + ": not " + c.file);
          } else if (got > 0) {
            for (int i = 0; i < got; i++)
              if (req.buf[i]) {
                failures.push_back(what + ": not zeroed");
                break;
              }
          }
        }
        audio_silent_bs_free();
        audio_silent_bs_free();
        ring = std::string(printk_ctrl.ring, printk_ctrl.in_off);
      },
      true, 30, [&] { rn.attach(); });

  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(before_alloc, -1);
  EXPECT_EQ(second_alloc, 0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " cases wrong, first " << failures[0];
  EXPECT_NE(ring.find("audio silent bs mem had been allocated"), std::string::npos);
  EXPECT_NE(ring.find("audio silent bs mem had been released"), std::string::npos);
}

namespace {

std::vector<uint32_t> heard;
void speaker(void *, uint32_t w, uint32_t) { heard.push_back(w); }

}  // namespace

// The start-up beep is the ROMFS sound, each mono sample a stereo pair four
// times at 48 kHz, then silence; its buffers go back when it ends. A beep
// that cannot start (a type without a sound) leaves the beep path free for
// the next one. With the audio heap's largest block smaller than the
// expanded sound the beep plays the same from two buffers.
TEST(AudioBootBeep, TheRomfsSoundPlaysExpandedAndAFailedOneLeavesTheBeepPathFree)
{
  romfs_nand rn("audio-beep");
  ASSERT_NE(rn.chip, nullptr);
  std::vector<uint8_t> file = read_file(rn.src + "/poweron_12k.pcm");
  ASSERT_FALSE(file.empty());
  heard.clear();
  int first = -9, missing = -9, again = -9, split = -9;
  bool ended = false, freed = false, split_two = false, split_ended = false, split_freed = false;
  size_t first_len = 0, second_from = 0;
  std::string ring;
  const result &r = boot(
      "", nullptr,
      [&] {
        ASSERT_TRUE(wait_until([] { return romfs_is_init() != 0 && audio_sys.audio_sem > 0; }, 5000));
        (void)dly_tsk(200);
        first = audio_beep_play_direct(0);
        ended = wait_until([] { return aout_get_beep_busy() == 0; }, 3000);
        (void)dly_tsk(100);
        freed = !audio_sys.beep_a_held && !audio_sys.beep_b_held;
        first_len = heard.size();
        missing = audio_beep_play_direct(20);  // no file for this type
        again = audio_beep_play_direct(0);
        (void)wait_until([] { return aout_get_beep_busy() == 0; }, 3000);
        (void)dly_tsk(100);
        // The audio heap's largest free block made smaller than the
        // expanded sound: the rest comes from the HEAP pool.
        std::vector<VP> taken;
        for (int i = 0; i < 64; i++) {
          T_RMPL rm{};
          if (ref_mpl(audio_sys.heap_id, &rm) != E_OK || rm.fblksz <= 24000)
            break;
          VP blk = nullptr;
          if (pget_mpl(audio_sys.heap_id, uint32_t(rm.fblksz) - 20000, &blk) != E_OK)
            break;
          taken.push_back(blk);
        }
        second_from = heard.size();
        split = audio_beep_play_direct(0);
        split_two = audio_sys.beep_a_held && audio_sys.beep_b_held;
        split_ended = wait_until([] { return aout_get_beep_busy() == 0; }, 3000);
        (void)dly_tsk(100);
        split_freed = !audio_sys.beep_a_held && !audio_sys.beep_b_held;
        for (VP blk : taken)
          (void)rel_mpl(audio_sys.heap_id, blk);
        ring = std::string(printk_ctrl.ring, printk_ctrl.in_off);
      },
      true, 30,
      [&] {
        rn.attach();
        i2s_model_set_tx_sink(speaker, nullptr);
      });
  i2s_model_set_tx_sink(nullptr, nullptr);
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(first, 0) << ring;
  EXPECT_TRUE(ended);
  EXPECT_TRUE(freed);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(again, 0) << "a failed beep must not leave the beep path busy\n" << ring;

  EXPECT_EQ(split, 0) << ring;
  EXPECT_TRUE(split_two) << "the beep did not take a second buffer";
  EXPECT_TRUE(split_ended);
  EXPECT_TRUE(split_freed);

  // Each beep's words from the first sound on: the file's samples, each as
  // a stereo pair four times, then silence.
  auto check = [&](size_t from, size_t to) {
    std::vector<uint32_t> got(heard.begin() + long(from), heard.begin() + long(to));
    size_t k = 0, j = 0, samples = file.size() / 2;
    while (k < got.size() && got[k] == 0)
      k++;
    while (j < samples && file[2 * j] == 0 && file[2 * j + 1] == 0)
      j++;
    ASSERT_GE(k, 4 * j);
    k -= 4 * j;  // where the sound's first sample is
    ASSERT_GE(got.size() - k, samples * 4);
    size_t wrong = 0;
    for (size_t i = 0; i < samples * 4; i++) {
      uint16_t v = uint16_t(file[2 * (i / 4)] | file[2 * (i / 4) + 1] << 8);
      if (got[k + i] != (uint32_t(v) | uint32_t(v) << 16))
        wrong++;
    }
    EXPECT_EQ(wrong, 0u);
    for (size_t i = k + samples * 4; i < got.size(); i++)
      ASSERT_EQ(got[i], 0u) << "after the sound at word " << i - k;
  };
  {
    SCOPED_TRACE("one buffer");
    check(0, first_len);
  }
  {
    SCOPED_TRACE("two buffers");
    check(second_from, heard.size());
  }
}
