// SD host controller and card models driven through the registers, without
// a kernel: commands, SDMA, automatic CMD12, the SDMA boundary, resets and
// the clock, status masks and line 18, pin routing, card detect, faults and
// a card pulled in the middle of a transfer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/fat/image_disk.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/gpio_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/rct/rct_model.h"
#include "sim/models/sdcard.h"
#include "sim/models/sdhc.h"
#include "chip/rct.h"
#include "chip/sdhc.h"

namespace {

constexpr uint32_t BUF = 0xc2000000u;  // DRAM outside anything a boot would use

uint16_t r16(uint32_t off) { return readw(SDHC_BASE + off); }
uint32_t r32(uint32_t off) { return readl(SDHC_BASE + off); }
void w8(uint32_t off, uint8_t v) { writeb(SDHC_BASE + off, v); }
void w16(uint32_t off, uint16_t v) { writew(SDHC_BASE + off, v); }
void w32(uint32_t off, uint32_t v) { writel(SDHC_BASE + off, v); }

std::string make_image(uint64_t bytes)
{
  std::string path = imgdisk::tmp_name("sd.img");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(bytes)), 0);
  close(fd);
  return path;
}

std::vector<uint8_t> file_bytes(const std::string &path, uint64_t off, size_t n)
{
  std::vector<uint8_t> v(n);
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(pread(fd, v.data(), n, off_t(off)), ssize_t(n));
  close(fd);
  return v;
}

void put_file(const std::string &path, uint64_t off, const std::vector<uint8_t> &d)
{
  int fd = open(path.c_str(), O_RDWR);
  EXPECT_EQ(pwrite(fd, d.data(), d.size(), off_t(off)), ssize_t(d.size()));
  close(fd);
}

uint8_t *mem(uint32_t addr) { return reinterpret_cast<uint8_t *>(uintptr_t(addr)); }

// Normal and error status as one word (error status in the upper half).
struct result {
  uint16_t nis, eis;
};

class SdhcModel : public ::testing::Test {
protected:
  // Runs body as a task on a board with the controller powered, at 187.5 kHz.
  void run(std::function<void()> body)
  {
    int code = board_fixture::run([&] {
      setup();
      body();
    });
    EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  }
  void setup()
  {
    rct_model_poke(RCT_SD_CLK, 9);  // 48 MHz base, as the driver sets it
    ASSERT_EQ(sdhc_model_base_hz(), 48000000u);
    writel(SDHC_FIO_SEL, SDHC_FIO_SEL_SD << SDHC_FIO_SEL_SHIFT);
    writel(SDHC_FIO_CTRL, 0);
    w16(SDHC_NIS_EN, 0x01cf);
    w16(SDHC_EIS_EN, 0x11ff);
    w8(SDHC_PWR_CTL, SDHC_PWR_330 | SDHC_PWR_ON);
    clock(48000000 / 256);  // 187.5 kHz for identification
    w8(SDHC_TMO_CTL, SDHC_TMO_NORMAL);
  }
  void TearDown() override
  {
    for (sdcard_t *c : cards)
      sdcard_close(c);
    for (auto &p : images)
      unlink(p.c_str());
  }

  sdcard_t *card(int kind, uint64_t bytes, int slot = 0, sdcard_config_t extra = {})
  {
    sdcard_config_t cfg = extra;
    cfg.kind = kind;
    if (kind != SDCARD_SDIO) {
      images.push_back(make_image(bytes));
      cfg.image = images.back().c_str();
    }
    sdcard_t *c = sdcard_open(&cfg);
    EXPECT_NE(c, nullptr);
    cards.push_back(c);
    EXPECT_EQ(sdcard_insert(slot, c), 0);
    return c;
  }

  void clock(uint32_t hz)
  {
    uint32_t n = 0;
    while (n < 128 && (n == 0 ? 48000000u : 48000000u / (2 * n)) > hz)
      n = n ? 2 * n : 1;
    w16(SDHC_CLK_CTL, uint16_t(n << 8 | SDHC_CLK_INT_EN));
    int polls = 0;
    while (!(r16(SDHC_CLK_CTL) & SDHC_CLK_INT_STABLE) && ++polls < 1000) {
    }
    w16(SDHC_CLK_CTL, uint16_t(n << 8 | SDHC_CLK_INT_EN | SDHC_CLK_SD_EN));
  }

