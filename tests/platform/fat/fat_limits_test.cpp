// Limits and failures: a full volume, the open-file table, errors of path
// operations, partitions, a medium that leaves, damaged volumes.
#include <string.h>

#include <functional>

#include "base/byteorder.h"
#include "platform/fat/fat_fixture.h"

using namespace fattest;

namespace {

class Limits : public Volume {
protected:
  void SetUp() override { attach(imgdisk::mkfs(12, 1024)); }
};

TEST_F(Limits, FullVolumeGivesAShortWriteAndStaysClean)
{
  ASSERT_TRUE(write_file(u"A:\\keep.txt", pattern(5000, 3)));
  pf_file_t *f = pfl_fopen("A:\\fill.bin", "w");
  ASSERT_NE(f, nullptr);
  auto chunk = pattern(65536, 4);
  uint64_t total = 0;
  uint32_t n;
  while ((n = pfl_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f)) == chunk.size())
    total += n;
  total += n;
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOSPC);
  EXPECT_EQ(f->fsize, total);
  EXPECT_EQ(pfl_fwrite(chunk.data(), 1, 1, f), 0u);
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOSPC);
  EXPECT_EQ(pfl_fclose(f), 0);
  pf_dev_inf_t d{};
  ASSERT_EQ(pfl_getdev('a', &d), 0);
  EXPECT_EQ(d.ecl, 0u);
  // A new directory needs a cluster too.
  EXPECT_EQ(pfl_mkdir("A:\\D"), -1);
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOSPC);
  unmount();
  expect_clean();
  std::string out;
  imgdisk::sh("mdir -i " + img + " ::/fill.bin", &out);
  EXPECT_NE(out.find(std::to_string(total)), std::string::npos) << out << total;
  // Freeing gives the space back.
  ASSERT_EQ(pfl_mount('a'), 0);
  EXPECT_EQ(pfl_remove("A:\\fill.bin"), 0);
  ASSERT_EQ(pfl_getdev('a', &d), 0);
  EXPECT_GE(d.ecl * d.spc * 512, total);
}

// A long sequential write on a volume of one-sector clusters dirties FAT
// sector after FAT sector; those leaving the cache go to the medium
// together, a few writes of several sectors instead of one write each.
TEST_F(Volume, ASequentialWriteStoresItsFatSectorsInRuns)
{
  std::string image = imgdisk::mkfs(32, 40000, "-s 1");
  auto all = slurp(image);
  uint32_t rsvd = all[14] | all[15] << 8, fat_size;
  memcpy(&fat_size, &all[36], 4);
  attach(image);
  imgdisk::slot &s = dr.s();
  s.log_lo = rsvd;
  s.log_hi = rsvd + fat_size;       // the first FAT
  auto data = pattern(8 << 20, 7);  // 16384 clusters: 128 FAT sectors
  ASSERT_TRUE(write_file(u"\\SEQ.BIN", data));
  unmount();
  uint32_t sectors = 0;
  for (uint32_t n : s.logged)
    sectors += n;
  EXPECT_GE(sectors, 128u);
  EXPECT_LE(s.logged.size(), size_t(sectors / 4)) << "FAT writes " << s.logged.size() << " of " << sectors;
  expect_clean();
  EXPECT_EQ(tool_read(img, "SEQ.BIN"), data);
}

// A FAT32 volume whose FSInfo free count is stale, trusted (mode 5): the
// volume still fills to its last cluster and the count written back is true.
class StaleFsinfo : public Volume, public ::testing::WithParamInterface<const char *> {};

