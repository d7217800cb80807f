#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "sim/models/uart_model.h"
#include "chip/uart.h"

namespace {

uint32_t ureg(uint32_t off) { return readl(UART_BASE + off); }
void uset(uint32_t off, uint32_t v) { writel(UART_BASE + off, v); }

std::string console_out, gps_out;
void to_string(void *ctx, uint8_t b) { static_cast<std::string *>(ctx)->push_back(char(b)); }
const uart_sink_t console_sink = {to_string, &console_out};
const uart_sink_t gps_sink = {to_string, &gps_out};

class UartModel : public ::testing::Test {
protected:
  void SetUp() override
  {
    console_out.clear();
    gps_out.clear();
    uart_model_set_console(&console_sink);
    uart_model_set_gps(&gps_sink);
  }
  void TearDown() override
  {
    uart_model_set_console(nullptr);
    uart_model_set_gps(nullptr);
  }
};

// Divisor and line control as the UART driver programs them.
void config(uint32_t divisor, uint32_t lcr)
{
  uset(UART_LCR, UART_LCR_DLAB);
  uset(UART_DLL, divisor & 0xff);
  uset(UART_DLH, divisor >> 8);
  uset(UART_LCR, lcr);
}

void put_polled(uint8_t c)
{
  uint32_t lsr;
  while ((lsr = ureg(UART_LSR)) != 0 && !(lsr & UART_LSR_TEMT)) {
  }
  uset(UART_THR, c);
}

TEST_F(UartModel, DivisorLatchRoutesAndTimesCharacters)
{
  int code = board_fixture::run([] {
    // The boot loader's hand-over: 115200 from 13.5 MHz, divisor 7, 8N1.
    EXPECT_EQ(uart_model_route(), UART_ROUTE_CONSOLE);
    uset(UART_LCR, UART_LCR_DLAB | 3);
    EXPECT_EQ(ureg(UART_DLL), 7u);
    EXPECT_EQ(ureg(UART_DLH), 0u);
    uset(UART_LCR, 3);
    // 10 bits of 16 clocks times 7 at 13.5 MHz.
    EXPECT_EQ(uart_model_char_ns(), (10ull * 16 * 7 * 1000000000ull + 13499999) / 13500000);

    struct {
      uint32_t divisor, lcr;
      int route;
      uint32_t bits;
    } cases[] = {
        {88, 0x03, UART_ROUTE_GPS, 10},     // 9600 8N1
        {7, 0x1a, UART_ROUTE_CONSOLE, 10},  // 7E1: 7 data + parity
        {7, 0x07, UART_ROUTE_CONSOLE, 11},  // 8 data, 2 stop
        {0, 0x03, UART_ROUTE_NONE, 0},
    };
    for (auto &c : cases) {
      config(c.divisor, c.lcr);
      EXPECT_EQ(uart_model_route(), c.route) << c.divisor;
      uint64_t want = c.bits ? (uint64_t(c.bits) * 16 * c.divisor * 1000000000ull + 13499999) / 13500000 : 0;
      EXPECT_EQ(uart_model_char_ns(), want) << c.divisor << " " << c.lcr;
    }

    config(7, 3);
    put_polled('o');
    put_polled('k');
    config(88, 3);
    put_polled('$');
    put_polled('G');
    config(7, 3);
    put_polled('\n');
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(console_out, "ok\n");
  EXPECT_EQ(gps_out, "$G");
}

TEST_F(UartModel, TransmitterStatusFollowsTheLineTime)
{
  int code = board_fixture::run([] {
    const vtime_t ch = uart_model_char_ns();
    EXPECT_EQ(ureg(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE | UART_LSR_TEMT);

    // Without FIFOs: holding register and shifter, two bytes.
    vtime_t t0 = vcpu_now();
    uset(UART_THR, 'a');
    EXPECT_EQ(ureg(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE);
    uset(UART_THR, 'b');
    EXPECT_EQ(ureg(UART_LSR) & (UART_LSR_THRE | UART_LSR_TEMT), 0u);
    uset(UART_THR, 'c');  // no room: lost
    while (!(ureg(UART_LSR) & UART_LSR_TEMT)) {
    }
    vtime_t t1 = vcpu_now();
    EXPECT_GE(t1 - t0, 2 * ch);
    EXPECT_LT(t1 - t0, 2 * ch + 2 * VTIME_US);

    // With FIFOs: 16 more bytes fit behind the shifter.
    uset(UART_FCR, UART_FCR_ENABLE);
    t0 = vcpu_now();
    for (char c = 'A'; c < 'A' + 17; c++)
      uset(UART_THR, uint8_t(c));
    uset(UART_THR, '!');  // the 18th is lost
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_THRE);
    while (!(ureg(UART_LSR) & UART_LSR_THRE)) {
    }
    EXPECT_GE(vcpu_now() - t0, 16 * ch);  // the FIFO empties into the shifter
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_TEMT);
    while (!(ureg(UART_LSR) & UART_LSR_TEMT)) {
    }
    EXPECT_GE(vcpu_now() - t0, 17 * ch);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
  EXPECT_EQ(console_out, "abABCDEFGHIJKLMNOPQ");
}

TEST_F(UartModel, ReceivedDataHoldsLine9UntilRead)
{
  int code = board_fixture::run([] {
    const vtime_t ch = uart_model_char_ns();
    uset(UART_FCR, UART_FCR_ENABLE);
    uset(UART_IER, UART_IER_RDI | UART_IER_RLSI);  // as the driver enables it
    EXPECT_EQ(ureg(UART_IIR) & 0x0f, UART_IIR_NO_INT);
    const uint8_t in[] = {'h', 'i'};
    uart_model_console_input(in, 2);
    dly_tsk(1);  // two characters arrive in well under a millisecond
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 1);
    EXPECT_EQ(ureg(UART_IIR), UART_IIR_FIFO | UART_IIR_RDI);
    EXPECT_TRUE(ureg(UART_LSR) & UART_LSR_DR);
    EXPECT_EQ(ureg(UART_RBR), uint32_t('h'));
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 1);  // still data pending
    EXPECT_EQ(ureg(UART_RBR), uint32_t('i'));
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 0);
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_DR);

    // Bytes arrive one character time apart.
    uint8_t one = 'x';
    uart_model_console_input(&one, 1);
    uart_model_console_input(&one, 1);
    vtime_t t0 = vcpu_now();
    while (!(ureg(UART_LSR) & UART_LSR_DR)) {
    }
    EXPECT_GE(vcpu_now() - t0, ch - VTIME_US);
    ureg(UART_RBR);
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_DR);
    while (!(ureg(UART_LSR) & UART_LSR_DR)) {
    }
    ureg(UART_RBR);

    // Nobody reading: the FIFO keeps 16 of the console's bytes and the rest
    // wait on the line (flow control), none overrun; they follow as the
    // FIFO is read.
    uint8_t many[20];
    for (int i = 0; i < 20; i++)
      many[i] = uint8_t('a' + i);
    EXPECT_EQ(uart_model_console_input(many, 20), 20u);
    dly_tsk(5);
    EXPECT_EQ(ureg(UART_IIR), UART_IIR_FIFO | UART_IIR_RDI);
    EXPECT_EQ(uart_model_rx_waiting(), 20);
    std::string got;
    while (got.size() < 20) {
      uint32_t lsr = ureg(UART_LSR);
      EXPECT_FALSE(lsr & UART_LSR_OE);
      if (lsr & UART_LSR_DR)
        got.push_back(char(ureg(UART_RBR)));
    }
    EXPECT_EQ(got, "abcdefghijklmnopqrst");
    EXPECT_EQ(uart_model_rx_waiting(), 0);

    // With a readiness check, console bytes also wait until it allows them.
    static bool ready;
    ready = false;
    uart_model_set_console_ready([] { return ready ? 1 : 0; });
    uart_model_console_input(in, 2);
    dly_tsk(5);
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_DR);
    ready = true;
    dly_tsk(1);
    EXPECT_EQ(ureg(UART_RBR), uint32_t('h'));
    EXPECT_EQ(ureg(UART_RBR), uint32_t('i'));
    uart_model_set_console_ready(nullptr);

    // The GPS receiver has no flow control: with nobody reading the FIFO
    // keeps 16 and the rest overruns.
    config(88, 3);
    uart_model_gps_input(many, 20);
    dly_tsk(50);
    EXPECT_EQ(ureg(UART_IIR), UART_IIR_FIFO | UART_IIR_RLSI);
    uint32_t lsr = ureg(UART_LSR);
    EXPECT_TRUE(lsr & UART_LSR_OE);
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_OE);  // cleared by reading
    got.clear();
    while (ureg(UART_LSR) & UART_LSR_DR)
      got.push_back(char(ureg(UART_RBR)));
    EXPECT_EQ(got, "abcdefghijklmnop");
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 0);

    // At the GPS rate the console's bytes are not received, the GPS's are.
    uart_model_console_input(in, 2);
    const uint8_t fix[] = {'$'};
    uart_model_gps_input(fix, 1);
    dly_tsk(10);
    EXPECT_EQ(ureg(UART_RBR), uint32_t('$'));
    EXPECT_FALSE(ureg(UART_LSR) & UART_LSR_DR);

    // The wire takes at most UART_MODEL_WIRE_SIZE bytes from the host; the
    // caller keeps the rest and is given room as bytes reach the receiver.
    config(7, 3);
    static uint8_t flood[UART_MODEL_WIRE_SIZE + 10];
    EXPECT_EQ(uart_model_console_input(flood, sizeof flood), size_t(UART_MODEL_WIRE_SIZE));
    EXPECT_EQ(uart_model_console_input(flood, 1), 0u);
    dly_tsk(5);  // 16 bytes in the FIFO
    EXPECT_EQ(uart_model_console_input(flood, 100), 16u);
    for (int i = 0; i < 3; i++)
      (void)ureg(UART_RBR);
    dly_tsk(1);
    EXPECT_EQ(uart_model_console_input(flood, 100), 3u);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

TEST_F(UartModel, TransmitterEmptyInterrupt)
{
  int code = board_fixture::run([] {
    uset(UART_IER, UART_IER_THRI);  // raised at once: the transmitter is empty
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 1);
    EXPECT_EQ(ureg(UART_IIR) & 0x0f, UART_IIR_THRI);
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 0);  // taken by reading IIR
    uset(UART_THR, 'a');
    uset(UART_THR, 'b');
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 0);
    dly_tsk(1);
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 1);  // the holding register emptied
    uset(UART_IER, 0);
    EXPECT_EQ(intc_get_line(UART_IRQ_LINE), 0);
  });
  EXPECT_EQ(code, BOARD_STOP_POWER_OFF);
}

}  // namespace
