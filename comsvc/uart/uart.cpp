// UART 0 driver over the 16550-style registers.
#include "comsvc/uart/uart.h"

#include <string.h>

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/cpu_lock.h"
#include "comsvc/irq/irq.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "chip/uart.h"

// Hands a received byte to a callback through the peripheral task, when the
// peripheral devices are linked in.
extern "C" int peri_task_dispatch_uart(uart_rx_callback_t fn, uint8_t byte) __attribute__((weak));

namespace {

constexpr int kUartPinRx = 14;
constexpr int kUartPinTx = 15;
constexpr uint32_t kIrqOptions = IRQ_OPT_MASK | IRQ_OPT_FLAG4;

uart_port_t port0;

uint32_t reg(uint32_t off) { return UART_BASE + off; }

bool valid(int port) { return port == 0; }

// Waits for the transmitter (a status of 0 does not hold it up) and sends c.
bool tx_byte(uint8_t c)
{
  // The wait is bounded, so a stuck transmitter costs the caller one byte and a false result, not
  // an endless loop.
  for (uint32_t n = 0; n < UART_TX_WAIT_POLLS; n++) {
    uint32_t lsr = readl(reg(UART_LSR));
    if (lsr == 0 || (lsr & UART_LSR_TEMT)) {
      writel(reg(UART_THR), c);
      return true;
    }
  }
  return false;
}


void echo(const char *s)
{
  // The lock covers the whole string, so a sequence such as "\b \b" is not split by uart_puts from
  // another task.
  mtx_guard lock(port0.mtx_id);
  while (*s != '\0')
    tx_byte(uint8_t(*s++));
}

}  // namespace

uint32_t uart_divisor(uint32_t clk, uint32_t baud)
{
  if (baud == 0)
    return 0;
  // Works in tenths of the divisor to round to nearest without floating point; the 64-bit product
  // avoids overflow. For 27000000 Hz and 115200 baud, t is 2343 / 16 = 146, and the last digit 6
  // rounds 14 up to 15.
  uint32_t t = uint32_t(uint64_t(clk) * 10 / baud) / 16;
  return t / 10 + (t % 10 >= 5 ? 1 : 0);
}

void uart_config(int port, uint32_t baud, int parity, int data_bits, int stop_bits)
{
  if (!valid(port))
    return;
  uint32_t div = uart_divisor(rct_get_uart_clk_freq(), baud);
  uint32_t lcr = 0;
  if (parity == UART_PARITY_EVEN)
    lcr |= UART_LCR_PARITY | UART_LCR_EVEN;
  else if (parity == UART_PARITY_ODD)
    lcr |= UART_LCR_EVEN;
  if (data_bits >= 5 && data_bits <= 8)
    lcr |= uint32_t(data_bits - 5);
  if (stop_bits == 2)
    lcr |= UART_LCR_STOP;
  // DLAB switches the divisor latches in at the offsets of the data and interrupt-enable
  // registers. The last write, of lcr, must clear it again, or later data accesses would reach the
  // divisor.
  writel(reg(UART_LCR), UART_LCR_DLAB);
  writel(reg(UART_DLL), div & 0xff);
  writel(reg(UART_DLH), (div >> 8) & 0xff);
  writel(reg(UART_LCR), lcr);
}

void uart_set_baud(int port, uint32_t baud) { uart_config(port, baud, UART_PARITY_NONE, 8, 1); }

void uart_set_baud_7e1(int port, uint32_t baud) { uart_config(port, baud, UART_PARITY_EVEN, 7, 1); }

void uart_init(void)
{
  // This also empties the callback table, so callbacks must be added after uart_init.
  memset(&port0, 0, sizeof(port0));
  gpio_config(kUartPinRx, GPIO_MODE_FUNC);
  gpio_config(kUartPinTx, GPIO_MODE_FUNC);
  // Several tasks may wait for input at once; each wait clears the flag.
  T_CFLG cflg = {TA_WMUL | TA_CLR, 0};
  ER_ID flg = acre_flg(&cflg);
  T_CMTX cmtx = {TA_TFIFO, 0};
  ER_ID mtx = acre_mtx(&cmtx);
  port0.flg_id = flg > 0 ? uint16_t(flg) : 0;
  port0.mtx_id = mtx > 0 ? uint16_t(mtx) : 0;
  rct_set_uart_clk_div();
  uart_set_baud(0, UART_CONSOLE_BAUD);
  irq_config_type(UART_IRQ_LINE, IRQ_TYPE_LEVEL_HIGH);
  irq_request(UART_IRQ_LINE, kIrqOptions, uart_rx_isr, nullptr);
  irq_enable_handler(UART_IRQ_LINE, uart_rx_isr);
  // Receive interrupts are enabled in the UART last, once the ring, the flag and the handler are
  // in place.
  writel(reg(UART_IER), UART_IER_RDI | UART_IER_RLSI);
}

void uart_rx_isr(void *)
{
  uint32_t iir = readl(reg(UART_IIR));
  uint32_t lsr = readl(reg(UART_LSR));
  // Goes on only for a pending cause with data really waiting. One byte is taken per call; the
  // level-triggered line calls again while more remain.
  if ((iir & 6) != 0 && (lsr & UART_LSR_DR) != 0) {
    uint8_t byte = uint8_t(readl(reg(UART_RBR)));
    port0.rx_ring[port0.wr] = byte;
    port0.wr = (port0.wr + 1) % UART_RX_RING_SIZE;
    // Equal indexes mean an empty ring, so one slot stays unused and the ring holds
    // UART_RX_RING_SIZE - 1 bytes.
    if (port0.wr == port0.rd)
      port0.rd = (port0.rd + 1) % UART_RX_RING_SIZE;  // full: the oldest byte is lost
    // The weak symbol is null when the peripheral task is not linked in; callbacks are then
    // skipped, but the ring and flag still work.
    if (peri_task_dispatch_uart != nullptr) {
      for (uart_rx_callback_t fn : port0.rx_cb)
        if (fn != nullptr)
          peri_task_dispatch_uart(fn, byte);
    }
    // UART_RX_FLAG_BYTE is added so that a byte of 0 also sets a bit and wakes the readers.
    if (port0.flg_id != 0)
      (void)iset_flg(port0.flg_id, UART_RX_FLAG_BYTE | byte);
  }
  irq_ack(UART_IRQ_LINE, 1);
}

