// Drive slots: the slot table, the forwarders, the activity timers, the
// volume layout of a slot and mounting, on a booted kernel with the FAT
// library and a fake slot driver over mkfs.fat images.
#include <map>

#include "fio/scm_fixture.h"

using namespace scmtest;

namespace {

class Slots : public ::testing::Test {
protected:
  std::string img;
  void TearDown() override
  {
    if (!img.empty() && !HasFailure())
      unlink(img.c_str());
  }
};

int calls_cb;
void timer_cb(int arg) { calls_cb += arg; }
void timer_cb2(int arg) { calls_cb += 10 * arg; }

int seen_a, seen_b, seen_c;
int reserved_op(uint32_t a, uint32_t b, uint32_t c)
{
  seen_a = int(a);
  seen_b = int(b);
  seen_c = int(c);
  return 7;
}

TEST_F(Slots, TableLookupsAndForwarders)
{
  static scardmgr_slot_t romfs_like{};
  strcpy(romfs_like.name, "ROMFS");
  int code = run("", {{30, [] {
                         // 26 slots a..z; an index of 26 or more is refused.
                         EXPECT_EQ(scardmgr_register_slot(25, &romfs_like), 0);
                         EXPECT_EQ(scardmgr_register_slot(26, &romfs_like), -1);
                         EXPECT_EQ(scardmgr_register_slot(-1, &romfs_like), -1);
                         EXPECT_EQ(scardmgr_get_slot(25), &romfs_like);
                         EXPECT_EQ(scardmgr_get_slot(26), nullptr);
                         EXPECT_EQ(scardmgr_get_slot(4), nullptr);
                         EXPECT_EQ(scardmgr_count_drives(), 2);  // the fixture's card and this one

                         scardmgr_drive_info_t recs[4];
                         ASSERT_EQ(scardmgr_list_drives(recs, 4), 2);
                         EXPECT_EQ(recs[0].id, 3);
                         EXPECT_EQ(recs[0].letter, 'D');
                         EXPECT_STREQ(recs[0].name, "SD/MMC");
                         EXPECT_EQ(recs[1].letter, 'Z');
                         EXPECT_EQ(scardmgr_list_drives(recs, 1), 1);
                         EXPECT_EQ(scardmgr_get_drive_info(25, &recs[2]), 0);
                         EXPECT_STREQ(recs[2].name, "ROMFS");
                         EXPECT_EQ(scardmgr_get_drive_info(26, &recs[2]), -1);
                         EXPECT_EQ(scardmgr_get_drive_info(7, &recs[2]), -1);

                         // A missing operation or slot answers -1; a present one gets its arguments.
                         EXPECT_EQ(scardmgr_reserved0(25, 1, 2, 3), -1);
                         romfs_like.ops.reserved0 = reserved_op;
                         EXPECT_EQ(scardmgr_reserved0(25, 1, 2, 3), 7);
                         EXPECT_EQ(seen_a, 1);
                         EXPECT_EQ(seen_b, 2);
                         EXPECT_EQ(seen_c, 3);
                         EXPECT_EQ(scardmgr_reserved0(24, 1, 2, 3), -1);
                         EXPECT_EQ(scardmgr_eject(25), -1);
                         EXPECT_EQ(scardmgr_switch_slot(3, 1), -1);

                         EXPECT_EQ(scardmgr_unregister_slot(25), 0);
                         EXPECT_EQ(scardmgr_get_slot(25), nullptr);
                         EXPECT_EQ(scardmgr_count_drives(), 1);
                       }}});
  EXPECT_EQ(code, 0);
}

TEST_F(Slots, ActivityTimersTakeFourPerSlotAndFireWhenArmedAtTheThreshold)
{
  int code = run("", {{30, [] {
                         calls_cb = 0;
                         EXPECT_EQ(scardmgr_timer_register(3, SCARDMGR_TIMER_ARMED, 2, timer_cb), 0);
                         EXPECT_EQ(scardmgr_timer_register(3, 0, 1, timer_cb2), 0);  // not armed: never fires
                         EXPECT_EQ(scardmgr_timer_register(3, 0, 1, timer_cb2), 0);
                         EXPECT_EQ(scardmgr_timer_register(3, 0, 1, timer_cb2), 0);
                         EXPECT_EQ(scardmgr_timer_register(3, SCARDMGR_TIMER_ARMED, 1, timer_cb2), -1);
                         EXPECT_EQ(scardmgr_timer_register(26, 0, 1, timer_cb), -1);
                         scardmgr_timer_tick(3);
                         EXPECT_EQ(calls_cb, 0);
                         scardmgr_timer_tick(3);  // counter 2 reaches the threshold
                         EXPECT_EQ(calls_cb, 1);
                         scardmgr_timer_tick(3);
                         EXPECT_EQ(calls_cb, 2);
                         scardmgr_timer_reset(3);  // reached: called once more, then counting from 0
                         EXPECT_EQ(calls_cb, 3);
                         scardmgr_timer_tick(3);
                         scardmgr_timer_reset(3);  // not reached
                         EXPECT_EQ(calls_cb, 3);
                         // The fifth registration stored nothing: after taking the first one out
                         // there is room for exactly one.
                         EXPECT_EQ(scardmgr_timer_unregister(3, timer_cb), 0);
                         EXPECT_EQ(scardmgr_timer_register(3, SCARDMGR_TIMER_ARMED, 1, timer_cb), 0);
                         EXPECT_EQ(scardmgr_timer_register(3, SCARDMGR_TIMER_ARMED, 1, timer_cb), -1);
                       }}});
  EXPECT_EQ(code, 0);
}

// mkfs.fat's own figure of the data clusters, from its verbose report.
long mkfs_clusters(const std::string &report)
{
  auto at = report.find(" clusters");
  if (at == std::string::npos)
    return -1;
  auto start = report.rfind(' ', at - 1);
  return std::stol(report.substr(start + 1, at - start - 1));
}

// The cluster count comes from the volume's geometry: it matches what the
// formatter laid out for every FAT type, root directory included.
TEST_F(Slots, FsInfoCountsTheDataClustersOfEachFatType)
{
  struct kase {
    int bits;
    uint32_t kb;
    const char *opts;
  } cases[] = {{12, 4096, "-s 2"}, {16, 65536, "-s 4 -r 512"}, {32, 300000, "-s 1"}};
  for (const auto &c : cases) {
    std::string path = imgdisk::tmp_name("vol.img"), out;
    ASSERT_EQ(imgdisk::sh("mkfs.fat -v -C -F " + std::to_string(c.bits) + " " + c.opts + " " + path + " " +
                              std::to_string(c.kb),
                          &out),
              0)
        << out;
    long expect = mkfs_clusters(out);
    ASSERT_GT(expect, 0) << out;
    scardmgr_fs_info_t info{};
    int rc = -9;
    ASSERT_EQ(run(path, {{30, [&] { rc = scardmgr_get_fs_info(CARD, &info); }}}), 0);
    EXPECT_EQ(rc, 0) << c.bits;
    EXPECT_EQ(info.bytes_per_sector, 512);
    EXPECT_EQ(long(info.clusters), expect) << "FAT" << c.bits << "\n" << out;
    unlink(path.c_str());
  }
}

TEST_F(Slots, FsInfoRefusesABootSectorWithoutItsSignature)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");
  ASSERT_FALSE(img.empty());
  ASSERT_EQ(imgdisk::sh("printf '\\000\\000' | dd of=" + img + " bs=1 seek=510 conv=notrunc 2>/dev/null"), 0);
  scardmgr_fs_info_t info{};
  info.clusters = 99;
  int rc = 0;
  ASSERT_EQ(run(img, {{30, [&] { rc = scardmgr_get_fs_info(CARD, &info); }}}), 0);
  EXPECT_EQ(rc, -2);
  EXPECT_EQ(info.clusters, 0u);  // the record is cleared first
}

