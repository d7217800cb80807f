// UART 0 at 0x70005000: 16550-style registers with a 4-byte stride, on
// interrupt line 9. Shared by the UART driver and the UART model.
#pragma once

#define UART_BASE 0x70005000u
#define UART_IRQ_LINE 9
#define UART_FIFO_SIZE 16
#define UART_CLK_HZ_DEFAULT 13500000u  // UART clock set up by the clock controller

// Registers (offsets from UART_BASE).
#define UART_RBR 0x00u  // read, divisor latch closed: receive buffer
#define UART_THR 0x00u  // write, divisor latch closed: transmit holding
#define UART_DLL 0x00u  // divisor latch open: divisor low byte
#define UART_IER 0x04u  // divisor latch closed: interrupt enable
#define UART_DLH 0x04u  // divisor latch open: divisor high byte
#define UART_IIR 0x08u  // read: interrupt identification
#define UART_FCR 0x08u  // write: FIFO control
#define UART_LCR 0x0cu  // line control
#define UART_MCR 0x10u  // modem control
#define UART_LSR 0x14u  // line status
#define UART_SCR 0x1cu  // scratch
#define UART_BLOCK_SIZE 0x20u

// Interrupt enable.
#define UART_IER_RDI 0x01u   // received data available
#define UART_IER_THRI 0x02u  // transmit holding register empty
#define UART_IER_RLSI 0x04u  // receiver line status (overrun and errors)

// Interrupt identification: the highest-priority source in bits 1-3.
#define UART_IIR_NO_INT 0x01u  // no interrupt pending
#define UART_IIR_ID 0x0eu      // source mask
#define UART_IIR_RLSI 0x06u    // line status: cleared by reading LSR
#define UART_IIR_RDI 0x04u     // received data: cleared by reading RBR empty
#define UART_IIR_THRI 0x02u    // transmitter empty: cleared by reading IIR or writing THR
#define UART_IIR_FIFO 0xc0u    // FIFOs enabled

// FIFO control.
#define UART_FCR_ENABLE 0x01u    // enable both 16-byte FIFOs
#define UART_FCR_CLEAR_RX 0x02u  // empty the receive FIFO
#define UART_FCR_CLEAR_TX 0x04u  // empty the transmit FIFO

// Line control.
#define UART_LCR_WLEN 0x03u    // data bits: 0..3 = 5..8
#define UART_LCR_STOP 0x04u    // two stop bits
#define UART_LCR_PARITY 0x08u  // parity bit sent and checked
#define UART_LCR_EVEN 0x10u    // even parity
#define UART_LCR_DLAB 0x80u    // divisor latch open

// Line status.
#define UART_LSR_DR 0x01u    // data ready
#define UART_LSR_OE 0x02u    // overrun: a received byte was lost
#define UART_LSR_THRE 0x20u  // transmit holding register (FIFO) empty
#define UART_LSR_TEMT 0x40u  // transmitter empty: nothing left to send