  // Polls until one of the normal bits or any error is set; clears them.
  result wait(uint16_t bits)
  {
    for (int i = 0; i < 50000000; i++) {
      uint16_t nis = r16(SDHC_NIS), eis = r16(SDHC_EIS);
      if ((nis & bits) || eis) {
        w16(SDHC_NIS, nis);
        w16(SDHC_EIS, eis);
        return {nis, eis};
      }
    }
    ADD_FAILURE() << "no completion";
    return {0, 0xffff};
  }

  // A command without data; the R1/R3... word, or -1 on an error.
  int64_t cmd(uint32_t index, uint32_t arg, uint16_t resp_bits)
  {
    w32(SDHC_ARG, arg);
    w16(SDHC_CMD, uint16_t(index << 8 | resp_bits));
    result r = wait(SDHC_NIS_CMD_DONE);
    if (r.eis)
      return -1;
    if ((resp_bits & 3) == SDHC_CMD_RESP_48_BUSY)
      while (r32(SDHC_PRES_STATE) & SDHC_PS_DAT_INHIBIT) {
      }
    return r32(SDHC_RESP0);
  }

  // A data command: DMA to/from addr; the transfer's result.
  result data(uint32_t index, uint32_t arg, uint32_t addr, uint16_t blocks, bool read, bool multi,
              uint16_t boundary = SDHC_BLK_BOUNDARY_512K, uint16_t bsize = 512)
  {
    w32(SDHC_DMA_ADDR, addr);
    w16(SDHC_BLK_SIZE, uint16_t(boundary | bsize));
    w16(SDHC_BLK_COUNT, blocks);
    w32(SDHC_ARG, arg);
    uint16_t mode = SDHC_XFR_DMA | (read ? SDHC_XFR_READ : 0) |
                    (multi ? SDHC_XFR_MULTI | SDHC_XFR_BLKCNT | SDHC_XFR_ACMD12 : 0);
    w16(SDHC_XFR_MODE, mode);
    w16(SDHC_CMD, uint16_t(index << 8 | SDHC_CMD_DATA | 0x1a));
    result c = wait(SDHC_NIS_CMD_DONE);
    if (c.eis)
      return c;
    return wait(SDHC_NIS_XFR_DONE);
  }

  // Brings a memory card to the transfer state at 24 MHz, 4-bit; its RCA.
  uint32_t identify(bool sd = true, bool hcs = true)
  {
    cmd(0, 0, 0);
    if (sd) {
      cmd(8, 0x1aa, 0x1a);
      int64_t ocr = 0;
      for (int i = 0; i < 50 && !(ocr & 0x80000000); i++) {
        cmd(55, 0, 0x1a);
        ocr = cmd(41, 0x00ff8000u | (hcs ? 0x40000000u : 0), 0x02);
      }
      EXPECT_TRUE(ocr & 0x80000000);
      ocr_ = uint32_t(ocr);
    } else {
      int64_t ocr = 0;
      for (int i = 0; i < 50 && !(ocr & 0x80000000); i++)
        ocr = cmd(1, 0x40ff0000u, 0x02);
      ocr_ = uint32_t(ocr);
    }
    EXPECT_GE(cmd(2, 0, 0x09), 0);
    uint32_t rca = sd ? uint32_t(cmd(3, 0, 0x1a)) >> 16 : 1;
    if (!sd)
      cmd(3, rca << 16, 0x1a);
    EXPECT_GE(cmd(9, rca << 16, 0x09), 0);
    for (int i = 0; i < 4; i++)
      csd_[i] = r32(SDHC_RESP0 + 4 * uint32_t(i));
    EXPECT_GE(cmd(7, rca << 16, 0x1b), 0);
    if (sd) {
      cmd(55, rca << 16, 0x1a);
      EXPECT_GE(cmd(6, 2, 0x1a), 0);
      w8(SDHC_HOST_CTL, SDHC_HOST_4BIT);
    }
    clock(25000000);
    return rca;
  }