TEST_P(StaleFsinfo, VolumeFillsToItsLastClusterAndTheCountIsMended)
{
  std::string image = imgdisk::mkfs(32, 40000, "-s 1");
  std::string host = imgdisk::tmp_name("big");
  spit(host, pattern(20 << 20, 1));
  ASSERT_EQ(imgdisk::sh("mcopy -i " + image + " " + host + " ::/BIG.BIN"), 0);
  unlink(host.c_str());
  auto all = slurp(image);
  uint32_t fsi = all[0x30] | all[0x31] << 8, real_free, stale;
  memcpy(&real_free, &all[fsi * 512 + 0x1e8], 4);  // mtools keeps it true
  stale = std::string(GetParam()) == "high" ? real_free + 40000 : 0;
  memcpy(&all[fsi * 512 + 0x1e8], &stale, 4);
  spit(image, all);
  attach(image);
  ASSERT_EQ(pfl_setupfsi('a', 5), 0);
  pf_file_t *f = pfl_fopen("A:\\fill.bin", "w");
  ASSERT_NE(f, nullptr) << pfl_errnum();
  auto chunk = pattern(1 << 20, 4);
  uint64_t total = 0;
  uint32_t n;
  while ((n = pfl_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f)) == chunk.size())
    total += n;
  total += n;
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOSPC);
  EXPECT_EQ(total, uint64_t(real_free) * 512);
  EXPECT_EQ(pfl_fclose(f), 0);
  pf_dev_inf_t d{};
  ASSERT_EQ(pfl_getdev('a', &d), 0);
  EXPECT_EQ(d.ecl, 0u);
  unmount();
  expect_clean();  // the FSInfo count too
}

INSTANTIATE_TEST_SUITE_P(Fat32, StaleFsinfo, ::testing::Values("high", "low"),
                         [](const auto &info) { return std::string(info.param); });

TEST_F(Limits, OpenFileTableHoldsTwenty)
{
  std::vector<pf_file_t *> open;
  for (int i = 0; i < PF_MAX_FILES; i++) {
    open.push_back(pfl_fopen(("A:\\f" + std::to_string(i)).c_str(), "w"));
    ASSERT_NE(open.back(), nullptr) << i;
  }
  EXPECT_EQ(pfl_fopen("A:\\f21", "w"), nullptr);
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENFILE);
  EXPECT_EQ(pfl_fclose(open[0]), 0);
  EXPECT_EQ(pfl_fclose(open[0]), -1);  // closed twice
  EXPECT_EQ(pfl_errnum(), PF_ERR_EBADF);
  pf_file_t *again = pfl_fopen("A:\\f21", "w");
  EXPECT_NE(again, nullptr);
  // Unmounting refuses while files are open, unless forced.
  EXPECT_EQ(pfl_unmount('a', 0), -1);
  EXPECT_EQ(pfl_errnum(), PF_ERR_EBUSY);
  EXPECT_EQ(pfl_unmount('a', 1), 0);
  EXPECT_EQ(pfl_fwrite("x", 1, 1, again), 0u);
  EXPECT_EQ(pfl_errnum(), PF_ERR_EBADF);
  ASSERT_EQ(pfl_mount('a'), 0);
}

