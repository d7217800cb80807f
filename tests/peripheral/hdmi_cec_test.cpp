// HDMI-CEC on the controller's model: address allocation against devices
// that own addresses (a plug-in and its EDID-ready signal pending together
// included), time-outs of the controller counted as failures, the answers
// to a TV's requests and the codes of faulty frames.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "chip/hdmi.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "peripheral/hdmi.h"
#include "peripheral/hdmi_cec.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "sim/models/board_fixture.h"
#include "sim/models/hdmi_model.h"

namespace {

using Frame = std::vector<uint8_t>;
hdmi_state_t state;

// The HDMI record the CEC part reads the physical address through, then
// the CEC part itself, on the board.
void run(std::function<void()> body)
{
  board_fixture::run([&] {
    irq_port_init();
    irq_table_init();
    memset(&state, 0, sizeof state);
    state.phys_addr[0] = 0x10;  // 1.0.0.0
    hdmi_dev_t d{};
    strcpy(d.name, "VEXA");
    d.state = reinterpret_cast<uint8_t *>(&state);
    cec_register(&d);
    ASSERT_EQ(hdmi_register_device(0, &d), 0);
    ASSERT_NE(cec_flag_id(), 0);
    body();
    hdmi_unregister_device(0);
  });
}

std::vector<Frame> sent()
{
  std::vector<Frame> v;
  for (const hdmi_model_frame &f : hdmi_model_cec_sent())
    v.push_back(f.bytes);
  hdmi_model_cec_clear_sent();
  return v;
}

void plug_in(FLGPTN with = CEC_EV_EDID)
{
  hdmi_model_set_hpd(1);
  ASSERT_EQ(set_flg(cec_flag_id(), CEC_EV_PLUG_IN | with), E_OK);
  dly_tsk(300);
}

void plug_out()
{
  hdmi_model_set_hpd(0);
  ASSERT_EQ(set_flg(cec_flag_id(), CEC_EV_PLUG_OUT), E_OK);
  dly_tsk(20);
}

// A frame from another device, handled by the task.
std::vector<Frame> tv_sends(const Frame &f)
{
  writel(HDMI_BASE + HDMI_INT_STATUS, 0);
  EXPECT_EQ(hdmi_model_cec_receive(f), 0);
  EXPECT_EQ(set_flg(cec_flag_id(), CEC_EV_RX), E_OK);
  dly_tsk(100);
  return sent();
}

}  // namespace

TEST(HdmiCec, AddressAllocationAgainstTakenAddresses)
{
  run([] {
    struct Row {
      std::vector<int> taken;  // further devices on the bus
      uint32_t la;
      std::vector<Frame> frames;
    };
    const Row rows[] = {
        {{}, 1, {{0x11}, {0x1f, 0x84, 0x10, 0x00, 0x01}}},
        {{1}, 2, {{0x11}, {0x22}, {0x2f, 0x84, 0x10, 0x00, 0x01}}},
        // The search starts at the address taken last time.
        {{2, 9}, 15, {{0x22}, {0x99}, {0x11}}},
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(r.la);
      for (int la : r.taken)
        hdmi_model_cec_take(la);
      sent();
      plug_in();  // the plug-in and the EDID-ready signal pending together
      EXPECT_EQ(cec_logical_addr(), r.la);
      EXPECT_EQ(cec_physical_addr(), 0x1000u);
      EXPECT_EQ(sent(), r.frames);
      plug_out();
      EXPECT_EQ(cec_logical_addr(), 15u);
      EXPECT_EQ(cec_physical_addr(), 0xffffu);
    }
  });
}

TEST(HdmiCec, APlugInWaitsForTheEdidAndEndsWithAPlugOut)
{
  run([] {
    plug_in(0);
    EXPECT_EQ(cec_logical_addr(), 15u);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(set_flg(cec_flag_id(), CEC_EV_EDID), E_OK);
    dly_tsk(300);
    EXPECT_EQ(cec_logical_addr(), 1u);
    plug_out();
    // Plugged in and out again before the EDID came: nothing allocated.
    plug_in(0);
    plug_out();
    ASSERT_EQ(set_flg(cec_flag_id(), CEC_EV_EDID), E_OK);
    dly_tsk(100);
    EXPECT_EQ(cec_logical_addr(), 15u);
  });
}

TEST(HdmiCec, ControllerTimeOutsAreFailures)
{
  run([] {
    const uint8_t poll[22] = {0x11};
    const uint8_t to_tv[22] = {0x10, 0, 0, 0, 0x04};
    EXPECT_EQ(cec_send(to_tv, 2), 0);  // the TV acknowledges
    EXPECT_EQ(cec_send(poll, 1), -1);  // nobody owns 1
    hdmi_model_cec_ready_after(-1);
    sent();
    EXPECT_EQ(cec_send(to_tv, 2), -1);  // never ready: nothing sent
    EXPECT_TRUE(sent().empty());
    hdmi_model_cec_ready_after(1);
    hdmi_model_cec_report(0);
    EXPECT_EQ(cec_send(to_tv, 2), -1);  // sent, never reported
    EXPECT_EQ(sent().size(), 1u);
    // An allocation with a silent controller takes nothing.
    plug_in();
    EXPECT_EQ(cec_logical_addr(), 15u);
  });
}

