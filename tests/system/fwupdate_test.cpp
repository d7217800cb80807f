// Firmware update on the whole firmware: a package built by mkfwpkg on the
// card (or on A:) is programmed into the board's NAND, the preferences and
// calibration set before are there afterwards and after a restart, and a
// power cut anywhere in an update leaves a board that starts, keeps its
// settings and takes the update again.
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "boot/fwfmt/fw_header.h"
#include "fio/fwpart/fwpart.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "fio/nvd/nvd.h"
#include "fio/scardmgr/scardmgr.h"
#include "mw/aops/aops.h"
#include "mw/mw_sys.h"
#include "system/nand_drive_fixture.h"

using namespace nandsys;
using fattest::pattern;
using fattest::slurp;

namespace {

std::string tool(const char *name) { return std::string(TEST_BINARY_DIR) + "/tools/" + name + "/" + name; }

struct settings {
  std::vector<uint8_t> pref0 = pattern(1000, 21), pref2 = pattern(300, 22), cal0 = pattern(5000, 23);
};

// The images of the package and the package itself.
struct package {
  std::vector<uint8_t> rom = pattern(60000, 31), dsp = pattern(45000, 32), bytes;
  explicit package(const std::string &extra = "")
  {
    std::string dir = imgdisk::tmp_name("pkg");
    std::string out;
    EXPECT_EQ(imgdisk::sh("mkdir -p " + dir, &out), 0);
    fattest::spit(dir + "/rom", rom);
    fattest::spit(dir + "/dsp", dsp);
    EXPECT_EQ(imgdisk::sh(tool("mkfwpkg") + " --rom " + dir + "/rom --dsp " + dir + "/dsp " + extra + " " +
                              dir + "/fw.bin",
                          &out),
              0)
        << out;
    bytes = slurp(dir + "/fw.bin");
    imgdisk::sh("rm -rf " + dir, &out);
  }
};

bool wait_card(uint32_t ms = 20000)
{
  return wait_until(
      [] {
        for (auto &e : events)
          if (e.slot == SCARDMGR_SLOT_SD && e.event == SCARDMGR_EV_INSERT)
            return true;
        return false;
      },
      ms);
}

// Boots the firmware over the NAND image with the card in its slot.
const result &boot_with_card(nand_image &nand, const std::string &card, std::function<void()> fn)
{
  static sdcard_config_t cfg;
  cfg = {};
  cfg.kind = SDCARD_SDHC;
  cfg.image = card.c_str();
  nand.open();
  const result &r = sdsys::boot("", &cfg, std::move(fn), true, 300,
                                [&] { nand_ctrl_model_set_chip(nand.chip); });
  nand_ctrl_model_set_chip(nullptr);
  return r;
}

// Waits for both drives, starts both stores and sets the code mode.
void start_drives()
{
  ASSERT_TRUE(wait_a(0, SCARDMGR_EV_INSERT));
  ASSERT_TRUE(wait_card());
  ff_set_code_mode(FF_CODE_8BIT);
  for (int obj = 0; obj < NVD_OBJS; obj++) {
    if (!nvd_get_obj(obj)->initialised) {
      ASSERT_EQ(nvd_obj_init(obj), 0) << obj;
    }
  }
}

void save(const settings &s)
{
  ASSERT_EQ(nvd_obj_save(0, 0, s.pref0.data(), uint32_t(s.pref0.size())), 0);
  ASSERT_EQ(nvd_obj_save(0, 2, s.pref2.data(), uint32_t(s.pref2.size())), 0);
  ASSERT_EQ(nvd_obj_save(1, 0, s.cal0.data(), uint32_t(s.cal0.size())), 0);
}

// The settings as the stores hold them now.
settings load()
{
  settings s;
  auto get = [](int obj, int item, std::vector<uint8_t> &v) {
    int n = nvd_obj_get_size(obj, item);
    v.assign(n > 0 ? size_t(n) : 0, 0);
    if (n > 0 && nvd_obj_load(obj, item, v.data(), uint32_t(n)) != 0)
      v.clear();
  };
  get(0, 0, s.pref0);
  get(0, 2, s.pref2);
  get(1, 0, s.cal0);
  return s;
}

void expect_same(const settings &a, const settings &b)
{
  EXPECT_TRUE(a.pref0 == b.pref0) << "preferences item 0";
  EXPECT_TRUE(a.pref2 == b.pref2) << "preferences item 2";
  EXPECT_TRUE(a.cal0 == b.cal0) << "calibration item 0";
}

std::vector<uint8_t> read_part(int pid, size_t n)
{
  std::vector<uint8_t> out(n);
  if (fwpart_init() != 0 || fwpart_scan_bad_blocks(pid) != 0 ||
      fwpart_read(fwpart_get_offset(pid), out.data(), uint32_t(n)) != int(n))
    out.clear();
  return out;
}

std::string card_with(const std::vector<uint8_t> &pkg, const char *size = "64M", const char *opts = "-F 32")
{
  std::string img = sdsys::make_card(size, opts), host = imgdisk::tmp_name("zkvr"), out;
  fattest::spit(host, pkg);
  EXPECT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::zkvr42.bin", &out), 0) << out;
  unlink(host.c_str());
  return img;
}

bool card_has(const std::string &img, const char *name)
{
  std::string out;
  return imgdisk::sh("mdir -i " + img + " ::" + name + " >/dev/null 2>&1", &out) == 0;
}

}  // namespace

