// The maker's USB vendor id (a setting of the build, shared by the boot
// loader and the firmware) and the product ids.
#pragma once

#define USB_VENDOR_ID 0x3a5cu
#define USB_PID_MSC 0x1000u
#define USB_PID_VENDOR_CLASSES 0x0001u  // tuning tool, bit-stream and simple classes
#define USB_PID_ISO 0x0005u
#define USB_PID_VIDEO 0x0007u
