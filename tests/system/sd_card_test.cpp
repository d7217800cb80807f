// The SD card as drive D: on the whole firmware: a card in the slot at
// power-on is set up and mounted, what the file API writes on it is what
// mtools reads and fsck.fat finds clean, and a card pulled through the board
// monitor with a file open leaves the rest of the volume whole and mounts
// again when it comes back.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/byteorder.h"
#include "comsvc/irq/irq.h"
#include "fio/fatfmt/fatfmt.h"
#include "fio/ff/ff.h"
#include "fio/scardmgr/debou.h"
#include "fio/scardmgr/fsi.h"
#include "fio/scardmgr/smedia.h"
#include "fio/sd/sdvex.h"
#include "fio/slot/slot.h"
#include "peripheral/rtc.h"
#include "chip/sdhc.h"
#include "platform/fat/fat_fixture.h"
#include "support/shell.h"
#include "system/sd_fixture.h"

using namespace sdsys;
using fattest::pattern;
using fattest::slurp;
using fattest::tool_read;

namespace {

bool write_file(const char *path, const std::vector<uint8_t> &data, bool close = true,
                ff_file_t **keep = nullptr)
{
  ff_file_t *f = ff_fopen(path, "w");
  if (!f)
    return false;
  bool ok = ff_fwrite(data.data(), 1, uint32_t(data.size()), f) == data.size();
  if (close)
    ok = ff_fclose(f) == 0 && ok;
  else if (keep)
    *keep = f;
  return ok;
}

TEST(SdCard, An8GbFat32CardInTheSlotAtPowerOnIsMountedAsD)
{
  std::string img = make_card("8G", "-F 32");
  ASSERT_FALSE(img.empty());
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  auto data = pattern(300000, 11);
  scardmgr_status_t st{};
  int getdev = -9;
  bool wrote = false;
  sdcard_stats_t stats{};
  const result &r = boot("sdspeed=high", &cfg, [&] {
    ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
    scardmgr_get_status(SCARDMGR_SLOT_SD, &st);
    sdcard_get_stats(sdcard_in_slot(0), &stats);
    ff_devinf_t dev{};
    getdev = ff_getdev('d', &dev);
    ff_set_code_mode(FF_CODE_8BIT);
    rtc_time_t now{};
    now.year = 2026, now.month = 11, now.day = 20, now.hour = 9, now.min = 41, now.sec = 30;
    ASSERT_EQ(rtc_set_time(&now), 0);
    wrote = write_file("D:\\CLIP0001.BIN", data);
    (void)dly_tsk(3000);  // the flusher writes the FSInfo sector back
  });
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].slot, 3);
  EXPECT_EQ(events[0].event, 1);
  EXPECT_TRUE(st.present);
  EXPECT_EQ(st.part_type, 0x0b);
  EXPECT_EQ(st.bus_width, 4);
  EXPECT_EQ(stats.bus_width, 4);
  EXPECT_TRUE(stats.high_speed) << "sdspeed=high switches to 50 MHz";
  EXPECT_EQ(getdev, 0) << "D: is mounted";
  EXPECT_TRUE(wrote);
  for (const char *line : {"Initialize SCM", "Initialize STK task", "Initialize debou task"})
    EXPECT_NE(r.console.find(line), std::string::npos) << line << "\n" << r.console;
  EXPECT_EQ(tool_read(img, "CLIP0001.BIN"), data);
  // The entry carries the calendar clock's date and time.
  std::string listing = shell::output("mdir -i " + img + " ::CLIP0001.BIN");
  EXPECT_NE(listing.find("2026-12-20   9:41"), std::string::npos) << listing;
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(out.find("Free cluster summary"), std::string::npos) << out;
  if (!::testing::Test::HasFailure())
    unlink(img.c_str());
}

TEST(SdCard, WithoutTheHighSpeedOptionTheCardRunsAt25MHz)
{
  std::string img = make_card("8G", "-F 32");
  ASSERT_FALSE(img.empty());
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  sdcard_stats_t stats{};
  scardmgr_status_t st{};
  const result &r = boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
        scardmgr_get_status(SCARDMGR_SLOT_SD, &st);
        sdcard_get_stats(sdcard_in_slot(0), &stats);
      },
      false);
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(stats.bus_width, 4);
  EXPECT_FALSE(stats.high_speed);
  EXPECT_EQ(st.bus_width, 4);
  unlink(img.c_str());
}