TEST(FwUpdate, AnUpdateFromTheCardKeepsPreferencesAndCalibration)
{
  nand_image nand;
  package pkg;
  std::string card = card_with(pkg.bytes);
  settings set, after, after_restart;
  int rc = -99;
  std::vector<uint8_t> rom, dsp;
  const result &r = boot_with_card(nand, card, [&] {
    start_drives();
    save(set);
    // As the update application asks for it: the middleware's asynchronous
    // operation with the package's UTF-16 path, ended by one done event.
    static const uint16_t path[] = {'D', ':', '\\', 'z', 'k', 'v', 'r', '4', '2', '.', 'b', 'i', 'n', 0};
    static std::vector<uint32_t> posted;
    posted.clear();
    (void)mw_set_event_cb([](uint32_t ev) {
      posted.push_back(ev);
      return 0;
    });
    ASSERT_EQ(mw_async_op_request(MW_ASYNC_FW_UPDATE, 0x40000, uint32_t(uintptr_t(path))), 0);
    ASSERT_TRUE(wait_until([] { return !posted.empty(); }, 60000));
    rc = posted.size() == 1 && posted[0] == MW_EVENT_ASYNC_DONE ? 0 : -1;
    after = load();
    rom = read_part(FLPART_ROM, pkg.rom.size());
    dsp = read_part(FLPART_DSP, pkg.dsp.size());
  });
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(rc, 0) << r.console;
  for (const char *line :
       {"firmware program pre-process success", "nvd-pref backup success", "nvd-calib backup success",
        "Program to romfs success", "Program to DSP success", "firmware program post-process success"})
    EXPECT_NE(r.console.find(line), std::string::npos) << line << "\n" << r.console;
  expect_same(after, set);
  EXPECT_TRUE(rom == pkg.rom);
  EXPECT_TRUE(dsp == pkg.dsp);
  EXPECT_FALSE(card_has(card, "nvd_0.bin")) << "the backups go once restored";
  EXPECT_FALSE(card_has(card, "nvd_1.bin"));

  boot_with_card(nand, card, [&] {
    start_drives();
    after_restart = load();
  });
  expect_same(after_restart, set);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(card, &out), 0) << out;
  if (!::testing::Test::HasFailure())
    unlink(card.c_str());
}