TEST_F(Limits, PathOperationErrors)
{
  ASSERT_EQ(pfl_mkdir("A:\\DIR"), 0);
  ASSERT_TRUE(write_file(u"A:\\DIR\\file.txt", pattern(10, 1)));
  ASSERT_TRUE(write_file(u"A:\\ro.txt", pattern(10, 2)));
  ASSERT_EQ(pfl_chmod("A:\\ro.txt", PF_ATTR_RDONLY), 0);
  pf_file_t *open = pfl_fopen("A:\\DIR\\file.txt", "r");
  ASSERT_NE(open, nullptr);
  struct {
    const char *what;
    std::function<int()> call;
    int err;
  } cases[] = {
      {"open a missing file", [] { return pfl_fopen("A:\\none.txt", "r") ? 0 : -1; }, PF_ERR_ENOENT},
      {"open in a missing folder", [] { return pfl_fopen("A:\\no\\x.txt", "w") ? 0 : -1; }, PF_ERR_ENOENT},
      {"open a folder", [] { return pfl_fopen("A:\\DIR", "r") ? 0 : -1; }, PF_ERR_EISDIR},
      {"bad mode", [] { return pfl_fopen("A:\\x.txt", "q") ? 0 : -1; }, PF_ERR_EINVAL},
      {"bad name", [] { return pfl_fopen("A:\\a*b.txt", "w") ? 0 : -1; }, PF_ERR_EINVAL},
      {"write a read-only file", [] { return pfl_fopen("A:\\ro.txt", "a") ? 0 : -1; }, PF_ERR_EACCES},
      {"remove a read-only file", [] { return pfl_remove("A:\\ro.txt"); }, PF_ERR_EACCES},
      {"remove an open file", [] { return pfl_remove("A:\\DIR\\file.txt"); }, PF_ERR_EACCES},
      {"truncate an open file", [] { return pfl_fopen("A:\\DIR\\file.txt", "w") ? 0 : -1; }, PF_ERR_ELOCK},
      {"remove a folder as a file", [] { return pfl_remove("A:\\DIR"); }, PF_ERR_EISDIR},
      {"make an existing folder", [] { return pfl_mkdir("A:\\dir"); }, PF_ERR_EEXIST},
      {"remove a full folder", [] { return pfl_rmdir("A:\\DIR"); }, PF_ERR_ENOTEMPTY},
      {"rename onto a file", [] { return pfl_rename("A:\\ro.txt", "A:\\DIR"); }, PF_ERR_EEXIST},
      {"move a folder into itself", [] { return pfl_move("A:\\DIR", "A:\\DIR\\inner"); }, PF_ERR_EINVAL},
      {"unknown drive", [] { return pfl_mkdir("Q:\\x"); }, PF_ERR_EINVAL},
      {"unmounted drive", [] { return pfl_mkdir("B:\\x"); }, PF_ERR_EINVAL},
      {"search without match",
       [] {
         static pf_dta_t d;
         return pfl_fsfirst("A:\\*.zip", PF_ATTR_ALL, &d);
       },
       PF_ERR_ENOENT},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(pfl_errnum(), c.err) << c.what;
  }
  pfl_fclose(open);
  // And the sound forms of the same operations.
  EXPECT_EQ(pfl_rename("A:\\ro.txt", "renamed.txt"), 0);  // a bare name renames in place
  EXPECT_EQ(pfl_chmod("A:\\renamed.txt", 0), 0);
  EXPECT_EQ(pfl_move("A:\\renamed.txt", "A:\\DIR\\moved.txt"), 0);
  EXPECT_EQ(pfl_move("A:\\DIR", "A:\\Other Name"), 0);
  EXPECT_EQ(pfl_chdir("A:\\Other Name"), 0);
  std::vector<uint8_t> got;
  EXPECT_TRUE(read_file(u"moved.txt", &got));  // relative to the current directory
  EXPECT_EQ(got, pattern(10, 2));
  EXPECT_EQ(pfl_chdir(".."), 0);
  uint32_t count = 0;
  EXPECT_EQ(pfl_cleandir("A:\\Other Name", "*.txt", 0, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(pfl_rmdir("A:\\Other Name"), 0);
  unmount();
  expect_clean();
}

TEST_F(Limits, DeleteTreeAndAttributesOfMatchingFiles)
{
  std::string d = "A:\\T";
  ASSERT_EQ(pfl_mkdir(d.c_str()), 0);
  for (int depth = 0; depth < 6; depth++) {
    for (int i = 0; i < 5; i++)
      ASSERT_TRUE(write_file(U16(d + "\\file" + std::to_string(i) + ".dat"), pattern(700 * i, i)));
    d += "\\level " + std::to_string(depth);
    ASSERT_EQ(pfl_mkdir(d.c_str()), 0);
  }
  uint32_t count = 0;
  EXPECT_EQ(pfl_set_dir_files_attr("A:\\T", "file[1]*", PF_ATTR_RDONLY, PF_ATTR_RDONLY, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(pfl_set_dir_files_attr("A:\\T", "FILE?.DAT", PF_ATTR_HIDDEN, PF_ATTR_HIDDEN, &count), 0);
  EXPECT_EQ(count, 5u);
  pf_dta_t dta;
  EXPECT_EQ(pfl_fsfirst("A:\\T\\*.dat", 0, &dta), -1);  // hidden files need the mask bit
  ASSERT_EQ(pfl_fsfirst("A:\\T\\*.dat", PF_ATTR_HIDDEN, &dta), 0);
  EXPECT_EQ(pfl_chmod_entry(&dta, PF_ATTR_HIDDEN, 0), 0);
  pf_stat_t st;
  ASSERT_EQ(pfl_fstat("A:\\T\\file0.dat", &st), 0);
  EXPECT_EQ(st.fstat & PF_ATTR_HIDDEN, 0u);
  EXPECT_EQ(pfl_deletedir("A:\\T"), 0);
  EXPECT_EQ(pfl_fstat("A:\\T", &st), -1);
  pf_dev_inf_t dev{};
  pfl_getdev('a', &dev);
  unmount();
  expect_clean();
  std::string out;
  imgdisk::sh("mdir -i " + img + " -/ -b ::", &out);
  EXPECT_EQ(out.find("::/T"), std::string::npos) << out;
}

TEST(Partition, IoStaysInsideThePartitionAndItsVolume)
{
  // A disk with a master boot record and a FAT16 volume from sector 2048.
  std::string img = imgdisk::tmp_name("mbr.img");
  std::string out;
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 24M " + img + " && mkfs.fat -F 16 --offset 2048 " +
                            img + " 16384",
                        &out),
            0)
      << out;
  {
    std::vector<uint8_t> mbr(512, 0);
    uint8_t *e = mbr.data() + 0x1be;
    e[4] = 6;
    uint32_t start = 2048, count = 32768;
    memcpy(e + 8, &start, 4);
    memcpy(e + 12, &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xaa;
    FILE *f = fopen(img.c_str(), "r+b");
    fwrite(mbr.data(), 1, 512, f);
    fclose(f);
  }
  pdm_init_diskmanager(0, nullptr);
  pfl_set_os_glue(nullptr);
  pfl_init_prfile2(0, nullptr);
  imgdisk::drive dr;
  ASSERT_EQ(imgdisk::open_image(img, &dr), 0);
  pf_drv_tbl_t *list[] = {&dr.tbl, nullptr};
  ASSERT_EQ(pfl_attach(list), 0);
  ASSERT_EQ(pfl_mount('A'), 0) << pfl_errnum();
  pf_file_t *f = pfl_fopen("A:\\big", "w");
  ASSERT_NE(f, nullptr);
  auto chunk = pattern(1 << 20, 1);
  while (pfl_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f) == chunk.size()) {
  }
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOSPC);
  pfl_fclose(f);
  ASSERT_EQ(pfl_unmount('A', 0), 0);
  EXPECT_GE(dr.s().lo, 2048u);
  EXPECT_LE(dr.s().hi, 2048u + 16384u * 2);
  EXPECT_EQ(imgdisk::sh("MTOOLS_SKIP_CHECK=1 mdir -i " + img + "@@1M ::/big", &out), 0) << out;

  // A boot sector claiming more sectors than its partition is refused.
  FILE *fp = fopen(img.c_str(), "r+b");
  fseek(fp, 2048 * 512 + 0x13, SEEK_SET);
  uint8_t zero2[2] = {0, 0};
  fwrite(zero2, 1, 2, fp);
  uint32_t huge = 40000;
  fseek(fp, 2048 * 512 + 0x20, SEEK_SET);
  fwrite(&huge, 4, 1, fp);
  fclose(fp);
  EXPECT_EQ(pfl_mount('A'), -1);
  EXPECT_EQ(pfl_errnum(), PF_ERR_EIO);
  imgdisk::close_all();
  unlink(img.c_str());
}

TEST_F(Limits, MediumThatLeavesAnswersWithErrors)
{
  pf_file_t *f = pfl_fopen("A:\\x.txt", "w");
  ASSERT_NE(f, nullptr);
  pdm_disk_notify_media_eject(dr.disk);
  EXPECT_EQ(pfl_fwrite("abc", 1, 3, f), 0u);
  EXPECT_EQ(pfl_errnum(), PF_ERR_ENOEXEC);
  EXPECT_EQ(pfl_mkdir("A:\\D"), -1);
  EXPECT_EQ(pfl_mount('a'), -1);
  pdm_disk_notify_media_insert(dr.disk);
  EXPECT_EQ(pfl_fclose(f), -1);  // the handle belonged to the old medium
  ASSERT_EQ(pfl_mount('a'), 0);  // mounts anew
  EXPECT_EQ(pfl_mkdir("A:\\D"), 0);
}

TEST_F(Limits, DriverFailureIsReportedNotHidden)
{
  pf_file_t *f = pfl_fopen("A:\\x.bin", "w");
  ASSERT_NE(f, nullptr);
  auto head = pattern(5000, 2);
  ASSERT_EQ(pfl_fwrite(head.data(), 1, uint32_t(head.size()), f), head.size());
  dr.s().fail_writes_after = long(dr.s().written + 4);
  auto chunk = pattern(20000, 1);
  EXPECT_LT(pfl_fwrite(chunk.data(), 1, uint32_t(chunk.size()), f), chunk.size());
  EXPECT_EQ(pfl_errnum(), PF_ERR_DRIVER);
  dr.s().fail_writes_after = -1;
  pfl_fclose(f);
  // The clusters taken for the data that was not written went back; what
  // was written before stays.
  unmount();
  expect_clean();
  ASSERT_EQ(pfl_mount('a'), 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_file(u"A:\\x.bin", &got));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + long(head.size())), head);
}

