// The video class started on the stack and the controller model with the
// UVC 1.0 set, configured by the host, and the class requests a host sends:
// GETs with their replies, SETs with a data stage, the HMI words posted.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "tests/usb/msc/msc_host.h"
#include "usb/class/udf_class.h"
#include "usb/video/uavc.h"

namespace uavchost {

using bytes = std::vector<uint8_t>;
using mschost::settle;

inline std::vector<uint32_t> events;
inline int record_event(uint32_t e)
{
  events.push_back(e);
  return 0;
}
inline int count(uint32_t e) { return int(std::count(events.begin(), events.end(), e)); }

// Selects the UVC set (or the vendor webcam with uvc false), starts the
// class and configures it at the given speed.
inline void start(bool uvc = true, int high = 1)
{
  events.clear();
  uavc_set_event_poster(record_event);
  if (uvc)
    uvc_select_vendor_desc();
  else
    uvc_select_uvc_desc();
  ASSERT_EQ(usb_class_init(USB_CLASS_VIDEO), 0);
  udc_model_bus_reset(high);
  dly_tsk(25);
  const uint8_t s[8] = {0x00, 9, 1, 0, 0, 0, 0, 0};
  udc_model_setup(s);
  for (int t = 0; t < 200 && udf_class_state(0) != 3; t++)
    settle(1);
}

inline void stop()
{
  usb_class_fini(USB_CLASS_VIDEO);
  usb_device_release();
  uavc_set_event_poster(nullptr);
}

inline std::array<uint8_t, 8> setup(uint8_t type, uint8_t req, uint8_t sel, uint16_t index, uint16_t len,
                                    uint8_t value_lo = 0)
{
  return {type, req, value_lo, sel, uint8_t(index), uint8_t(index >> 8), uint8_t(len), uint8_t(len >> 8)};
}

// A control read as a host does it: SETUP, the IN data stage, then the
// status packet sent again while the device NAKs it. The reply, or
// UDC_MODEL_STALL.
inline int control_read(const uint8_t s[8], bytes *in)
{
  udc_model_setup(s);
  const uint32_t want = uint32_t(s[6] | s[7] << 8);
  in->clear();
  if (want == 0) {  // no data stage: the status stage comes from the device
    for (int t = 0; t < 400; t++) {
      int r = udc_model_in(0, nullptr, 0);
      if (r != UDC_MODEL_NAK)
        return r == UDC_MODEL_STALL ? r : 0;
      settle(1);
    }
    return UDC_MODEL_NAK;
  }
  std::vector<uint8_t> pkt(65536);
  for (int t = 0; t < 400 && in->size() < want; t++) {
    int n = udc_model_in(0, pkt.data(), uint32_t(pkt.size()));
    if (n == UDC_MODEL_STALL)
      return n;
    if (n == UDC_MODEL_NAK) {
      settle(1);
      continue;
    }
    if (n < 0)
      return n;
    in->insert(in->end(), pkt.begin(), pkt.begin() + std::min<int>(n, int(want - in->size())));
    if (n % 64 || n == 0)
      break;
  }
  for (int t = 0; t < 400; t++) {
    int r = udc_model_out(0, nullptr, 0);
    if (r == UDC_MODEL_STALL)
      return r;
    if (r != UDC_MODEL_NAK)
      return int(in->size());
    settle(1);
  }
  return UDC_MODEL_NAK;
}

// A GET to an interface's entity: the reply, or empty with stalled set.
inline bytes get(uint8_t req, uint8_t sel, uint16_t index, uint16_t len, bool *stalled = nullptr)
{
  auto s = setup(0xa1, req, sel, index, len);
  bytes in;
  int r = control_read(s.data(), &in);
  if (stalled)
    *stalled = r == UDC_MODEL_STALL;
  return r == UDC_MODEL_STALL ? bytes{} : in;
}

// A SET with its data stage: 0 when the status stage came, UDC_MODEL_STALL
// when the device refused, NOT_A_STATUS_STAGE when data came instead.
constexpr int NOT_A_STATUS_STAGE = -100;
inline int set(uint8_t type, uint8_t sel, uint16_t index, const bytes &data, uint8_t value_lo = 0)
{
  auto s = setup(type, UAVC_SET_CUR, sel, index, uint16_t(data.size()), value_lo);
  udc_model_setup(s.data());
  settle();
  uint32_t off = 0;
  for (int t = 0; t < 400 && off < data.size(); t++) {
    uint32_t n = std::min<uint32_t>(64, uint32_t(data.size()) - off);
    int r = udc_model_out(0, data.data() + off, n);
    if (r == UDC_MODEL_STALL)
      return r;
    if (r == UDC_MODEL_NAK) {
      settle(1);
      continue;
    }
    off += n;
  }
  for (int t = 0; t < 400; t++) {
    int r = udc_model_in(0, nullptr, 0);
    if (r != UDC_MODEL_NAK)
      return r == UDC_MODEL_STALL || r == 0 ? r : NOT_A_STATUS_STAGE;
    settle(1);
  }
  return UDC_MODEL_NAK;
}
inline int set_cur(uint8_t sel, uint16_t index, const bytes &data) { return set(0x21, sel, index, data); }

// The request error code the device reports for the request before.
inline int error_code()
{
  bytes b = get(UAVC_GET_CUR, 0x02, 0x0000, 1);
  return b.size() == 1 ? b[0] : -1;
}

}  // namespace uavchost