  std::vector<sdcard_t *> cards;
  std::vector<std::string> images;
  uint32_t ocr_ = 0;
  uint32_t csd_[4] = {};
};

TEST_F(SdhcModel, SdhcCardIdentifiesAndMovesBlocksBySdma)
{
  run([&] {
    const uint64_t size = 64ull << 20;
    card(SDCARD_SDHC, size);
    std::vector<uint8_t> pattern(4 * 512);
    for (size_t i = 0; i < pattern.size(); i++)
      pattern[i] = uint8_t(i * 7 + 3);
    put_file(images[0], 100 * 512, pattern);

    uint32_t rca = identify();
    EXPECT_TRUE(ocr_ & 0x40000000u) << "high capacity";
    // CSD 2.0: C_SIZE at bits 69:48 of the register; RESP1 holds bits 71:40.
    uint32_t c_size = (csd_[1] >> 8) & 0x3fffffu;
    EXPECT_EQ(uint64_t(c_size + 1) * 512 * 1024, size);
    EXPECT_EQ(csd_[3] >> 22, 1u) << "CSD_STRUCTURE 2.0";

    memset(mem(BUF), 0, 4096);
    result r = data(18, 100, BUF, 4, true, true);
    EXPECT_EQ(r.eis, 0);
    EXPECT_TRUE(r.nis & SDHC_NIS_XFR_DONE);
    EXPECT_EQ(memcmp(mem(BUF), pattern.data(), pattern.size()), 0);

    // A multiple-block write ends with an automatic CMD12; the blocks are in the image.
    for (int i = 0; i < 3 * 512; i++)
      mem(BUF)[i] = uint8_t(0xa0 ^ i);
    sdhc_model_trace_clear();
    r = data(25, 2000, BUF, 3, false, true);
    EXPECT_EQ(r.eis, 0);
    std::vector<uint8_t> got = file_bytes(images[0], 2000 * 512, 3 * 512);
    EXPECT_EQ(memcmp(got.data(), mem(BUF), got.size()), 0);
    uint32_t idx, arg;
    ASSERT_EQ(sdhc_model_trace_count(), 2);
    sdhc_model_trace_get(1, &idx, &arg);
    EXPECT_EQ(idx, 12u) << "automatic CMD12";
    EXPECT_EQ(r32(SDHC_RESP3) >> 9 & 0xf, 6u) << "CMD12 answered in the receive state";
    (void)rca;
  });
}

// A multiple-block write programs the card's 16 KB buffer after every 32nd
// block and at the stop only what is left in it: one block more than a full
// buffer costs one programming more, one block more elsewhere only its
// transfer.
TEST_F(SdhcModel, AMultipleBlockWriteProgramsEachFullBufferOnce)
{
  run([&] {
    card(SDCARD_SDHC, 64ull << 20);
    identify();
    auto write_time = [&](uint16_t blocks) {
      vtime_t t0 = vcpu_now();
      result r = data(25, 4096, BUF, blocks, false, true);
      EXPECT_EQ(r.eis, 0);
      return int64_t(vcpu_now() - t0);
    };
    int64_t block = write_time(31) - write_time(30);
    int64_t past_full = write_time(33) - write_time(32);
    int64_t busy = 100 * int64_t(VTIME_US);
    EXPECT_GT(block, 0);
    EXPECT_NEAR(past_full - block, busy, 2 * int64_t(VTIME_US)) << "block " << block;
    EXPECT_NEAR(write_time(64) - write_time(32), 32 * block + busy, 4 * int64_t(VTIME_US));
  });
}

