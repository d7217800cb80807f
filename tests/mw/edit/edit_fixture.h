// Helpers of the editor tests: packet CRCs as ffmpeg lists them, the files
// on a card, slices of a source's pictures, the editor events, and the
// board's ROMFS (with the silent sound frames a merge takes) on a NAND chip.
#pragma once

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

}  // namespace edittest
