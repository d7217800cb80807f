// Inside the video and audio class: the request area, the unit tasks'
// records and the handlers the units supply.
#pragma once

#include <stdint.h>

#include "platform/kernel/itron.h"
#include "usb/video/uavc.h"

// The request area: the data stage, then the SETUP copy right behind it.
struct uavc_req_t {
  uint8_t data[UAVC_DATA_MAX];
  uint8_t setup[8];
};

struct uavc_req_msg_t {
  T_MSG hdr;
  uint8_t *data;
};

enum { UAVC_UNIT_IT, UAVC_UNIT_PU, UAVC_UNIT_OC, UAVC_UNIT_XU, UAVC_UNIT_FU, UAVC_UNIT_VXU, UAVC_UNITS };

struct uavc_unit_t {
  const char *task_name;
  const char *obj_name;
  const char *start_text;
  const char *end_text;  // null: the task ends silently
  void (*handler)(uavc_unit_t &u);
  uint32_t reply_size;
  ID task, mbx, done;
  uint8_t *reply;  // reply_size bytes (DRAM)
  const uint8_t *data;
  uint8_t setup[8];
  uint8_t status;
};

extern uavc_unit_t uavc_units[UAVC_UNITS];

// The unit that serves a request's entity (the interface unit for anything
// not routed elsewhere). Requests to an endpoint (the sampling frequency of
// the audio endpoint) go to the audio feature unit, which serves the audio
// streaming side.
uavc_unit_t *uavc_route(const uint8_t setup[8]);

void uavc_process_request(void);
// The error code the request before the one in flight left.
uint32_t uavc_last_req_error(void);
void uvc_oc_handler(uavc_unit_t &u);
void uavc_xu_handler(uavc_unit_t &u);
void uvc_probe_reset(void);
uint8_t *uavc_dram_reply(uint32_t bytes);
void uavc_dram_release(void);

// The request's fields.
inline uint8_t uavc_req_code(const uavc_unit_t &u) { return u.setup[1]; }
inline uint8_t uavc_selector(const uavc_unit_t &u) { return u.setup[3]; }
inline uint8_t uavc_interface(const uavc_unit_t &u) { return u.setup[4]; }
inline uint16_t uavc_wlength(const uavc_unit_t &u) { return uint16_t(u.setup[6] | u.setup[7] << 8); }

// Sends wLength bytes of the unit's reply buffer (at most its size).
void uavc_unit_reply(uavc_unit_t &u);
// Sends n bytes (at most wLength) of the reply buffer.
void uavc_unit_answer(uavc_unit_t &u, uint32_t n);
// The status stage of a SET.
void uavc_unit_status(uavc_unit_t &u);
