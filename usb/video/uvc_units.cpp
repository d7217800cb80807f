// The unit tasks' answers: the camera terminal (no controls), the
// processing unit's five picture controls, the audio feature unit's mute
// and volume with the audio endpoint's sampling frequency, and the
// extension units' default answer. Out-of-range values are refused with a
// stall and the out-of-range error code, and nothing is stored.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "usb/stack/usb_stack.h"
#include "usb/video/uavc_priv.h"

namespace {

constexpr int EP_CTRL_IN = 1;

// ---- Camera terminal -----------------------------------------------------------------

void it_handler(uavc_unit_t &u)
{
  printk("Received UVC IT mailbox message");
  const uint8_t sel = uavc_selector(u);
  // Both ways end in the same refusal; the ranges only decide whether the selector is logged as
  // unknown, as 0x0c is.
  if ((sel >= 0x01 && sel <= 0x0b) || (sel >= 0x0d && sel <= 0x11)) {
    uavc_refuse(UAVC_ERR_CONTROL);
    return;
  }
  printk("Unknown Control Selector(0x%X)", sel);
  uavc_refuse(UAVC_ERR_CONTROL);
}

// ---- Processing unit -----------------------------------------------------------------

struct pu_control {
  uint8_t selector;
  const char *name;
  // Limits in the control's own sign, both ends included. A negative min also tells
  // pu_control_request to read the host's value as signed.
  int16_t min, max, def;
  uint32_t event;
  // Returns 32 bits, of which put16 sends the low 16.
  uint32_t (*get)(void);
  void (*set)(uint32_t);
};

// One row for each control offered; pu_handler refuses a selector that has no row. A new control
// needs only a row here, as long as its value fits 16 bits.
const pu_control pu_controls[] = {
    {0x02, "brightness", -256, 256, 0, UAVC_EV_BRIGHTNESS, uavc_get_brightness, uavc_set_brightness},
    {0x03, "contrast", 0, 256, 64, UAVC_EV_CONTRAST, uavc_get_contrast, uavc_set_contrast},
    {0x06, "hue", -128, 128, 0, UAVC_EV_HUE, uavc_get_hue, uavc_set_hue},
    {0x07, "saturation", 0, 256, 64, UAVC_EV_SATURATION, uavc_get_saturation, uavc_set_saturation},
    {0x08, "sharpness", 0, 5, 0, UAVC_EV_SHARPNESS, uavc_get_sharpness, uavc_set_sharpness},
};

// Low byte first, dropping anything above 16 bits. A negative value thus keeps its two's
// complement form: -256 is sent as 00 FF.
void put16(uint8_t *p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The GET cases fill u.reply and leave the switch for the common uavc_unit_reply at the end, while
// SET_CUR finishes the request itself with either a refusal or a status stage.
void pu_control_request(uavc_unit_t &u, const pu_control &c)
{
  switch (uavc_req_code(u)) {
  case UAVC_GET_CUR: put16(u.reply, c.get()); break;
  case UAVC_GET_MIN: put16(u.reply, uint16_t(c.min)); break;
  case UAVC_GET_MAX: put16(u.reply, uint16_t(c.max)); break;
  case UAVC_GET_RES: put16(u.reply, 1); break;
  case UAVC_GET_DEF:
    if (c.selector == 0x03)
      printk("Contrast Control : GET_DEF.");
    put16(u.reply, uint16_t(c.def));
    break;
  case UAVC_GET_INFO: u.reply[0] = 3; break;
  case UAVC_SET_CUR: {
    // The value in the control's own sign; one outside its range is refused.
    int32_t v = c.min < 0 ? int32_t(int16_t(u.data[0] | u.data[1] << 8))
                          : int32_t(u.data[0] | u.data[1] << 8);
    if (uavc_wlength(u) < 2 || v < c.min || v > c.max) {
      printk("[UVC] %s %d outside %d..%d, refused.", c.name, int(v), int(c.min), int(c.max));
      uavc_refuse(UAVC_ERR_RANGE);
      return;
    }
    // The setter gets the raw 16 bits without sign extension: brightness -256 arrives as 0xFF00,
    // not 0xFFFFFF00. The event is posted only after the value is set.
    c.set(uint32_t(u.data[0] | u.data[1] << 8));
    uavc_post_event(c.event);
    uavc_unit_status(u);
    return;
  }
  default: printk("uvc_pu_process_%s_control() : Unknown bRequest = 0x%X", c.name, uavc_req_code(u)); break;
  }
  uavc_unit_reply(u);
}

void pu_handler(uavc_unit_t &u)
{
  const uint8_t sel = uavc_selector(u);
  for (const pu_control &c : pu_controls)
    if (c.selector == sel) {
      pu_control_request(u, c);
      return;
    }
  if (sel == 0x00 || sel > 0x12)
    printk("Unknown PU Control Selector(0x%X)", sel);
  // Reached for every selector without a row; those from 0x01 to 0x12 are refused without a log
  // line.
  uavc_refuse(UAVC_ERR_CONTROL);
}

// ---- Audio feature unit and the audio endpoint ----------------------------------------

struct fu_record {
  // Held as 0 or 1. It is kept apart from volume_db, so muting does not lose the volume and
  // unmuting brings it back.
  uint8_t mute = 0;
  // Stored and read back for selector 0x04 only; fu_apply does not use it.
  int8_t mid = 0;
  int16_t volume_db = 0;  // 1/256 dB, as the host sent it
  // Stays at 48000, since ep_handler refuses any other rate.
  uint32_t sample_rate = 48000;
};
// constinit makes the compiler insist on constant initialization, so the defaults are in place
// before any start-up code runs.
constinit fu_record fu;

// The host's decibels on the input's 0..64 scale (0 dB is 32), clamped.
uint32_t fu_level(int16_t db256)
{
  // The shift drops the fraction and leaves whole decibels, rounded down. -32 dB arrives as
  // 0xE000, gives h = -32, then -2048 / 127 = -16 and level 16.
  int h = db256 >> 8;
  int level = 32 + (h * 64) / 127;
  // The ends of the scale are reached at 64 dB either way; beyond that the level stays at 0 or 64.
  // The largest input, 127 dB, would otherwise give 96.
  return uint32_t(level < 0 ? 0 : level > 64 ? 64 : level);
}

// Works out the input level from the whole record, so it must run after each change of mute or
// volume. Mute wins over the volume and sends 0.
void fu_apply()
{
  uavc_set_ain_volume(fu.mute ? 0 : fu_level(fu.volume_db));
  uavc_post_event(UAVC_EV_AIN_VOLUME);
}

void ep_handler(uavc_unit_t &u)
{
  // Sampling frequency control of the audio endpoint: three bytes in Hz.
  if (uavc_selector(u) != 0x01) {
    uavc_refuse(UAVC_ERR_CONTROL);
    return;
  }
  if (uavc_req_code(u) == UAVC_SET_CUR) {
    // The rate comes low byte first: 48000 is 0xBB80, so the bytes are 80 BB 00. GET_CUR sends it
    // back in the same order.
    uint32_t hz = uint32_t(u.data[0] | u.data[1] << 8 | u.data[2] << 16);
    if (uavc_wlength(u) < 3 || hz != 48000) {
      printk("[UAC] sampling frequency %d Hz not offered.", int(hz));
      uavc_refuse(UAVC_ERR_RANGE);
      return;
    }
    fu.sample_rate = hz;
    uavc_unit_status(u);
    return;
  }
  if (uavc_req_code(u) != UAVC_GET_CUR) {
    uavc_refuse(UAVC_ERR_REQUEST);
    return;
  }
  u.reply[0] = uint8_t(fu.sample_rate);
  u.reply[1] = uint8_t(fu.sample_rate >> 8);
  u.reply[2] = uint8_t(fu.sample_rate >> 16);
  uavc_unit_answer(u, 3);
}

void fu_handler(uavc_unit_t &u)
{
  // Recipient 2 is an endpoint. This test must come before the selector is read, because selector
  // 0x01 means sampling frequency for the endpoint but mute for the feature unit.
  if ((u.setup[0] & 0x1f) == 2) {
    ep_handler(u);
    return;
  }
  const uint8_t sel = uavc_selector(u), code = uavc_req_code(u);
  if (sel == 0x01) {
    if (code == UAVC_SET_CUR) {
      // Any nonzero byte mutes and is stored as 1, so GET_CUR returns 0 or 1 and not the byte the
      // host sent.
      fu.mute = u.data[0] ? 1 : 0;
      fu_apply();
      uavc_unit_status(u);
      return;
    }
    if (code == UAVC_GET_CUR) {
      u.reply[0] = fu.mute;
      uavc_unit_answer(u, 1);
      return;
    }
    printk("uac_fu_process_mute_control() : Unknown bRequest = 0x%X", code);
    uavc_unit_reply(u);
    return;
  }
  if (sel == 0x02 || sel == 0x04) {
    // Selectors 0x02 and 0x04 share the switch but not the width: volume values take two bytes,
    // the mid value one signed byte.
    const bool vol = sel == 0x02;
    switch (code) {
    case UAVC_SET_CUR:
      if (vol) {
        // Kept exactly as sent, so GET_CUR returns the host's own number; the coarser 0..64 level
        // is derived only in fu_apply.
        fu.volume_db = int16_t(u.data[0] | u.data[1] << 8);
        fu_apply();
      } else {
        fu.mid = int8_t(u.data[0]);
        printk("                mid = 0x%X.", u.data[0]);
      }
      uavc_unit_status(u);
      return;
    case UAVC_GET_CUR:
      if (vol)
        put16(u.reply, uint16_t(fu.volume_db));
      else
        u.reply[0] = uint8_t(fu.mid);
      break;
    // 0x8000 is -128 dB, and the maximum 0x7fff is just under 128 dB. The host may set anything
    // between, though fu_level already saturates at 64 dB either way.
    case UAVC_GET_MIN: vol ? put16(u.reply, 0x8000) : void(u.reply[0] = 0x80); break;
    case UAVC_GET_MAX: vol ? put16(u.reply, 0x7fff) : void(u.reply[0] = 0x7f); break;
    case UAVC_GET_RES: vol ? put16(u.reply, 1) : void(u.reply[0] = 1); break;
    default: printk("uac_fu_process_volume_control() : Unknown bRequest = 0x%X", code); break;
    }
    uavc_unit_answer(u, vol ? 2 : 1);
    return;
  }
  printk("Unknown Control Selector(0x%X)", sel);
  uavc_refuse(UAVC_ERR_CONTROL);
}

// ---- Extension units ------------------------------------------------------------------

// The default answer: zeros for the value requests, the control's length
// and info, the status stage for a SET.
void xu_default(uavc_unit_t &u)
{
  const uint8_t code = uavc_req_code(u);
  switch (code) {
  case UAVC_SET_CUR: uavc_unit_status(u); return;
  case UAVC_GET_CUR:
  case UAVC_GET_MIN:
  case UAVC_GET_MAX:
  case UAVC_GET_DEF: memset(u.reply, 0, u.reply_size); break;
  case UAVC_GET_LEN: put16(u.reply, 10); break;
  case UAVC_GET_INFO: u.reply[0] = 3; break;
  case UAVC_GET_RES: break;
  default:
    printk("UVC Default() : Unknown bRequest = 0x%X", code);
    uavc_refuse(UAVC_ERR_REQUEST);
    return;
  }
  uavc_unit_reply(u);
}

// One selector of the standard extension unit: its name, value length and
// the constants of its GET requests; get and set of the state (set null:
// the data is ignored).
struct xu_control {
  uint8_t selector;
  const char *name;
  // Value length in bytes, 4 or 1 in the table. It decides how SET data is read, how many bytes
  // the value GETs send, and what GET_LEN reports.
  uint8_t len;
  uint32_t min, max, def;
  // The GET_INFO answer: 3 for a control that can be read and set, 2 for one that can only be set.
  uint8_t info;
  uint32_t event;
  uint32_t (*get)(void);
  // Returning false would hold back the event; the setters here all return true. With a null
  // setter the event is posted without storing a value.
  bool (*set)(uint32_t v);
};

bool set_3a(uint32_t v)
{
  uavc_set_3a(v);
  return true;
}
// A value above 1 is lowered to 1 and accepted, not refused as the processing unit does: 5 stores
// 1, and the event still follows.
bool set_video_system(uint32_t v)
{
  if (v > 1) {
    printk("[Warning] video system(%d) > 1, set to 1.", int(v));
    v = 1;
  }
  uavc_set_video_system(v);
  return true;
}
bool set_app_mode(uint32_t v)
{
  uavc_set_app_mode(v);
  return true;
}
// Gives the reboot row a getter, since GET_CUR calls c.get without testing it for null.
uint32_t zero() { return 0; }

// Selector 3 has no row because xu_handler sends it to xu_firmware_version before searching here.
const xu_control xu_controls[] = {
    {1, "uvc_xu_AE_AWB_AF_func", 4, 0, 15, 15, 3, 0xf1000014u, uavc_get_3a, set_3a},
    {2, "uvc_xu_video_system", 4, 0, 1, 0, 3, 0xf1000004u, uavc_get_video_system, set_video_system},
    {4, "uvc_xu_uavc_app", 1, 0, 4, 0, 3, 0xf1000040u, uavc_get_app_mode, set_app_mode},
    {5, "uvc_xu_reboot", 1, 0, 4, 0, 2, 0xf1000000u, zero, nullptr},
};

void xu_control_request(uavc_unit_t &u, const xu_control &c)
{
  const uint8_t code = uavc_req_code(u);
  // Cleared first so that no bytes of an earlier answer remain behind a shorter one.
  memset(u.reply, 0, u.reply_size);
  uint32_t n = c.len;
  switch (code) {
  case UAVC_SET_CUR: {
    const uint32_t w = uavc_wlength(u);
    // A control with a setter takes its value only at the exact length; otherwise the request is
    // acknowledged but neither stored nor posted. Without a setter the length does not matter.
    if (c.set && w != c.len) {
      printk("%s(): wLength should be %d, not %d.", c.name, int(c.len), int(w));
      uavc_unit_status(u);
      return;
    }
    uint32_t v = c.len == 4 ? get_le32(u.data) : u.data[0];
    if (!c.set || c.set(v))
      uavc_post_event(c.event);
    uavc_unit_status(u);
    return;
  }
  // This and the constants below write four bytes even for a one-byte control; n, set from c.len,
  // cuts the answer. The maximum 4 with length 1 is sent as the single byte 04.
  case UAVC_GET_CUR: put_le32(u.reply, c.get()); break;
  case UAVC_GET_MIN: put_le32(u.reply, c.min); break;
  case UAVC_GET_MAX:
    put_le32(u.reply, c.max);
    // The application mode's maximum also brings back the stream defaults.
    if (c.selector == 4 && !uavc_test_dev_status(0x1)) {
      uavc_set_h264_size(2);
      uavc_set_mjpeg_size(7);
      uavc_set_format(1);
      uavc_post_event(UAVC_EV_COMMIT);
      uavc_post_event(0xf1000001u);
    }
    break;
  case UAVC_GET_DEF: put_le32(u.reply, c.def); break;
  case UAVC_GET_RES: put_le32(u.reply, 1); break;
  case UAVC_GET_LEN:
    // The length answer is itself a 16-bit number, so n becomes 2 whatever the control's own
    // length is.
    put16(u.reply, c.len);
    n = 2;
    break;
  case UAVC_GET_INFO:
    u.reply[0] = c.info;
    n = 1;
    break;
  default:
    printk("%s() : Unknown bRequest = 0x%X", c.name, code);
    uavc_refuse(UAVC_ERR_REQUEST);
    return;
  }
  uavc_unit_answer(u, n);
}

// The firmware versions (GET only): read afresh for GET_CUR, 40 bytes with
// the closing zero word.
void xu_firmware_version(uavc_unit_t &u)
{
  const uint8_t code = uavc_req_code(u);
  memset(u.reply, 0, u.reply_size);
  // Applies to GET_MIN, GET_MAX and GET_DEF; the other answers set their own length.
  uint32_t n = 36;
  switch (code) {
  case UAVC_SET_CUR: uavc_unit_status(u); return;
  case UAVC_GET_CUR:
    // The versions must be read before the reply is built from them, so each GET_CUR costs a fresh
    // read.
    uavc_read_versions();
    uavc_fw_version_reply(u.reply);
    n = 40;
    break;
  case UAVC_GET_MIN:
  case UAVC_GET_DEF: break;
  case UAVC_GET_MAX: memset(u.reply, 0xff, 36); break;
  case UAVC_GET_RES:
    put_le32(u.reply, 1);
    n = 4;
    break;
  case UAVC_GET_LEN:
    put16(u.reply, 10);
    n = 2;
    break;
  case UAVC_GET_INFO:
    u.reply[0] = 1;
    n = 1;
    break;
  default:
    printk("uvc_xu_firmware_version() : Unknown bRequest = 0x%X", code);
    uavc_refuse(UAVC_ERR_REQUEST);
    return;
  }
  uavc_unit_answer(u, n);
}

void xu_handler(uavc_unit_t &u)
{
  if (uavc_selector(u) == 3) {
    xu_firmware_version(u);
    return;
  }
  for (const xu_control &c : xu_controls)
    if (c.selector == uavc_selector(u)) {
      xu_control_request(u, c);
      return;
    }
  xu_default(u);
}

}  // namespace

// Chooses the unit from the eight setup bytes alone. The result points into the static uavc_units
// array and is never null, since unmatched requests go to the other-control unit.
uavc_unit_t *uavc_route(const uint8_t setup[8])
{
  // For an endpoint request wIndex holds an endpoint address and no entity number, so setup[5]
  // must not be looked at; the audio unit takes these.
  if ((setup[0] & 0x1f) == 2)
    return &uavc_units[UAVC_UNIT_FU];
  // The high byte of wIndex, the entity number. It is 0 for requests to an interface itself, such
  // as probe and commit, which therefore reach uvc_oc_handler by the default.
  switch (setup[5]) {
  case 0x01: return &uavc_units[UAVC_UNIT_IT];
  case 0x05: return &uavc_units[UAVC_UNIT_PU];
  case 0x09: return &uavc_units[UAVC_UNIT_FU];
  // Three entity numbers share one unit, and xu_handler looks only at the selector, so all three
  // give the same answers and change the same state.
  case 0x0a:
  case 0x0b:
  case 0x0c: return &uavc_units[UAVC_UNIT_XU];
  case 0xf0: return &uavc_units[UAVC_UNIT_VXU];
  default: return &uavc_units[UAVC_UNIT_OC];
  }
}

namespace {

// A request from the host to the device has no data stage to the host: a
// GET code sent that way is refused as an invalid request.
bool host_to_device(const uavc_unit_t &u)
{
  // Bit 7 of the request type is set when data flows to the host. A true result means the request
  // has already been refused, so the caller must send nothing more.
  if (u.setup[0] & 0x80)
    return false;
  printk("[UAVC] request 0x%X sent host-to-device has no reply, refused.", unsigned(uavc_req_code(u)));
  uavc_refuse(UAVC_ERR_REQUEST);
  return true;
}

}  // namespace

// For answers of known length: sends n bytes, or wLength if the host asked for fewer. A 26-byte
// probe set asked for with wLength 8 is cut to 8.
void uavc_unit_answer(uavc_unit_t &u, uint32_t n)
{
  if (host_to_device(u))
    return;
  uint32_t w = uavc_wlength(u);
  uavc_send_ctrl(u.reply, n < w ? n : w, &u.status);
}

// For answers without a length of their own: the host's wLength decides, limited to the reply
// buffer's size. The caller fills the buffer beforehand.
void uavc_unit_reply(uavc_unit_t &u)
{
  if (host_to_device(u))
    return;
  uint32_t w = uavc_wlength(u);
  uavc_send_ctrl(u.reply, w < u.reply_size ? w : u.reply_size, &u.status);
}

// Ends an accepted SET with an empty packet. A handler calls either this or uavc_refuse for a
// request, not both.
void uavc_unit_status(uavc_unit_t &u) { uavc_send_ctrl(nullptr, 0, &u.status); }

// uavc_route picks rows by the UAVC_UNIT_ constants, so the order here must match them. The values
// are positional too: a field added to uavc_unit_t anywhere but at its end shifts every row.
uavc_unit_t uavc_units[UAVC_UNITS] = {
    {"uvc_it_control",
     "UVC Input Terminal",
     "Start to run UVC it control task",
     "UVC it control task terminated.",
     it_handler,
     64,
     E_NOID,
     E_NOID,
     E_NOID,
     nullptr,
     nullptr,
     {},
     0},
    {"uvc_pu_control",
     "UVC Processing Unit",
     "Start to run UVC pu control task",
     "UVC pu control task terminated.",
     pu_handler,
     64,
     E_NOID,
     E_NOID,
     E_NOID,
     nullptr,
     nullptr,
     {},
     0},
    {"uvc_oc_control",
     "UVC Other Control",
     "Start to run UVC oc control task",
     "UVC oc control task terminated.",
     uvc_oc_handler,
     64,
     E_NOID,
     E_NOID,
     E_NOID,
     nullptr,
     nullptr,
     {},
     0},
    {"uvc_xu_control",
     "UVC eXtension Unit",
     "Start to run UVC xu control task",
     "uvc xu control task terminated.",
     xu_handler,
     64,
     E_NOID,
     E_NOID,
     E_NOID,
     nullptr,
     nullptr,
     {},
     0},
    {"uac_fu_control",
     "UAC feature Unit",
     "Start to run UAC FU control task",
     "UAC FU control task terminated.",
     fu_handler,
     64,
     E_NOID,
     E_NOID,
     E_NOID,
     nullptr,
     nullptr,
     {},
     0},
    {"uavc_xu_control",
     "UAVC eXtension Unit",
     "Start to run xu control task",
     nullptr,
     uavc_xu_handler,
     2048,
     E_NOID,
     E_NOID,
     E_NOID,
     nullptr,
     nullptr,
     {},
     0},
};
