// mkfwpkg: builds a firmware package from partition images: the 408-byte
// package header (image offsets, the partition tables of the boot devices
// for the board's NAND and for a boot card, the storage-area plan) in the
// first 2048 bytes, then each image behind its 256-byte header with its
// CRC-32, every header on a 2048-byte boundary. An image named with --gzip
// is stored gzip-compressed (flag bit 1; its length and CRC-32 those of the
// compressed bytes), and the boot loader inflates it to its address.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/sector.h"
#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/part_header.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "sim/models/nand_chip.h"
#include "tools/common/read_file.h"

namespace {

struct image_kind {
  const char *opt;  // option and name
  uint32_t ver, date, addr, flag;
};

// Header values of each image slot: version, date, load address, flag.
const image_kind kinds[FW_IMAGES] = {
    {"bst", 1u << 16 | 3, 2012u << 16 | 3u << 8 | 8, 0, 1},
    {"bld", 1u << 16 | 3, 2012u << 16 | 3u << 8 | 8, 0xc0000000u, 0},
    {"pba", 1u << 16 | 3, 2012u << 16 | 3u << 8 | 8, 0xc0100000u, 0},
    {"pri", 0u << 16 | 1, 2012u << 16 | 3u << 8 | 13, 0xc0100000u, 0},
    {"rmd", 1u << 16 | 0, 2012u << 16 | 3u << 8 | 13, 0, 0},
    {"rom", 2u << 16 | 0, 2012u << 16 | 3u << 8 | 13, 0, 1},
    {"dsp", 1u << 16 | 0, 2012u << 16 | 3u << 8 | 8, 0xc34fffb0u, 0},
};

void usage(FILE *f)
{
  fprintf(f, "usage: mkfwpkg [--bst F] [--bld F] [--pba F] [--pri F] [--rmd F] [--rom F] [--dsp F]\n"
             "               [--ver NAME=MAJOR.MINOR]... [--gzip NAME]... OUTPUT\n"
             "Builds a firmware package of the partition images given (raw image files; each\n"
             "gets its header with the CRC-32), with the partition tables of the board.\n"
             "--gzip NAME stores that image gzip-compressed (pri, rmd or dsp: the images the\n"
             "boot loader copies to memory).\n");
}

int kind_of(const char *name, size_t len)
{
  for (int i = 0; i < FW_IMAGES; i++)
    if (strlen(kinds[i].opt) == len && strncmp(kinds[i].opt, name, len) == 0)
      return i;
  return -1;
}

// The gzip stream of data (zlib's deflate at its best level); false on a
// zlib failure.
bool gzip(const std::vector<uint8_t> &data, std::vector<uint8_t> *out)
{
  z_stream z = {};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  out->resize(deflateBound(&z, uLong(data.size())) + 32);
  z.next_in = const_cast<Bytef *>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out->data();
  z.avail_out = uInt(out->size());
  int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The partition tables: the board chip's NAND layout, and the same
// partitions laid from sector 0 of a boot card.
void fill_tables(fw_header_t *h)
{
  nand_dev_t dev{};
  dev.main_size = nand_chip_board_geom.page;
  dev.pages_per_block = nand_chip_board_geom.pages_per_block;
  flpart_layout_t layout;
  (void)flpart_build_layout(&dev, &layout);
  uint32_t sector = 0;
  for (int i = 0; i < FW_PARTS; i++) {
    h->nand[i] = {layout.part[i].start, layout.part[i].blocks};
    uint32_t n = (flpart_fw_bytes[i] + SECTOR_SIZE - 1) / SECTOR_SIZE;
    h->sm[i] = {n ? sector : 0, n};
    sector += n;
  }
}

}  // namespace

int main(int argc, char **argv)
{
  std::vector<uint8_t> data[FW_IMAGES];
  bool given[FW_IMAGES] = {}, compress[FW_IMAGES] = {};
  uint32_t ver[FW_IMAGES];
  for (int i = 0; i < FW_IMAGES; i++)
    ver[i] = kinds[i].ver;
  static const option longopts[] = {
      {"bst", required_argument, nullptr, 0},
      {"bld", required_argument, nullptr, 1},
      {"pba", required_argument, nullptr, 2},
      {"pri", required_argument, nullptr, 3},
      {"rmd", required_argument, nullptr, 4},
      {"rom", required_argument, nullptr, 5},
      {"dsp", required_argument, nullptr, 6},
      {"ver", required_argument, nullptr, 'v'},
      {"gzip", required_argument, nullptr, 'z'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int o;
  while ((o = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
    if (o >= 0 && o < FW_IMAGES) {
      data[o].clear();
      if (!read_whole_file(optarg, &data[o])) {
        fprintf(stderr, "mkfwpkg: cannot read %s\n", optarg);
        return 1;
      }
      given[o] = true;
      continue;
    }
    switch (o) {
    case 'v': {
      const char *eq = strchr(optarg, '=');
      unsigned major = 0, minor = 0;
      int k = eq ? kind_of(optarg, size_t(eq - optarg)) : -1;
      char end = 0;
      if (k < 0 || sscanf(eq + 1, "%u.%u%c", &major, &minor, &end) != 2 || major > 0xffff || minor > 0xffff ||
          (major == 0 && minor == 0)) {
        fprintf(stderr, "mkfwpkg: --ver needs NAME=MAJOR.MINOR (a non-zero version)\n");
        return 2;
      }
      ver[k] = major << 16 | minor;
      break;
    }
    case 'z': {
      int k = kind_of(optarg, strlen(optarg));
      if (k != FW_IMG_PRI && k != FW_IMG_RMD && k != FW_IMG_DSP) {
        fprintf(stderr, "mkfwpkg: --gzip takes pri, rmd or dsp\n");
        return 2;
      }
      compress[k] = true;
      break;
    }
    case 'h': usage(stdout); return 0;
    default: usage(stderr); return 2;
    }
  }
  if (optind + 1 != argc) {
    usage(stderr);
    return 2;
  }
  if (given[FW_IMG_BST] && data[FW_IMG_BST].size() > 2048) {
    fprintf(stderr, "mkfwpkg: the bootstrap is larger than 2048 bytes\n");
    return 1;
  }

  fw_header_t h;
  memset(&h, 0, sizeof(h));
  h.magic = FW_HEADER_MAGIC;
  fill_tables(&h);
  fw_header_default_plan(&h);
  std::vector<uint8_t> out(FW_IMAGE_ALIGN, 0);
  for (int i = 0; i < FW_IMAGES; i++) {
    if (!given[i])
      continue;
    out.resize((out.size() + FW_IMAGE_ALIGN - 1) / FW_IMAGE_ALIGN * FW_IMAGE_ALIGN, 0);
    if (out.size() + PART_HEADER_SIZE + data[i].size() > 0x10000000u) {
      fprintf(stderr, "mkfwpkg: the package would pass 256 MB\n");
      return 1;
    }
    uint32_t flag = kinds[i].flag;
    if (compress[i]) {
      std::vector<uint8_t> z;
      if (!gzip(data[i], &z)) {
        fprintf(stderr, "mkfwpkg: cannot compress the %s image\n", kinds[i].opt);
        return 1;
      }
      data[i].swap(z);
      flag |= PART_FLAG_GZIP;
    }
    part_header_t ph;
    part_header_make(&ph, data[i].data(), uint32_t(data[i].size()), ver[i], kinds[i].date, kinds[i].addr,
                     flag);
    uint8_t raw[PART_HEADER_SIZE];
    part_header_write(&ph, raw);
    h.image[i].a = uint32_t(out.size());
    out.insert(out.end(), raw, raw + PART_HEADER_SIZE);
    out.insert(out.end(), data[i].begin(), data[i].end());
    h.image[i].b = uint32_t(out.size());
  }
  fw_header_write(&h, out.data());

  std::string path = argv[optind], tmp = path + ".tmp";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (!f || fwrite(out.data(), 1, out.size(), f) != out.size() || fclose(f) != 0 ||
      rename(tmp.c_str(), path.c_str()) != 0) {
    perror("mkfwpkg");
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}
