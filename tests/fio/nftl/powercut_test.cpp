// Power cuts on the flash: drive A: (the FAT library over the FL1 driver
// and the NFTL) and the preferences store share the NAND model, which loses
// power at a random program or erase. After each cut the next boot mounts
// again by scan; the volume read through the NFTL must be clean for
// fsck.fat -n, every file closed before the cut must read back whole, and
// every store item must hold its old or its new value.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <random>

#include "base/byteorder.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/nftl/flprf.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"
#include "../nand/nand_fixture.h"
#include "platform/fat/image_disk.h"

using namespace nandtest;
using fattest::P;
using fattest::U16;

namespace {

using bytes = std::vector<uint8_t>;

// What the flash must hold: files closed before the cut, the file or item
// that was being changed when it came (either value), store items.
struct expected {
  std::map<std::string, bytes> files;
  std::map<std::string, bool> maybe;       // may be there or not, with any content
  std::map<std::string, bool> ever_maybe;  // every name that was ever being changed at a cut
  bytes item[NVD_MAX_ITEMS];
  std::vector<bytes> item_alt[NVD_MAX_ITEMS];
  int next_file = 0;
};

int format_writer(const void *buf, uint32_t sector, uint32_t count)
{
  return nftl_api_write(NFTL_PART_STG, static_cast<const uint8_t *>(buf), sector, int(count));
}

// Copies the volume of A: to a host file for fsck.fat: the path, or "".
// Only the system area and the clusters either FAT marks used are read
// (free clusters read as zeros, which no checker looks at).
std::string dump_volume()
{
  uint8_t mbr[512], bs[512];
  if (nftl_api_read(NFTL_PART_STG, mbr, 0, 1) != 0)
    return "";
  uint32_t start = get_le32(mbr + FATFMT_MBR_PART0_LBA), total = nftl_api_get_sectors(NFTL_PART_STG);
  fatfmt_layout_t l;
  if (start >= total || nftl_api_read(NFTL_PART_STG, bs, start, 1) != 0 || fatfmt_read_layout(bs, &l) != 0)
    return "";
  uint32_t size = total - start;
  bytes img(size_t(size) * 512, 0);
  std::vector<std::pair<uint32_t, uint32_t>> read_runs;  // what to write to the sparse file
  auto rd = [&](uint32_t first, uint32_t n) {
    if (first + n > size ||
        nftl_api_read(NFTL_PART_STG, img.data() + size_t(first) * 512, start + first, int(n)) != 0)
      return false;
    if (!read_runs.empty() && read_runs.back().first + read_runs.back().second == first)
      read_runs.back().second += n;
    else
      read_runs.push_back({first, n});
    return true;
  };
  if (!rd(0, l.data_start))
    return "";
  auto entry = [&](uint32_t fat, uint32_t c) -> uint32_t {
    const uint8_t *f = img.data() + size_t(l.reserved + fat * l.fat_size) * 512;
    if (l.fat_bits == 32)
      return get_le32(f + 4 * c) & 0x0fffffff;
    if (l.fat_bits == 16)
      return get_le16(f + 2 * c);
    uint16_t v = get_le16(f + c + c / 2);
    return c & 1 ? v >> 4 : v & 0xfff;
  };
  for (uint32_t c = 2; c < l.clusters + 2; c++)
    if ((entry(0, c) || entry(1, c)) &&
        !rd(l.data_start + (c - 2) * l.sectors_per_cluster, l.sectors_per_cluster))
      return "";
  // A sparse file: the sectors read, zeros elsewhere.
  std::string path = imgdisk::tmp_name("cut.img");
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  bool ok = fd >= 0 && ftruncate(fd, off_t(size) * 512) == 0;
  for (auto &[first, n] : read_runs)
    ok = ok && pwrite(fd, img.data() + size_t(first) * 512, size_t(n) * 512, off_t(first) * 512) ==
                   ssize_t(n) * 512;
  if (fd >= 0)
    close(fd);
  return ok ? path : "";
}

// What fsck.fat -n reports beyond a clean volume that a FAT volume cut in
// the middle of an update shows by its nature (no journal): clusters of a
// file being written that no directory entry reached yet, the second FAT
// lagging behind the first, and the entry of the file being written ahead
// of its chain (the library writes the entry before the FAT). Anything
// else in the report, or about another file, is damage.
std::string damage(const std::string &report, const std::map<std::string, bool> &changing)
{
  static const char *const expected_lines[] = {
      "fsck.fat ",  "FATs differ but appear to be intact.", "  Using first FAT.",
      "Reclaimed ", "Leaving filesystem unchanged.",        "/tmp/",
  };
  static const char *const file_lines[] = {
      "  Contains a free cluster",
      "  File size is ",
      "  Truncating file to ",
  };
  std::string out;
  size_t at = 0;
  bool in_changing = false;  // the lines about a file that was being changed
  while (at < report.size()) {
    size_t end = report.find('\n', at);
    std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? report.size() : end + 1;
    bool known = line.empty();
    for (const char *e : expected_lines)
      known = known || line.compare(0, strlen(e), e) == 0;
    if (!known && line[0] == '/') {
      in_changing = changing.count(line.substr(1)) != 0;
      known = in_changing;
    } else if (!known && in_changing) {
      for (const char *e : file_lines)
        known = known || line.compare(0, strlen(e), e) == 0;
    }
    if (!known)
      out += line + "\n";
  }
  return out;
}

bytes load_image(const std::string &path)
{
  bytes v;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return v;
  fseek(f, 0, SEEK_END);
  v.resize(size_t(ftell(f)));
  fseek(f, 0, SEEK_SET);
  if (fread(v.data(), 1, v.size(), f) != v.size())
    v.clear();
  fclose(f);
  return v;
}

bool read_file(const std::string &name, bytes *out) { return fattest::read_file(U16("A:\\" + name), out); }

class PowerCut : public NandTest {
protected:
  // Brings up the NFTL, the store and drive A: in the FAT library; the
  // first time formats the drive.
  // up is cleared when a step fails after a power cut armed before the
  // mount came (the mount's scan and table recovery write too).
  void bring_up(bool format, bool *up)
  {
    *up = false;
    auto step = [&](bool ok) { return ok || nand_chip_cut_done(chip); };
    for (int i = 0; i < NFTL_PARTS; i++)
      ASSERT_EQ(nftl_api_init_lock(i), 0);
    for (int i = 0; i < NVD_OBJS; i++)
      ASSERT_EQ(nvd_init_lock(i), 0);
    ASSERT_TRUE(step(nftl_api_init(NFTL_PART_STG, 1) == 0));
    if (nand_chip_cut_done(chip))
      return;
    if (format) {
      fatfmt_param_t fp;
      ASSERT_EQ(fatfmt_nand_layout(nftl_api_get_sectors(NFTL_PART_STG), "", &fp), 0);
      ASSERT_EQ(fatfmt_write_volume(&fp, format_writer), 0);
    }
    pdm_init_diskmanager(0, nullptr);
    pfl_set_os_glue(nullptr);
    ASSERT_EQ(pfl_init_prfile2(0, nullptr), 0);
    pf_drv_tbl_t *list[] = {flprf_init(), nullptr};
    ASSERT_NE(list[0], nullptr);
    ASSERT_EQ(pfl_attach(list), 0);
    ASSERT_TRUE(step(flprf2_media_insert() == 0));
    if (nand_chip_cut_done(chip))
      return;
    int mounted = pfl_mount('a');
    ASSERT_TRUE(step(mounted == 0)) << pfl_errnum();
    *up = mounted == 0 && !nand_chip_cut_done(chip);
  }
  void take_down()
  {
    for (int i = 0; i < NVD_OBJS; i++)
      (void)nvd_obj_deinit(i);
    for (int i = 0; i < NFTL_PARTS; i++)
      if (nftl_api_is_init(i))
        (void)nftl_api_deinit(i);
  }

