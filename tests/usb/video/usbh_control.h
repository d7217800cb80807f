// One class request through the in-process host's video-class driver, from
// a test's task on the board: posted to hardware context and waited for.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/kernel/itron.h"
#include "platform/kernel/vcpu.h"
#include "sim/usb/host/usbh_uvc.h"

namespace usbhctl {

struct request {
  uint8_t setup[8];
  uint8_t data[64];
  volatile int done = 0;
  int status = 0;
  uint32_t actual = 0;
};

inline void request_done(void *ctx, int status, uint32_t actual)
{
  auto *r = static_cast<request *>(ctx);
  r->status = status;
  r->actual = actual;
  r->done = 1;
}

inline void post(void *ctx)
{
  auto *r = static_cast<request *>(ctx);
  int e = usbh_uvc_request(r->setup, r->data, request_done, r);
  if (e != 0)
    request_done(r, e, 0);
}

// The request's status (0, or -EPIPE for a stall); data out of the host
// for a SET, the reply for a GET (at most 64 bytes).
inline int control(uint8_t type, uint8_t req, uint16_t value, uint16_t index, std::vector<uint8_t> *data,
                   uint16_t len)
{
  request r{};
  const uint8_t s[8] = {type,           req,
                        uint8_t(value), uint8_t(value >> 8),
                        uint8_t(index), uint8_t(index >> 8),
                        uint8_t(len),   uint8_t(len >> 8)};
  memcpy(r.setup, s, 8);
  if (data && !(type & 0x80))
    memcpy(r.data, data->data(), len);
  vcpu_post_input(post, &r);
  for (int i = 0; i < 400 && !r.done; i++)
    dly_tsk(5);
  EXPECT_TRUE(r.done);
  if (data && (type & 0x80))
    data->assign(r.data, r.data + r.actual);
  return r.status;
}

}  // namespace usbhctl
