// The controller driver and its interrupt side on the controller model:
// start-up registers, enumeration events and speed, SETUP, IN chains, OUT
// rings and status stages, stalls, suspend and resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/usb/stack/usb_fixture.h"

namespace {

using usbfix::hmi_calls;

uint8_t *dram(uint32_t a) { return reinterpret_cast<uint8_t *>(uintptr_t(a)); }
constexpr uint32_t TXBUF = 0xc2000000u;
constexpr uint32_t RXBUF = 0xc2100000u;

TEST(UdcStart, ProgramsTheControllerAsTheProfileSays)
{
  struct row {
    const char *name;
    std::function<void()> setup;
    uint32_t cfg, ctrl;
  };
  const row rows[] = {
      {"normal", {}, 0x80068u, 0x7030cu},
      {"descriptor mode", [] { udc_set_desc_mode(1); }, 0x80068u, 0x7034cu},
      {"forced full speed, bus-powered",
       [] {
         udc_set_mode_flag(1);
         udc_set_self_powered(0);
       },
       0x80061u, 0x7030cu},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    int code = usbfix::run(
        [&] {
          EXPECT_EQ(readl(USB_BASE + USB_DEV_CFG), r.cfg);
          EXPECT_EQ(readl(USB_BASE + USB_DEV_CTRL), r.ctrl);
          // The setup record lies in DRAM, rearmed.
          uint32_t setup = readl(USB_BASE + USB_OUT_SETUP);
          EXPECT_GE(setup, 0xc0000000u);
          EXPECT_EQ(dram(setup)[8], 0xff);
          // Normal profile: set configuration, interface, idle, reset,
          // suspend and enumeration done open; endpoints 0-2 both ways.
          EXPECT_EQ(~readl(USB_BASE + USB_DEV_INT_MASK) & 0x7fu, 0x5fu);
          EXPECT_EQ(~readl(USB_BASE + USB_EP_INT_MASK), 0x00070007u);
        },
        r.setup);
    EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  }
}

TEST(UdcEnumeration, OneEventPerRunInOrderAndTheSpeedFixesThePacketSizes)
{
  for (int high : {1, 0}) {
    SCOPED_TRACE(high ? "high speed" : "full speed");
    usbfix::run([&] {
      udc_model_bus_reset(high);
      udc_isr();
      EXPECT_EQ(udc_take_event(), UDC_EV_BUS_RESET);
      EXPECT_EQ(udc_take_event(), -1);
      udc_bus_reset();
      dly_tsk(11);
      udc_isr();
      EXPECT_EQ(udc_take_event(), UDC_EV_ENUM_DONE);
      udc_speed_done();
      EXPECT_EQ(hmi_calls[UDC_HMI_BUS_RESET], 1);
      EXPECT_EQ(hmi_calls[high ? UDC_HMI_HIGH_SPEED : UDC_HMI_FULL_SPEED], 1);
      EXPECT_EQ(hmi_calls[high ? UDC_HMI_FULL_SPEED : UDC_HMI_HIGH_SPEED], 0);
      EXPECT_EQ(udc_get_state(), 1);
      EXPECT_EQ(udc_get_speed(), high);
      EXPECT_EQ(udc_conn_state(), 1);
      // EP1 IN bulk with the speed's packet size, as the host will compare.
      uint32_t in1 = udc_model_ep_cfg(2);
      EXPECT_EQ(in1 & 0x7fu, 0x10u | 1u | (USB_EPTYPE_BULK << 5));
      EXPECT_EQ(USB_EPCFG_MPS_OF(in1), high ? 512u : 64u);
      EXPECT_EQ(udc_get_ep_mps(3), high ? 512u : 64u);
    });
  }
}

TEST(UdcInterrupts, SeveralPendingDeviceInterruptsGiveOneEventPerRunInTheirOrder)
{
  usbfix::run([] {
    // Everything the controller could raise at once, unmasked.
    writel(USB_BASE + USB_DEV_INT_MASK, 0);
    const uint8_t sc[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
    const uint8_t si[8] = {0x01, 11, 0, 0, 0, 0, 0, 0};
    udc_model_setup(sc);
    udc_model_setup(si);
    udc_model_bus_reset(1);
    dly_tsk(11);
    udc_model_suspend(1);
    udc_model_suspend(0);
    std::vector<int> order;
    for (int run = 0; run < 8; run++) {
      udc_isr();
      int e;
      while ((e = udc_take_event()) >= 0)
        order.push_back(e);
    }
    EXPECT_EQ(order, (std::vector<int>{UDC_EV_SET_CONFIG, UDC_EV_SET_INTF, UDC_EV_BUS_RESET, UDC_EV_SUSPEND,
                                       UDC_EV_SOF, UDC_EV_ENUM_DONE}));
  });
}

TEST(UdcEnumeration, ForcedFullSpeedEndsAtFullSpeedOnAHighSpeedPort)
{
  usbfix::run(
      [] {
        usbfix::enumerate(1);
        EXPECT_EQ(udc_get_speed(), 0);
        EXPECT_EQ(hmi_calls[UDC_HMI_FULL_SPEED], 1);
      },
      [] { udc_set_mode_flag(1); });
}

TEST(UdcControl, SetupIsCopiedAndTheRecordRearmedAlsoInADataStage)
{
  usbfix::run([] {
    usbfix::enumerate(1);
    const uint8_t get_dev[8] = {0x80, 6, 0, 1, 0, 0, 18, 0};
    ASSERT_EQ(udc_model_setup(get_dev), 0);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_SETUP});
    uint8_t got[8];
    udc_get_setup(got);
    EXPECT_EQ(memcmp(got, get_dev, 8), 0);
    uint32_t rec = readl(USB_BASE + USB_OUT_SETUP);
    EXPECT_EQ(dram(rec)[8], 0xff);
    // A data stage is in flight on endpoint 0 IN; a new SETUP still wins.
    memset(dram(TXBUF), 0x5a, 18);
    ASSERT_EQ(udc_tx(1, dram(TXBUF), 18), 1);
    const uint8_t get_cfg[8] = {0x80, 6, 0, 2, 0, 0, 9, 0};
    ASSERT_EQ(udc_model_setup(get_cfg), 0);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_SETUP});
    udc_get_setup(got);
    EXPECT_EQ(memcmp(got, get_cfg, 8), 0);
  });
}

