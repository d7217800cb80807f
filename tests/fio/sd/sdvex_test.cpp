// SD host driver under faults: a card pulled in the middle of a transfer,
// a throughput-limited card, injected data and command errors, a
// write-protected card, suspend and resume. Whatever fails, every sector of
// the image is either as it was or as written.
#include <string.h>

#include "comsvc/rct/rct.h"
#include "fio/sd/sd_scm.h"
#include "sd_fixture.h"

namespace sdtest {
namespace {

class SdFaults : public SdTest {
protected:
  void start(sdcard_config_t cfg = {}, uint64_t bytes = 64ull << 20)
  {
    model = card(SDCARD_SDHC, bytes, 0, cfg);
    start_host();
    ASSERT_NE(sdprf_init(0), nullptr);
    ASSERT_EQ(setup(0), 0);
    sdprf_media_changed(0);
  }
  // Each of `count` sectors from `first` holds either zeros or `d`'s sector.
  void expect_whole_sectors(uint32_t first, uint32_t count, const std::vector<uint8_t> &d, uint32_t *new_ones)
  {
    std::vector<uint8_t> img = image_bytes(images[0], first, count);
    std::vector<uint8_t> zero(512, 0);
    *new_ones = 0;
    for (uint32_t i = 0; i < count; i++) {
      bool is_new = memcmp(&img[i * 512], &d[i * 512], 512) == 0;
      bool is_old = memcmp(&img[i * 512], zero.data(), 512) == 0;
      EXPECT_TRUE(is_new || is_old) << "sector " << first + i << " is half written";
      *new_ones += is_new;
    }
  }
  const scardmgr_errlog_t &last_error()
  {
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    return slot->errlog[(slot->errlog_index + 4) % 5];
  }
  sdcard_t *model = nullptr;
};

TEST_F(SdFaults, CardPulledInTheMiddleOfATransferFailsTheRequestAtOnce)
{
  boot([&] {
    start();
    sdvex_host_t *h = sdmmc_get_host(0);
    // The host request itself: the removal ends the wait with "no card".
    sdcard_remove_after(model, 2);
    sdmmc_cmd_t cmd = {18, 0, {}, SDMMC_RSP_R1, 1, 5000, 0};
    sdmmc_data_t data = {dram(DRAM_BUF), 0, 0, 512, 8, 0, SDMMC_DATA_4BIT, 0};
    sdmmc_req_t req = {&cmd, nullptr, &data};
    uint64_t t0 = now_ms();
    h->ops.request(h, card_rec(0), &req);
    EXPECT_LT(now_ms() - t0, 50u) << "ended by the card-detect interrupt, not the time-out";
    EXPECT_EQ(cmd.error, 0);
    EXPECT_EQ(data.error, SDMMC_ERR_NO_CARD);
    EXPECT_EQ(sdcard_in_slot(0), nullptr);
    EXPECT_EQ(h->ops.card_present(h, card_rec(0)), 0);
  });
}

TEST_F(SdFaults, MultiBlockTransfersToTheLastSectorSucceedThoughTheCardReportsOutOfRange)
{
  boot([&] {
    start({}, 8ull << 20);
    sdvex_host_t *h = sdmmc_get_host(0);
    sdmmc_card_t *c = card_rec(0);
    uint32_t last = sdcard_sectors(model) - 1;
    std::vector<uint8_t> d = pattern(4 * 512, 9);
    put_image(images[0], last - 3, d);
    const uint32_t OUT_OF_RANGE = 1u << 31;

    memset(dram(DRAM_BUF), 0, d.size());
    ASSERT_EQ(sdmmc_read_multiple_block(h, c, last - 3, 4, dram(DRAM_BUF)), 0);
    EXPECT_EQ(0, memcmp(dram(DRAM_BUF), d.data(), d.size()));
    EXPECT_FALSE(c->status & OUT_OF_RANGE);
    // The card's report was taken with the read: the next command is clean.
    uint32_t st = 0;
    ASSERT_EQ(sdmmc_send_status(h, c, &st), 0);
    EXPECT_FALSE(st & OUT_OF_RANGE);
    ASSERT_EQ(sdmmc_write_multiple_block(h, c, last - 1, 2, dram(DRAM_BUF)), 0);

    // A read that runs past the end is out of range, and says so.
    EXPECT_EQ(sdmmc_read_multiple_block(h, c, last - 1, 3, dram(DRAM_BUF)), SDMMC_ERR_STATUS_BASE);
    EXPECT_EQ(last_error().code, SDMMC_ERR_STATUS_BASE);
  });
}

TEST_F(SdFaults, CardPulledDuringAWriteLeavesWholeSectorsAndAFailure)
{
  boot([&] {
    start();
    std::vector<uint8_t> d = pattern(64 * 512, 21);
    memcpy(dram(DRAM_BUF), d.data(), d.size());
    sdcard_remove_after(model, 5);
    uint32_t done = 0;
    uint64_t t0 = now_ms();
    EXPECT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 4000, 64, &done), -1);
    EXPECT_LT(now_ms() - t0, 100u);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(prints("sdprf2_pwrite() failed"), 1);
    uint32_t new_ones = 0;
    expect_whole_sectors(4000, 64, d, &new_ones);
    EXPECT_EQ(new_ones, 5u);
    // The card is gone: every request is refused.
    EXPECT_EQ(sd_pread(0, dram(DRAM_BUF), 0, 1), -1);
  });
}

