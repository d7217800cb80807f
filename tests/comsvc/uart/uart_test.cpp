/*
 * Drives the UART driver against the simulated board's UART model and checks registers, output
 * bytes, input handling and timing. Outgoing bytes end up in the console or gps string through the
 * two sinks that SetUp installs; input() feeds bytes the other way, into the model's receiver.
 * Most tests hand a body to Uart::run, which boots a board, starts the interrupt layer and
 * normally the driver, and then runs the body in virtual time. Since transfers take virtual time,
 * a body must delay with dly_tsk before it looks at a sink or at what callbacks got.
 */
#include <gtest/gtest.h>

#include <string>

#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/print/printk_ctrl.h"
#include "comsvc/uart/uart.h"
#include "peripheral/peri_task.h"
#include "sim/board/board.h"
#include "platform/bus/bus.h"
#include "platform/bus/io.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/board_fixture.h"
#include "sim/models/uart_model.h"
#include "chip/uart.h"

namespace {

std::string console, gps;
void to_string(void *ctx, uint8_t b) { static_cast<std::string *>(ctx)->push_back(char(b)); }
const uart_sink_t console_sink = {to_string, &console};
const uart_sink_t gps_sink = {to_string, &gps};

void input(const std::string &s)
{
  uart_model_console_input(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

class Uart : public ::testing::Test {
protected:
  void SetUp() override
  {
    console.clear();
    gps.clear();
    uart_model_set_console(&console_sink);
    uart_model_set_gps(&gps_sink);
  }
  void TearDown() override
  {
    uart_model_set_console(nullptr);
    uart_model_set_gps(nullptr);
  }

  // Runs body on a fresh board with the interrupt layer and the UART driver
  // started as the drivers' start-up does.
  static bool run(std::function<void()> body, bool init = true)
  {
    // True only when the board ends by powering off, so ASSERT_TRUE(run(...)) also catches a body
    // that ended in a reset or another stop.
    return board_fixture::run([&] {
             irq_port_init();
             irq_table_init();
             if (init)
               uart_init();
             body();
           }) == BOARD_STOP_POWER_OFF;
  }
};

TEST(UartDivisor, RoundsToTheNearestDivisor)
{
  // The divisor is clk / (16 * baud) to the nearest whole number: 13500000 / (16 * 9600) = 87.9
  // gives 88, and 7.3 at 115200 gives 7. A baud of 0 gives 0 instead of a division by zero.
  struct {
    uint32_t clk, baud, div;
  } cases[] = {
      {13500000, 115200, 7}, {13500000, 9600, 88}, {27000000, 115200, 15},
      {13500000, 57600, 15}, {13500000, 0, 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(uart_divisor(c.clk, c.baud), c.div) << c.clk << "/" << c.baud;
}

TEST_F(Uart, BytesReachTheConsoleAt115200AndTheGpsAt9600)
{
  ASSERT_TRUE(run([] {
    EXPECT_EQ(uart_model_route(), UART_ROUTE_CONSOLE);
    // 8N1 at 115200 from 13.5 MHz: divisor 7, ten bits per character.
    EXPECT_EQ(readl(UART_BASE + UART_LCR), 0x03u);
    // The added 13499999 makes the division round up: 1120 clocks of 16 * 7 * 10 at 13.5 MHz are
    // 82962.96 ns, so 82963.
    EXPECT_EQ(uart_model_char_ns(), (10ull * 16 * 7 * 1000000000ull + 13499999) / 13500000);
    EXPECT_EQ(readl(UART_BASE + UART_IER), UART_IER_RDI | UART_IER_RLSI);
    uart_puts(0, "hi\n");
    uart_putc(0, '!');
    EXPECT_EQ(uart_write(0, "abc", 3), 3);
    uart_puts(0, nullptr);
    uart_putc(1, 'x');  // only port 0 exists
    // Seven characters need about 0.6 ms at this speed, so 5 ms is enough for all of them to reach
    // the sink.
    dly_tsk(5);
    EXPECT_EQ(console, "hi\n!abc");

    // The speed alone moves port 0 from the console to the GPS; the test makes no separate routing
    // call.
    uart_set_baud(0, 9600);
    EXPECT_EQ(uart_model_route(), UART_ROUTE_GPS);
    uart_puts(0, "$GP");
    dly_tsk(10);
    EXPECT_EQ(gps, "$GP");
    EXPECT_EQ(console, "hi\n!abc");
  }));
}

TEST_F(Uart, LineControlCodes)
{
  // Data bits 5 to 8 become 0 to 3 in the low two bits, and two stop bits add 0x04. Parity 1 adds
  // 0x18, so 7 data bits give 0x02 + 0x18 = 0x1a, and parity 2 adds 0x10. Values outside these,
  // such as 9 data bits, 3 stop bits or parity 3, add nothing.
  struct {
    int parity, data, stop;
    uint32_t lcr;
  } cases[] = {
      {0, 8, 1, 0x03}, {1, 7, 1, 0x1a}, {2, 8, 1, 0x13}, {0, 5, 2, 0x04}, {0, 9, 3, 0x00}, {3, 6, 1, 0x01},
  };
  ASSERT_TRUE(run([&] {
    for (auto &c : cases) {
      uart_config(0, 115200, c.parity, c.data, c.stop);
      EXPECT_EQ(readl(UART_BASE + UART_LCR), c.lcr) << c.parity << c.data << c.stop;
    }
    uart_set_baud_7e1(0, 115200);
    EXPECT_EQ(readl(UART_BASE + UART_LCR), 0x1au);
  }));
}

TEST_F(Uart, ReceivedBytesAreReadInOrderAndTimeOutWhenAbsent)
{
  ASSERT_TRUE(run([] {
    input("xyz");
    EXPECT_EQ(uart_getc(0), 'x');
    EXPECT_EQ(uart_getc(0), 'y');
    EXPECT_EQ(uart_getc(0), 'z');

    vtime_t t0 = vcpu_now();
    EXPECT_EQ(uart_getc_timeout(0, 50), -1);
    EXPECT_GE(vcpu_now() - t0, 50 * VTIME_MS);

    input("q");
    // The byte is already received when the clock is read, so the call must return at once and not
    // sit out its 50 ms.
    dly_tsk(5);
    t0 = vcpu_now();
    EXPECT_EQ(uart_getc_timeout(0, 50), 'q');
    EXPECT_LT(vcpu_now() - t0, VTIME_MS);
    EXPECT_EQ(uart_getc(1), -1);
  }));
}

TEST_F(Uart, FullRingKeepsThe1023NewestBytes)
{
  ASSERT_TRUE(run([] {
    std::string data;
    // The values repeat every 251 bytes, which does not divide 1024, so data shifted by a whole
    // ring would not compare equal.
    for (int i = 0; i < 1025; i++)
      data.push_back(char(i % 251));
    // In chunks the host's input queue takes; 100 characters at 115200 baud
    // take about 9 ms.
    for (size_t i = 0; i < data.size(); i += 100) {
      input(data.substr(i, 100));
      dly_tsk(20);
    }
    std::string got;
    // A timeout of 0 polls: it returns -1 as soon as the ring is empty, which ends the loop.
    for (int c; (c = uart_getc_timeout(0, 0)) >= 0;)
      got.push_back(char(c));
    EXPECT_EQ(got, data.substr(2));
  }));
}

void cb_a(uint8_t) {}
void cb_b(uint8_t) {}

TEST_F(Uart, ReceiveCallbackTable)
{
  ASSERT_TRUE(run([] {
    const uart_port_t *p = uart_port_state(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uart_port_state(1), nullptr);
    // Four of cb_a and four of cb_b fill the eight slots. Deleting cb_a frees all four of its
    // slots with one call, so one more cb_b makes five.
    for (int i = 0; i < 4; i++)
      uart_add_rx_callback(0, cb_a);
    for (int i = 0; i < 5; i++)
      uart_add_rx_callback(0, cb_b);  // the ninth is ignored
    uart_add_rx_callback(0, nullptr);
    int a = 0, b = 0;
    for (auto fn : p->rx_cb) {
      a += fn == cb_a;
      b += fn == cb_b;
    }
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 4);
    uart_del_rx_callback(0, cb_a);  // every copy
    uart_add_rx_callback(0, cb_b);
    a = b = 0;
    for (auto fn : p->rx_cb) {
      a += fn == cb_a;
      b += fn == cb_b;
    }
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 5);
  }));
}

// Receive callbacks: what each got and whether always in task context.
std::string rx_a, rx_b;
bool rx_in_handler;
ID rx_hold_sem;  // when set, the callback waits on it once
void rx_cb_a(uint8_t b)
{
  rx_in_handler |= sns_ctx() != 0;
  if (rx_hold_sem) {
    ID s = rx_hold_sem;
    // Cleared before the wait, so only the first byte blocks and the later ones pass straight
    // through once the semaphore is signalled.
    rx_hold_sem = 0;
    (void)wai_sem(s);
  }
  rx_a.push_back(char(b));
}
void rx_cb_b(uint8_t b)
{
  rx_in_handler |= sns_ctx() != 0;
  rx_b.push_back(char(b));
}

TEST_F(Uart, TypedBytesReachEveryCallbackInThePeripheralTask)
{
  rx_a.clear();
  rx_b.clear();
  rx_in_handler = false;
  ASSERT_TRUE(run([] {
    ASSERT_EQ(peri_task_init(), 0);
    uart_add_rx_callback(0, rx_cb_a);
    uart_add_rx_callback(0, rx_cb_b);
    input("hello\r\xff");
    dly_tsk(20);
    uart_del_rx_callback(0, rx_cb_b);
    input("!");
    dly_tsk(5);
    // The bytes also stay in the ring for the readers.
    EXPECT_EQ(uart_getc_timeout(0, 0), 'h');
  }));
  EXPECT_EQ(rx_a, "hello\r\xff!");
  EXPECT_EQ(rx_b, "hello\r\xff");
  EXPECT_FALSE(rx_in_handler);
}

// With the peripheral task held in a callback, its queue of 128 words takes
// 42 more bytes (three words each); the 43rd is refused whole and reported.
TEST_F(Uart, AFullPeripheralQueueDropsWholeEvents)
{
  rx_a.clear();
  ASSERT_TRUE(run([] {
    printk_preinit();
    ASSERT_EQ(peri_task_init(), 0);
    T_CSEM csem = {TA_TFIFO, 0, 1};
    ER_ID sem = acre_sem(&csem);
    ASSERT_GT(sem, 0);
    rx_hold_sem = sem;
    uart_add_rx_callback(0, rx_cb_a);
    std::string typed;
    // 44 bytes are one more than can be taken: the first is held in the callback, the next 42 fill
    // 126 of the 128 words, and the last finds only two words free.
    for (int i = 0; i < 44; i++)
      typed.push_back(char('0' + i));
    input(typed);
    dly_tsk(50);
    EXPECT_EQ(rx_a, "");
    std::string ring(printk_ctrl.ring, printk_ctrl.in_off);
    // Equal first and last positions mean the message was printed once; the check after it rules
    // out that both are npos.
    EXPECT_EQ(ring.find("peri_task_dispatch_uart() queue overflow!"),
              ring.rfind("peri_task_dispatch_uart() queue overflow!"))
        << ring;
    EXPECT_NE(ring.find("peri_task_dispatch_uart() queue overflow!"), std::string::npos) << ring;
    (void)sig_sem(sem);
    dly_tsk(5);
    EXPECT_EQ(rx_a, typed.substr(0, 43));
    // Nothing of the refused event is left to mix with the next one.
    input("z");
    dly_tsk(5);
    EXPECT_EQ(rx_a, typed.substr(0, 43) + "z");
  }));
}

TEST_F(Uart, LineInputEditing)
{
  // Backspace rubs out a character with "\b \b" and does nothing on an empty line. 0x03 replaces
  // the line with a lone newline, 0x81 ends it and is itself the result, and other control bytes
  // are skipped. Size counts the terminator, so 4 returns after three characters without an end of
  // line, and 1 returns 0 at once. One literal is split because the b after \x1b would be read as
  // another hex digit.
  struct {
    std::string in;
    int size;
    int echo;
    int result;
    std::string line, echoed;
  } cases[] = {
      {"", 1, 1, 0, "", ""},
      {"ab\bc\r", 16, 1, 2, "ac", "ab\b \bc\r\n"},
      {"\b\bx\n", 16, 1, 1, "x", "x\r\n"},
      {"ab\x03", 16, 1, 1, "\n", "ab"},
      {"k\x81", 16, 1, 0x81, "k", "k\n"},
      {"a\x01\x1b"
       "b\r",
       16, 0, 2, "ab", ""},
      {"abcdef", 4, 1, 3, "abc", "abc"},
  };
  for (auto &c : cases) {
    // SetUp clears the string once per test, not once per case.
    console.clear();
    ASSERT_TRUE(run([&] {
      input(c.in);
      char buf[16];
      memset(buf, '#', sizeof(buf));
      EXPECT_EQ(uart_gets(0, buf, c.size, c.echo), c.result);
      EXPECT_EQ(std::string(buf), c.line);
      dly_tsk(10);
      EXPECT_EQ(console, c.echoed);
    }));
  }
}

// A transmitter whose line status never shows it empty.
uint32_t stuck_lsr;
uint32_t stuck_writes;
uint32_t stuck_read(void *, uint32_t off) { return off == UART_LSR ? stuck_lsr : 0; }
void stuck_write(void *, uint32_t off, uint32_t) { stuck_writes += off == UART_THR; }
const bus_ops_t stuck_ops = {nullptr, nullptr, stuck_read, nullptr, nullptr, stuck_write};

TEST_F(Uart, WriteGivesUpOnAStuckTransmitterAndIgnoresAZeroStatus)
{
  ASSERT_TRUE(run(
      [] {
        ASSERT_EQ(bus_detach(UART_BASE), 0);
        ASSERT_EQ(bus_attach(UART_BASE, 0x1000, &stuck_ops, nullptr, "stuck uart"), 0);
        // Only the holding register reads as empty, not the whole transmitter, and that is not
        // enough for the driver to write. Both calls must give up within one virtual second
        // together.
        stuck_lsr = UART_LSR_THRE;
        stuck_writes = 0;
        vtime_t t0 = vcpu_now();
        EXPECT_EQ(uart_write(0, "abc", 3), 0);
        uart_putc(0, 'x');
        EXPECT_EQ(stuck_writes, 0u);
        EXPECT_LT(vcpu_now() - t0, VTIME_S);
        // A status that reads 0 does not hold the writer up.
        stuck_lsr = 0;
        EXPECT_EQ(uart_write(0, "abc", 3), 3);
        EXPECT_EQ(stuck_writes, 3u);
      },
      false));
}

TEST_F(Uart, FlushDropsWhatTheReceiverHolds)
{
  ASSERT_TRUE(run(
      [] {
        // The driver is not started here (init is false), so no receive interrupt moves the bytes
        // to the ring and they stay in the receiver for the flush to drop.
        input("zz");
        dly_tsk(5);
        EXPECT_NE(readl(UART_BASE + UART_LSR) & UART_LSR_DR, 0u);
        uart_flush_rx();
        EXPECT_EQ(readl(UART_BASE + UART_LSR) & UART_LSR_DR, 0u);
      },
      false));
}

}  // namespace
