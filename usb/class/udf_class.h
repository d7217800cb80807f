// The class layer: registered class records, the manager task that starts
// and terminates them as the host configures the device, and the fan-out of
// the stack's events to each class's table of handlers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UDF_CLASS_MAX 4
#define UDF_CLASS_EVENTS 18
#define UDF_CLASS_F_DETACH_STOP 0x1u  // terminate at a detach

typedef struct udf_class_info {
  uint8_t configuration;
  uint8_t alt_setting;
  uint8_t if_number;
  uint8_t if_class;
  uint8_t if_subclass;
  uint8_t if_protocol;
  int (*start)(void);
  int (*terminate)(void);
  uint8_t interface;
  uint32_t flags;
} udf_class_info_t;

typedef void (*udf_class_handler_t)(uintptr_t arg);

typedef struct udf_class_ops {
  udf_class_handler_t h[UDF_CLASS_EVENTS];
} udf_class_ops_t;

int udf_class_set_ready(void);
int udf_class_register_callbacks(void);
int udf_class_mng_start(void);
int udf_class_mng_stop(void);
int udf_class_mng_post(int event);
int udf_class_register_info(const udf_class_info_t *rec);
void udf_class_reset(void);
int usb_class_any_running(void);
// A class's handler of one stack event: 0, or -1 for row 4+ or event 18+.
int USBSetClassHandler(int row, int event, udf_class_handler_t fn);
// The state of registered class i (0 stopped, 3 running; -1 none).
int udf_class_state(int i);

#ifdef __cplusplus
}
#endif