TEST_F(SdFaults, ThroughputLimitedCardTimesOutWithWholeSectorsOnly)
{
  boot([&] {
    sdcard_config_t cfg = {};
    cfg.bytes_per_s = 10000;
    start(cfg);
    uint32_t done = 0;
    // 32 KB take 3.3 s: inside the 5 s transfer time-out.
    ASSERT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 0, 64, &done), 0);
    // 64 KB take 6.6 s: three attempts time out.
    EXPECT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 0, 128, &done), -1);
    EXPECT_EQ(prints("sdvex_request wait failed cmd=18 ercd=-50"), 3);
    EXPECT_EQ(prints("sdprf2_pread() failed (-10)"), 1);
    EXPECT_EQ(last_error().code, SDMMC_ERR_ISR_TIMEOUT);
    EXPECT_STREQ(last_error().text, std::string(sdmmc_strerror(-10)).substr(0, 31).c_str());

    std::vector<uint8_t> d = pattern(128 * 512, 22);
    memcpy(dram(DRAM_BUF), d.data(), d.size());
    EXPECT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 9000, 128, &done), -1);
    EXPECT_EQ(prints("sdvex_request wait failed cmd=25 ercd=-50"), 3);
    uint32_t new_ones = 0;
    expect_whole_sectors(9000, 128, d, &new_ones);
    EXPECT_GT(new_ones, 60u);
    EXPECT_LT(new_ones, 128u);
    // Slow, not broken: a request inside the time-out still works.
    ASSERT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 9000, 16, &done), 0);
  });
}

