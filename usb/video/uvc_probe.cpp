// The video-control and video-streaming interfaces' controls: power mode
// and request error code, and the probe and commit by which the host
// negotiates format, frame, interval, quality and payload size. A probe or
// commit naming a format or frame the configuration does not offer is
// refused whole with the out-of-range code.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "usb/stack/udc_drv.h"
#include "usb/video/uavc_priv.h"

namespace {

// The negotiated set in host order, not an image of the wire: with the usual alignment two padding
// bytes follow wDelay, so dwMaxVideoFrameSize lies at offset 20 in memory but at 18 in the
// message. It therefore passes through probe_encode and probe_decode and must not be copied as raw
// bytes.
struct uvc_probe_t {
  uint16_t bmHint;
  uint8_t bFormatIndex;
  uint8_t bFrameIndex;
  uint32_t dwFrameInterval;
  uint16_t wKeyFrameRate;
  uint16_t wPFrameRate;
  uint16_t wCompQuality;
  uint16_t wCompWindowSize;
  uint16_t wDelay;
  uint32_t dwMaxVideoFrameSize;
  uint32_t dwMaxPayloadTransferSize;
};

// Bytes in the encoded set: the last field starts at offset 22 and takes four. It is both the
// least length accepted from the host and the length of a full answer.
constexpr uint32_t PROBE_LEN = 26;
constexpr uint8_t POWER_MODE = 0x80;
// Upper limit on the scale of uavc_set_mjpeg_quality, which is wCompQuality divided by 100.
constexpr uint32_t QUALITY_MAX = 100;

// The live negotiation state, shared by probe and commit. It starts with quality 5000 and frame
// size 921600, unlike probe_def, and uvc_probe_reset repeats these same values, so a change here
// belongs there too.
uvc_probe_t cur = {0, 1, 1, 333333, 0, 0, 5000, 0, 0, 921600, 512};
const uvc_probe_t probe_min = {0, 1, 1, 333333, 0, 0, 2000, 0, 0, 230400, 512};
const uvc_probe_t probe_max = {0, 1, 2, 333333, 0, 0, 10000, 0, 0, 921600, 512};
const uvc_probe_t probe_def = {0, 1, 1, 333333, 0, 0, 10000, 0, 0, 230400, 512};

// Writes exactly PROBE_LEN bytes, multi-byte fields low byte first, so p must have room for 26.
// The interval 333333 (0x00051615) goes out as 15 16 05 00.
void probe_encode(uint8_t *p, const uvc_probe_t &s)
{
  put_le16(p + 0, s.bmHint);                     // bmHint
  p[2] = s.bFormatIndex;                         // bFormatIndex
  p[3] = s.bFrameIndex;                          // bFrameIndex
  put_le32(p + 4, s.dwFrameInterval);            // dwFrameInterval
  put_le16(p + 8, s.wKeyFrameRate);              // wKeyFrameRate
  put_le16(p + 10, s.wPFrameRate);               // wPFrameRate
  put_le16(p + 12, s.wCompQuality);              // wCompQuality
  put_le16(p + 14, s.wCompWindowSize);           // wCompWindowSize
  put_le16(p + 16, s.wDelay);                    // wDelay
  put_le32(p + 18, s.dwMaxVideoFrameSize);       // dwMaxVideoFrameSize
  put_le32(p + 22, s.dwMaxPayloadTransferSize);  // dwMaxPayloadTransferSize
}

// The inverse of probe_encode, with the same offsets. It reads 26 bytes without a check of its
// own, which is why apply_probe tests the length first.
uvc_probe_t probe_decode(const uint8_t *p)
{
  uvc_probe_t s{};
  s.bmHint = get_le16(p + 0);
  s.bFormatIndex = p[2];
  s.bFrameIndex = p[3];
  s.dwFrameInterval = get_le32(p + 4);
  s.wKeyFrameRate = get_le16(p + 8);
  s.wPFrameRate = get_le16(p + 10);
  s.wCompQuality = get_le16(p + 12);
  s.wCompWindowSize = get_le16(p + 14);
  s.wDelay = get_le16(p + 16);
  s.dwMaxVideoFrameSize = get_le32(p + 18);
  s.dwMaxPayloadTransferSize = get_le32(p + 22);
  return s;
}

// Format 1 (MJPEG) has frames 1 and 2; format 2 (YUY2) frame 1, and only in
// the high-speed configuration. Frame 0 keeps the current frame.
bool offered(uint8_t format, uint8_t frame)
{
  // The speed is asked for on each call, so the answer follows the present connection and not the
  // one at the time of an earlier probe.
  const bool high = udc_get_speed() == 1;
  if (format == 1)
    return frame <= 2;
  if (format == 2 && high)
    return frame <= 1;
  return false;
}

// Applies a probe or commit data stage to the current set: false (refused,
// nothing stored) for a format or frame not offered.
bool apply_probe(const uint8_t *data, uint32_t len)
{
  // A longer data stage is accepted, and the bytes after the first 26 are ignored.
  if (len < PROBE_LEN) {
    printk("[Warning] probe_control(): length(%d) < %d, refused.", int(len), int(PROBE_LEN));
    return false;
  }
  uvc_probe_t in = probe_decode(data);
  printk("\t dwMaxPayloadTransferSize : 0x%X", unsigned(in.dwMaxPayloadTransferSize));
  if (in.bFormatIndex >= 3) {
    printk("[Warning] probe_control(): bFormatIndex(%d) should not > %d.", in.bFormatIndex, 3);
    return false;
  }
  // Frame 0 is replaced before the check, because offered() sets no lower bound. cur.bFrameIndex
  // starts at 1 and only takes values from here, so frame is never 0. The kept frame must also
  // suit the new format: with frame 2 current, format 2 with frame 0 is checked as frame 2 and
  // refused.
  const uint8_t frame = in.bFrameIndex ? in.bFrameIndex : cur.bFrameIndex;
  if (!offered(in.bFormatIndex, frame)) {
    if (in.bFrameIndex > 2)
      printk("[Warning] Unsupported Frame Index(%d).", in.bFrameIndex);
    else
      printk("[Warning] probe_control(): format %d frame %d not offered.", in.bFormatIndex, frame);
    return false;
  }
  // From here nothing can fail, so a refused request leaves cur untouched. Format, frame,
  // interval, quality and payload size are taken over; the other decoded fields are dropped, and
  // GET_CUR goes on returning cur's own values for them.
  cur.bFormatIndex = in.bFormatIndex;
  cur.bFrameIndex = frame;
  // A zero interval means no change, which also keeps zero out of the division in commit().
  if (in.dwFrameInterval && in.dwFrameInterval != cur.dwFrameInterval)
    cur.dwFrameInterval = in.dwFrameInterval;
  // Quality takes effect already at the probe, without waiting for a commit. An unchanged value
  // posts no event, so a host repeating its probe does not set the quality again.
  if (in.wCompQuality != cur.wCompQuality) {
    cur.wCompQuality = in.wCompQuality;
    // The host's value is in hundredths: 5000 gives 50, 999 gives 9 and is raised to 10, 12000
    // gives 120 and is lowered to 100. Only q is clamped; cur keeps the number the host sent.
    uint32_t q = in.wCompQuality / 100u;
    if (q < 10) {
      printk("[Warning] config_uvc_probe_control(): mjpeg quality(%d) < 10, set to 10.", int(q));
      q = 10;
    } else if (q > QUALITY_MAX) {
      printk("[Warning] config_uvc_probe_control(): mjpeg quality(%d) > 100, set to 100.", int(q));
      q = QUALITY_MAX;
    }
    uavc_set_mjpeg_quality(q);
    uavc_post_event(UAVC_EV_MJPEG_QUALITY);
  }
  if (in.dwMaxPayloadTransferSize)
    cur.dwMaxPayloadTransferSize = in.dwMaxPayloadTransferSize;
  return true;
}

// Hands the negotiated set in cur to the stream settings, then posts the commit event last, when
// all of them are in place. It takes no arguments, so apply_probe must have succeeded first.
void commit()
{
  // The interval counts units of 100 ns, so 10000000 of them make a second: 333333 gives 30 frames
  // per second.
  uavc_set_frame_rate(cur.dwFrameInterval ? 10000000u / cur.dwFrameInterval : 0);
  uavc_set_h264_size(2);
  if (cur.bFormatIndex == 1) {
    uavc_set_format(1);
    if (cur.bFrameIndex == 1)
      uavc_set_mjpeg_size(7);
    else if (cur.bFrameIndex == 2)
      uavc_set_mjpeg_size(0);
  } else {
    uavc_set_format(UAVC_FORMAT_YUY2);
    uavc_set_raw_size(0);
    uavc_set_mjpeg_size(7);
  }
  uavc_post_event(UAVC_EV_COMMIT);
}

void video_control(uavc_unit_t &u)
{
  const uint8_t sel = uavc_selector(u), code = uavc_req_code(u);
  if (sel == 0x01) {
    if (code == UAVC_SET_CUR) {
      printk("Power Mode Control : UVC_SET_CUR.");
      // Acknowledged without storing anything; GET_CUR returns the constant POWER_MODE whatever
      // the host has set.
      uavc_unit_status(u);
      return;
    }
    if (code == UAVC_GET_CUR) {
      printk("Power Mode Control : UVC_GET_CUR.");
      u.reply[0] = POWER_MODE;
    } else if (code == UAVC_GET_INFO) {
      printk("Power Mode Control : GET_INFO.");
      // Capability bits: bit 0 for GET and bit 1 for SET, so 3 allows both. The request error code
      // below answers 1, as it can only be read.
      u.reply[0] = 3;
    } else {
      printk("process_power_mode_control() : Unknown VC request (0x%X)", code);
      uavc_unit_reply(u);
      return;
    }
    uavc_unit_answer(u, 1);
    return;
  }
  if (sel == 0x02) {
    // The request error code answers for the request before this one, so it
    // is read before this request clears it.
    if (code == UAVC_GET_CUR) {
      printk("Request Error Code Control : UVC_GET_CUR.");
      u.reply[0] = uint8_t(uavc_last_req_error());
    } else if (code == UAVC_GET_INFO) {
      printk("Request Error Code Control : GET_INFO.");
      u.reply[0] = 1;
    } else {
      printk("process_request_error_code_control() : Unknown VC request (0x%X)", code);
      uavc_unit_reply(u);
      return;
    }
    uavc_unit_answer(u, 1);
    return;
  }
  printk("process_video_control_request() : Unknown VS Control Selector(0x%X)", sel);
  uavc_refuse(UAVC_ERR_CONTROL);
}

void video_streaming(uavc_unit_t &u)
{
  const uint8_t sel = uavc_selector(u), code = uavc_req_code(u);
  if (sel != 0x01 && sel != 0x02) {
    printk("process_video_streaming_request() : Unknown VS Control Selector(0x%X)", sel);
    uavc_refuse(UAVC_ERR_CONTROL);
    return;
  }
  if (code == UAVC_SET_CUR) {
    if (sel == 0x01)
      printk("Length of Probe Control = %d.", uavc_wlength(u));
    // Probe and commit share this path: the commit's own data stage is stored first, so commit()
    // works from what the host has just sent and not from the last probe. A refusal returns before
    // commit() and before the status stage.
    if (!apply_probe(u.data, uavc_wlength(u))) {
      uavc_refuse(UAVC_ERR_RANGE);
      return;
    }
    if (sel == 0x02)
      commit();
    uavc_unit_status(u);
    return;
  }
  // Stays null unless one of the four probe GETs picks a set, which is then encoded and sent at
  // the full 26 bytes or the host's shorter wLength.
  const uvc_probe_t *set = nullptr;
  if (sel == 0x01) {
    switch (code) {
    case UAVC_GET_CUR: set = &cur; break;
    case UAVC_GET_MIN: set = &probe_min; break;
    case UAVC_GET_MAX: set = &probe_max; break;
    case UAVC_GET_DEF: set = &probe_def; break;
    case UAVC_GET_INFO:
      u.reply[0] = 3;
      uavc_unit_answer(u, 1);
      return;
    case UAVC_GET_RES:
    case UAVC_GET_LEN: break;
    default: printk("process_probe_control() : Unknown VS request (0x%X)", code); break;
    }
  } else if (code < UAVC_GET_CUR || code > UAVC_GET_DEF) {
    printk("process_probe_control() : Unknown VS request (0x%X)", code);
  }
  if (set) {
    probe_encode(u.reply, *set);
    printk("\t dwMaxPayloadTransferSize : 0x%X", unsigned(set->dwMaxPayloadTransferSize));
    uavc_unit_answer(u, PROBE_LEN);
    return;
  }
  uavc_unit_reply(u);
}

}  // namespace

// Entry for requests that uavc_route matches to no other unit. The interface number picks the
// handler, 0 for control and 1 for streaming; any other is refused.
void uvc_oc_handler(uavc_unit_t &u)
{
  printk("Received UVC OC mailbox message");
  if (uavc_interface(u) == 0)
    video_control(u);
  else if (uavc_interface(u) == 1)
    video_streaming(u);
  else {
    printk("Unknown interface ID 0x%X.", uavc_interface(u));
    uavc_refuse(UAVC_ERR_CONTROL);
  }
}

// Puts the negotiation state back to its starting values. It calls no setter and posts no event,
// so a quality or format already handed over is not changed here.
void uvc_probe_reset(void) { cur = {0, 1, 1, 333333, 0, 0, 5000, 0, 0, 921600, 512}; }
