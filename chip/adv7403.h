// ADV7403 video decoder on I2C channel 0 (write 0x42, read 0x43): the
// registers the driver and the decoder's model share. Register 0x0e bit 5
// selects the interrupt sub-map in place of the main map.
#pragma once

#define ADV7403_I2C_CHANNEL 0
#define ADV7403_ADDR_WR 0x42
#define ADV7403_ADDR_RD 0x43
#define ADV7403_ADDR7 0x21

// Main map.
#define ADV7403_STATUS1 0x10  // bits 0 and 2 locked, bits 4-6 the composite standard
#define ADV7403_STATUS_LOCKED 0x5u
#define ADV7403_AUTODETECT 0x07
#define ADV7403_MAP_SELECT 0x0e  // bit 5: interrupt sub-map
#define ADV7403_MAP_INT 0x20u
#define ADV7403_POWER 0x0f  // bit 7: reset
#define ADV7403_RESET 0x80u
#define ADV7403_STDI_CTRL 0x86
#define ADV7403_STDI_BL_HI 0xb1  // bit 7 valid, bits 0-5 block length high
#define ADV7403_STDI_VALID 0x80u
#define ADV7403_STDI_BL_LO 0xb2
#define ADV7403_STDI_LINES_HI 0xb3  // bits 3-7 sync count, bits 0-2 lines high
#define ADV7403_STDI_LINES_LO 0xb4
#define ADV7403_FIELD_HI 0xca  // bits 0-4
#define ADV7403_FIELD_LO 0xcb

// Interrupt sub-map.
#define ADV7403_INT_CLEAR_ALL 0x40
#define ADV7403_INT1_STATUS 0x42
#define ADV7403_INT1_CLEAR 0x43
#define ADV7403_INT1_MASK 0x44
#define ADV7403_INT_RAW 0x49
#define ADV7403_INT_LOCK 0x10u         // bit 4: input locked
#define ADV7403_INT_UNLOCK 0x08u       // bit 3: input unlocked
#define ADV7403_INT_FSC_LOCK 0x04u     // bit 2
#define ADV7403_INT_CVBS_UNLOCK 0x02u  // bit 1: composite unlocked
#define ADV7403_INT_CVBS_LOCK 0x01u    // bit 0: composite locked