TEST(UdcControl, ZeroLengthInBuildsOneLastDescriptorAndTheStatusStageOutMakesNoEvent)
{
  usbfix::run([] {
    usbfix::enumerate(1);
    EXPECT_EQ(udc_ep_ctrl(1, UDC_OP_TX_ZLP), 0);
    const udc_ep_t *e = udc_get_ep(1);
    EXPECT_EQ(e->cur, e->last);
    EXPECT_EQ(e->last->status & (USB_DESC_LAST | USB_DESC_COUNT_MASK), USB_DESC_LAST);
    uint8_t b[64];
    EXPECT_EQ(udc_model_in(0, b, sizeof b), 0);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(1)});
    // The host's zero-length OUT ends a status stage: no event.
    udc_arm_ep0_out();
    EXPECT_EQ(udc_model_out(0, nullptr, 0), 0);
    EXPECT_TRUE(usbfix::service().empty());
    // Without the armed mark the same packet is data for the stack.
    udc_rx(0, dram(RXBUF), 64);
    EXPECT_EQ(udc_model_out(0, nullptr, 0), 0);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(0)});
  });
}

TEST(UdcBulk, InChainsCarryTheBytesInPacketSizedDescriptors)
{
  usbfix::run(
      [] {
        usbfix::enumerate(1);
        for (uint32_t len : {1u, 511u, 512u, 3000u, 16384u}) {
          SCOPED_TRACE(len);
          for (uint32_t i = 0; i < len; i++)
            dram(TXBUF)[i] = uint8_t(i * 13 + len);
          ASSERT_EQ(udc_tx(3, dram(TXBUF), len), 1);
          const udc_ep_t *e = udc_get_ep(3);
          EXPECT_EQ(uint32_t(e->last - e->cur) + 1, (len + 511) / 512);
          std::vector<uint8_t> got(len + 16);
          EXPECT_EQ(udc_model_in(1, got.data(), uint32_t(got.size())), int(len));
          EXPECT_EQ(memcmp(got.data(), dram(TXBUF), len), 0);
          EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(3)});
          EXPECT_EQ(e->last->status & USB_DESC_BS_MASK, USB_DESC_BS_DMA_DONE);
        }
      },
      [] { udc_set_ring3(0); });
}