TEST_F(SdhcModel, ReadingToTheLastSectorReportsOutOfRangeInTheNextStatusOnly)
{
  run([&] {
    sdcard_t *c = card(SDCARD_SDHC, 8ull << 20);
    uint32_t rca = identify();
    uint32_t last = sdcard_sectors(c) - 1;
    const uint32_t OUT_OF_RANGE = 1u << 31;
    result r = data(18, last - 1, BUF, 2, true, true);
    EXPECT_EQ(r.eis, 0);
    EXPECT_FALSE(r32(SDHC_RESP0) & OUT_OF_RANGE) << "the read command itself is in range";
    EXPECT_FALSE(r32(SDHC_RESP3) & OUT_OF_RANGE) << "the automatic CMD12 answers before the read-ahead";
    EXPECT_TRUE(cmd(13, rca << 16, 0x1a) & OUT_OF_RANGE) << "the next status reports it";
    EXPECT_FALSE(cmd(13, rca << 16, 0x1a) & OUT_OF_RANGE) << "and reading it cleared it";

    // A read that stops short of the last sector reports nothing.
    r = data(18, last - 2, BUF, 2, true, true);
    EXPECT_EQ(r.eis, 0);
    EXPECT_FALSE(cmd(13, rca << 16, 0x1a) & OUT_OF_RANGE);
  });
}

TEST_F(SdhcModel, SdscCardIsByteAddressedAndRefusesAHostWithoutHcsOnlyWhenHighCapacity)
{
  run([&] {
    card(SDCARD_SDSC, 32ull << 20);
    identify(true, false);
    EXPECT_FALSE(ocr_ & 0x40000000u);
    EXPECT_EQ(csd_[3] >> 22, 0u) << "CSD_STRUCTURE 1.0";
    std::vector<uint8_t> pattern(512, 0x5c);
    put_file(images[0], 7 * 512, pattern);
    result r = data(17, 7 * 512, BUF, 1, true, false);
    EXPECT_EQ(r.eis, 0);
    EXPECT_EQ(mem(BUF)[511], 0x5c);
    // An unaligned byte address: ADDRESS_ERROR in the command's status, no data.
    w8(SDHC_TMO_CTL, SDHC_TMO_BUSTEST);
    r = data(17, 7 * 512 + 1, BUF, 1, true, false);
    EXPECT_EQ(r.eis, SDHC_EIS_DATA_TIMEOUT);
    EXPECT_TRUE(r32(SDHC_RESP0) & (1u << 30));

    // An SDHC card never leaves busy for a host that does not set HCS.
    sdcard_close(sdcard_remove(0));
    cards.clear();
    card(SDCARD_SDHC, 8ull << 20);
    cmd(0, 0, 0);
    cmd(8, 0x1aa, 0x1a);
    int64_t ocr = 0;
    for (int i = 0; i < 20; i++) {
      cmd(55, 0, 0x1a);
      ocr = cmd(41, 0x00ff8000u, 0x02);
    }
    EXPECT_FALSE(ocr & 0x80000000);
  });
}

TEST_F(SdhcModel, DmaPausesAtEachBoundaryUntilTheAddressIsWrittenAgain)
{
  run([&] {
    card(SDCARD_SDHC, 8ull << 20);
    std::vector<uint8_t> pattern(16 * 512);
    for (size_t i = 0; i < pattern.size(); i++)
      pattern[i] = uint8_t(i / 512 + 1);
    put_file(images[0], 0, pattern);
    identify();
    // A 4 KB boundary (field 0): the transfer starts 1 KB below it.
    uint32_t start = BUF + 3 * 1024;
    w32(SDHC_DMA_ADDR, start);
    w16(SDHC_BLK_SIZE, 512);
    w16(SDHC_BLK_COUNT, 8);
    w32(SDHC_ARG, 0);
    w16(SDHC_XFR_MODE, SDHC_XFR_DMA | SDHC_XFR_READ | SDHC_XFR_MULTI | SDHC_XFR_BLKCNT | SDHC_XFR_ACMD12);
    w16(SDHC_CMD, uint16_t(18 << 8 | SDHC_CMD_DATA | 0x1a));
    result r = wait(SDHC_NIS_DMA | SDHC_NIS_XFR_DONE);
    ASSERT_TRUE(r.nis & SDHC_NIS_DMA);
    EXPECT_EQ(r32(SDHC_DMA_ADDR), BUF + 4096) << "stopped at the boundary";
    EXPECT_EQ(mem(BUF + 4096)[0], 0) << "nothing past it yet";
    w32(SDHC_DMA_ADDR, BUF + 4096);
    r = wait(SDHC_NIS_DMA | SDHC_NIS_XFR_DONE);
    EXPECT_TRUE(r.nis & SDHC_NIS_XFR_DONE);
    EXPECT_EQ(memcmp(mem(start), pattern.data(), 8 * 512), 0);
  });
}