struct mount_case {
  const char *what;
  int part_type;  // -1 from the image
  bool present;
  int expect;
};

TEST_F(Slots, MountChecksPresenceAndPartitionType)
{
  img = imgdisk::mkfs(16, 16384, "-s 4");
  ASSERT_FALSE(img.empty());
  const mount_case cases[] = {
      {"no card", -1, false, SCARDMGR_ERR_NO_MEDIUM},
      {"exFAT or NTFS", 7, true, -1},
      {"extended", 5, true, -1},
      {"FAT16", -1, true, 0},
  };
  for (const auto &c : cases) {
    int mount = -7, umount = -7;
    uint32_t reads = 0;
    ASSERT_EQ(run(img, {{30,
                         [&] {
                           card.present = c.present;
                           card.part_type = c.part_type;
                           card.reads = 0;
                           mount = scardmgr_mount(CARD);
                           reads = card.reads;
                           umount = scardmgr_umount(CARD);
                         }}}),
              0);
    EXPECT_EQ(mount, c.expect) << c.what;
    EXPECT_EQ(umount, c.expect) << c.what;
    if (c.expect != 0) {
      EXPECT_EQ(reads, 0u) << c.what << ": the FAT library was not asked";
    }
  }
}

// A card a computer partitioned as FAT16 with LBA (type 0x0e) is mounted.
TEST_F(Slots, AFat16LbaPartitionIsMounted)
{
  img = imgdisk::tmp_name("lba.img");
  std::string out;
  // One partition entry: type 0x0e from sector 2048 for 129024 sectors.
  const std::string mbr = "printf '\\016' | dd of=" + img + " bs=1 seek=450 conv=notrunc 2>/dev/null && " +
                          "printf '\\000\\010\\000\\000\\000\\370\\001\\000' | dd of=" + img +
                          " bs=1 seek=454 conv=notrunc 2>/dev/null && printf '\\125\\252' | dd of=" + img +
                          " bs=1 seek=510 conv=notrunc 2>/dev/null";
  ASSERT_EQ(imgdisk::sh("rm -f " + img + " && truncate -s 64M " + img + " && " + mbr +
                            " && mkfs.fat -F 16 --offset 2048 " + img + " 64512 && mmd -i " + img +
                            "@@1M ::/DCIM",
                        &out),
            0)
      << out;
  int type = -1, mount = -7;
  FF_DTA d;
  int found = -7;
  ASSERT_EQ(run(img, {{30,
                       [&] {
                         scardmgr_status_t st{};
                         scardmgr_get_status(CARD, &st);
                         type = st.part_type;
                         mount = scardmgr_mount(CARD);
                         ff_set_code_mode(FF_CODE_8BIT);
                         found = ff_findfirst("D:\\DCIM", PF_ATTR_ALL, &d);
                       }}}),
            0);
  EXPECT_EQ(type, 0x0e);
  EXPECT_EQ(mount, 0);
  EXPECT_EQ(found, 0);
}

