// ADC and power controller block at 0x7000d000: the converter (four
// channels, and two more for a gyro behind the power controller) and the
// battery-backed seconds counter with its alarm. Shared by the ADC and clock
// drivers and the block's model.
#pragma once

#define ADC_BASE 0x7000d000u
#define ADC_BLOCK_SIZE 0x4cu  // up to and with the gyro channels' results

// Converter.
#define ADC_CTRL 0x00u            // control
#define ADC_CTRL_DONE 0x1u        // read: the conversion is done
#define ADC_CTRL_START 0x2u       // write: convert all four channels once
#define ADC_CTRL_SAMPLE_OFF 0x4u  // cleared when sampling starts
// Result of channel 0..5, 10-bit counts: 0..3 below the enable register,
// 4 and 5 (a gyro's two rate outputs; 0 when none is fitted) after the
// power controller.
#define ADC_DATA(ch) ((ch) < 4 ? 0x04u + 4u * (ch) : 0x44u + 4u * ((ch)-4))
#define ADC_ENABLE 0x14u    // block enable (1)
#define ADC_POWER 0x18u     // converter power: 1 on, 0 off
#define ADC_CHANNELS 4      // the key ladders, the battery and a free input
#define ADC_ALL_CHANNELS 6  // with the gyro's
#define ADC_GYRO_X_CH 4     // the gyro's rate about the horizontal axis
#define ADC_GYRO_Y_CH 5     // and about the vertical axis
#define ADC_MAX_COUNT 1023u

// Power controller and seconds counter.
#define PWC_UNLOCK0 0x20u  // each written PWC_UNLOCK_KEY before a load
#define PWC_UNLOCK1 0x24u
#define PWC_UNLOCK2 0x28u
#define PWC_UNLOCK_KEY 0x50u
#define PWC_ALARM_LOAD 0x2cu           // alarm value to load
#define PWC_COUNTER_LOAD 0x30u         // counter value to load
#define PWC_COUNTER 0x34u              // running seconds counter
#define PWC_COUNTER_ARMED 0x80000000u  // bit 31: the alarm is armed
#define PWC_ALARM 0x38u                // alarm time
#define PWC_STATUS 0x3cu               // status
#define PWC_STATUS_VALID 0x2u          // bit 1: the counter kept power (its time is valid)
#define PWC_STROBE 0x40u               // load strobe: 1 then 0 loads both values