// Pulled with a file open: the callbacks hear (3, 2), the handle is dead,
// every closed file stays whole; put back, the card mounts again.
TEST(SdCard, ACardPulledWithAFileOpenLeavesTheRestWholeAndMountsAgain)
{
  std::string img = make_card("8G", "-F 32");
  ASSERT_FALSE(img.empty());
  auto keep = pattern(70000, 1), closed = pattern(150000, 2), open_data = pattern(90000, 3);
  {
    std::string host = imgdisk::tmp_name("keep");
    FILE *f = fopen(host.c_str(), "wb");
    fwrite(keep.data(), 1, keep.size(), f);
    fclose(f);
    ASSERT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/KEEP.BIN"), 0);
    unlink(host.c_str());
  }
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  std::vector<std::string> replies;
  static std::vector<std::string> *rp;
  rp = &replies;
  auto reply = [](void *, const char *line) { rp->push_back(line); };
  bool wrote_closed = false, wrote_open = false, dead_write = true, reopened = false;
  int dead_close = 0;
  std::vector<uint8_t> keep_after;
  uint64_t insert_at = 0;
  const result &r = boot("", &cfg, [&] {
    ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
    debou_set_mesg(SCARDMGR_SLOT_SD, 1);
    ff_set_code_mode(FF_CODE_8BIT);
    wrote_closed = write_file("D:\\CLOSED.BIN", closed);
    ff_file_t *f = nullptr;
    wrote_open = write_file("D:\\OPEN.BIN", open_data, false, &f);
    ASSERT_NE(f, nullptr);
    (void)dly_tsk(2500);  // the card model's time moves on, the flusher runs
    ASSERT_EQ(monitor_command("sd remove", reply, nullptr), 0);
    ASSERT_TRUE(wait_event(1, SCARDMGR_EV_EJECT));
    dead_write = ff_fwrite(open_data.data(), 1, 512, f) != 0;
    dead_close = ff_fclose(f);
    (void)dly_tsk(2000);  // past the eject re-check: still no card
    insert_at = now_ms();
    ASSERT_EQ(monitor_command(("sd insert " + img).c_str(), reply, nullptr), 0);
    ASSERT_TRUE(wait_event(2, SCARDMGR_EV_INSERT));
    ff_file_t *k = ff_fopen("D:\\KEEP.BIN", "r");
    reopened = k != nullptr;
    if (k) {
      keep_after.resize(keep.size() + 10);
      keep_after.resize(ff_fread(keep_after.data(), 1, uint32_t(keep_after.size()), k));
      ff_fclose(k);
    }
  });
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_TRUE(wrote_closed);
  EXPECT_TRUE(wrote_open);
  EXPECT_FALSE(dead_write) << "the open handle is dead";
  EXPECT_LT(dead_close, 0);
  EXPECT_TRUE(reopened) << "D: is mounted again";
  EXPECT_EQ(keep_after, keep);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].event, 2);
  EXPECT_EQ(events[2].event, 1);
  // The insertion came long after the last one: the debounce passes it on at once.
  EXPECT_NE(r.ring.find("SD1 -- debou immediate sig_insert: " + std::to_string(insert_at)), std::string::npos)
      << r.ring;
  EXPECT_EQ(tool_read(img, "KEEP.BIN"), keep);
  EXPECT_EQ(tool_read(img, "CLOSED.BIN"), closed);
  std::string out;
  imgdisk::fsck(img, &out);
  EXPECT_EQ(out.find("KEEP.BIN"), std::string::npos) << out;
  EXPECT_EQ(out.find("CLOSED.BIN"), std::string::npos) << out;
  if (!::testing::Test::HasFailure())
    unlink(img.c_str());
}

// Free count of the FSInfo sector of a volume that starts at sector 0, read
// from the image while the board runs.
uint32_t image_free_count(const std::string &img)
{
  uint8_t bs[512], fsi[512];
  int fd = open(img.c_str(), O_RDONLY);
  uint32_t n = 0;
  if (fd >= 0 && pread(fd, bs, 512, 0) == 512 &&
      pread(fd, fsi, 512, off_t(get_le16(bs + FATFMT_BS_FSINFO)) * 512) == 512)
    n = get_le32(fsi + 0x1e8);
  if (fd >= 0)
    close(fd);
  return n;
}

// With the card's FSInfo cache on, the free count written at a file's close
// stays in the cache and reaches the card when the flusher runs, one to two
// seconds later.
TEST(SdCard, WithTheFsInfoCacheOnTheFlusherWritesTheFreeCountBack)
{
  std::string img = make_card("8G", "-F 32");
  ASSERT_FALSE(img.empty());
  uint32_t before = image_free_count(img), at_close = 0, after = 0;
  int cache = -9;
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  auto data = pattern(1 << 20, 5);
  const result &r = boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
        cache = fsi_cache_set(SCARDMGR_SLOT_SD, FSI_CACHE_ON);
        ff_set_code_mode(FF_CODE_8BIT);
        ASSERT_TRUE(write_file("D:\\BIG.BIN", data));
        at_close = image_free_count(img);
        (void)dly_tsk(2500);
        after = image_free_count(img);
      },
      false);
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(cache, 0);
  EXPECT_EQ(at_close, before) << "the FSInfo write waits in the cache";
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_LT(after, before);
  EXPECT_EQ(tool_read(img, "BIG.BIN"), data);
  if (!::testing::Test::HasFailure())
    unlink(img.c_str());
}

