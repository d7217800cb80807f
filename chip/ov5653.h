// OV5653 image sensor on I2C channel 0 (address bytes 0x6c write, 0x6d
// read; 16-bit register numbers, one data byte each). Shared by the driver
// and the sensor's model.
#pragma once

#define OV5653_I2C_CHANNEL 0
#define OV5653_ADDR_WR 0x6cu
#define OV5653_ADDR_RD 0x6du
#define OV5653_ADDR7 0x36u
#define OV5653_PWDN_GPIO 50   // high: powered down
#define OV5653_RESET_GPIO 10  // low: held in reset

#define OV5653_SYS_CTRL 0x3008u    // bit 7 software reset, bit 6 standby
#define OV5653_CHIP_ID 0x300bu     // chip version
#define OV5653_CHIP_ID_R1B 0x51u   // the R1B sensor
#define OV5653_GROUP_HOLD 0x3212u  // 0x00 start holding, 0x10 end, 0xa0 launch
#define OV5653_GROUP_START 0x00u
#define OV5653_GROUP_END 0x10u
#define OV5653_GROUP_LAUNCH 0xa0u
#define OV5653_EXPO_H 0x3500u   // exposure in 1/16 lines: bits 16-23
#define OV5653_EXPO_M 0x3501u   // bits 8-15
#define OV5653_EXPO_L 0x3502u   // bits 0-7
#define OV5653_GAIN_H 0x350au   // gain code bit 8
#define OV5653_GAIN_L 0x350bu   // gain code bits 0-7
#define OV5653_EXTRA_H 0x350cu  // extra lines of the frame, high byte
#define OV5653_EXTRA_L 0x350du
#define OV5653_OUT_W_H 0x3808u  // output width and height
#define OV5653_OUT_H_H 0x380au
#define OV5653_HTS_H 0x380cu  // line length in pixel clocks
#define OV5653_HTS_L 0x380du
#define OV5653_VTS_H 0x380eu  // frame length in lines
#define OV5653_VTS_L 0x380fu
#define OV5653_PCLK_HZ 95904096u  // pixel clock of the modes
