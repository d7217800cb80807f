// mkpart: builds the DSP microcode partition that the stand-in accepts, and
// the same three images as the card files of the loader's card path.
//
//   mkpart OUT.part [CARD_DIR]
//
// The partition: an 80-byte table of five 16-byte entries {offset, size,
// crc32, 0xffffffff} (entries 0-2 the code, memory-data and default images,
// 3-4 filled with 0xff), then the three 4 KB images from offset 0x50. The
// code image holds a magic word at 0, the version 1.0 at 0x20 and a fixed
// date at 0x24; the other images are zero.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "chip/dsp.h"

namespace {

constexpr uint32_t TABLE_SIZE = 0x50;
constexpr uint32_t IMAGE_SIZE = 0x1000;
constexpr uint32_t CODE_MAGIC = 0x45444f43u;    // "CODE"
constexpr uint32_t CODE_VERSION = 0x00010000u;  // 1.0
constexpr uint32_t CODE_DATE = 2009u << 16 | 6u << 8 | 1u;

const char *const card_names[3] = {"code.bin", "memd.bin", "default_binary.1Gbit.bin"};

bool write_file(const std::string &path, const std::vector<uint8_t> &b)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
    fprintf(stderr, "mkpart: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: mkpart OUT.part [CARD_DIR]\n");
    return 2;
  }
  std::vector<uint8_t> images[3];
  for (auto &img : images)
    img.assign(IMAGE_SIZE, 0);
  put_le32(&images[0][0], CODE_MAGIC);
  put_le32(&images[0][DSP_UCODE_VERSION_OFF], CODE_VERSION);
  put_le32(&images[0][DSP_UCODE_DATE_OFF], CODE_DATE);

  std::vector<uint8_t> part(TABLE_SIZE, 0xff);
  uint32_t off = TABLE_SIZE;
  for (int i = 0; i < 3; i++) {
    uint8_t *e = &part[size_t(i) * 16];
    put_le32(e, off);                                                   // offset
    put_le32(e + 4, IMAGE_SIZE);                                        // size
    put_le32(e + 8, uint32_t(crc32(0, images[i].data(), IMAGE_SIZE)));  // crc32
    put_le32(e + 12, 0xffffffffu);
    part.insert(part.end(), images[i].begin(), images[i].end());
    off += IMAGE_SIZE;
  }
  if (!write_file(argv[1], part))
    return 1;
  if (argc == 3)
    for (int i = 0; i < 3; i++)
      if (!write_file(std::string(argv[2]) + "/" + card_names[i], images[i]))
        return 1;
  return 0;
}