// Cards of every kind reach the callbacks, are described by the slot's
// status and, with a FAT volume, are mounted.
TEST(SdCard, CardsOfEachKindAreSetUpAndMounted)
{
  struct kase {
    const char *what;
    int kind;
    const char *size, *mkfs;  // null size: no memory
    int card_slot;            // slot of the card model
    const char *cmdline;
    int fail_8bit;
    int drive;  // card manager slot that reports it
    uint32_t kind_bits;
    int bus_width;
    bool mounted;
  } cases[] = {
      {"SDSC with FAT16", SDCARD_SDSC, "256M", "-F 16", 0, "", 0, 3,
       SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_SD | SCARDMGR_KIND_SD20, 4, true},
      {"MMC 4.x", SDCARD_MMC, "1G", "-F 32", 0, "", 0, 3, SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_MMC, 8, true},
      {"MMC failing the 8-bit test", SDCARD_MMC, "4G", "-F 32", 0, "", 1, 3,
       SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_MMC, 4, true},
      {"MMC with mmc8=disable", SDCARD_MMC, "1G", "-F 32", 0, "mmc8=disable", 0, 3,
       SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_MMC, 4, true},
      {"SDIO in the SDIO slot", SDCARD_SDIO, nullptr, nullptr, 1, "sdio=enable", 0, 11, SCARDMGR_KIND_SDIO, 1,
       false},
  };
  for (const auto &c : cases) {
    std::string img = c.size ? make_card(c.size, c.mkfs) : "";
    sdcard_config_t cfg{};
    cfg.kind = c.kind;
    cfg.image = c.size ? img.c_str() : nullptr;
    cfg.mmc_fail_8bit = c.fail_8bit;
    scardmgr_status_t st{};
    int getdev = -9;
    sdcard_t *card = sdcard_open(&cfg);
    ASSERT_NE(card, nullptr) << c.what;
    const result &r = boot(
        c.cmdline, nullptr,
        [&] {
          bool seen = wait_until(
              [&] {
                for (auto &e : events)
                  if (e.slot == c.drive && e.event == SCARDMGR_EV_INSERT)
                    return true;
                return false;
              },
              20000);
          EXPECT_TRUE(seen) << c.what;
          scardmgr_get_status(c.drive, &st);
          ff_devinf_t dev{};
          getdev = ff_getdev('a' + c.drive, &dev);
        },
        false, 60, [&] { EXPECT_EQ(sdcard_insert(c.card_slot, card), 0); });
    EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF) << c.what;
    EXPECT_TRUE(st.present) << c.what;
    EXPECT_EQ(st.kind, c.kind_bits) << c.what;
    EXPECT_EQ(st.bus_width, c.bus_width) << c.what;
    EXPECT_EQ(getdev == 0, c.mounted) << c.what;
    if (!img.empty() && !::testing::Test::HasFailure())
      unlink(img.c_str());
  }
}

// Writes the card refuses: the file write fails with the driver's
// messages, the slot's error log holds the failures, and the volume stays
// consistent.
TEST(SdCard, WritesTheCardRefusesFailTheFileAndLeaveTheVolumeConsistent)
{
  std::string img = make_card("8G", "-F 32");
  ASSERT_FALSE(img.empty());
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDHC;
  cfg.image = img.c_str();
  auto data = pattern(200000, 9);
  bool wrote = true;
  int log_rc = -9;
  std::vector<scardmgr_errlog_t> log(5);
  const result &r = boot("", &cfg, [&] {
    ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
    sdcard_fail_command(sdcard_in_slot(0), 25, SDCARD_FAULT_CRC, 0, 1000);
    ff_set_code_mode(FF_CODE_8BIT);
    wrote = write_file("D:\\FAIL.BIN", data);
    sdcard_clear_faults(sdcard_in_slot(0));
    log_rc = scardmgr_get_error_log(SCARDMGR_SLOT_SD, log.data(), 5);
    (void)dly_tsk(2500);
  });
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_FALSE(wrote);
  EXPECT_NE(r.ring.find("sdprf2_pwrite() failed"), std::string::npos) << r.ring;
  EXPECT_EQ(log_rc, 0);
  EXPECT_LT(log[0].code, 0);
  EXPECT_GT(scardmgr_errlog_time(&log[0]), 0u);
  EXPECT_STRNE(log[0].text, "");
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  if (!::testing::Test::HasFailure())
    unlink(img.c_str());
}