// A package on A: whose plan gives the calibration store more room: the
// stores and A: move, are erased and A: formatted anew, and the settings
// saved beside the package on A: still come back.
TEST(FwUpdate, APackageOnTheInternalDriveWithANewPlanKeepsTheSettings)
{
  nand_image nand;
  package pkg;
  put_le32(pkg.bytes.data() + 0x13c, 0x80000);  // calibration: 512 KB instead of 256
  std::string card = sdsys::make_card("64M", "-F 32");
  settings set, after;
  int rc = -99;
  bool had_file = true;
  const result &r = boot_with_card(nand, card, [&] {
    start_drives();
    save(set);
    ASSERT_TRUE(write_file("A:\\zkvr42.bin", pkg.bytes));
    rc = fwupdate_from_file("A:\\zkvr42.bin", 0, nullptr, nullptr);
    after = load();
    ff_stat_t st;
    had_file = ff_fstat("A:\\zkvr42.bin", &st) == 0;
  });
  EXPECT_EQ(rc, 0) << r.console;
  EXPECT_NE(r.console.find("mp-stg erase partition!"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("format A success"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("mp-calib erase partition!"), std::string::npos);
  EXPECT_NE(r.console.find("nvd-calib restore success"), std::string::npos);
  EXPECT_EQ(r.console.find("mp-raw erase partition!"), std::string::npos) << "raw did not move";
  EXPECT_FALSE(had_file) << "A: was formatted anew";
  expect_same(after, set);
  if (!::testing::Test::HasFailure())
    unlink(card.c_str());
}

TEST(FwUpdate, TooLittleRoomForTheBackupStopsTheUpdateBeforeAnythingIsWritten)
{
  nand_image nand;
  package pkg;
  std::string card = card_with(pkg.bytes, "16M", "");
  settings big;
  big.cal0 = pattern(200000, 40);
  int rc = -99;
  const result &r = boot_with_card(nand, card, [&] {
    start_drives();
    save(big);
    ff_devinf_t dev{};
    ASSERT_EQ(ff_getdev('d', &dev), 0);
    uint64_t room = uint64_t(dev.ecl) * dev.bps * dev.spc;
    std::vector<uint8_t> filler(size_t(room - 64 * 1024), 0x5a);
    ASSERT_TRUE(write_file("D:\\fill.bin", filler));  // the card full but for 64 KB
    rc = fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
  });
  EXPECT_EQ(rc, -17);
  EXPECT_NE(r.console.find("not enough space in D to backup pref and calib data"), std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find("program romfs to NAND"), std::string::npos) << "nothing was programmed";
  if (!::testing::Test::HasFailure())
    unlink(card.c_str());
}

// Power cuts at random programs and erases of an update: the board starts
// again with drive A:, the settings hold, and the update then completes.
TEST(FwUpdate, APowerCutAnywhereInAnUpdateLeavesTheSettingsAndABoardThatUpdatesAgain)
{
  package pkg;
  std::string card = card_with(pkg.bytes);
  settings set;
  // A board with its settings, and the flash operations of a whole update.
  nand_image base;
  boot_with_card(base, card, [&] {
    start_drives();
    save(set);
    (void)scardmgr_sync(SCARDMGR_SLOT_NAND);
  });
  base.close();
  std::string base_card = imgdisk::tmp_name("card0"), out;
  ASSERT_EQ(imgdisk::sh("cp " + card + " " + base_card, &out), 0);
  uint64_t ops = 0;
  {
    nand_image probe;
    ASSERT_EQ(imgdisk::sh("cp " + base.path + " " + probe.path, &out), 0);
    int rc = -99;
    boot_with_card(probe, card, [&] {
      start_drives();
      uint64_t before = nand_chip_programs(probe.chip) + nand_chip_erases(probe.chip);
      rc = fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
      ops = nand_chip_programs(probe.chip) + nand_chip_erases(probe.chip) - before;
    });
    ASSERT_EQ(rc, 0);
    ASSERT_GT(ops, 10u);
  }

  uint32_t seed = 12345;
  for (int cut = 0; cut < 12; cut++) {
    seed = seed * 1103515245u + 12345u;
    uint32_t at = 1 + (seed >> 8) % uint32_t(ops);
    SCOPED_TRACE("cut at operation " + std::to_string(at) + " of " + std::to_string(ops));
    nand_image nand;
    ASSERT_EQ(imgdisk::sh("cp " + base.path + " " + nand.path + " && cp " + base_card + " " + card, &out), 0);
    boot_with_card(nand, card, [&] {
      start_drives();
      nand_chip_cut_after(nand.chip, at, seed);
      (void)fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
    });
    settings back;
    int again = -99;
    std::vector<uint8_t> rom;
    boot_with_card(nand, card, [&] {
      start_drives();
      back = load();
      again = fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
      rom = read_part(FLPART_ROM, pkg.rom.size());
    });
    expect_same(back, set);
    EXPECT_EQ(again, 0);
    EXPECT_TRUE(rom == pkg.rom);
    if (::testing::Test::HasFailure())
      break;
  }
  unlink(base_card.c_str());
  if (!::testing::Test::HasFailure())
    unlink(card.c_str());
}

// A package from the card whose plan gives the calibration store more room:
// the plan it installs holds at the next start and the settings with it; a
// power cut at every hundredth flash operation of that update, then the
// update taken again, gives the settings back, at once and after a restart.
TEST(FwUpdate, APlanChangingUpdateKeepsItsPlanAndTheSettingsThroughRestartsAndCuts)
{
  package pkg;
  put_le32(pkg.bytes.data() + 0x13c, 0x80000);  // calibration: 512 KB instead of 256
  std::string card = card_with(pkg.bytes);
  settings set;
  nand_image base;
  uint32_t calib_blocks = 0;
  boot_with_card(base, card, [&] {
    start_drives();
    save(set);
    calib_blocks = nand_get_dev()->areas[NFTL_AREA_CALIB].blocks;
    (void)scardmgr_sync(SCARDMGR_SLOT_NAND);
  });
  base.close();
  std::string base_card = imgdisk::tmp_name("card0"), out;
  ASSERT_EQ(imgdisk::sh("cp " + card + " " + base_card, &out), 0);

  // The whole update, then a restart.
  uint64_t ops = 0;
  uint32_t planned = 0, restarted = 0;
  settings after_restart;
  {
    nand_image nand;
    ASSERT_EQ(imgdisk::sh("cp " + base.path + " " + nand.path, &out), 0);
    int rc = -99;
    boot_with_card(nand, card, [&] {
      start_drives();
      uint64_t before = nand_chip_programs(nand.chip) + nand_chip_erases(nand.chip);
      rc = fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
      ops = nand_chip_programs(nand.chip) + nand_chip_erases(nand.chip) - before;
      planned = nand_get_dev()->areas[NFTL_AREA_CALIB].blocks;
    });
    ASSERT_EQ(rc, 0);
    boot_with_card(nand, card, [&] {
      start_drives();
      restarted = nand_get_dev()->areas[NFTL_AREA_CALIB].blocks;
      after_restart = load();
    });
  }
  EXPECT_GT(planned, calib_blocks);
  EXPECT_EQ(restarted, planned) << "the next start plans as the update did";
  expect_same(after_restart, set);
  ASSERT_GT(ops, 100u);

  for (uint64_t at = 100; at < ops; at += 100) {
    SCOPED_TRACE("cut at operation " + std::to_string(at) + " of " + std::to_string(ops));
    nand_image nand;
    ASSERT_EQ(imgdisk::sh("cp " + base.path + " " + nand.path + " && cp " + base_card + " " + card, &out), 0);
    boot_with_card(nand, card, [&] {
      start_drives();
      nand_chip_cut_after(nand.chip, uint32_t(at), uint32_t(at));
      (void)fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
    });
    settings back, again_back;
    int again = -99;
    boot_with_card(nand, card, [&] {
      start_drives();
      again = fwupdate_from_file("D:\\zkvr42.bin", 0, nullptr, nullptr);
      back = load();
    });
    EXPECT_EQ(again, 0);
    expect_same(back, set);
    uint32_t blocks = 0;
    boot_with_card(nand, card, [&] {
      start_drives();
      again_back = load();
      blocks = nand_get_dev()->areas[NFTL_AREA_CALIB].blocks;
    });
    expect_same(again_back, set);
    EXPECT_EQ(blocks, planned);
    EXPECT_FALSE(card_has(card, "nvd_0.bin")) << "the backups go once restored";
    if (::testing::Test::HasFailure())
      break;
  }
  unlink(base_card.c_str());
  if (!::testing::Test::HasFailure())
    unlink(card.c_str());
}