// A FAT32 card is mounted with its FSInfo trusted only when the drive's
// FSInfo is enabled; otherwise the free count comes from the FAT, which the
// fast counter reads through the slot in large pieces.
TEST_F(Slots, Fat32MountCountsTheFatUnlessFsInfoIsEnabled)
{
  img = imgdisk::mkfs(32, 300000);
  ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " /etc/hostname ::/H.TXT"), 0);
  for (int enabled : {0, 1}) {
    uint32_t fat_reads = 0;
    long free_clusters = -1;
    ASSERT_EQ(run(img, {{30,
                         [&] {
                           fsi_set_enabled(CARD, enabled);
                           ASSERT_EQ(scardmgr_mount(CARD), 0);
                           card.read_sectors = 0;
                           ff_devinf_t dev{};
                           ASSERT_EQ(ff_getdev('d', &dev), 0);
                           free_clusters = long(dev.lib.ecl);
                           fat_reads = card.read_sectors;
                         }}}),
              0);
    std::string out;
    imgdisk::sh("fsck.fat -n -v " + img + " | grep -o '[0-9]*/[0-9]* clusters'", &out);
    long used = std::stol(out), total = std::stol(out.substr(out.find('/') + 1));
    EXPECT_EQ(free_clusters, total - used) << out;
    if (enabled)
      EXPECT_EQ(fat_reads, 0u) << "FSInfo trusted";
    else
      EXPECT_GT(fat_reads, 500u) << "the whole FAT was counted";
  }
}

}  // namespace