// A card that reads present again when the removal is checked once more
// (its insertion interrupt was lost) is a false eject: the debounce task
// says so and brings the card up again.
TEST(SdCard, ACardPresentAgainAtTheEjectCheckIsAFalseEject)
{
  std::string img = make_card("256M", "-F 16");
  ASSERT_FALSE(img.empty());
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDSC;
  cfg.image = img.c_str();
  uint64_t removed_at = 0;
  int getdev = -9;
  const result &r = boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
        debou_set_mesg(SCARDMGR_SLOT_SD, 1);
        sdcard_t *card = sdcard_in_slot(0);
        removed_at = now_ms();
        sdcard_remove(0);
        ASSERT_TRUE(wait_event(1, SCARDMGR_EV_EJECT));
        // Back in while its card-detect interrupt is off: no insertion event.
        irq_disable_handler(SDHC_CD_IRQ_LINE, sdvex_cd_isr);
        (void)dly_tsk(100);
        sdcard_insert(0, card);
        (void)dly_tsk(50);
        irq_clear(SDHC_CD_IRQ_LINE);  // the edge is lost
        irq_enable_handler(SDHC_CD_IRQ_LINE, sdvex_cd_isr);
        ASSERT_TRUE(wait_event(2, SCARDMGR_EV_INSERT));
        ff_devinf_t dev{};
        getdev = ff_getdev('d', &dev);
      },
      false);
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  size_t at = r.ring.find("SD1 -- false eject: ");
  ASSERT_NE(at, std::string::npos) << r.ring;
  long when = std::stol(r.ring.substr(at + 20));
  EXPECT_NEAR(when, long(removed_at + 1500), 20);
  EXPECT_GE(events[2].ms, uint64_t(when));
  EXPECT_EQ(getdev, 0) << "mounted again";
  unlink(img.c_str());
}

// The sector-media layout on a card: the flash partitions from the card's
// start, calibration and preferences at its end, the storage area between
// them on a 4 MB boundary; a partition's reads and writes stay inside it.
TEST(SdCard, SectorMediaLaysTheFlashPartitionsOverTheCard)
{
  std::string img = make_card("1G", "-F 32");
  ASSERT_FALSE(img.empty());
  sdcard_config_t cfg{};
  cfg.kind = SDCARD_SDSC;
  cfg.image = img.c_str();
  int rc = -9, ready = -9, beyond = 0, wr = -9, rd = -9;
  sm_part_t table{};
  std::vector<uint8_t> sector = pattern(512, 4), back(512);
  const result &r = boot(
      "", &cfg,
      [&] {
        ASSERT_TRUE(wait_event(0, SCARDMGR_EV_INSERT));
        rc = sm_dev_init(SCARDMGR_SLOT_SD);
        ready = sm_get_media_param();
        table = *sm_get_part_table();
        sm_entry_t rom = *sm_get_part(7);
        beyond = sm_part_read(7, back.data(), rom.count - 1, 2);
        wr = sm_part_write(7, sector.data(), rom.count - 1, 1);
        rd = sm_part_read(7, back.data(), rom.count - 1, 1);
      },
      false);
  EXPECT_EQ(r.code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ready, 1);
  const uint32_t total = uint32_t((1ull << 30) / 512);
  EXPECT_EQ(table.total, total);
  EXPECT_EQ(table.part[0].start, 0u);
  EXPECT_EQ(table.part[0].count, 4u);  // bst 2 KB
  EXPECT_EQ(table.part[1].start, 4u);  // ptb 256 KB
  EXPECT_EQ(table.part[3].count, 0u);  // pba: none
  EXPECT_EQ(table.part[3].start, 0u);
  EXPECT_EQ(table.part[9].count, 0x406000u / 512);                // raw
  EXPECT_EQ(table.part[12].start + table.part[12].count, total);  // cal last
  EXPECT_EQ(table.part[12].count, 512u);
  EXPECT_EQ(table.part[11].start + table.part[11].count, table.part[12].start);
  EXPECT_EQ(table.part[10].start % 8192, 0u);
  EXPECT_GE(table.part[10].start, table.part[9].start + table.part[9].count);
  EXPECT_EQ(table.part[10].start + table.part[10].count, table.part[11].start);
  EXPECT_EQ(beyond, -1);
  EXPECT_EQ(wr, 0);
  EXPECT_EQ(rd, 0);
  EXPECT_EQ(back, sector);
  // The write landed in the image at the partition's last sector.
  std::vector<uint8_t> raw(512);
  int fd = open(img.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, raw.data(), 512, off_t(table.part[7].start + table.part[7].count - 1) * 512), 512);
  close(fd);
  EXPECT_EQ(raw, sector);
  unlink(img.c_str());
}

}  // namespace
