// CMA3000D01 three-axis accelerometer (the G-sensor) on I2C channel 0
// (address bytes 0x38 write, 0x39 read; 8-bit register numbers). Shared by
// the application's sampling task and the sensor's model.
#pragma once

#define CMA3000_I2C_CHANNEL 0
#define CMA3000_ADDR_WR 0x38u
#define CMA3000_ADDR_RD 0x39u
#define CMA3000_ADDR7 0x1cu

// Registers.
#define CMA3000_WHO_AM_I 0   // identification
#define CMA3000_REVID 1      // revision
#define CMA3000_CTRL 2       // configuration
#define CMA3000_STATUS 3     // status
#define CMA3000_RSTR 4       // reset: 0x02, 0x0a, 0x04 in turn reset the chip
#define CMA3000_DOUTX 6      // X output, 8 bits
#define CMA3000_DOUTY 7      // Y output
#define CMA3000_DOUTZ 8      // Z output
#define CMA3000_MDTHR 9      // motion-detect threshold
#define CMA3000_MDFFTMR 10   // free-fall / motion-detect time
#define CMA3000_FFTHR 11     // free-fall threshold
#define CMA3000_I2C_ADDR 12  // the chip's 7-bit bus address
#define CMA3000_REGS 16

#define CMA3000_ID 0x10u
#define CMA3000_REV 0x10u
#define CMA3000_CTRL_2G_100HZ 0x83u  // 2 g range, 100 Hz measurement, no interrupt
#define CMA3000_RESET_SEQ \
  {                       \
    0x02u, 0x0au, 0x04u   \
  }

// An output's 7-bit magnitude is the sum of these weights (mg) of its set
// bits 0..6; bit 7 marks a negative value in two's complement.
#define CMA3000_WEIGHTS_MG          \
  {                                 \
    18, 33, 67, 133, 267, 533, 1067 \
  }