  // Repairs the dumped volume with fsck.fat -a (the chains it salvages into
  // FSCKnnnn.REC files are deleted) and writes the sectors it changed back
  // to the drive.
  void repair(const std::string &img)
  {
    std::string fixed = img + ".fixed", out;
    std::string cmd = "cp --sparse=always " + img + " " + fixed + " && fsck.fat -a " + fixed +
                      " >/dev/null 2>&1; (mdel -i " + fixed + " '::/FSCK*.REC' >/dev/null 2>&1 || true)" +
                      " && fsck.fat -n " + fixed;
    ASSERT_EQ(imgdisk::sh(cmd, &out), 0) << out;
    bytes a = load_image(img), b = load_image(fixed);
    unlink(fixed.c_str());
    ASSERT_EQ(a.size(), b.size());
    uint8_t mbr[512];
    ASSERT_EQ(nftl_api_read(NFTL_PART_STG, mbr, 0, 1), 0);
    uint32_t start = get_le32(mbr + FATFMT_MBR_PART0_LBA);
    ASSERT_EQ(pfl_unmount('a', 1), 0);
    // Runs of changed sectors, one write each.
    uint32_t sectors = uint32_t(a.size() / 512);
    for (uint32_t i = 0; i < sectors;) {
      uint32_t n = 0;
      while (i + n < sectors && memcmp(a.data() + (i + n) * 512, b.data() + (i + n) * 512, 512) != 0)
        n++;
      if (n) {
        ASSERT_EQ(nftl_api_write(NFTL_PART_STG, b.data() + size_t(i) * 512, start + i, int(n)), 0);
      }
      i += n ? n : 1;
    }
    ASSERT_EQ(pfl_mount('a'), 0);
  }

