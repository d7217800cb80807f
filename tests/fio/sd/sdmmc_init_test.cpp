// Card set-up: SD, MMC and SDIO cards are identified and brought to their
// bus width and clock; failing cards are power-cycled and retried.
#include <string.h>

#include "fio/sd/sd_scm.h"
#include "sd_fixture.h"

namespace sdtest {
namespace {

// Puts a model card in a slot, starts the host and runs setup() on the slot, then compares
// separate views of the result: the driver's card record, the model's own counters and the status
// the card manager reports. Table rows drive the SD and the failure cases, each row holding both
// the card to build and the values to expect. The model's command counters add up over attempts
// and repeated set-ups, so an exact count also shows what was retried. Failures are judged by
// elapsed time too, as each failed attempt costs a power cycle. The last test needs no card and
// covers error texts, time-outs and bit extraction.
struct sd_case {
  const char *name;
  int kind;
  uint64_t bytes;
  // Copied into the model's configuration; the row that sets it expects sd_v2 to be 0 and no
  // SCARDMGR_KIND_SD20 bit.
  int sd_v1;
  const char *cmdline;
  int no_hs;
  // Expected.
  uint32_t block_addr, csd_v2, sd_v2;
  // The clock asked for, while actual_hz is what the host's divider reaches without exceeding it:
  // 25000 kHz gives 24000000 Hz from a 48 MHz source.
  uint32_t clock_khz;
  uint32_t actual_hz;
  uint32_t kind_bits;
};

class SdSetup : public SdTest, public ::testing::WithParamInterface<sd_case> {};

TEST_P(SdSetup, IdentifiesAndReachesFourBitsAndItsClock)
{
  const sd_case &t = GetParam();
  boot(
      [&] {
        sdcard_config_t cfg = {};
        cfg.sd_v1 = t.sd_v1;
        cfg.no_high_speed = t.no_hs;
        sdcard_t *model = card(t.kind, t.bytes, 0, cfg);
        sdvex_host_t *h = start_host();
        EXPECT_EQ(h->nslots, 2);
        // A failed ASSERT returns from this lambda only, which is still enough to keep the checks
        // below from reading a card record that was never filled in.
        ASSERT_EQ(setup(0), 0);
        sdmmc_card_t *c = card_rec(0);
        EXPECT_TRUE(c->initialised);
        EXPECT_TRUE(c->is_sd);
        EXPECT_FALSE(c->is_mmc);
        EXPECT_EQ(c->block_addr, t.block_addr);
        EXPECT_EQ(c->csd_v2, t.csd_v2);
        EXPECT_EQ(c->sd_v2, t.sd_v2);
        // Checked against the model and then against the row, so a model built with the wrong size
        // cannot hide a wrong capacity.
        EXPECT_EQ(c->capacity, uint64_t(sdcard_sectors(model)) * 512);
        EXPECT_EQ(c->capacity, t.bytes);
        EXPECT_EQ(c->bus_width, 4u);
        EXPECT_EQ(c->clock_khz, t.clock_khz);
        EXPECT_EQ(h->ios.actual_hz, t.actual_hz);
        EXPECT_EQ(c->taac_ns, 1000000u);
        // Counts failed attempts, so 0 means that the first one succeeded with no power cycle or
        // halved clock.
        EXPECT_EQ(c->attempts, 0u);
        sdcard_stats_t st;
        sdcard_get_stats(model, &st);
        EXPECT_EQ(st.bus_width, 4) << "the card switched to 4 bits too";
        EXPECT_EQ(st.high_speed, t.clock_khz == 50000 ? 1 : 0);
        EXPECT_EQ(c->rca, st.rca);
        // Application commands are counted at an offset of SDCARD_APP_CMD, which keeps ACMD42
        // apart from a plain command 42.
        EXPECT_EQ(st.commands[SDCARD_APP_CMD + 42], 1u) << "card-detect pull-up off";
        EXPECT_EQ(st.commands[16], 1u);

        scardmgr_status_t s;
        scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
        ASSERT_NE(slot, nullptr);
        EXPECT_STREQ(slot->name, "SD/MMC");
        ASSERT_EQ(slot->ops.get_status(&s), 0);
        EXPECT_EQ(s.present, 1);
        EXPECT_EQ(s.kind, t.kind_bits);
        EXPECT_EQ(s.bus_width, 4);
        // The status counts 512-byte sectors whatever the card's addressing: 64 MB gives 131072
        // for the block-addressed SDHC card.
        EXPECT_EQ(s.sectors, uint32_t(t.bytes / 512));
        EXPECT_EQ(s.sector_size, 512);
        EXPECT_STREQ(s.name, t.kind == SDCARD_SDHC ? "SIMHC" : "SIMSC");
        EXPECT_EQ(s.manufacturer, 0x42u);
        EXPECT_EQ(std::string(s.clock), std::to_string(t.actual_hz) + " Hz");
        EXPECT_STREQ(scardmgr_get_slot(SCARDMGR_SLOT_SDIO)->name, "SDIO");
      },
      t.cmdline);
}

constexpr uint32_t SD_KIND = SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_SD;

// The initialisers are positional. After the option string come no_hs, block_addr, csd_v2, sd_v2,
// the two clocks and the kind bits, so a field added in the middle of sd_case shifts every row.
INSTANTIATE_TEST_SUITE_P(
    Cards, SdSetup,
    ::testing::Values(sd_case{"Sdsc", SDCARD_SDSC, 32ull << 20, 0, "", 0, 0, 0, 1, 25000, 24000000,
                              SD_KIND | SCARDMGR_KIND_SD20},
                      sd_case{"SdscPhysicalLayer1", SDCARD_SDSC, 16ull << 20, 1, "", 0, 0, 0, 0, 25000,
                              24000000, SD_KIND},
                      sd_case{"Sdhc", SDCARD_SDHC, 64ull << 20, 0, "", 0, 1, 1, 1, 25000, 24000000,
                              SD_KIND | SCARDMGR_KIND_SD20},
                      sd_case{"SdhcHighSpeed", SDCARD_SDHC, 64ull << 20, 0, "sdspeed=high", 0, 1, 1, 1, 50000,
                              48000000, SD_KIND | SCARDMGR_KIND_SD20},
                      sd_case{"SdhcWithoutHighSpeed", SDCARD_SDHC, 64ull << 20, 0, "sdspeed=high", 1, 1, 1, 1,
                              25000, 24000000, SD_KIND | SCARDMGR_KIND_SD20}),
    [](const auto &info) { return std::string(info.param.name); });

class MmcSetup : public SdTest {};

TEST_F(MmcSetup, Mmc4CardReadsExtCsdAndRunsEightBitsAtHighSpeed)
{
  boot([&] {
    // The ull suffix matters: 3 << 30 does not fit a 32-bit int.
    sdcard_t *model = card(SDCARD_MMC, 3ull << 30);  // above 2 GB: sector mode
    sdvex_host_t *h = start_host();
    ASSERT_EQ(setup(0), 0);
    sdmmc_card_t *c = card_rec(0);
    EXPECT_TRUE(c->is_mmc);
    EXPECT_FALSE(c->is_sd);
    EXPECT_EQ(c->csd.spec_vers, 4);
    EXPECT_TRUE(c->mmc_sector);
    EXPECT_TRUE(c->block_addr);
    EXPECT_EQ(c->capacity, 3ull << 30) << "from SEC_COUNT";
    EXPECT_EQ(c->ext_csd[196] & 0x2, 0x2);
    EXPECT_EQ(c->bus_width, 8u);
    EXPECT_EQ(c->high_speed, 1u);
    EXPECT_EQ(c->clock_khz, 52000u);
    // The 52 MHz request ends at 48 MHz because the host takes the first clock that is not above
    // it.
    EXPECT_EQ(h->ios.actual_hz, 48000000u);
    sdcard_stats_t st;
    sdcard_get_stats(model, &st);
    EXPECT_EQ(st.bus_width, 8);
    EXPECT_EQ(st.high_speed, 1);
    EXPECT_EQ(st.commands[19], 1u) << "one bus test";
    EXPECT_EQ(st.commands[55], 1u) << "the ACMD41 inquiry found no SD card";
    scardmgr_status_t s;
    ASSERT_EQ(scardmgr_get_slot(SCARDMGR_SLOT_SD)->ops.get_status(&s), 0);
    EXPECT_EQ(s.kind, SCARDMGR_KIND_MEMORY | SCARDMGR_KIND_MMC);
    EXPECT_STREQ(s.name, "SIMMM");
  });
}

// The first attempt fails its 8-bit bus test, which sets the 8-bit flag in bus_fail_mask, halves
// 52000 kHz to 26000 and power-cycles the card. The second attempt sees the flag and tests 4 bits
// directly, hence two CMD19 in all.
TEST_F(MmcSetup, CardFailingTheEightBitTestComesUpFourBitAndNeverTriesEightAgain)
{
  boot([&] {
    sdcard_config_t cfg = {};
    cfg.mmc_fail_8bit = 1;
    sdcard_t *model = card(SDCARD_MMC, 64ull << 20, 0, cfg);
    sdvex_host_t *h = start_host();
    uint64_t t0 = now_ms();
    ASSERT_EQ(setup(0), 0);
    sdmmc_card_t *c = card_rec(0);
    EXPECT_FALSE(c->mmc_sector) << "byte mode below 2 GB";
    EXPECT_EQ(c->bus_width, 4u);
    EXPECT_EQ(c->bus_fail_mask, uint32_t(SDMMC_BUS_FAIL_8BIT));
    EXPECT_EQ(c->attempts, 1u);
    EXPECT_EQ(c->clock_khz, 26000u) << "the failed attempt halved the clock";
    EXPECT_GE(now_ms() - t0, 300u) << "power-cycled between the attempts";
    sdcard_stats_t st;
    sdcard_get_stats(model, &st);
    EXPECT_EQ(st.bus_width, 4);
    EXPECT_EQ(st.commands[19], 2u) << "8-bit, then 4-bit";

    // Set up again (the transfer-timing operation): 4-bit straight away.
    ASSERT_EQ(scardmgr_get_slot(SCARDMGR_SLOT_SD)->ops.set_cf_mode(0), 0);
    // The counters go on from the first set-up, so one more 4-bit test makes 3; trying 8 bits
    // again would have made it 4. The attempt count starts afresh, but the remembered bus failure
    // stays.
    sdcard_get_stats(model, &st);
    EXPECT_EQ(st.commands[19], 3u);
    EXPECT_EQ(c->bus_width, 4u);
    EXPECT_EQ(c->attempts, 0u);
    (void)h;
  });
}

class SdioSetup : public SdTest {};

TEST_F(SdioSetup, SdioCardInTheSdioSlotHasItsCisParsed)
{
  // The option string passed after the lambda enables the SDIO slot; without it the slot reads as
  // empty even with a card in it.
  boot(
      [&] {
        sdcard_config_t cfg = {};
        cfg.sdio_functions = 2;
        // Indexed by function number. Function 1 is left at zero here and is still expected to
        // report 512 below.
        cfg.sdio_block_size[2] = 128;
        card(SDCARD_SDIO, 0, 1, cfg);
        start_host();
        ASSERT_EQ(setup(1), 0);
        sdmmc_card_t *c = card_rec(1);
        EXPECT_TRUE(c->initialised);
        EXPECT_TRUE(c->is_sdio);
        EXPECT_FALSE(c->is_sd || c->is_mmc);
        EXPECT_EQ(c->sdio_funcs, 2);
        EXPECT_EQ(c->sdio_mem, 0);
        EXPECT_EQ(c->sdio_cis_ptr[0], 0x1000u);
        EXPECT_EQ(c->sdio_cis_ptr[1], 0x1400u);
        EXPECT_EQ(c->sdio_cis_ptr[2], 0x1800u);
        EXPECT_EQ(c->sdio_blksz[0], 256);
        EXPECT_EQ(c->sdio_blksz[1], 512);
        EXPECT_EQ(c->sdio_blksz[2], 128);
        const cistpl_vers_1_t &v = c->sdio_prod;
        EXPECT_EQ(v.major, 1);
        // Has to stop the test on a mismatch, because the next checks use ofs[0] and ofs[1] to
        // find the two strings inside the shared str buffer.
        ASSERT_EQ(v.ns, 2);
        EXPECT_STREQ(v.str + v.ofs[0], "Camsim");
        EXPECT_STREQ(v.str + v.ofs[1], "SDIO model");
        EXPECT_EQ(c->clock_khz, 25000u);
        scardmgr_status_t s;
        ASSERT_EQ(scardmgr_get_slot(SCARDMGR_SLOT_SDIO)->ops.get_status(&s), 0);
        EXPECT_EQ(s.kind, SCARDMGR_KIND_SDIO);
        EXPECT_STREQ(s.name, "SDIO model");

        // Extended transfers of a function's registers: multiple blocks
        // without an automatic stop command.
        std::vector<uint8_t> w = pattern(128, 31), r(128);
        // Drops the set-up's commands, so that the loop below sees just the two transfers and any
        // stop command would show up as an index other than 53.
        sdhc_model_trace_clear();
        // Host 0 serves both slots, so it is passed with slot 1's card. The first 1 makes this a
        // write, where the read below has 0, and 2 blocks of 64 bytes fill the 128-byte vector.
        ASSERT_EQ(sdmmc_io_rw_extended(sdmmc_get_host(0), c, 1, 1, 0x10, 1, w.data(), 2, 64, 1), 0);
        ASSERT_EQ(sdmmc_io_rw_extended(sdmmc_get_host(0), c, 0, 1, 0x10, 1, r.data(), 2, 64, 1), 0);
        EXPECT_EQ(r, w);
        for (int i = 0; i < sdhc_model_trace_count(); i++) {
          uint32_t idx, arg;
          sdhc_model_trace_get(i, &idx, &arg);
          EXPECT_EQ(idx, 53u);
        }

        sdio_cis_dump(sdmmc_get_host(0), c);
        EXPECT_EQ(prints("sdio func 2"), 1);
        EXPECT_EQ(prints("[manfid]: manf:0x296 card:0x5347"), 1);
        // One line for each of functions 0, 1 and 2, while the manufacturer line is printed once
        // for the whole card.
        EXPECT_EQ(prints("[funcid]: func:0xc sysinit:0x0"), 3);
        EXPECT_EQ(prints("card support multi-block"), 1);
      },
      "sdio=enable");
}

// A combo card sets is_sdio and is_sd together, and sdio_mem tells it from a pure SDIO card, where
// that field is 0.
TEST_F(SdioSetup, ComboCardSetsUpItsIoAndItsMemory)
{
  boot([&] {
    sdcard_t *model = card(SDCARD_COMBO, 16ull << 20, 0);
    start_host();
    ASSERT_EQ(setup(0), 0);
    sdmmc_card_t *c = card_rec(0);
    EXPECT_TRUE(c->is_sdio);
    EXPECT_TRUE(c->is_sd);
    EXPECT_EQ(c->sdio_mem, 1);
    EXPECT_EQ(c->capacity, 16ull << 20);
    EXPECT_EQ(c->bus_width, 4u);
    sdcard_stats_t st;
    sdcard_get_stats(model, &st);
    EXPECT_EQ(c->rca, st.rca) << "one address for both parts";
    EXPECT_GE(st.blocks_read, 7u) << "the verification reads";
  });
}

TEST_F(SdioSetup, SdioSlotIsEmptyWithoutTheBootOption)
{
  boot([&] {
    card(SDCARD_SDIO, 0, 1);
    sdvex_host_t *h = start_host();
    // The model card is inserted, yet the host hides it, so set-up ends with "no card" instead of
    // trying to identify it.
    EXPECT_EQ(h->ops.card_present(h, &h->card[1]), 0);
    EXPECT_EQ(setup(1, 1), SDMMC_ERR_NO_CARD);
  });
}

// Failing cards: the error of the last attempt, and what the attempts cost.
struct fail_case {
  const char *name;
  int kind;
  sdcard_config_t cfg;
  int expect;
  // Index into the model's counters, so an application command needs SDCARD_APP_CMD added, as in
  // the ACMD41 row.
  int index;       // command counted
  uint32_t count;  // times it was sent over two attempts
};

class SetupFailure : public SdTest, public ::testing::WithParamInterface<fail_case> {};

TEST_P(SetupFailure, FailsAfterPowerCycledRetries)
{
  const fail_case &t = GetParam();
  boot([&] {
    sdcard_t *model = card(t.kind, 8ull << 20, 0, t.cfg);
    start_host();
    uint64_t t0 = now_ms();
    // The second argument allows one retry, which makes two attempts; the expected counts in the
    // table are therefore twice the count of a single attempt.
    EXPECT_EQ(setup(0, 1), t.expect);
    EXPECT_GE(now_ms() - t0, 600u) << "two 300 ms power cycles";
    sdmmc_card_t *c = card_rec(0);
    EXPECT_FALSE(c->initialised);
    EXPECT_EQ(c->attempts, 2u);
    sdcard_stats_t st;
    sdcard_get_stats(model, &st);
    EXPECT_EQ(st.commands[t.index], t.count);
    scardmgr_slot_t *slot = scardmgr_get_slot(SCARDMGR_SLOT_SD);
    // The log is a ring of five and errlog_index is the next slot to fill. Adding 4 modulo 5 steps
    // back one entry without going negative: index 0 gives 4, index 3 gives 2.
    const scardmgr_errlog_t &last = slot->errlog[(slot->errlog_index + 4) % 5];
    EXPECT_EQ(last.code, t.expect);
    // The log keeps at most 31 characters of a message, so the expected text is cut to the same
    // length.
    EXPECT_STREQ(last.text, std::string(sdmmc_strerror(t.expect)).substr(0, 31).c_str());
  });
}

sdcard_config_t cfg_bad_pattern()
{
  sdcard_config_t c = {};
  c.cmd8_bad_pattern = 1;
  return c;
}

sdcard_config_t cfg_never_ready()
{
  sdcard_config_t c = {};
  c.never_ready = 1;
  return c;
}

INSTANTIATE_TEST_SUITE_P(Cards, SetupFailure,
                         ::testing::Values(fail_case{"Cmd8Pattern", SDCARD_SDHC, cfg_bad_pattern(),
                                                     SDMMC_ERR_UNUSABLE, 8, 2},
                                           fail_case{"SdNeverReady", SDCARD_SDHC, cfg_never_ready(),
                                                     SDMMC_ERR_TIMEOUT, SDCARD_APP_CMD + 41, 2 * 3001},
                                           fail_case{"MmcNeverReady", SDCARD_MMC, cfg_never_ready(),
                                                     SDMMC_ERR_TIMEOUT, 1, 2 * 1000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Shares the fixture class but is a plain TEST_F, so GetParam() must not be called here.
TEST_F(SetupFailure, CardFailingAtFullClockComesUpAtHalvedClocks)
{
  boot([&] {
    sdcard_config_t cfg = {};
    // Of the clocks tried, 25 MHz and 12.5 MHz lie above this 8 MHz limit and 6.25 MHz is the
    // first below it, which makes two failures before the success.
    cfg.max_clock_hz = 8000000;
    card(SDCARD_SDHC, 8ull << 20, 0, cfg);
    start_host();
    uint64_t t0 = now_ms();
    ASSERT_EQ(setup(0), 0);
    sdmmc_card_t *c = card_rec(0);
    EXPECT_EQ(c->attempts, 2u);
    EXPECT_EQ(c->clock_khz, 6250u) << "25 MHz, then 12.5 MHz failed";
    EXPECT_EQ(c->forced_khz, 6250u);
    EXPECT_GE(now_ms() - t0, 600u);
  });
}

TEST(SdmmcErrors, TextsAndStatusCodes)
{
  EXPECT_STREQ(sdmmc_strerror(0), "No error.");
  EXPECT_STREQ(sdmmc_strerror(-13), "No card.");
  EXPECT_STREQ(sdmmc_strerror(-209), "Command not legal for the card state.");
  EXPECT_STREQ(sdmmc_strerror(-301), "Allocate memory buffer failed.");
  // A code without a text gives a null pointer, so callers have to check before building a string
  // from it.
  EXPECT_EQ(sdmmc_strerror(-6), nullptr);
  EXPECT_EQ(sdmmc_slot_to_scm_id(0), 3);
  EXPECT_EQ(sdmmc_slot_to_scm_id(1), 4);
  EXPECT_EQ(sdmmc_slot_to_scm_id(2), 11);
  EXPECT_EQ(sdmmc_slot_to_scm_id(3), -1);
  uint32_t ms = 0;
  // 3 is not a valid time-out kind and is refused, whereas the same slot accepts SDMMC_TMO_XFER on
  // the next line.
  EXPECT_EQ(sdmmc_set_timeout(2, 3, 10), -1);
  EXPECT_EQ(sdmmc_set_timeout(2, SDMMC_TMO_XFER, 150), 0);
  EXPECT_EQ(sdmmc_get_timeout(2, SDMMC_TMO_XFER, &ms), 0);
  EXPECT_EQ(ms, 150u);
  sdmmc_default_timeouts();
  // Bits of a response counted from bit 0 of resp[3].
  uint32_t resp[4] = {0x80000000u, 0, 0, 0x00000a00u};
  // resp[0] holds the highest bits, so bit 127 is its top bit; bits 8 to 11 come from resp[3],
  // where 0xa00 >> 8 is 0xa.
  EXPECT_EQ(sdmmc_get_bits(resp, 127, 1), 1u);
  EXPECT_EQ(sdmmc_get_bits(resp, 8, 4), 0xau);
  const uint8_t be[4] = {0x12, 0x34, 0x56, 0x78};
  // The last byte of the array holds bits 0 to 7, so the low 16 bits are 0x56 and 0x78, and bits
  // 28 to 31 are the upper half of 0x12.
  EXPECT_EQ(sdmmc_get_bits_be(be, 4, 0, 16), 0x5678u);
  EXPECT_EQ(sdmmc_get_bits_be(be, 4, 28, 4), 0x1u);
}

}  // namespace
}  // namespace sdtest