// Every write of an operation failing from the k-th on (write-through, so
// that the operation writes while it runs): once the medium takes writes
// again and the volume is flushed, it is consistent and the first cluster
// of the edited file is as it was.
TEST(Failing, OperationsStoppedByAFailingWriteLeaveNothingHalfDone)
{
  constexpr uint32_t CS = 2048;
  std::string base = imgdisk::mkfs(16, 16384, "-s 4"), host = imgdisk::tmp_name("h");
  auto movie = pattern(10 * CS - 100, 1);
  spit(host, movie);
  ASSERT_EQ(imgdisk::sh("mcopy -i " + base + " " + host + " ::/movie.mp4"), 0);
  spit(host, pattern(3 * CS - 50, 2));
  ASSERT_EQ(imgdisk::sh("mcopy -i " + base + " " + host + " ::/other.mp4"), 0);
  unlink(host.c_str());
  struct {
    const char *what;
    std::function<int()> call;
  } ops[] = {
      {"divide inside", [] { return pfl_divide("A:\\movie.mp4", "A:\\second part.mp4", 3 * CS + 100); }},
      {"divide between", [] { return pfl_divide("A:\\movie.mp4", "A:\\second part.mp4", 4 * CS); }},
      {"combine", [] { return pfl_combine("A:\\movie.mp4", "A:\\other.mp4"); }},
      {"insert", [] { return pfl_cinsert("A:\\movie.mp4", 1, 2); }},
      {"delete", [] { return pfl_cdelete("A:\\movie.mp4", 1, 2); }},
      {"mkdir", [] { return pfl_mkdir("A:\\A new folder"); }},
      {"move", [] { return pfl_move("A:\\other.mp4", "A:\\A long new name.mp4"); }},
  };
  for (auto &op : ops) {
    for (int k = 0; k < 40; k++) {
      std::string img = imgdisk::tmp_name("fail.img");
      imgdisk::sh("cp " + base + " " + img);
      pdm_init_diskmanager(0, nullptr);
      pfl_set_os_glue(nullptr);
      pfl_init_prfile2(0, nullptr);
      imgdisk::drive dr;
      ASSERT_EQ(imgdisk::open_image(img, &dr), 0);
      pf_drv_tbl_t *list[] = {&dr.tbl, nullptr};
      ASSERT_EQ(pfl_attach(list), 0);
      ASSERT_EQ(pfl_mount('A'), 0);
      ASSERT_EQ(pfl_set_cache_mode('A', PF_CACHE_WRITE_THROUGH), 0);
      uint64_t w0 = dr.s().written;
      dr.s().fail_writes_after = long(w0 + k);
      int rc = op.call();
      bool all_written = dr.s().written - w0 <= uint64_t(k);
      dr.s().fail_writes_after = -1;
      ASSERT_EQ(pfl_sync('A', 0), 0) << op.what << " k=" << k;
      std::vector<uint8_t> got;
      EXPECT_TRUE(read_file(u"A:\\movie.mp4", &got)) << op.what << " k=" << k;
      if (got.size() >= CS) {
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + CS),
                  std::vector<uint8_t>(movie.begin(), movie.begin() + CS))
            << op.what << " k=" << k;
      }
      pfl_unmount('A', 1);
      std::string out;
      EXPECT_EQ(imgdisk::fsck(img, &out), 0) << op.what << " k=" << k << " rc=" << rc << "\n" << out;
      imgdisk::close_all();
      unlink(img.c_str());
      if (rc >= 0 && all_written)
        break;  // the operation ran to its end before the failures began
    }
  }
  unlink(base.c_str());
}

