// UART model: divisor latch, line control, FIFOs, line status, interrupt
// identification and the interrupt line, with transmit and receive paced
// at the programmed character time.
#include "sim/models/uart_model.h"

#include <stdio.h>

#include <mutex>

#include "platform/bus/bus.h"
#include "platform/kernel/vcpu.h"
#include "sim/models/intc_model.h"
#include "chip/uart.h"

namespace {

// Route split: the geometric middle of 9600 and 115200 baud.
constexpr uint32_t GPS_CONSOLE_SPLIT_BAUD = 33255;

struct uart_state {
  uint8_t dll, dlh, ier, lcr, mcr, scr;
  bool fifo_on;
  // Receive FIFO (1 byte deep with the FIFOs off).
  uint8_t rx[UART_FIFO_SIZE];
  int rx_head, rx_count;
  bool overrun;
  // Transmitter: bytes in the FIFO and the shift register finish at tx_end,
  // one every tx_char_ns; the console's last byte left the line at
  // console_tx_end.
  vtime_t tx_end;
  uint64_t tx_char_ns;
  vtime_t console_tx_end;
  bool thre_int;  // transmitter-empty interrupt raised, not yet taken
  bool line;      // interrupt line level as driven
};

uart_state st;
vcpu_event_t ev_thre;  // the transmit FIFO empties
vcpu_event_t ev_wire;  // the next host byte arrives at the receiver
bool events_ready;
const uart_sink_t *console_sink;
const uart_sink_t *gps_sink;
uint32_t (*clock_fn)(void);
int (*console_ready)(void);
// Host bytes on their way to the receiver, each tagged with its route:
// filled by host threads (and tests on the virtual CPU), emptied in
// hardware context, so under its own lock.
struct host_wire {
  std::mutex mx;
  uint16_t bytes[UART_MODEL_WIRE_SIZE];
  int head, count;
};
host_wire wire;

uint32_t uart_hz()
{
  uint32_t hz = clock_fn ? clock_fn() : UART_CLK_HZ_DEFAULT;
  return hz ? hz : UART_CLK_HZ_DEFAULT;
}

uint32_t divisor() { return uint32_t(st.dlh) << 8 | st.dll; }

int route()
{
  uint32_t d = divisor();
  if (d == 0)
    return UART_ROUTE_NONE;
  return uart_hz() / (16 * d) >= GPS_CONSOLE_SPLIT_BAUD ? UART_ROUTE_CONSOLE : UART_ROUTE_GPS;
}

// Bits of one character: start, data, parity, stop.
uint64_t char_ns()
{
  uint32_t d = divisor();
  if (d == 0)
    return 0;
  uint32_t bits = 1 + 5 + (st.lcr & UART_LCR_WLEN) + ((st.lcr & UART_LCR_PARITY) ? 1 : 0) +
                  ((st.lcr & UART_LCR_STOP) ? 2 : 1);
  uint64_t clocks = uint64_t(bits) * 16 * d;
  uint32_t hz = uart_hz();
  return (clocks * 1000000000ull + hz - 1) / hz;
}

// Bytes not yet fully sent (FIFO and shift register) at the current time.
uint32_t tx_pending()
{
  vtime_t now = vcpu_now();
  if (now >= st.tx_end || st.tx_char_ns == 0)
    return 0;
  return uint32_t((st.tx_end - now + st.tx_char_ns - 1) / st.tx_char_ns);
}

bool thre() { return tx_pending() <= 1; }
bool temt() { return tx_pending() == 0; }

void update_line()
{
  bool level = ((st.ier & UART_IER_RDI) && st.rx_count > 0) || ((st.ier & UART_IER_RLSI) && st.overrun) ||
               ((st.ier & UART_IER_THRI) && st.thre_int);
  if (level != st.line) {
    st.line = level;
    intc_set_line(UART_IRQ_LINE, level);
  }
}

void rx_push(uint8_t b)
{
  int depth = st.fifo_on ? UART_FIFO_SIZE : 1;
  if (st.rx_count >= depth) {
    st.overrun = true;  // the byte is lost, as on the chip
    return;
  }
  st.rx[(st.rx_head + st.rx_count) % UART_FIFO_SIZE] = b;
  st.rx_count++;
}

uint8_t rx_pop()
{
  if (st.rx_count == 0)
    return 0;
  uint8_t b = st.rx[st.rx_head];
  st.rx_head = (st.rx_head + 1) % UART_FIFO_SIZE;
  st.rx_count--;
  return b;
}

void thre_due(void *)
{
  if (st.ier & UART_IER_THRI)
    st.thre_int = true;
  update_line();
}

bool rx_full() { return st.rx_count >= (st.fifo_on ? UART_FIFO_SIZE : 1); }

void wire_due(void *)
{
  uint16_t w;
  {
    std::lock_guard<std::mutex> g(wire.mx);
    if (wire.count == 0)
      return;
    w = wire.bytes[wire.head];  // only this side takes bytes off
  }
  vtime_t next = char_ns() ? char_ns() : 1;
  // The console's side has flow control: it sends while the receive FIFO
  // has room (and, with a readiness check set, while the firmware waits for
  // console input). The GPS receiver sends regardless.
  bool held = (w >> 8) == UART_ROUTE_CONSOLE && (w >> 8) == route() &&
              (rx_full() || (console_ready && !console_ready()));
  if (held) {
    vcpu_event_after(&ev_wire, next);
    return;
  }
  bool more;
  {
    std::lock_guard<std::mutex> g(wire.mx);
    wire.head = (wire.head + 1) % UART_MODEL_WIRE_SIZE;
    wire.count--;
    more = wire.count > 0;
  }
  // A byte sent at another rate than the line's is not received.
  if ((w >> 8) == route())
    rx_push(uint8_t(w));
  update_line();
  if (more)
    vcpu_event_after(&ev_wire, next);
}

// Hardware context: host bytes joined the wire.
void wire_kick(void *)
{
  if (!ev_wire.pending)
    vcpu_event_after(&ev_wire, char_ns() ? char_ns() : 1);
}

size_t post_input(int rt, const uint8_t *data, size_t n)
{
  {
    std::lock_guard<std::mutex> g(wire.mx);
    size_t room = size_t(UART_MODEL_WIRE_SIZE - wire.count);
    if (n > room)
      n = room;
    for (size_t i = 0; i < n; i++)
      wire.bytes[(wire.head + wire.count++) % UART_MODEL_WIRE_SIZE] = uint16_t(rt << 8 | data[i]);
  }
  if (n)
    vcpu_post_input(wire_kick, nullptr);
  return n;
}

void transmit(uint8_t b)
{
  st.thre_int = false;
  uint64_t cns = char_ns();
  int rt = route();
  if (rt == UART_ROUTE_NONE || cns == 0)
    return;  // no baud clock: nothing leaves the chip
  uint32_t depth = st.fifo_on ? UART_FIFO_SIZE + 1 : 2;
  if (tx_pending() >= depth)
    return;  // written into a full FIFO: lost, as on the chip
  vtime_t now = vcpu_now();
  vtime_t start = st.tx_end > now ? st.tx_end : now;
  st.tx_end = start + cns;
  st.tx_char_ns = cns;
  if (rt == UART_ROUTE_CONSOLE)
    st.console_tx_end = st.tx_end;
  const uart_sink_t *sink = rt == UART_ROUTE_CONSOLE ? console_sink : gps_sink;
  if (sink && sink->put)
    sink->put(sink->ctx, b);
  // The FIFO is empty again when only the last byte is left in the shifter.
  vcpu_event_at(&ev_thre, st.tx_end - cns);
}

uint8_t read_iir()
{
  uint8_t fifo = st.fifo_on ? UART_IIR_FIFO : 0;
  if ((st.ier & UART_IER_RLSI) && st.overrun)
    return fifo | UART_IIR_RLSI;
  if ((st.ier & UART_IER_RDI) && st.rx_count > 0)
    return fifo | UART_IIR_RDI;
  if ((st.ier & UART_IER_THRI) && st.thre_int) {
    st.thre_int = false;  // reading the identification takes it
    return fifo | UART_IIR_THRI;
  }
  return fifo | UART_IIR_NO_INT;
}

uint8_t read_lsr()
{
  uint8_t v = 0;
  if (st.rx_count > 0)
    v |= UART_LSR_DR;
  if (st.overrun)
    v |= UART_LSR_OE;
  if (thre())
    v |= UART_LSR_THRE;
  if (temt())
    v |= UART_LSR_TEMT;
  st.overrun = false;  // error bits clear on read
  return v;
}

uint32_t uart_read32(void *, uint32_t off)
{
  bool dlab = st.lcr & UART_LCR_DLAB;
  uint32_t v = 0;
  switch (off) {
  case UART_RBR: v = dlab ? st.dll : rx_pop(); break;
  case UART_IER: v = dlab ? st.dlh : st.ier; break;
  case UART_IIR: v = read_iir(); break;
  case UART_LCR: v = st.lcr; break;
  case UART_MCR: v = st.mcr; break;
  case UART_LSR: v = read_lsr(); break;
  case UART_SCR: v = st.scr; break;
  default: break;
  }
  update_line();
  return v;
}

void write_fcr(uint8_t v)
{
  bool on = v & UART_FCR_ENABLE;
  if (on != st.fifo_on) {
    st.fifo_on = on;
    st.rx_count = 0;
    st.tx_end = vcpu_now();
  }
  if (v & UART_FCR_CLEAR_RX)
    st.rx_count = 0;
  if (v & UART_FCR_CLEAR_TX)
    st.tx_end = vcpu_now();  // bytes not yet on the line are dropped
}

void uart_write32(void *, uint32_t off, uint32_t value)
{
  uint8_t v = uint8_t(value);
  bool dlab = st.lcr & UART_LCR_DLAB;
  switch (off) {
  case UART_THR:
    if (dlab)
      st.dll = v;
    else
      transmit(v);
    break;
  case UART_IER:
    if (dlab) {
      st.dlh = v;
    } else {
      // Enabling the transmitter interrupt with the FIFO empty raises it.
      if ((v & UART_IER_THRI) && !(st.ier & UART_IER_THRI) && thre())
        st.thre_int = true;
      st.ier = v & 0x0f;
    }
    break;
  case UART_FCR: write_fcr(v); break;
  case UART_LCR: st.lcr = v; break;
  case UART_MCR: st.mcr = v; break;
  case UART_SCR: st.scr = v; break;
  default: break;
  }
  update_line();
}

const bus_ops_t uart_ops = {
    nullptr, nullptr, uart_read32, nullptr, nullptr, uart_write32,
};

}  // namespace