// Isochronous IN at high speed: each descriptor goes out in the micro-frame
// its frame field names; a token before it is NAKed, and a descriptor whose
// micro-frame passed completes with an error and is counted.
TEST(UdcIso, EachPacketGoesOutInItsMicroFrameAndOneWhoseFrameHasPassedIsDropped)
{
  usbfix::run(
      [] {
        usbfix::enumerate(1);
        for (uint32_t i = 0; i < 3 * 512; i++)
          dram(TXBUF)[i] = uint8_t(i / 512 + 1);
        udc_set_ep_size(7, 512);
        const uint32_t late0 = udc_model_iso_late();
        ASSERT_EQ(udc_tx(7, dram(TXBUF), 3 * 512), 1);
        const udc_ep_t *e = udc_get_ep(7);
        const uint32_t first = (e->cur->status >> USB_DESC_FRAME_SHIFT) & 0x7ffu;
        auto at = [](uint32_t frame) {
          for (int i = 0; i < 100000 && (udc_get_frame_number() & 0x7ffu) != (frame & 0x7ffu); i++)
            (void)readl(USB_BASE + USB_DEV_STS);
        };
        std::vector<uint8_t> got(1024);
        EXPECT_EQ(udc_model_in(3, got.data(), 1024), UDC_MODEL_NAK);  // too early
        at(first);
        ASSERT_EQ(udc_model_in(3, got.data(), 1024), 512);
        EXPECT_EQ(got[0], 1);
        at(first + 2);  // the second packet's micro-frame went by without a token
        ASSERT_EQ(udc_model_in(3, got.data(), 1024), 512);
        EXPECT_EQ(got[0], 3);
        EXPECT_EQ(udc_model_iso_late() - late0, 1u);
        EXPECT_EQ(e->cur[1].status & (USB_DESC_BS_MASK | USB_DESC_TS_MASK),
                  USB_DESC_BS_DMA_DONE | USB_DESC_TS_MASK);
        EXPECT_EQ(e->last->status & (USB_DESC_BS_MASK | USB_DESC_TS_MASK), USB_DESC_BS_DMA_DONE);
      },
      [] { udc_set_profile_mode(2); });
}

TEST(UdcBulk, OutRingReportsTheCountAsReceivedBeyondOnePacket)
{
  // The ring's count is taken as received: a 1024-byte reception on a
  // 512-byte endpoint is 1024, not 1024 modulo 512.
  for (uint32_t len : {13u, 512u, 1024u, 31u * 512u}) {
    SCOPED_TRACE(len);
    int code = usbfix::run([&] {
      usbfix::enumerate(1);
      std::vector<uint8_t> data(len);
      for (uint32_t i = 0; i < len; i++)
        data[i] = uint8_t(i ^ (i >> 8));
      udc_rx(2, dram(RXBUF), len);
      EXPECT_EQ(udc_model_out(1, data.data(), len), int(len));
      EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(2)});
      EXPECT_EQ(_get_last_desc(2), len);
      EXPECT_EQ(memcmp(dram(RXBUF), data.data(), len), 0);
    });
    EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  }
}

