// Volumes damaged on purpose: a file or directory chain that loops back, or
// that links to a free or out-of-range cluster. The library refuses to use
// such a chain, frees nothing of an entry that stays, and leaves a volume that
// fsck.fat can still repair (no clusters owned twice).
#include <string.h>

#include "base/byteorder.h"
#include "platform/fat/fat_fixture.h"

namespace {

using namespace fattest;

// Geometry of an image, read from its boot sector.
struct geom {
  int bits;
  uint32_t clus_bytes, fat_start, fat_bytes, nfats, root_off, data_off;
};

geom geometry(const std::vector<uint8_t> &img, int bits)
{
  const uint8_t *b = img.data();
  geom g{};
  g.bits = bits;
  uint32_t spc = b[13], rsvd = get_le16(b + 14), nfats = b[16], roots = get_le16(b + 17);
  uint32_t fatsz = get_le16(b + 22) ? get_le16(b + 22) : get_le32(b + 36);
  g.clus_bytes = spc * 512;
  g.fat_start = rsvd * 512;
  g.fat_bytes = fatsz * 512;
  g.nfats = nfats;
  uint32_t root_secs = (roots * 32 + 511) / 512;
  g.data_off = (rsvd + nfats * fatsz + root_secs) * 512;
  g.root_off = bits == 32 ? g.data_off + (get_le32(b + 44) - 2) * g.clus_bytes : (rsvd + nfats * fatsz) * 512;
  return g;
}

uint32_t fat_entry(const std::vector<uint8_t> &img, const geom &g, uint32_t c)
{
  const uint8_t *f = img.data() + g.fat_start;
  if (g.bits == 12) {
    uint32_t v = get_le16(f + c + c / 2);
    return (c & 1) ? v >> 4 : v & 0xfff;
  }
  return g.bits == 16 ? get_le16(f + 2 * c) : get_le32(f + 4 * c) & 0x0fffffffu;
}

void set_fat_entry(std::vector<uint8_t> &img, const geom &g, uint32_t c, uint32_t val)
{
  for (uint32_t k = 0; k < g.nfats; k++) {
    uint8_t *f = img.data() + g.fat_start + k * g.fat_bytes;
    if (g.bits == 12) {
      uint32_t v = get_le16(f + c + c / 2);
      v = (c & 1) ? (v & 0x000f) | (val << 4) : (v & 0xf000) | (val & 0xfff);
      put_le16(f + c + c / 2, uint16_t(v));
    } else if (g.bits == 16) {
      put_le16(f + 2 * c, uint16_t(val));
    } else {
      put_le32(f + 4 * c, val);
    }
  }
}

// First cluster of an 8.3 entry of the root directory ("NAME    EXT").
uint32_t first_cluster(const std::vector<uint8_t> &img, const geom &g, const char *name11)
{
  for (uint32_t off = g.root_off; off < g.root_off + g.clus_bytes; off += 32)
    if (memcmp(&img[off], name11, 11) == 0)
      return get_le16(&img[off + 26]) | uint32_t(get_le16(&img[off + 20])) << 16;
  return 0;
}

// The n-th cluster of a chain (0 = the first).
uint32_t nth(const std::vector<uint8_t> &img, const geom &g, uint32_t first, int n)
{
  uint32_t c = first;
  while (n-- > 0)
    c = fat_entry(img, g, c);
  return c;
}

enum class damage { none, loop, to_free, out_of_range };

struct image_case {
  int bits;
  uint32_t kb;
  const char *opts;
};

class DamagedChain : public Volume, public ::testing::WithParamInterface<image_case> {
protected:
  geom g{};
  std::vector<uint8_t> fat_before;  // the FAT as damaged, before the library saw it

  std::vector<uint8_t> fat_now()
  {
    auto all = slurp(img);
    return {all.begin() + g.fat_start, all.begin() + g.fat_start + g.nfats * g.fat_bytes};
  }

  // An image with F.BIN (4 clusters) and directory D holding three files,
  // damaged as told: the file's third link, and D's chain (one cluster) to itself.
  void make(damage how, bool dir_too)
  {
    const image_case &ic = GetParam();
    std::string image = imgdisk::mkfs(ic.bits, ic.kb, ic.opts);
    ASSERT_FALSE(image.empty());
    auto all = slurp(image);
    g = geometry(all, ic.bits);
    std::string host = imgdisk::tmp_name("h");
    spit(host, pattern(4 * g.clus_bytes, 7));
    ASSERT_EQ(imgdisk::sh("mcopy -i " + image + " " + host + " ::/F.BIN && mmd -i " + image +
                          " ::/D && mcopy -i " + image + " " + host + " ::/D/ONE && mcopy -i " + image + " " +
                          host + " ::/D/TWO && mcopy -i " + image + " " + host + " ::/D/THREE"),
              0);
    unlink(host.c_str());
    all = slurp(image);
    uint32_t f = first_cluster(all, g, "F       BIN"), d = first_cluster(all, g, "D          ");
    ASSERT_TRUE(f && d);
    uint32_t reserved = g.bits == 12 ? 0xff0 : g.bits == 16 ? 0xfff0 : 0x0ffffff0u;
    uint32_t bad = how == damage::loop ? f : how == damage::to_free ? 0 : reserved;
    if (how != damage::none)
      set_fat_entry(all, g, nth(all, g, f, 2), bad);
    if (dir_too)
      set_fat_entry(all, g, d, d);
    spit(image, all);
    fat_before = {all.begin() + g.fat_start, all.begin() + g.fat_start + g.nfats * g.fat_bytes};
    attach(image);
  }