TEST_F(SdFaults, DataErrorsAreRetriedThenRecoveredThenReported)
{
  boot([&] {
    start();
    std::vector<uint8_t> d = pattern(512, 23);
    put_image(images[0], 500, d);
    put_image(images[0], 600, d);
    put_image(images[0], 700, d);
    uint32_t done = 0;
    // Two bad reads: the third try of the command reads it.
    sdcard_fail_sector(model, 500, 0, SDCARD_FAULT_CRC, 2);
    ASSERT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 500, 1, &done), 0);
    EXPECT_EQ(0, memcmp(dram(DRAM_BUF), d.data(), 512));
    EXPECT_EQ(prints("sdmmc recovery"), 0);
    // Three: the card is set up again and the read repeated.
    sdcard_fail_sector(model, 600, 0, SDCARD_FAULT_CRC, 3);
    ASSERT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 600, 1, &done), 0);
    EXPECT_EQ(prints("sdmmc recovery...success"), 1);
    EXPECT_TRUE(card_rec(0)->initialised);
    EXPECT_EQ(card_rec(0)->part_type, 0) << "kept across the recovery";
    // For ever bad: three recoveries, then the error.
    sdcard_fail_sector(model, 700, 0, SDCARD_FAULT_CRC, 1000);
    EXPECT_EQ(sdprf2_pread(0, dram(DRAM_BUF), 700, 1, &done), -1);
    EXPECT_EQ(prints("sdmmc recovery...success"), 4);
    EXPECT_EQ(prints("sdprf2_pread() failed (-2)"), 1);
    EXPECT_EQ(last_error().code, SDMMC_ERR_BADCRC);
    EXPECT_STREQ(last_error().text, "CRC error in SD I/O.");
    sdcard_clear_faults(model);

    // A sector the card refuses to write stays as it was.
    std::vector<uint8_t> w = pattern(4 * 512, 24);
    memcpy(dram(DRAM_BUF), w.data(), w.size());
    sdcard_fail_sector(model, 802, 1, SDCARD_FAULT_CRC, 1000);
    EXPECT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 800, 4, &done), -1);
    uint32_t new_ones = 0;
    expect_whole_sectors(800, 4, w, &new_ones);
    EXPECT_EQ(image_bytes(images[0], 802, 1), std::vector<uint8_t>(512, 0));
    sdcard_clear_faults(model);

    // A status error in a command's answer becomes its code.
    sdcard_fail_command(model, 13, SDCARD_FAULT_STATUS, 1u << 19, 1);
    uint32_t st = 0;
    EXPECT_EQ(sdmmc_send_status(sdmmc_get_host(0), card_rec(0), &st), -212);
    EXPECT_STREQ(last_error().text, std::string(sdmmc_strerror(-212)).substr(0, 31).c_str());
  });
}

TEST_F(SdFaults, WriteProtectedCardRefusesWritesAndSaysSo)
{
  boot([&] {
    sdcard_config_t cfg = {};
    cfg.write_protect = 1;
    start(cfg);
    EXPECT_EQ(card_rec(0)->write_protected, 1);
    pdm_disk_info_t info;
    ASSERT_EQ(sdprf_get_info(0, nullptr, &info), 0);
    EXPECT_EQ(info.media_attr, PDM_MEDIA_REMOVABLE | PDM_MEDIA_WRITE_PROTECT);
    memset(dram(DRAM_BUF), 0xee, 512);
    uint32_t done = 0;
    EXPECT_EQ(sdprf2_pwrite(0, dram(DRAM_BUF), 10, 1, &done), -1);
    EXPECT_EQ(image_bytes(images[0], 10, 1), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(last_error().code, -205);
    EXPECT_EQ(sdprf_format(0, ""), -1);
  });
}

TEST_F(SdFaults, ClockDividerTakesTheFirstClockNotAboveTheRequest)
{
  boot([&] {
    sdvex_host_t *h = start_host();
    EXPECT_EQ(get_sd_freq(), 48000000u);
    EXPECT_EQ(sdvex_clock_hz(400), 375000u) << "divider 64";
    EXPECT_EQ(sdvex_clock_hz(100), 187500u) << "the search stops at divider 128";
    EXPECT_EQ(sdvex_clock_hz(25000), 24000000u);
    EXPECT_EQ(sdvex_clock_hz(50000), 48000000u);
    sdmmc_ios_t ios = {400, 0, SDMMC_VDD_330, 1, SDMMC_POWER_ON};
    h->ops.set_ios(h, &ios, card_rec(0));
    EXPECT_EQ(ios.actual_hz, 375000u);
    EXPECT_EQ(sdhc_model_card_clock(), 375000u);
  });
}

TEST_F(SdFaults, SuspendedCardRefusesRequestsUntilResumed)
{
  boot([&] {
    start();
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    ASSERT_EQ(slot->ops.suspend(0), 0);
    EXPECT_EQ(slot->ops.suspend(0), -1);
    EXPECT_EQ(sd_pread(0, dram(DRAM_BUF), 0, 1), -1);
    EXPECT_EQ(last_error().code, SDMMC_ERR_STATUS) << "the status read after it failed too";
    ASSERT_EQ(slot->ops.resume(), 0);
    EXPECT_EQ(slot->ops.resume(), -1);
    EXPECT_EQ(sd_pread(0, dram(DRAM_BUF), 0, 1), 0);
  });
}

}  // namespace
}  // namespace sdtest
