// Model of UART 0 at 0x70005000 (16550-style, interrupt line 9).
//
// Transmitted bytes go to a host sink chosen by the programmed baud rate:
// the console at 115200 baud, the GPS receiver at 9600 (the split lies
// between the two). Each character takes its time on the line at the
// programmed rate, so the transmitter status bits change on the virtual
// clock. Received bytes come from the host through the virtual CPU's input
// queue and reach the receive FIFO one character time apart. The console's
// host side has flow control, as a serial line with handshake: a byte
// waits on the wire while the receive FIFO is full, so none is overrun;
// the GPS receiver sends regardless.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/kernel/vcpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where transmitted bytes go. put runs in hardware context.
typedef struct uart_sink {
  void (*put)(void *ctx, uint8_t byte);
  void *ctx;
} uart_sink_t;

// What the line is connected to at the programmed rate.
#define UART_ROUTE_NONE 0     // divisor 0: no baud clock, bytes are lost
#define UART_ROUTE_CONSOLE 1  // the console rate (115200)
#define UART_ROUTE_GPS 2      // the GPS receiver's rate (9600)

#define UART_MODEL_WIRE_SIZE 4096  // host bytes waiting to be received

// Attaches the model in its power-on state (divisor 0, FIFOs off, nothing
// pending): 0 or -1.
int uart_model_attach(void);
// Back to the power-on state; waiting input and pending events are dropped.
void uart_model_reset(void);

// Sinks of the two routes; NULL discards. Kept across a reset.
void uart_model_set_console(const uart_sink_t *sink);
void uart_model_set_gps(const uart_sink_t *sink);
// Source of the UART clock in Hz (the clock controller's model); NULL
// restores the default of 13.5 MHz. Kept across a reset.
void uart_model_set_clock(uint32_t (*uart_hz)(void));

// Bytes from the host side of the console or of the GPS receiver. Callable
// from any host thread; the bytes enter through the virtual CPU's input
// queue and are received only while the line runs at that route's rate.
// Takes the first bytes that the wire has room for (UART_MODEL_WIRE_SIZE
// in all, freed as bytes reach the receiver) and returns their number: a
// host side keeps the rest and offers it again, so nothing is dropped.
size_t uart_model_console_input(const uint8_t *data, size_t n);
size_t uart_model_gps_input(const uint8_t *data, size_t n);

// Readiness of the console's receiver for host input: with ready set, a
// console byte also waits on the wire until ready() is non-zero (asked in
// hardware context); NULL (the default) sends whenever the FIFO has room.
// Kept across a reset.
void uart_model_set_console_ready(int (*ready)(void));

// Host bytes sent to the UART that the firmware has not read from it yet
// (on the wire or in the receive FIFO); hardware context.
int uart_model_rx_waiting(void);
// Host bytes on the wire, not yet in the receiver; any thread. A reset
// drops them.
int uart_model_wire_waiting(void);
// Virtual time at which the console's last transmitted byte has left the
// line (0 when none was sent since the reset).
vtime_t uart_model_console_tx_end(void);

// Current route and the time one character takes on the line (0 for none).
int uart_model_route(void);
uint64_t uart_model_char_ns(void);

#ifdef __cplusplus
}
#endif
