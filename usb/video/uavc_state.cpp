// The class state: what the host sets and reads through the controls, the
// stream-control words and the device status word of a webcam run. One
// record, re-initialised at every class start except the sensor
// information the host wrote.
#include <string.h>

#include "comsvc/bootopt/boot_opts.h"
#include "comsvc/print/printk.h"
#include "platform/kernel/itron.h"
#include "usb/video/uavc.h"

namespace {

// All class state sits in one static record that the control units, the streaming code and the
// version reader reach through the accessors below. uavc_state_init gives it its defaults at class
// start, and setters only store: telling the application about a change is a separate
// uavc_post_event call by the code that made it.
struct uavc_state_t {
  // By slot: 0 to 2 the dates of loader, main application and DSP, 3 and 4 the loader's version
  // and CRC, 5 and 6 the application's, 7 and 8 the DSP's. uavc_fw_version_reply reorders them for
  // the host.
  uint32_t fw_version[9];
  uint8_t sensor_info[44];
  uint32_t frame_rate;
  uint8_t format;
  uint8_t h264_size;
  uint8_t mjpeg_size;
  uint8_t raw_size;
  // Bits 0 and 16 are active low: a set bit means off. video_ctrl works the same way with bits 0
  // to 2.
  uint32_t audio_ctrl;
  uint32_t brightness;
  uint32_t contrast;
  uint32_t hue;
  uint32_t saturation;
  uint32_t sharpness;
  uint32_t pu_extra;
  uint32_t ae_enable, awb_enable, af_enable, aaa_flag4;
  uint32_t mjpeg_quality;
  uint8_t stream_mode;
  uint8_t vout_flag;
  uint8_t ain_volume;
  uint8_t video_system;
  uint8_t app_mode;
  uint32_t boot_pri;
  uint32_t xu66_record[5];
  uint32_t pending;
  uint32_t dev_status;
  uint32_t message_words[2];
  char message[256];
  uint32_t video_ctrl;
  uint32_t req_error;
  uint32_t vendor_value[UAVC_VENDOR_VALUES];  // the vendor unit's plain values
  uavc_vendor_records_t vendor;
};

uavc_state_t st;
// Lies outside the record, so an installed poster survives uavc_state_init.
int (*poster)(uint32_t) = nullptr;

// Inverted on purpose of the active-low words: on clears the bit, so 0x3 with bit 0x1 becomes 0x2,
// and off brings back 0x3.
uint32_t set_bit(uint32_t word, uint32_t bit, int on) { return on ? (word & ~bit) : (word | bit); }

}  // namespace

void uavc_set_event_poster(int (*post)(uint32_t event)) { poster = post; }

// Runs the poster in the caller's task and ignores its result; with no poster installed the event
// is dropped.
void uavc_post_event(uint32_t event)
{
  if (poster)
    poster(event);
}

// Clears everything else too, including the vendor records, the firmware versions, the device
// status and the request error, so values set before a class start are lost unless kept here.
void uavc_state_init(void)
{
  uint8_t keep[44];
  memcpy(keep, st.sensor_info, sizeof keep);
  memset(&st, 0, sizeof st);
  memcpy(st.sensor_info, keep, sizeof keep);
  st.mjpeg_size = 0;
  st.mjpeg_quality = 50;
  st.ain_volume = 1;
  st.frame_rate = 0;
  // Both audio bits set: audio starts switched off.
  st.audio_ctrl = 0x1u | 0x10000u;
  // Bits 0 and 1 start off, while bit 2 is clear and so reads as on.
  st.video_ctrl = 0x1u | 0x2u;
  // All four on, so uavc_get_3a answers 15.
  st.ae_enable = st.awb_enable = st.af_enable = st.aaa_flag4 = 1;
  const uint32_t xu25[4] = {1, 2, 1, 2};
  memcpy(st.vendor.xu25, xu25, sizeof xu25);
  st.vendor.xu37_byte = 2;
  const uint8_t cfa[4] = {1, 12, 18, 12};
  memcpy(st.vendor.cfa_bytes, cfa, sizeof cfa);
  for (uint16_t &v : st.vendor.cfa_values)
    v = 650;
  // The vendor command (selector 75) is accepted only while this is non-zero, and accepting one
  // clears it; left at 0, every well-formed command would be answered as busy.
  st.vendor.xu75.ready = 1;
  SYSTIM now{};
  get_tim(&now);
  // Words 3 and 4 hold the system time at class start, low word first; the others stay 0.
  st.xu66_record[3] = uint32_t(now.ltime);
  st.xu66_record[4] = uint32_t(now.utime);
  const char *cmd = boot_cmdline_get();
  // A plain substring test: "pri" anywhere in the command line counts, and a null command line
  // gives 0.
  st.boot_pri = (cmd && strstr(cmd, "pri")) ? 1 : 0;
}

