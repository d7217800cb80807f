// UART driver: port 0 at 0x70005000 carries the console (115200 8N1) and,
// at 9600 baud, the GPS receiver. Received bytes fill a 1024-byte ring from
// the interrupt and reach up to eight receive callbacks through the
// peripheral task; transmit paths poll the line status.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UART_PORT_COUNT 1
#define UART_RX_RING_SIZE 1024
#define UART_RX_CALLBACKS 8
#define UART_CONSOLE_BAUD 115200u
#define UART_RX_FLAG_BYTE 0x1000u  // event flag pattern: this | received byte

// Parity codes of uart_config.
#define UART_PARITY_NONE 0
#define UART_PARITY_EVEN 1  // parity enabled, even
#define UART_PARITY_ODD 2   // the "even" bit alone

// Polls of the line status a transmit waits at most for the transmitter;
// past it the character is dropped, so no writer hangs on a stuck UART.
#define UART_TX_WAIT_POLLS 200000u

// A receive callback: called with one byte in the peripheral task.
typedef void (*uart_rx_callback_t)(uint8_t byte);

typedef struct uart_port {
  uart_rx_callback_t rx_cb[UART_RX_CALLBACKS];
  uint8_t rx_ring[UART_RX_RING_SIZE];
  volatile uint32_t rd;  // next byte to hand out
  volatile uint32_t wr;  // next free byte; rd == wr: empty
  uint16_t flg_id;
  uint16_t mtx_id;
} uart_port_t;

void uart_init(void);
void uart_config(int port, uint32_t baud, int parity, int data_bits, int stop_bits);
void uart_set_baud(int port, uint32_t baud);
void uart_set_baud_7e1(int port, uint32_t baud);
void uart_add_rx_callback(int port, uart_rx_callback_t fn);
void uart_del_rx_callback(int port, uart_rx_callback_t fn);
void uart_putc(int port, int c);
void uart_puts(int port, const char *s);
// Writes len bytes by polling, without the port mutex (print daemon, flush,
// fatal paths). Returns the bytes written: len, or fewer when the
// transmitter stayed busy past UART_TX_WAIT_POLLS.
int uart_write(int port, const void *buf, uint32_t len);
// Oldest received byte (0-255), waiting for one.
int uart_getc(int port);
// As uart_getc; -1 when nothing arrived within timeout_ms.
int uart_getc_timeout(int port, int timeout_ms);
// Edited line input: the count of characters, or a byte of 0x80 and above.
int uart_gets(int port, char *buf, int size, int echo);
void uart_flush_rx(void);

// The port's state (receive ring, indexes, callbacks) for diagnostics; NULL
// for a port that does not exist.
const uart_port_t *uart_port_state(int port);
// The receive interrupt handler of line 9.
void uart_rx_isr(void *arg);
// Divisor for a baud rate from a UART clock, rounded to the nearest.
uint32_t uart_divisor(uint32_t clk, uint32_t baud);

#ifdef __cplusplus
}
#endif
