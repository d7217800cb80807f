// TLV320AIC31 audio codec on I2C channel 0 (address bytes 0x30 write, 0x31
// read; 8-bit register numbers, page 0), reset line on GPIO 40. Shared by
// the codec driver and the codec's model.
#pragma once

#define AIC31_I2C_CHANNEL 0
#define AIC31_ADDR_WR 0x30u
#define AIC31_ADDR_RD 0x31u
#define AIC31_ADDR7 0x18u
#define AIC31_RESET_GPIO 40
#define AIC31_REGS 128

// Registers (page 0) the driver uses.
#define AIC31_PAGE 0        // page select
#define AIC31_SOFT_RESET 1  // 0x80: soft reset
#define AIC31_RATE 2        // ADC and DAC sample-rate divisors
#define AIC31_DATAPATH 7    // bit 7: 44.1 kHz reference; bits 4:1 data path
#define AIC31_IFACE_B 9     // audio interface control B
#define AIC31_LADC_PGA 15   // left ADC gain (bit 7 mute)
#define AIC31_RADC_PGA 16   // right ADC gain
#define AIC31_LADC_CTRL 19
#define AIC31_RADC_CTRL 22
#define AIC31_AGC_L 26
#define AIC31_AGC_R 29
#define AIC31_ADC_FLAG 36   // ADC flags (read-only)
#define AIC31_DAC_POWER 37  // bits 7, 6: left and right DAC powered
#define AIC31_LDAC_VOL 43   // left DAC volume (bit 7 mute)
#define AIC31_RDAC_VOL 44   // right DAC volume
#define AIC31_BYPASS_A 63
#define AIC31_HPL_OUT 51
#define AIC31_HPR_OUT 65
#define AIC31_BYPASS_B 67
#define AIC31_LEFT_LOP 86
#define AIC31_BYPASS_C 88
#define AIC31_BYPASS_D 91
#define AIC31_RIGHT_LOP 93
#define AIC31_DAC_FLAG 94  // DAC flags (read-only)

#define AIC31_DATAPATH_44K 0x80u
#define AIC31_DAC_ON 0xc0u
#define AIC31_VOL_MUTE 0x80u

// What the flag registers read once the codec is powered and clocked.
#define AIC31_ADC_FLAG_RUN 0x44u
#define AIC31_DAC_FLAG_RUN 0xc0u