TEST(Damaged, FileWhoseChainDoesNotFitItsSizeIsNotWritten)
{
  // Sizes set by hand: shorter than the two-cluster chain, and longer.
  for (uint32_t size : {0u, 100u, 9000u}) {
    std::string img = imgdisk::mkfs(16, 16384, "-s 4"), host = imgdisk::tmp_name("h");
    spit(host, pattern(3000, 1));
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/Z.BIN"), 0);
    unlink(host.c_str());
    auto all = slurp(img);
    size_t root = size_t(all[14] + 256 * all[15] + all[16] * (all[22] + 256 * all[23])) * 512;
    ASSERT_EQ(memcmp(&all[root], "Z       BIN", 11), 0);
    memcpy(&all[root + 28], &size, 4);
    spit(img, all);
    pdm_init_diskmanager(0, nullptr);
    pfl_set_os_glue(nullptr);
    pfl_init_prfile2(0, nullptr);
    imgdisk::drive dr;
    ASSERT_EQ(imgdisk::open_image(img, &dr), 0);
    pf_drv_tbl_t *list[] = {&dr.tbl, nullptr};
    ASSERT_EQ(pfl_attach(list), 0);
    ASSERT_EQ(pfl_mount('A'), 0);
    for (const char *mode : {"a", "r+", "a+"}) {
      EXPECT_EQ(pfl_fopen("A:\\Z.BIN", mode), nullptr) << size << mode;
      EXPECT_EQ(pfl_errnum(), PF_ERR_EIO) << size << mode;
    }
    pf_file_t *f = pfl_fopen("A:\\Z.BIN", "r");
    EXPECT_NE(f, nullptr);
    pfl_fclose(f);
    ASSERT_EQ(pfl_unmount('A', 0), 0);
    EXPECT_EQ(slurp(img), all) << size;
    imgdisk::close_all();
    unlink(img.c_str());
  }
}

