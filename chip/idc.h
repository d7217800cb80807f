// I2C (IDC) master controller at 0x70003000, interrupt line 19. Every byte
// step starts with a command write and ends with the controller's interrupt.
// Shared by the IDC driver and the controller's model.
#pragma once

#define IDC_BASE 0x70003000u
#define IDC_SIZE 0x1000u
#define IDC_IRQ_LINE 19

// Registers (offsets from IDC_BASE).
#define IDC_ENR 0x00u     // enable: 0 off, 1 on
#define IDC_CTRL 0x04u    // command (IDC_CMD_*)
#define IDC_DATA 0x08u    // data byte sent or received
#define IDC_PSLL 0x10u    // clock prescaler, low byte
#define IDC_PSLH 0x14u    // clock prescaler, high byte
#define IDC_FMCTRL 0x18u  // FIFO-mode control (IDC_FMCTRL_*)
#define IDC_FMDATA 0x1cu  // FIFO data: one byte per write

#define IDC_ENR_OFF 0u
#define IDC_ENR_ON 1u

// Commands (IDC_CTRL).
#define IDC_CMD_BYTE 0x0u   // one byte: send IDC_DATA (write) or receive with acknowledge
#define IDC_CMD_LAST 0x1u   // receive the last byte without acknowledge
#define IDC_CMD_START 0x4u  // START, then send IDC_DATA as the address byte
#define IDC_CMD_STOP 0x8u   // STOP (completes without an interrupt)

// FIFO-mode control (IDC_FMCTRL).
#define IDC_FMCTRL_START 0x4u   // START before the FIFO's first byte
#define IDC_FMCTRL_SEND 0x2u    // send the FIFO and keep the bus
#define IDC_FMCTRL_FINISH 0xau  // send the FIFO and finish (STOP)
#define IDC_FIFO_DEPTH 63

// Bus address bytes: the 7-bit address shifted left, bit 0 = read.
#define IDC_ADDR_READ 0x01u
#define IDC_10BIT_PREFIX 0xf0u  // first byte of a 10-bit address: 0xf0 | address bits 9:8