TEST(HdmiCec, AnswersToTheTv)
{
  run([] {
    plug_in();
    ASSERT_EQ(cec_logical_addr(), 1u);
    sent();
    struct Row {
      Frame from_tv;
      std::vector<Frame> answer;
    };
    const Row rows[] = {
        {{0x01, 0x83}, {{0x1f, 0x84, 0x10, 0x00, 0x01}}},
        {{0x01, 0x46}, {{0x10, 0x47, 'V', 'e', 'x', 'a', ' ', 'C', 'a', 'm'}}},
        {{0x01, 0x1a, 0x01}, {{0x10, 0x1b, 0x1a}}},
        {{0x01, 0x1a, 0x02}, {}},
        {{0x01, 0x8f}, {{0x10, 0x90, 0x00}}},
        {{0x0f, 0x36}, {}},  // Standby, broadcast
        {{0x01, 0x8f}, {{0x10, 0x90, 0x01}}},
        {{0x01, 0x41, 0x24}, {}},  // Play forward wakes the deck
        {{0x01, 0x8f}, {{0x10, 0x90, 0x00}}},
        {{0x01, 0x42, 0x03}, {{0x1f, 0x1b, 0x1a}}},
        {{0x01, 0x09, 0x03}, {{0x10, 0x0a, 0x00}}},
        {{0x01, 0x0b}, {}},
        {{0x0f, 0x85}, {{0x1f, 0x82, 0x10, 0x00}}},
        {{0x01, 0xff}, {{0x10, 0x00, 0x00, 0x00}}},
        {{0x01, 0x00, 0x41, 0x00}, {}},  // Feature Abort: ignored
    };
    for (const Row &r : rows) {
      SCOPED_TRACE(::testing::PrintToString(r.from_tv));
      EXPECT_EQ(tv_sends(r.from_tv), r.answer);
    }
    EXPECT_EQ(cec_deck_info(), 0x1au);
  });
}

TEST(HdmiCec, FaultyFramesGetTheirCodesAndReachNoCallback)
{
  run([] {
    plug_in();
    ASSERT_EQ(cec_logical_addr(), 1u);
    static int calls;
    calls = 0;
    cec_dev_t *d = cec_device();
    ASSERT_EQ(d->add_callback(d, [](const uint8_t *) { calls++; }), 0);
    struct Row {
      Frame f;
      int rc;
    };
    const Row rows[] = {
        {{0x01, 0x83}, 0},  {{0x0f, 0x83}, -6}, {{0x01, 0x84, 0x10, 0x00, 0x01}, -6},
        {{0x01, 0x99}, -2}, {{0x01, 0x09}, -3}, {{0x02, 0x83}, -4},
        {{0x01}, -1},       {{0x0f, 0x36}, 0},  {{0x01, 0x36}, 0},
    };
    uint8_t msg[CEC_MSG_LEN];
    for (const Row &r : rows) {
      SCOPED_TRACE(::testing::PrintToString(r.f));
      writel(HDMI_BASE + HDMI_INT_STATUS, 0);
      ASSERT_EQ(hdmi_model_cec_receive(r.f), 0);
      EXPECT_EQ(cec_receive(d, msg), r.rc);
    }
    // Through the task: only the accepted frame reaches the callback.
    calls = 0;
    tv_sends({0x01, 0x99});
    tv_sends({0x01, 0x09});
    EXPECT_EQ(calls, 0);
    tv_sends({0x01, 0x8f});
    EXPECT_EQ(calls, 1);
  });
}

// Random frames of 1-16 bytes from random initiators through the receive
// path and the task's handling: no crash and no sanitizer report, and the
// part still answers afterwards.
TEST(HdmiCec, RandomFramesThroughTheReceivePath)
{
  run([] {
    plug_in();
    ASSERT_EQ(cec_logical_addr(), 1u);
    uint32_t x = 0x2545f491;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (int i = 0; i < 3000; i++) {
      Frame f(1 + next() % 16);
      for (uint8_t &b : f)
        b = uint8_t(next());
      // Mostly frames for this device, with opcodes of the table now and then.
      if (i % 2)
        f[0] = uint8_t((f[0] & 0xf0) | 1);
      writel(HDMI_BASE + HDMI_INT_STATUS, 0);
      ASSERT_EQ(hdmi_model_cec_receive(f), 0);
      ASSERT_EQ(set_flg(cec_flag_id(), CEC_EV_RX), E_OK);
      dly_tsk(5);
    }
    dly_tsk(2000);
    sent();
    // Whatever the frames did to the logical address, a replug restores it.
    plug_out();
    plug_in();
    dly_tsk(2000);
    sent();
    EXPECT_NE(cec_logical_addr(), 15u);
    EXPECT_EQ(tv_sends({uint8_t(cec_logical_addr()), 0x83}),
              (std::vector<Frame>{{uint8_t(cec_logical_addr() << 4 | 15), 0x84, 0x10, 0x00, 0x01}}));
  });
}