// Hands out the live records, not a copy: writes take effect at once, and the next uavc_state_init
// resets them under the pointer.
uavc_vendor_records_t *uavc_vendor_records(void) { return &st.vendor; }

// A slot out of range reads as 0, and the setter ignores it.
uint32_t uavc_get_vendor_value(uint32_t slot)
{
  return slot < UAVC_VENDOR_VALUES ? st.vendor_value[slot] : 0;
}
void uavc_set_vendor_value(uint32_t slot, uint32_t v)
{
  if (slot < UAVC_VENDOR_VALUES)
    st.vendor_value[slot] = v;
}

uint32_t uavc_get_frame_rate(void) { return st.frame_rate; }
void uavc_set_frame_rate(uint32_t v) { st.frame_rate = v; }
uint32_t uavc_get_format(void) { return st.format; }
// Byte-wide fields keep only the low 8 bits: 0x105 is stored as 5. Range checks are up to the
// caller.
void uavc_set_format(uint32_t v) { st.format = uint8_t(v); }
uint32_t uavc_get_h264_size(void) { return st.h264_size; }
void uavc_set_h264_size(uint32_t v) { st.h264_size = uint8_t(v); }
uint32_t uavc_get_mjpeg_size(void) { return st.mjpeg_size; }
void uavc_set_mjpeg_size(uint32_t v) { st.mjpeg_size = uint8_t(v); }
uint32_t uavc_get_raw_size(void) { return st.raw_size; }
void uavc_set_raw_size(uint32_t v) { st.raw_size = uint8_t(v); }
uint32_t uavc_get_mjpeg_quality(void) { return st.mjpeg_quality; }
void uavc_set_mjpeg_quality(uint32_t v) { st.mjpeg_quality = v; }
uint32_t uavc_get_video_system(void) { return st.video_system; }
void uavc_set_video_system(uint32_t v) { st.video_system = uint8_t(v); }
uint32_t uavc_get_brightness(void) { return st.brightness; }
// Holds a signed value in an unsigned word: the tool's 100 is stored as (100 - 128) * 2 = -56, or
// 0xFFFFFFC8, and readers cast it back to int32_t. Hue is kept the same way.
void uavc_set_brightness(uint32_t v) { st.brightness = v; }
uint32_t uavc_get_contrast(void) { return st.contrast; }
void uavc_set_contrast(uint32_t v) { st.contrast = v; }
uint32_t uavc_get_hue(void) { return st.hue; }
void uavc_set_hue(uint32_t v) { st.hue = v; }
uint32_t uavc_get_saturation(void) { return st.saturation; }
void uavc_set_saturation(uint32_t v) { st.saturation = v; }
uint32_t uavc_get_sharpness(void) { return st.sharpness; }
void uavc_set_sharpness(uint32_t v) { st.sharpness = v; }
uint32_t uavc_get_pu_extra(void) { return st.pu_extra; }
uint32_t uavc_get_xu54(void) { return st.stream_mode; }
// Also written by uavc_set_interface, which stores 2 or 3 when a stream starts and puts the
// earlier value back when it stops.
void uavc_set_xu54(uint32_t v) { st.stream_mode = uint8_t(v); }
uint32_t uavc_get_boot_pri(void) { return st.boot_pri; }
// Bit 0 is AE, bit 1 AWB, bit 2 AF, bit 3 the fourth flag: AE and AF alone give 5.
uint32_t uavc_get_3a(void)
{
  return (st.ae_enable ? 1u : 0) | (st.awb_enable ? 2u : 0) | (st.af_enable ? 4u : 0) |
         (st.aaa_flag4 ? 8u : 0);
}
// Replaces all four flags, so a caller changing some must pass the others back, as xu_aaa_switches
// does with bit 3.
void uavc_set_3a(uint32_t bits)
{
  st.ae_enable = bits & 1u;
  st.awb_enable = (bits >> 1) & 1u;
  st.af_enable = (bits >> 2) & 1u;
  st.aaa_flag4 = (bits >> 3) & 1u;
}
uint32_t uavc_get_app_mode(void) { return st.app_mode; }
void uavc_set_app_mode(uint32_t v) { st.app_mode = uint8_t(v); }
uint32_t uavc_get_audio_ctrl(void) { return st.audio_ctrl; }
void uavc_set_audio_ctrl(uint32_t v) { st.audio_ctrl = v; }
uint32_t uavc_get_video_ctrl(void) { return st.video_ctrl; }
void uavc_set_video_ctrl(uint32_t v) { st.video_ctrl = v; }
uint32_t uavc_get_ain_volume(void) { return st.ain_volume; }
void uavc_set_ain_volume(uint32_t v) { st.ain_volume = uint8_t(v); }
uint32_t uavc_get_req_error(void) { return st.req_error; }
void uavc_set_req_error(uint32_t code) { st.req_error = code; }