TEST_F(SdhcModel, ResetsAndTheClockTakeTimeAndStatusFollowsItsMasks)
{
  run([&] {
    w16(SDHC_CLK_CTL, 0x0101);
    EXPECT_FALSE(r16(SDHC_CLK_CTL) & SDHC_CLK_INT_STABLE);
    int polls = 0;
    while (!(r16(SDHC_CLK_CTL) & SDHC_CLK_INT_STABLE))
      polls++;
    EXPECT_GT(polls, 0);
    EXPECT_LT(polls, 10);

    w16(SDHC_NIS_SIG, 0x01cf);
    w16(SDHC_EIS_SIG, 0x01ff);
    // No card: a command times out; the error shows on line 18 once signalled.
    w16(SDHC_CLK_CTL, 0x0105);
    while (!(r16(SDHC_CLK_CTL) & SDHC_CLK_INT_STABLE)) {
    }
    w16(SDHC_CMD, 0x0d1a);
    EXPECT_TRUE(r32(SDHC_PRES_STATE) & SDHC_PS_CMD_INHIBIT);
    while (!r16(SDHC_EIS)) {
    }
    EXPECT_EQ(r16(SDHC_EIS), SDHC_EIS_CMD_TIMEOUT);
    EXPECT_TRUE(r16(SDHC_NIS) & SDHC_NIS_ERROR);
    EXPECT_TRUE(intc_get_line(SDHC_IRQ_LINE));
    w16(SDHC_EIS, SDHC_EIS_CMD_TIMEOUT);
    EXPECT_FALSE(intc_get_line(SDHC_IRQ_LINE));
    // A status bit that is not enabled never latches.
    w16(SDHC_EIS_EN, 0);
    w16(SDHC_CMD, 0x0d1a);
    for (int i = 0; i < 2000; i++)
      r16(SDHC_NIS);
    EXPECT_EQ(r16(SDHC_EIS), 0);

    w8(SDHC_RESET, SDHC_RESET_ALL);
    EXPECT_EQ(readb(SDHC_BASE + SDHC_RESET), SDHC_RESET_ALL);
    while (readb(SDHC_BASE + SDHC_RESET)) {
    }
    EXPECT_EQ(r16(SDHC_CLK_CTL), 0);
    EXPECT_EQ(r16(SDHC_NIS_EN), 0);
    EXPECT_EQ(readb(SDHC_BASE + SDHC_PWR_CTL), SDHC_PWR_330 | SDHC_PWR_ON) << "power is kept";
    EXPECT_EQ(r32(SDHC_CAP) & (SDHC_CAP_330 | SDHC_CAP_SDMA), SDHC_CAP_330 | SDHC_CAP_SDMA);
  });
}

TEST_F(SdhcModel, PinsRoutedElsewhereReachNoCardAndTheSlotBitChoosesTheCard)
{
  run([&] {
    sdcard_t *sd = card(SDCARD_SDHC, 8ull << 20, 0);
    card(SDCARD_SDIO, 0, 1);
    writel(SDHC_FIO_SEL, 0);  // the flash controller has the pins
    EXPECT_EQ(sdhc_model_routed_slot(), -1);
    EXPECT_EQ(cmd(5, 0, 0x02), -1);
    writel(SDHC_FIO_SEL, SDHC_FIO_SEL_SD << SDHC_FIO_SEL_SHIFT);
    EXPECT_EQ(cmd(5, 0, 0x02), -1) << "a memory card does not answer CMD5";
    writel(SDHC_FIO_CTRL, SDHC_FIO_CTRL_PIN_EN);
    int64_t r4 = cmd(5, 0, 0x02);
    ASSERT_GE(r4, 0);
    EXPECT_EQ((r4 >> 28) & 7, 1) << "one I/O function";
    EXPECT_FALSE(r4 & (1 << 27)) << "no memory";
    sdcard_stats_t st;
    sdcard_get_stats(sd, &st);
    EXPECT_EQ(st.commands[5], 1u);
  });
}