TEST(Damaged, MutatedBootSectorsAreRefusedOrServed)
{
  // Each field broken in turn: mount refuses or the volume stays usable.
  std::string base = imgdisk::mkfs(16, 16384, "-s 4");
  struct {
    int off;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0x0b, {0x00, 0x04}},  // 1024-byte sectors
      {0x0d, {3}},           // sectors per cluster not a power of two
      {0x0e, {0, 0}},        // no reserved sector
      {0x10, {0}},           // no FAT
      {0x11, {0, 0}},        // no root directory on FAT16
      {0x16, {1, 0}},        // FAT far too short for the clusters
      {0x13, {0xff, 0xff}},  // more sectors than the medium
      {0x0e, {0xff, 0xff}},  // reserved area past the end
  };
  for (auto &c : cases) {
    std::string img = imgdisk::tmp_name("dmg.img");
    imgdisk::sh("cp " + base + " " + img);
    FILE *fp = fopen(img.c_str(), "r+b");
    fseek(fp, c.off, SEEK_SET);
    fwrite(c.bytes.data(), 1, c.bytes.size(), fp);
    fclose(fp);
    pdm_init_diskmanager(0, nullptr);
    pfl_set_os_glue(nullptr);
    pfl_init_prfile2(0, nullptr);
    imgdisk::drive dr;
    ASSERT_EQ(imgdisk::open_image(img, &dr), 0);
    pf_drv_tbl_t *list[] = {&dr.tbl, nullptr};
    ASSERT_EQ(pfl_attach(list), 0);
    if (pfl_mount('A') == 0) {
      // Served: reads and writes stay inside the medium.
      std::vector<uint8_t> got;
      write_file(u"A:\\x.txt", pattern(5000, 1));
      read_file(u"A:\\x.txt", &got);
      pfl_unmount('A', 1);
      EXPECT_LE(dr.s().hi, dr.s().sectors) << c.off;
    } else {
      EXPECT_EQ(pfl_errnum(), PF_ERR_EIO) << c.off;
    }
    imgdisk::close_all();
    unlink(img.c_str());
  }
  unlink(base.c_str());
}