// Stored as 1 minus the given value; anything above 1 stores 0.
uint32_t uavc_get_vout_flag(void) { return st.vout_flag > 1 ? 0 : 1u - st.vout_flag; }
// Setting 1 stores 0 and reads back as 1; setting 0 stores 1 and reads back as 0. The cleared
// record therefore reads as 1 after a class start.
void uavc_set_vout_flag(uint32_t v) { st.vout_flag = uint8_t(v > 1 ? 0 : 1u - v); }

void uavc_get_xu66_record(uint8_t out[20]) { memcpy(out, st.xu66_record, sizeof st.xu66_record); }

// Reading consumes the word: a second call returns 0 until something new is pending.
uint32_t uavc_get_pending(void)
{
  uint32_t v = st.pending;
  st.pending = 0;
  return v;
}

// Sized by the member, because an array parameter is a pointer and sizeof on it would give the
// pointer's size.
void uavc_set_fw_versions(const uint32_t words[9]) { memcpy(st.fw_version, words, sizeof st.fw_version); }

uint32_t uavc_get_fw_version(uint32_t index)
{
  if (index >= 9) {
    printk("[UAVC] firmware version index(%d) >= %d.", int(index), 9);
    return 0;
  }
  return st.fw_version[index];
}

// Copies 44 bytes whatever the host sent, so the source must be at least that long.
void uavc_set_sensor_info(const uint8_t info[44]) { memcpy(st.sensor_info, info, sizeof st.sensor_info); }
void uavc_get_sensor_info(uint8_t info[44]) { memcpy(info, st.sensor_info, sizeof st.sensor_info); }

// Text is cut to 255 characters; the memset guarantees the terminating zero, and a null text
// leaves the message empty.
void uavc_set_message(uint32_t w1, uint32_t w2, const char *text)
{
  st.message_words[0] = w1;
  st.message_words[1] = w2;
  memset(st.message, 0, sizeof st.message);
  if (text)
    strncpy(st.message, text, sizeof st.message - 1);
}

void uavc_set_dev_status(uint32_t bits)
{
  st.dev_status |= bits;
  printk("[UAVC] device status = 0x%X.", unsigned(st.dev_status));
}

void uavc_clr_dev_status(uint32_t bits)
{
  st.dev_status &= ~bits;
  printk("[UAVC] device status = 0x%X.", unsigned(st.dev_status));
}

// True only if all given bits are set: with status 0x5, a test of 0x1 gives 1 and of 0x3 gives 0.
int uavc_test_dev_status(uint32_t bits) { return (st.dev_status & bits) == bits ? 1 : 0; }
uint32_t uavc_get_dev_status(void) { return st.dev_status; }

// A non-zero argument clears the bit (on), zero sets it.
void uavc_video_ctrl_on_b0(int on) { st.video_ctrl = set_bit(st.video_ctrl, 0x1u, on); }
void uavc_video_ctrl_on_b1(int on) { st.video_ctrl = set_bit(st.video_ctrl, 0x2u, on); }
void uavc_video_ctrl_on_b2(int on) { st.video_ctrl = set_bit(st.video_ctrl, 0x4u, on); }
void uavc_audio_ctrl_on_b0(int on) { st.audio_ctrl = set_bit(st.audio_ctrl, 0x1u, on); }
void uavc_audio_ctrl_on_b16(int on) { st.audio_ctrl = set_bit(st.audio_ctrl, 0x10000u, on); }
// Returns 1 when the function is on, that is, when its bit is clear: the start value 0x3 gives 0,
// and after uavc_video_ctrl_on_b0(1) the word is 0x2 and the answer 1.
int uavc_video_ctrl_b0_clear(void) { return (st.video_ctrl & 0x1u) ? 0 : 1; }
int uavc_video_ctrl_b1_clear(void) { return (st.video_ctrl & 0x2u) ? 0 : 1; }
int uavc_video_ctrl_b2_clear(void) { return (st.video_ctrl & 0x4u) ? 0 : 1; }
int uavc_audio_ctrl_b0_clear(void) { return (st.audio_ctrl & 0x1u) ? 0 : 1; }
int uavc_audio_ctrl_b16_clear(void) { return (st.audio_ctrl & 0x10000u) ? 0 : 1; }