TEST(UdcBulk, OutChainWithoutTheRingTakesOnePacketPerDescriptorAndCountsInTheLast)
{
  usbfix::run(
      [] {
        usbfix::enumerate(1);
        std::vector<uint8_t> data(1300, 0x3c);
        udc_rx(2, dram(RXBUF), 1300);
        EXPECT_EQ(udc_model_out(1, data.data(), 1300), 1300);
        EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(2)});
        EXPECT_EQ(_get_last_desc(2), 1300u);
        EXPECT_EQ(memcmp(dram(RXBUF), data.data(), 1300), 0);
        // Nothing armed: the host is NAKed and the buffer-not-available status
        // brings no event.
        EXPECT_EQ(udc_model_out(1, data.data(), 10), UDC_MODEL_NAK);
      },
      [] { udc_set_ring2(0); });
}

// A host that offers more than the driver armed: the controller takes what
// the chain holds, NAKs the rest and writes nothing behind the buffer, with
// the bulk ring, a chain of packets, and endpoint 0's one descriptor.
TEST(UdcModel, OutDataBeyondWhatTheDriverArmedIsNakedNotWrittenPastTheBuffer)
{
  struct row {
    const char *name;
    int ep, hw, ring2;
    uint32_t armed, offered;
  };
  const row rows[] = {
      {"ring", 2, 1, 1, 700, 1400},
      {"chain", 2, 1, 0, 700, 1400},
      {"endpoint 0", 0, 0, 0, 10, 64},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    usbfix::run(
        [&] {
          usbfix::enumerate(1);
          memset(dram(RXBUF), 0xee, 4096);
          std::vector<uint8_t> data(r.offered, 0x3c);
          udc_rx(r.ep, dram(RXBUF), r.armed);
          EXPECT_EQ(udc_model_out(r.hw, data.data(), r.offered), int(r.armed));
          EXPECT_EQ(memcmp(dram(RXBUF), data.data(), r.armed), 0);
          EXPECT_EQ(dram(RXBUF)[r.armed], 0xee);
          EXPECT_EQ(std::count(dram(RXBUF) + r.armed, dram(RXBUF) + 4096, 0xee), 4096 - int(r.armed));
        },
        [&] { udc_set_ring2(r.ring2); });
  }
}

TEST(UdcEndpoints, StallClearAndEndpointsWithoutRegisters)
{
  usbfix::run([] {
    usbfix::enumerate(1);
    EXPECT_EQ(udc_ep_ctrl(3, UDC_OP_STALL), 0);
    EXPECT_EQ(udc_ep_is_stalled(3), 1);
    uint8_t b[16];
    EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_STALL);
    EXPECT_EQ(udc_ep_ctrl(3, UDC_OP_CLEAR_STALL), 0);
    EXPECT_EQ(udc_ep_is_stalled(3), 0);
    EXPECT_EQ(udc_ep_ctrl(2, UDC_OP_STALL), 0);
    EXPECT_EQ(udc_model_out(1, b, 4), UDC_MODEL_STALL);
    for (int ep : {8, 9, 100, -1})
      EXPECT_EQ(udc_ep_ctrl(ep, UDC_OP_STALL), int(UDC_EP_NONE)) << ep;
  });
}

TEST(UdcEndpoints, TokenWaitWithoutAHostTimesOutAndStillStarts)
{
  usbfix::run(
      [] {
        usbfix::enumerate(1);
        memset(dram(TXBUF), 0x77, 64);
        ASSERT_EQ(udc_tx(3, dram(TXBUF), 64), 1);
        EXPECT_TRUE(usbfix::printed("Wait IN token timeout"));
        uint8_t b[64];
        EXPECT_EQ(udc_model_in(1, b, sizeof b), 64);
        EXPECT_EQ(b[63], 0x77);
      },
      [] {
        udc_set_token_wait(1);
        udc_set_ring3(0);
      });
}