// A root directory of fewer entries than its sector holds (a boot sector
// that mkfs.fat never writes): the library uses only the entries the boot
// sector gives, and the bytes behind them, an old entry here, are no entries
// of the volume: never listed, never written.
class OneEntryRoot : public Volume {
protected:
  uint32_t root = 0;
  std::vector<uint8_t> behind;
  void SetUp() override
  {
    std::string path = imgdisk::mkfs(12, 1024);
    ASSERT_FALSE(path.empty());
    auto all = slurp(path);
    root = (get_le16(&all[14]) + all[16] * get_le16(&all[22])) * 512u;
    put_le16(&all[0x11], 1);
    uint8_t old[32] = "OLD     TXT";
    put_le16(old + 26, 0x9d51);  // no cluster of the volume
    put_le32(old + 28, 5);
    memcpy(&all[root + 32], old, sizeof(old));
    behind.assign(all.begin() + root + 32, all.begin() + root + 512);
    spit(path, all);
    attach(path);
  }
};

TEST_F(OneEntryRoot, EntriesBehindTheRootAreNeitherListedNorWritten)
{
  ASSERT_EQ(pfl_mkdir("A:\\NEWDIR"), 0) << pfl_errnum();
  ASSERT_TRUE(write_file(u"A:\\NEWDIR\\a long new name.txt", pattern(5000, 1)));
  EXPECT_NE(pfl_mkdir("A:\\SECOND"), 0);  // the one entry is taken
  ASSERT_EQ(pfl_deletedir("A:\\NEWDIR"), 0) << pfl_errnum();
  pf_dta_t d;
  EXPECT_NE(pfl_fsfirst("A:\\*", PF_ATTR_ALL, &d), 0) << d.long_name;
  ASSERT_EQ(pfl_mkdir("A:\\THIRD"), 0) << pfl_errnum();  // the freed entry is used again
  ASSERT_EQ(pfl_deletedir("A:\\THIRD"), 0) << pfl_errnum();
  unmount();
  auto all = slurp(img);
  EXPECT_EQ(all[root], 0xe5);  // the one entry, free
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + root + 32, all.begin() + root + 512), behind);
}

}  // namespace
