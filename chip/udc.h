// The USB device controller's status word inside the interrupt controller's
// window. Shared by the USB driver, the cable polls and the board's model.
#pragma once

#define UDC_VBUS_STATUS 0x60003008u  // status word
#define UDC_VBUS_PRESENT 0x1u        // bit 0: USB power (VBUS) present