  // After a cut: what the flash holds is what was expected.
  void check(expected &e, int cut)
  {
    std::string img = dump_volume();
    ASSERT_FALSE(img.empty()) << "cut " << cut << ": the volume does not read";
    std::string out;
    int fsck = imgdisk::fsck(img, &out);
    // Without repairs between cuts the remnants of every earlier cut stay.
    for (auto &[name, _] : e.maybe)
      e.ever_maybe[name] = true;
    std::string bad = fsck == 0 ? "" : damage(out, repair_between ? e.maybe : e.ever_maybe);
    EXPECT_TRUE(fsck == 0 || (fsck == 1 && bad.empty())) << "cut " << cut << ": " << bad << "\nreport:\n"
                                                         << out << "\nimage kept: " << img;
    if (fsck != 0) {
      dirty++;
      // The remnants are repaired (as a disk check would) and written back,
      // so that each cut's report shows that cut's remnants alone.
      if (!HasFailure() && repair_between)
        repair(img);
    }
    if (!HasFailure())
      unlink(img.c_str());
    for (auto &[name, data] : e.files) {
      bytes back;
      EXPECT_TRUE(read_file(name, &back) && back == data) << "cut " << cut << ": " << name << " not whole";
    }
    for (auto &[name, _] : e.maybe) {
      bytes back;
      if (!read_file(name, &back))
        continue;
      // Whatever it holds now is what it holds.
      e.files[name] = back;
    }
    e.maybe.clear();
    for (int i = 0; i < NVD_MAX_ITEMS; i++) {
      int size = nvd_obj_get_size(0, i);
      bytes back(size > 0 ? size_t(size) : 0);
      if (size > 0) {
        EXPECT_EQ(nvd_obj_load(0, i, back.data(), uint32_t(size)), 0) << "cut " << cut << ": item " << i;
      }
      bool ok = back == e.item[i];
      for (auto &alt : e.item_alt[i])
        ok = ok || back == alt;
      EXPECT_TRUE(ok) << "cut " << cut << ": item " << i << " holds neither its old nor its new value";
      e.item[i] = back;
      e.item_alt[i].clear();
    }
  }

  // Changes files and items until the power goes.
  void work(expected &e, std::mt19937 &rng)
  {
    for (int step = 0; step < 400 && !nand_chip_cut_done(chip); step++) {
      uint32_t what = rng() % 11;
      if (e.files.size() > 24 && what < 5)
        what = 5;  // keep the volume small: remove instead
      if (what == 10) {
        // The drive's sync: the tables into the table area.
        (void)pfl_sync('a', 0);
        (void)nftl_api_flush(NFTL_PART_STG);
      } else if (what < 5) {
        std::string name = "F" + std::to_string(e.next_file++) + ".BIN";
        bytes data = pattern(1 + rng() % 24000, rng());
        e.maybe[name] = true;
        bool ok = fattest::write_file(U16("A:\\" + name), data);
        if (ok && !nand_chip_cut_done(chip)) {
          e.maybe.erase(name);
          e.files[name] = data;
        }
      } else if (what < 7 && !e.files.empty()) {
        auto it = e.files.begin();
        std::advance(it, rng() % e.files.size());
        std::string name = it->first;
        e.files.erase(it);
        e.maybe[name] = true;
        if (pfl_w_remove(P(U16("A:\\" + name))) == 0 && !nand_chip_cut_done(chip))
          e.maybe.erase(name);
      } else {
        int item = int(rng() % NVD_MAX_ITEMS);
        bytes data = pattern(1 + rng() % 1500, rng());
        e.item_alt[item].push_back(data);
        if (nvd_obj_save(0, item, data.data(), uint32_t(data.size())) == 0 && !nand_chip_cut_done(chip)) {
          e.item[item] = data;
          e.item_alt[item].clear();
        }
      }
    }
  }