  // Writes AFTER.BIN over free space, unmounts and asks fsck.
  void fill_and_check()
  {
    pf_dev_inf_t dev;
    ASSERT_EQ(pfl_getdev('A', &dev), 0);
    uint32_t n = dev.ecl < 64 ? dev.ecl : 64;
    ASSERT_TRUE(write_file(u"A:\\AFTER.BIN", pattern(n * g.clus_bytes, 3)));
    unmount();
    std::string out;
    imgdisk::fsck(img, &out);
    EXPECT_EQ(out.find("share clusters"), std::string::npos) << out;
    // A repair leaves a clean volume.
    std::string fixed = img + ".fixed";
    imgdisk::sh("cp " + img + " " + fixed + " && fsck.fat -a " + fixed);
    EXPECT_EQ(imgdisk::fsck(fixed, &out), 0) << out;
    unlink(fixed.c_str());
  }
};

TEST_P(DamagedChain, RemoveRefusesAndFreesNothing)
{
  for (damage how : {damage::loop, damage::to_free, damage::out_of_range}) {
    SCOPED_TRACE(int(how));
    make(how, false);
    EXPECT_EQ(pfl_remove("A:\\F.BIN"), -1);
    EXPECT_EQ(pfl_errnum(), PF_ERR_EIO);
    pf_stat_t st;
    EXPECT_EQ(pfl_fstat("A:\\F.BIN", &st), 0);  // the entry stays, with its clusters
    unmount();
    EXPECT_TRUE(fat_now() == fat_before);
    // A link to a free cluster lets the next allocation take that cluster
    // whatever the library does; the other damages stay repairable.
    if (how != damage::to_free) {
      ASSERT_EQ(pfl_mount('a'), 0);
      fill_and_check();
    }
    TearDown();
  }
}

TEST_P(DamagedChain, ReadOfALoopingChainFails)
{
  make(damage::loop, false);
  pf_file_t *f = pfl_fopen("A:\\F.BIN", "r");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buf(4 * g.clus_bytes);
  EXPECT_EQ(pfl_fread(buf.data(), 1, uint32_t(buf.size()), f), 0u);
  EXPECT_EQ(pfl_errnum(), PF_ERR_EIO);
  pfl_fclose(f);
  // Opened for writing in place, it is refused too.
  EXPECT_EQ(pfl_fopen("A:\\F.BIN", "r+"), nullptr);
  // A healthy file still reads in full.
  std::vector<uint8_t> got;
  EXPECT_TRUE(read_file(u"A:\\D\\ONE", &got));
  EXPECT_EQ(got, pattern(4 * g.clus_bytes, 7));
}

TEST_P(DamagedChain, DeleteTreeOfALoopingDirectoryDeletesNothing)
{
  make(damage::none, true);
  EXPECT_EQ(pfl_deletedir("A:\\D"), -1);
  EXPECT_EQ(pfl_errnum(), PF_ERR_EIO);
  EXPECT_EQ(pfl_rmdir("A:\\D"), -1);
  pf_stat_t st;
  EXPECT_EQ(pfl_fstat("A:\\D\\TWO", &st), 0);
  fill_and_check();
}

INSTANTIATE_TEST_SUITE_P(Fat, DamagedChain,
                         ::testing::Values(image_case{12, 1024, ""}, image_case{16, 16384, "-s 4"},
                                           image_case{32, 40000, "-s 1"}),
                         [](const auto &i) { return "Fat" + std::to_string(i.param.bits); });

}  // namespace

namespace {

using namespace fattest;

class EndMark : public Volume {};

TEST_F(EndMark, EntriesBehindTheEndMarkStayHidden)
{
  // Root entries 1 to 15 hold leftovers behind the end mark at entry 0; an
  // entry created there and deleted again must not bring them to light.
  std::string image = imgdisk::mkfs(16, 16384, "-s 4");
  auto all = slurp(image);
  geom g = geometry(all, 16);
  for (uint32_t i = 1; i < 16; i++) {
    uint8_t *e = &all[g.root_off + 32 * i];
    memcpy(e, "LEFTOVERBIN", 11);
    e[11] = 0x20;
    put_le16(e + 26, uint16_t(0x5300 + i));  // a cluster far beyond the volume
    put_le32(e + 28, 1000000);
  }
  spit(image, all);
  attach(image);
  ASSERT_EQ(pfl_mkdir("A:\\NEWDIR"), 0);
  ASSERT_EQ(pfl_rmdir("A:\\NEWDIR"), 0);
  ASSERT_TRUE(write_file(u"A:\\A long file name.txt", pattern(100, 1)));
  ASSERT_EQ(pfl_remove("A:\\A long file name.txt"), 0);
  unmount();
  // mtools, like the library, reads a directory up to its end mark (fsck.fat
  // reads past it, so it is no judge here).
  EXPECT_TRUE(mdir_tree(img).empty());
}

}  // namespace
