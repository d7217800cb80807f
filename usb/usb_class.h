// USB device classes by number, as the middleware and the shell start them,
// and the device descriptions patched into a class's descriptors.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USB_CLASS_MSC 1        // mass storage
#define USB_CLASS_AAA 2        // tuning tool
#define USB_CLASS_BITSTREAM 3  // bit-stream class
#define USB_CLASS_SIMPLE 5     // simple class
#define USB_CLASS_VIDEO 7      // webcam
#define USB_CLASS_ISO 8        // isochronous test class

typedef struct usb_class_info {
  uint8_t id;
  uint8_t mode;  // 0: apply options; 1: isochronous profile
  const char *name;
  uint32_t options;
  uint32_t chunk;
  int (*init)(void);
  int (*fini)(void);
} usb_class_info_t;

typedef struct usb_dev_desc_info {
  uint16_t idVendor;
  uint16_t idProduct;
  uint16_t bcdDevice;
  uint16_t lang;
  const char *manufacturer;
  uint32_t manufacturer_len;
  const char *product;
  uint32_t product_len;
  const char *serial;
  uint32_t serial_len;
  uint8_t bMaxPower;
  uint8_t bmAttributes;
  uint8_t *buf[4];  // string descriptors 0-3 are built here
} usb_dev_desc_info_t;

// Starts the class of that number: its init's result; -1 for a number with
// no row or a row without init.
int usb_class_init(int id);
int usb_class_fini(int id);
void usb_class_video_vendor(void);
int usb_class_video_uvc(void);
// Replaces the mass-storage (1) or video (7) description.
void usb_class_set_desc(int type, const usb_dev_desc_info_t *desc);
// Writes description type 1 or 7 into a descriptor set (device, high- and
// full-speed configuration, qualifier, strings 0-3): 0 or -1.
int usb_desc_apply_info(int type, uint8_t **set);
// Checks the descriptor lengths of a configuration block and writes its
// total lengths: 0, or -1 (printed) for a zero length or a mismatch.
int usb_desc_len_check(uint8_t *cfg, uint32_t size);
const usb_class_info_t *usb_class_row(int id);

#ifdef __cplusplus
}
#endif