  int dirty = 0;               // cuts after which fsck.fat reported what a cut FAT update leaves
  int at_mount = 0;            // cuts that came while the drive came up
  bool repair_between = true;  // the remnants of a cut repaired before the next

  // cuts boots, each ending in a cut at a random program or erase; one in
  // four is armed before the drive comes up, so that it may come during the
  // mount's scan and table recovery.
  void run_cuts(int cuts, uint32_t seed, const nand_chip_geom_t &geom = nand_chip_board_geom)
  {
    make_chip(geom);
    std::mt19937 rng(seed);
    expected e;
    for (int cut = 0; cut <= cuts && !HasFailure(); cut++) {
      boot([&] {
        bool early = cut > 0 && cut < cuts && rng() % 4 == 0;
        if (early)
          nand_chip_cut_after(chip, 1 + rng() % 40, rng());
        bool up = false;
        bring_up(cut == 0, &up);
        if (!up && !HasFailure()) {
          at_mount++;
          take_down();
          return;
        }
        if (early)
          nand_chip_cut_after(chip, 0, 0);  // it did not come: the work below gets its own
        if (!HasFailure() && cut > 0)
          check(e, cut);
        if (!HasFailure() && cut == cuts) {
          // A clean stop after the cuts: the volume passes as it is.
          ASSERT_TRUE(fattest::write_file(U16("A:\\LAST.BIN"), pattern(5000, 9)));
          ASSERT_EQ(pfl_unmount('a', 0), 0);
          std::string img = dump_volume(), out;
          int rc = imgdisk::fsck(img, &out);
          // Unrepaired, the lost clusters of the earlier cuts are still there.
          if (repair_between || rc != 1)
            EXPECT_EQ(rc, 0) << out;
          else
            EXPECT_EQ(damage(out, e.ever_maybe), "") << out;
          unlink(img.c_str());
        }
        if (!HasFailure() && cut < cuts) {
          // Mostly early in the work, now and then later.
          uint32_t n = 1 + (rng() % 4 == 0 ? rng() % 3000 : rng() % 300);
          nand_chip_cut_after(chip, n, rng());
          work(e, rng);
        }
        take_down();
      });
      std::string img = path;
      nand_chip_close(chip);
      chip = nullptr;
      make_chip(geom, img);
    }
  }
};

int cuts_from_env(const char *name, int fallback)
{
  const char *v = getenv(name);
  return v && atoi(v) > 0 ? atoi(v) : fallback;
}

}  // namespace

// 300 cuts; the sanitizer build, there for memory faults and several times
// slower, makes 100.
#if defined(__SANITIZE_ADDRESS__)
constexpr int QUICK_CUTS = 100;
#else
constexpr int QUICK_CUTS = 300;
#endif

TEST_F(PowerCut, DriveAAndTheStoreStayWholeOverCutsAtRandomProgramsAndErases)
{
  run_cuts(cuts_from_env("NFTL_CUTS", QUICK_CUTS), 1);
  printf("%d of the cuts left lost clusters or a lagging second FAT, %d came while the drive came up\n",
         dirty, at_mount);
  EXPECT_GT(at_mount, 0);
}

// The firmware goes on over the remnants of every earlier cut: nothing is
// repaired between cuts, and still no closed file or store item is lost.
TEST_F(PowerCut, WithoutRepairsBetweenCutsNothingClosedIsLost)
{
  repair_between = false;
  run_cuts(cuts_from_env("NFTL_CUTS", QUICK_CUTS / 3), 3);
  printf("%d of the cuts left lost clusters or a lagging second FAT, %d came while the drive came up\n",
         dirty, at_mount);
}

// The same on a chip of 2048-byte pages, whose blocks hold 256 sectors.
TEST_F(PowerCut, OnALargePageChipTooDriveAAndTheStoreStayWhole)
{
  run_cuts(cuts_from_env("NFTL_CUTS", QUICK_CUTS / 5), 4, nandtest::geom_of("K9F1G08", 0));
  printf("%d of the cuts left lost clusters or a lagging second FAT, %d came while the drive came up\n",
         dirty, at_mount);
}

// The long run (not part of ./test): NFTL_CUTS cuts, 5000 by default.
TEST_F(PowerCut, DISABLED_Long) { run_cuts(cuts_from_env("NFTL_CUTS", 5000), 2); }
