// Silent frames on the whole firmware: the ROMFS of romfs/ with one more
// file longer than the silent-frame buffer, packed by mkromfs into a NAND
// image made by mknand; audio_silent_bs_load gives the ROMFS file for each
// type, rate and channel index of its table, and refuses what it must.
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_codec.h"
#include "audio/audio_silent.h"
#include "comsvc/print/printk_ctrl.h"
#include "fio/romfs/romfs.h"
#include "fio/romfs/romfs_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"
#include "system/sd_fixture.h"

using namespace sdsys;
using namespace romfstest;

TEST(AudioSilentFrames, TheLoadGivesTheRomfsFrameAndRefusesWhatCannotBeSpliced)
{
  std::string src = std::string(TEST_SOURCE_DIR) + "/romfs";
  std::string dir = tmp_dir("audio-silent"), rom = dir + ".rom", nand = dir + ".nand";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (auto &e : fs::directory_iterator(src))
    fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
  // A 5.1 frame longer than the 2048-byte buffer.
  std::ofstream(fs::path(dir) / "6_48k.ac3", std::ios::binary) << std::string(3000, 'x');
  std::string tools = std::string(TEST_BINARY_DIR) + "/tools/";
  ASSERT_EQ(system((tools + "mkromfs/mkromfs " + dir + " " + rom).c_str()), 0);
  ASSERT_EQ(system((tools + "mknand/mknand --rom " + rom + " " + nand).c_str()), 0);
  nand_chip_t *chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
  ASSERT_NE(chip, nullptr);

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
      {AUDIO_TYPE_AC3, 0, 48000, size_of("null.ac3"), "null.ac3"},
      {AUDIO_TYPE_AC3, 1, 44100, -1, nullptr},  // 48 kHz frames into 44.1 kHz
      {AUDIO_TYPE_AC3, 1, 32000, -1, nullptr},
      {AUDIO_TYPE_AC3, 2, 48000, -1, nullptr},  // longer than the buffer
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
      true, 30, [&] { nand_ctrl_model_set_chip(chip); });
  nand_ctrl_model_set_chip(nullptr);
  nand_chip_close(chip);
  fs::remove_all(dir);
  fs::remove(rom);
  fs::remove(nand);

  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(before_alloc, -1);
  EXPECT_EQ(second_alloc, 0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " cases wrong, first " << failures[0];
  EXPECT_NE(ring.find("audio silent bs mem had been allocated"), std::string::npos);
  EXPECT_NE(ring.find("audio silent bs mem had been released"), std::string::npos);
}
