// Model of UART 0 at 0x70005000 (16550-style, interrupt line 9).
//
// Transmitted bytes go to a host sink chosen by the programmed baud rate:
// the console at 115200 baud, the GPS receiver at 9600 (the split lies
// between the two). Each character takes its time on the line at the
// programmed rate, so the transmitter status bits change on the virtual
// clock. Received bytes come from the host through the virtual CPU's input
// queue and reach the receive FIFO one character time apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where transmitted bytes go. put runs in hardware context.
typedef struct uart_sink {
  void (*put)(void *ctx, uint8_t byte);
  void *ctx;
} uart_sink_t;

// What the line is connected to at the programmed rate.
#define UART_ROUTE_NONE 0      // divisor 0: no baud clock, bytes are lost
#define UART_ROUTE_CONSOLE 1   // the console rate (115200)
#define UART_ROUTE_GPS 2       // the GPS receiver's rate (9600)

#define UART_MODEL_WIRE_SIZE 4096   // host bytes waiting to be received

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
void uart_model_console_input(const uint8_t *data, size_t n);
void uart_model_gps_input(const uint8_t *data, size_t n);

// Host bytes sent to the UART that have not reached its receiver yet.
int uart_model_rx_waiting(void);

// Current route and the time one character takes on the line (0 for none).
int uart_model_route(void);
uint64_t uart_model_char_ns(void);

#ifdef __cplusplus
}
#endif