TEST(UdcEndpoints, ModeOneWaitsForTheHostsTokenAfterATransfer)
{
  usbfix::run(
      [] {
        usbfix::enumerate(1);
        memset(dram(TXBUF), 0x11, 13);
        // First transfer starts at once.
        ASSERT_EQ(udc_tx(3, dram(TXBUF), 13), 1);
        uint8_t b[16];
        EXPECT_EQ(udc_model_in(1, b, sizeof b), 13);
        EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(3)});
        // Token-armed now: the next waits (NAK cleared, nothing started) until
        // the host's IN token, whose event makes the stack call again.
        EXPECT_EQ(udc_tx(3, dram(TXBUF), 13), 0);
        EXPECT_EQ(udc_model_in(1, b, sizeof b), UDC_MODEL_NAK);
        EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_DMA(3)});
        EXPECT_EQ(udc_tx(3, dram(TXBUF), 13), 1);
        EXPECT_EQ(udc_model_in(1, b, sizeof b), 13);
      },
      [] {
        udc_set_profile_mode(1);
        udc_set_ring3(0);
      });
}

TEST(UdcBus, SuspendAfterEnumerationOnlyAndTheNextStartOfFrameResumes)
{
  usbfix::run([] {
    // Before enumeration a suspend changes nothing.
    udc_model_suspend(1);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_SUSPEND});
    EXPECT_EQ(hmi_calls[UDC_HMI_SUSPEND], 0);
    EXPECT_EQ(udc_conn_state(), 0);
    udc_model_suspend(0);
    EXPECT_TRUE(usbfix::service().empty());  // start of frame stays masked
    usbfix::enumerate(1);
    udc_model_suspend(1);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_SUSPEND});
    EXPECT_EQ(hmi_calls[UDC_HMI_SUSPEND], 1);
    EXPECT_EQ(udc_conn_state(), 2);
    uint16_t st = 0;
    udc_read_dev_status(&st);
    EXPECT_TRUE(st & USB_DEVSTS_SUSP);
    EXPECT_TRUE(udc_stack_status() & UDC_STACK_SUSPENDED);
    udc_model_suspend(0);
    EXPECT_EQ(usbfix::service(), std::vector<int>{UDC_EV_SOF});
    EXPECT_EQ(hmi_calls[UDC_HMI_RESUME], 1);
    EXPECT_EQ(udc_conn_state(), 0);
  });
}

TEST(UdcBus, CableChangesReachTheEventTableWithoutTheCablePoll)
{
  usbfix::run([] {
    EXPECT_EQ(hmi_calls[UDC_HMI_ATTACH], 1);  // the fixture's plug
    usbfix::enumerate(1);
    keys_model_usb(0);
    EXPECT_EQ(udc_get_bus_state(0), 0);
    EXPECT_EQ(hmi_calls[UDC_HMI_DETACH], 1);
    EXPECT_EQ(udc_get_state(), 0);
    EXPECT_EQ(udc_get_bus_state(0), 0);
    EXPECT_EQ(hmi_calls[UDC_HMI_DETACH], 1);  // once per change
  });
}

TEST(UdcModel, DescriptorOutsideDramSetsHostErrorAndSaysSo)
{
  usbfix::run([] {
    usbfix::enumerate(1);
    writel(USB_BASE + USB_OUT_DESC(1), 0x10000000u);
    writel(USB_BASE + USB_OUT_CTRL(1), USB_EPCTL_CNAK);
    uint8_t b[4] = {1, 2, 3, 4};
    testing::internal::CaptureStdout();
    EXPECT_EQ(udc_model_out(1, b, 4), UDC_MODEL_ERROR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("usb model: DMA outside DRAM at 0x10000000"), std::string::npos);
    EXPECT_TRUE(readl(USB_BASE + USB_OUT_STS(1)) & USB_EPSTS_HE);
  });
}

}  // namespace