int uart_model_attach(void)
{
  uart_model_reset();
  return bus_attach(UART_BASE, UART_BLOCK_SIZE, &uart_ops, nullptr, "uart");
}

void uart_model_reset(void)
{
  if (events_ready) {
    vcpu_event_cancel(&ev_thre);
    vcpu_event_cancel(&ev_wire);
  }
  bool line = st.line;
  st = uart_state{};
  {
    std::lock_guard<std::mutex> g(wire.mx);
    wire.head = wire.count = 0;
  }
  vcpu_event_init(&ev_thre, thre_due, nullptr);
  vcpu_event_init(&ev_wire, wire_due, nullptr);
  events_ready = true;
  if (line)
    intc_set_line(UART_IRQ_LINE, 0);
}

void uart_model_set_console(const uart_sink_t *sink) { console_sink = sink; }

void uart_model_set_gps(const uart_sink_t *sink) { gps_sink = sink; }

void uart_model_set_clock(uint32_t (*fn)(void)) { clock_fn = fn; }

void uart_model_set_console_ready(int (*ready)(void)) { console_ready = ready; }

size_t uart_model_console_input(const uint8_t *data, size_t n)
{
  return post_input(UART_ROUTE_CONSOLE, data, n);
}

size_t uart_model_gps_input(const uint8_t *data, size_t n) { return post_input(UART_ROUTE_GPS, data, n); }

int uart_model_route(void) { return route(); }

uint64_t uart_model_char_ns(void) { return char_ns(); }

int uart_model_rx_waiting(void)
{
  std::lock_guard<std::mutex> g(wire.mx);
  return wire.count + st.rx_count;
}

int uart_model_wire_waiting(void)
{
  std::lock_guard<std::mutex> g(wire.mx);
  return wire.count;
}

vtime_t uart_model_console_tx_end(void) { return st.console_tx_end; }