TEST_F(SdhcModel, CardDetectDrivesGpio67AndLine24)
{
  run([&] {
    EXPECT_EQ(gpio_model_get_input(SDHC_CD_GPIO), 1);
    EXPECT_EQ(intc_get_line(SDHC_CD_IRQ_LINE), 1);
    EXPECT_FALSE(r32(SDHC_PRES_STATE) & SDHC_PS_CARD_INSERTED);
    sdcard_t *c = card(SDCARD_SDSC, 4ull << 20);
    EXPECT_EQ(gpio_model_get_input(SDHC_CD_GPIO), 0);
    EXPECT_EQ(intc_get_line(SDHC_CD_IRQ_LINE), 0);
    EXPECT_TRUE(r32(SDHC_PRES_STATE) & SDHC_PS_CARD_DETECT);
    EXPECT_TRUE(r16(SDHC_NIS) & SDHC_NIS_INSERT);
    EXPECT_TRUE(r32(SDHC_PRES_STATE) & SDHC_PS_WP_LEVEL);
    sdcard_set_write_protect(c, 1);
    EXPECT_FALSE(r32(SDHC_PRES_STATE) & SDHC_PS_WP_LEVEL);
    EXPECT_EQ(sdcard_remove(0), c);
    EXPECT_EQ(gpio_model_get_input(SDHC_CD_GPIO), 1);
    EXPECT_TRUE(r16(SDHC_NIS) & SDHC_NIS_REMOVE);
  });
}

TEST_F(SdhcModel, InjectedFaultsAndAPulledCardLeaveWholeBlocksOnly)
{
  run([&] {
    sdcard_t *c = card(SDCARD_SDHC, 8ull << 20);
    identify();
    // A response CRC fault, and a status fault the card ORs into its R1.
    sdcard_fail_command(c, 13, SDCARD_FAULT_CRC, 0, 1);
    uint32_t rca;
    {
      sdcard_stats_t st;
      sdcard_get_stats(c, &st);
      rca = st.rca;
    }
    EXPECT_EQ(cmd(13, rca << 16, 0x1a), -1);
    sdcard_fail_command(c, 13, SDCARD_FAULT_STATUS, 1u << 19, 1);
    EXPECT_TRUE(cmd(13, rca << 16, 0x1a) & (1 << 19));

    // A write fault on one sector: that block and the ones after it stay as they were.
    for (int i = 0; i < 4 * 512; i++)
      mem(BUF)[i] = 0x77;
    sdcard_fail_sector(c, 11, 1, SDCARD_FAULT_CRC, 1);
    result r = data(25, 10, BUF, 4, false, true);
    EXPECT_EQ(r.eis, SDHC_EIS_DATA_CRC);
    w8(SDHC_RESET, SDHC_RESET_DAT | SDHC_RESET_CMD);
    while (readb(SDHC_BASE + SDHC_RESET)) {
    }
    EXPECT_EQ(file_bytes(images[0], 10 * 512, 1)[0], 0x77);
    EXPECT_EQ(file_bytes(images[0], 11 * 512, 512), std::vector<uint8_t>(512, 0));
    EXPECT_EQ(file_bytes(images[0], 12 * 512, 512), std::vector<uint8_t>(512, 0));

    // Pulled after two blocks of a four-block write: two blocks are on the image.
    sdcard_remove_after(c, 2);
    w8(SDHC_TMO_CTL, SDHC_TMO_BUSTEST);
    data(25, 40, BUF, 4, false, true);  // the data time-out ends it
    EXPECT_EQ(sdcard_in_slot(0), nullptr);
    EXPECT_EQ(file_bytes(images[0], 41 * 512, 512), std::vector<uint8_t>(512, 0x77));
    EXPECT_EQ(file_bytes(images[0], 42 * 512, 512), std::vector<uint8_t>(512, 0));
  });
}

}  // namespace
