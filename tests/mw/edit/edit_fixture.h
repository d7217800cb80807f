// Helpers of the editor tests: packet CRCs as ffmpeg lists them, the files
// on a card, slices of a source's pictures, the editor events, and the
// board's ROMFS (with the silent sound frames a merge takes) on a NAND chip.
#pragma once

#include <functional>

#include "mw/fmt/iso/iso_fixture.h"
#include "sim/models/nand_chip.h"
#include "sim/models/nand_ctrl.h"

namespace edittest {

using namespace isotest;

// Packet CRCs of one stream as ffmpeg's framecrc lists them (the stored
// bytes of each packet).
inline std::vector<std::string> crcs(const std::string &file, int stream_index)
{
  std::vector<std::string> out;
  std::istringstream in(run_out("ffmpeg -v error -i " + file + " -map 0:" + std::to_string(stream_index) +
                                " -c copy -f framecrc -"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    // stream, dts, pts, duration, size, CRC (then the flags of some packets)
    std::istringstream f(line);
    std::string field;
    for (int i = 0; i < 6 && std::getline(f, field, ','); i++)
      if (i == 5)
        out.push_back(field);
  }
  return out;
}

inline std::vector<std::string> files_on(const std::string &img)
{
  std::vector<std::string> v;
  std::istringstream in(run_out("mdir -b -i " + img + " ::/"));
  std::string line;
  while (std::getline(in, line)) {
    auto s = line.rfind('/');
    v.push_back(s == std::string::npos ? line : line.substr(s + 1));
  }
  std::sort(v.begin(), v.end());
  return v;
}

// The source's frames of the spans as a stream of their own.
inline video_es slice(const video_es &v, const std::vector<std::pair<uint32_t, uint32_t>> &spans)
{
  video_es s = v;
  s.aus.clear();
  s.md5.clear();
  for (auto [a, b] : spans) {
    s.aus.insert(s.aus.end(), v.aus.begin() + a, v.aus.begin() + b);
    s.md5.insert(s.md5.end(), v.md5.begin() + a, v.md5.begin() + b);
  }
  return s;
}

// The editor events the board posted.
inline std::vector<uint32_t> &events()
{
  static std::vector<uint32_t> e;
  return e;
}
inline int on_event(uint32_t e)
{
  events().push_back(e);
  return 0;
}

// The board's ROMFS on a NAND chip of its own, attached while it lives.
struct romfs_chip {
  std::string rom = imgdisk::tmp_name("edit.rom"), nand = imgdisk::tmp_name("edit.nand");
  nand_chip_t *chip = nullptr;
  romfs_chip()
  {
    std::string tools = std::string(TEST_BINARY_DIR) + "/tools/";
    EXPECT_EQ(imgdisk::sh(tools + "mkromfs/mkromfs " + TEST_SOURCE_DIR + "/romfs " + rom + " && " + tools +
                          "mknand/mknand --rom " + rom + " " + nand),
              0);
    chip = nand_chip_open(nand.c_str(), &nand_chip_board_geom, 0);
    EXPECT_NE(chip, nullptr);
    nand_ctrl_model_set_chip(chip);
  }
  ~romfs_chip()
  {
    nand_ctrl_model_set_chip(nullptr);
    if (chip)
      nand_chip_close(chip);
    unlink(rom.c_str());
    unlink(nand.c_str());
  }
};

// Copies of the card image taken at each step of an edit's journal (the
// observer's steps): a power cut at each of them.
inline std::string image_of;
inline std::vector<std::string> copies;
inline void copy_card(uint32_t step)
{
  std::string copy = image_of + ".step" + std::to_string(step);
  EXPECT_EQ(imgdisk::sh("cp --sparse=always " + image_of + " " + copy), 0);
  copies.push_back(copy);
}

// Each copy of a merge of two recordings of v ("MOV00001.EXT" and
// "MOV00002.EXT") cut by the power, once booted with `settle` (the journal
// finishes or undoes the edit): a clean card with both files as they were
// or the one merged file, each decoding without an error. Both outcomes
// must be seen. The copies are removed.
inline void expect_merge_or_both(const video_es &v, const std::string &ext,
                                 const std::function<void()> &settle)
{
  std::string first = "MOV00001." + ext, second = "MOV00002." + ext;
  std::vector<std::string> one(v.md5.begin(), v.md5.end()), both = one;
  both.insert(both.end(), one.begin(), one.end());
  bool saw_old = false, saw_new = false;
  for (const std::string &copy : copies) {
    SCOPED_TRACE(copy);
    aiotest::boot(copy, settle);
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    std::vector<std::string> files = files_on(copy);
    std::string file = pull(copy, first);
    std::vector<std::string> got = framemd5(file, "-map 0:v");
    if (files.size() == 2) {
      saw_old = true;
      EXPECT_EQ(files, (std::vector<std::string>{first, second}));
      EXPECT_EQ(got, one);
      std::string other = pull(copy, second);
      EXPECT_EQ(framemd5(other, "-map 0:v"), one);
      unlink(other.c_str());
    } else {
      saw_new = true;
      EXPECT_EQ(files, std::vector<std::string>{first});
      EXPECT_EQ(got, both);
    }
    EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
    unlink(file.c_str());
    unlink(copy.c_str());
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

}  // namespace edittest