void uart_add_rx_callback(int port, uart_rx_callback_t fn)
{
  if (!valid(port) || fn == nullptr)
    return;
  for (uart_rx_callback_t &slot : port0.rx_cb) {
    // Takes the first free slot without looking for duplicates; when the table is full, fn is
    // dropped silently.
    if (slot == nullptr) {
      slot = fn;
      return;
    }
  }
}

void uart_del_rx_callback(int port, uart_rx_callback_t fn)
{
  if (!valid(port) || fn == nullptr)
    return;
  // Clears each matching slot, so one call undoes repeated registrations of fn.
  for (uart_rx_callback_t &slot : port0.rx_cb)
    if (slot == fn)
      slot = nullptr;
}

void uart_putc(int port, int c)
{
  if (!valid(port))
    return;
  mtx_guard lock(port0.mtx_id);
  tx_byte(uint8_t(c));
}

void uart_puts(int port, const char *s)
{
  if (!valid(port) || s == nullptr)
    return;
  mtx_guard lock(port0.mtx_id);
  while (*s != '\0')
    tx_byte(uint8_t(*s++));
}

int uart_write(int port, const void *buf, uint32_t len)
{
  if (!valid(port) || buf == nullptr)
    return 0;
  const uint8_t *p = static_cast<const uint8_t *>(buf);
  for (uint32_t i = 0; i < len; i++)
    if (!tx_byte(p[i]))
      return int(i);
  return int(len);
}

namespace {

constexpr int kRxEmptied = -2;  // another reader took the byte first

// Waits for the ring to hold a byte (TMO_FEVR: no time-out), then takes the
// oldest one. -1 when the wait fails.
int get_byte(TMO tmo)
{
  // The ring, not the flag, decides: a flag left set by bytes already read ends the wait at once,
  // and the test runs again. With a time-out, each new wait starts the full time afresh.
  while (port0.rd == port0.wr) {
    FLGPTN ptn = 0;
    ER er = tmo == TMO_FEVR ? wai_flg(port0.flg_id, 0xffffffffu, TWF_ORW, &ptn)
                            : twai_flg(port0.flg_id, 0xffffffffu, TWF_ORW, &ptn, tmo);
    if (er != E_OK)
      return -1;
  }
  mtx_guard lock(port0.mtx_id);
  // One byte can wake several readers, so the ring is tested again under the lock.
  if (port0.rd == port0.wr)
    return kRxEmptied;
  uint8_t byte = port0.rx_ring[port0.rd];
  port0.rd = (port0.rd + 1) % UART_RX_RING_SIZE;
  return byte;
}

}  // namespace

int uart_getc(int port)
{
  if (!valid(port))
    return -1;
  int c;
  do {
    c = get_byte(TMO_FEVR);
  } while (c == kRxEmptied);
  return c;
}

int uart_getc_timeout(int port, int timeout_ms)
{
  if (!valid(port))
    return -1;
  int c = get_byte(timeout_ms < 0 ? TMO_FEVR : TMO(timeout_ms));
  // Losing the byte to another reader also gives -1, possibly before the time is up; there is no
  // retry as in uart_getc.
  return c < 0 ? -1 : c;
}

int uart_gets(int port, char *buf, int size, int echo_on)
{
  if (!valid(port) || buf == nullptr || size <= 0)
    return 0;
  int count = 0;
  // One place is kept for the terminator. With size 4, "abc" returns 3 at once, and the Enter that
  // follows stays in the ring for the next call.
  while (count < size - 1) {
    int c = uart_getc(port);
    if (c < 0) {
      buf[count] = '\0';
      return count;
    }
    // The result here is the byte itself, not a length. The two cannot be confused while size is
    // at most 128, as count then stays below 0x80.
    if (c >= 0x80) {
      buf[count] = '\0';
      if (echo_on)
        echo("\n");
      return c;
    }
    if (c == '\r' || c == '\n') {
      buf[count] = '\0';
      if (echo_on)
        echo("\r\n");
      return count;
    }
    if (c == 8) {
      if (count > 0) {
        count--;
        if (echo_on)
          echo("\b \b");
      }
      continue;
    }
    // Ctrl-C discards the typed text and hands back a lone newline with length 1, which a normal
    // line never contains.
    if (c == 3) {
      if (size >= 2) {
        buf[0] = '\n';
        buf[1] = '\0';
      }
      return 1;
    }
    if (c >= 0x20 && c <= 0x7f) {
      buf[count++] = char(c);
      if (echo_on) {
        char s[2] = {char(c), '\0'};
        echo(s);
      }
    }
  }
  buf[count] = '\0';
  return count;
}

const uart_port_t *uart_port_state(int port) { return valid(port) ? &port0 : nullptr; }

void uart_flush_rx(void)
{
  // Empties only the hardware receiver; bytes already in the ring stay there for the readers.
  while (readl(reg(UART_LSR)) & UART_LSR_DR)
    (void)readl(reg(UART_RBR));
}
