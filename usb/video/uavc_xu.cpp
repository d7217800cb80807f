// The vendor extension unit (entity 0xf0): the selectors the vendor tool
// uses to set and read the class state. Built so far: the sensor
// information, the firmware versions, reboot, preview and stream start and
// stop, the stream format, MJPEG frame rate and quality, the device status,
// the reserved selectors, the picture values on the tool's 0..255 scale, the register
// access (limited to the chip's register space), the audio- and
// video-control words, and the plain values (a word stored and read back
// with its event). Other selectors take the default answer; request
// codes a selector does not serve are stalled.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "usb/video/uavc_priv.h"

namespace {

constexpr uint32_t REG_FIRST = 0x60000000u, REG_LAST = 0x7fffffffu;

uint32_t scratch;  // the last value the register access read or wrote

bool is_set(const uavc_unit_t &u) { return uavc_req_code(u) == UAVC_SET_CUR; }
bool four(const uavc_unit_t &u) { return uavc_wlength(u) == 4; }
uint32_t le32(const uavc_unit_t &u, int i) { return get_le32(u.data + i); }

// Replies go through the units' answer, which refuses a GET sent host-to-device.
void reply(uavc_unit_t &u, uint32_t len) { uavc_unit_answer(u, len); }
void reply_word(uavc_unit_t &u, uint32_t v)
{
  memset(u.reply, 0, 64);
  put_le32(u.reply, v);
  reply(u, 4);
}

bool served_quietly(const uavc_unit_t &u)
{
  return uavc_req_code(u) == UAVC_SET_CUR || uavc_req_code(u) == UAVC_GET_CUR;
}

// SET_CUR and GET_CUR only; anything else is refused.
bool served(uavc_unit_t &u)
{
  if (uavc_req_code(u) == UAVC_SET_CUR || uavc_req_code(u) == UAVC_GET_CUR)
    return true;
  uavc_refuse(UAVC_ERR_REQUEST);
  return false;
}

void xu_sensor_info(uavc_unit_t &u)
{
  if (is_set(u)) {
    if (uavc_wlength(u) > 19) {
      uavc_set_sensor_info(u.data);
      printk("sensor_sn = %X-%X-%X-%X", unsigned(le32(u, 24)), unsigned(le32(u, 20)), unsigned(le32(u, 16)),
             unsigned(le32(u, 12)));
      printk("sensor_sn = %X-%X-%X-%X", unsigned(le32(u, 40)), unsigned(le32(u, 36)), unsigned(le32(u, 32)),
             unsigned(le32(u, 28)));
      uavc_unit_status(u);
      uavc_post_event(0xf1000025u);
      return;
    }
    uavc_unit_status(u);
    return;
  }
  memset(u.reply, 0, 64);
  uavc_get_sensor_info(u.reply);
  reply(u, 44);
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The tool's 0..255 scale to the stored values and back: brightness twice
// its offset from 128, hue its offset, contrast and saturation at most 255.
uint32_t brightness_of(int32_t v) { return uint32_t((clamp(v, 0, 255) - 128) * 2); }
uint32_t hue_of(int32_t v) { return uint32_t(v < 0 ? -128 : v > 255 ? 127 : v - 128); }
uint32_t level_of(uint32_t v) { return v > 255 ? 255 : v; }

uint32_t picture_reply(uint8_t sel)
{
  switch (sel) {
  case 41: return uint32_t(clamp(int32_t(uavc_get_brightness()) / 2 + 128, 0, 255));
  case 42: return uavc_get_contrast() > 255 ? 255 : uavc_get_contrast();
  case 43: return uint32_t(clamp(int32_t(uavc_get_hue()) + 128, 0, 255));
  case 44: return uavc_get_saturation() > 256 ? 255 : uavc_get_saturation();
  default: return uavc_get_sharpness();
  }
}

// The picture values on the tool's 0..255 scale (128 neutral for
// brightness and hue).
void xu_picture(uavc_unit_t &u)
{
  const uint8_t sel = uavc_selector(u);
  if (is_set(u)) {
    const int32_t v = int32_t(le32(u, 0));
    const uint32_t uv = le32(u, 0);
    uint32_t event = 0;
    switch (sel) {
    case 41:
      if (!four(u))
        printk("[UAVC] Incorrect setting - default brightness");
      uavc_set_brightness(four(u) ? brightness_of(v) : 0);
      event = UAVC_EV_BRIGHTNESS;
      break;
    case 42:
      if (!four(u))
        printk("[UAVC] Incorrect setting - default contrast");
      uavc_set_contrast(four(u) ? level_of(uv) : 64);
      event = UAVC_EV_CONTRAST;
      break;
    case 43:
      if (!four(u))
        printk("[UAVC] Incorrect setting - default hue");
      uavc_set_hue(four(u) ? hue_of(v) : 0);
      event = UAVC_EV_HUE;
      break;
    case 44:
      if (!four(u))
        printk("[UAVC] Incorrect setting - default saturation");
      uavc_set_saturation(four(u) ? level_of(uv) : 64);
      event = UAVC_EV_SATURATION;
      break;
    default:
      uavc_set_sharpness(four(u) ? uv : 0);
      event = UAVC_EV_SHARPNESS;
      break;
    }
    uavc_unit_status(u);
    uavc_post_event(event);
    return;
  }
  reply_word(u, picture_reply(sel));
}

// All five picture values at once (brightness, contrast, hue, sharpness,
// saturation), each event right after its store; sharpness only when it
// changes.
void xu_pictures(uavc_unit_t &u)
{
  if (!is_set(u)) {
    const uint32_t w[5] = {picture_reply(41), picture_reply(42), picture_reply(43), picture_reply(45),
                           picture_reply(44)};
    memset(u.reply, 0, 64);
    for (int i = 0; i < 5; i++)
      put_le32(u.reply + 4 * i, w[i]);
    reply(u, 20);
    return;
  }
  uint8_t b[20] = {};
  memcpy(b, u.data, uavc_wlength(u) < 20 ? uavc_wlength(u) : 20);
  uavc_set_brightness(brightness_of(int32_t(get_le32(b))));
  uavc_post_event(UAVC_EV_BRIGHTNESS);
  uavc_set_contrast(level_of(get_le32(b + 4)));
  uavc_post_event(UAVC_EV_CONTRAST);
  uavc_set_hue(hue_of(int32_t(get_le32(b + 8))));
  uavc_post_event(UAVC_EV_HUE);
  if (get_le32(b + 12) != uavc_get_sharpness()) {
    uavc_set_sharpness(get_le32(b + 12));
    uavc_post_event(UAVC_EV_SHARPNESS);
  }
  uavc_set_saturation(level_of(get_le32(b + 16)));
  uavc_post_event(UAVC_EV_SATURATION);
  uavc_unit_status(u);
}

// Register access: low byte of wValue 1 reads, 2 writes; width 8, 16 or 32
// bits. Only the chip's register space is reached; any other address is
// refused with the out-of-range code.
void xu_register(uavc_unit_t &u)
{
  const uint8_t op = u.setup[2];
  if (!is_set(u)) {
    reply_word(u, scratch);
    return;
  }
  const uint32_t width = le32(u, 0), addr = le32(u, 4);
  const uint32_t bytes = width / 8;
  if ((op == 1 || op == 2) && (width == 8 || width == 16 || width == 32)) {
    if (uavc_wlength(u) < (op == 1 ? 8 : 12) || addr < REG_FIRST || addr > REG_LAST - (bytes - 1) ||
        addr % bytes) {
      printk("[UAVC] register access to 0x%08X refused.", unsigned(addr));
      uavc_refuse(UAVC_ERR_RANGE);
      return;
    }
    if (op == 1) {
      scratch = width == 8 ? readb(addr) : width == 16 ? readw(addr) : readl(addr);
    } else {
      scratch = le32(u, 8);
      if (width == 8)
        writeb(addr, uint8_t(scratch));
      else if (width == 16)
        writew(addr, uint16_t(scratch));
      else
        writel(addr, scratch);
    }
  }
  uavc_unit_status(u);
}

void xu_audio_ctrl(uavc_unit_t &u)
{
  if (is_set(u)) {
    if (four(u))
      uavc_set_audio_ctrl(le32(u, 0));
    uavc_unit_status(u);
    return;
  }
  put_le32(u.reply, uavc_get_audio_ctrl());
  reply(u, 4);
}

void xu_video_control(uavc_unit_t &u)
{
  if (is_set(u)) {
    if (!four(u))
      printk("[UAVC] [Error] xu_video_control(): length %d != 4.", uavc_wlength(u));
    else if (le32(u, 0) == uavc_get_video_ctrl())
      printk("xu_video_control(): video control (%d) is the same.", int(le32(u, 0)));
    else
      uavc_set_video_ctrl(le32(u, 0));
    uavc_unit_status(u);
    return;
  }
  put_le32(u.reply, uavc_get_video_ctrl());
  reply(u, 4);
}

// The firmware versions refreshed, then the boot option's word: 40 bytes
// whatever the request code.
void xu_firmware_version(uavc_unit_t &u)
{
  memset(u.reply, 0, 64);
  uavc_read_versions();
  uavc_fw_version_reply(u.reply);
  put_le32(u.reply + 36, uavc_get_boot_pri());
  if (is_set(u)) {
    uavc_unit_status(u);
    return;
  }
  reply(u, 40);
}

// Selectors that answer any request code: the status stage, then their
// event (the reboot waits 100 ms first and posts only for SET_CUR).
void xu_signal(uavc_unit_t &u)
{
  switch (uavc_selector(u)) {
  case 5:
    dly_tsk(100);
    uavc_unit_status(u);
    if (is_set(u))
      uavc_post_event(0xf1000000u);
    return;
  case 6:
    uavc_unit_status(u);
    uavc_post_event(0xf1000001u);
    printk("[UAVC] boot dsp - enable preview");
    return;
  case 7:
    uavc_unit_status(u);
    uavc_post_event(UAVC_EV_STREAM_ON);
    return;
  case 8:
    uavc_unit_status(u);
    uavc_post_event(UAVC_EV_STREAM_OFF);
    return;
  default: uavc_unit_status(u); return;
  }
}

// The stream settings: format, MJPEG frame rate and quality; the device
// status word read back.
void xu_stream(uavc_unit_t &u)
{
  const uint8_t sel = uavc_selector(u);
  const bool given = uavc_wlength(u) != 0;
  if (is_set(u)) {
    uint32_t event = 0;
    switch (sel) {
    case 11:
      uavc_set_format(given ? u.data[0] : 0);
      event = UAVC_EV_COMMIT;
      break;
    case 12:
      uavc_set_frame_rate(four(u) ? le32(u, 0) : given ? u.data[0] : 30);
      event = 0xf1000004u;
      break;
    case 13: {
      uint32_t q = four(u) ? le32(u, 0) : 50;
      if (q < 10) {
        printk("[UAVC] xu_mjpeg_quality(): mjpeg quality(%d) < 10, set to 10.", int(q));
        q = 10;
      } else if (q > 100) {
        printk("[UAVC] xu_mjpeg_quality(): mjpeg quality(%d) > 100, set to 100.", int(q));
        q = 100;
      }
      uavc_set_mjpeg_quality(q);
      event = UAVC_EV_MJPEG_QUALITY;
      break;
    }
    default: break;  // the device status: nothing to store
    }
    uavc_unit_status(u);
    if (event)
      uavc_post_event(event);
    return;
  }
  switch (sel) {
  case 11: reply_word(u, uavc_get_format()); break;
  case 12: reply_word(u, uavc_get_frame_rate()); break;
  case 13: reply_word(u, uavc_get_mjpeg_quality()); break;
  default: reply_word(u, uavc_get_dev_status()); break;
  }
}

// Reserved selectors: SET_CUR gets its status stage; GET_CUR gets so many
// bytes of the reply buffer as it stands, or is refused where there is no
// reply.
void xu_reserved(uavc_unit_t &u)
{
  static const uint8_t reply_len[7] = {1, 3, 0, 1, 0, 4, 0};  // selectors 82..88
  if (is_set(u)) {
    uavc_unit_status(u);
    return;
  }
  const uint8_t n = reply_len[uavc_selector(u) - 82];
  if (!n) {
    uavc_refuse(UAVC_ERR_CONTROL);
    return;
  }
  reply(u, n);
}

// The plain values: SET_CUR stores the host's word (or first byte) by the
// selector's length rule, limited to its maximum, and posts its event;
// GET_CUR answers the word.
enum class take : uint8_t {
  any,        // LE32(0) of what came, any length
  four_only,  // only a 4-byte SET stores
  four_else,  // a 4-byte SET stores, any other length stores 0
};
struct value_sel {
  uint8_t sel;
  take rule;
  bool first_byte;   // data[0] in place of LE32(0)
  bool flag;         // stored as 1 when non-zero
  uint32_t max;      // 0: no limit
  const char *over;  // printed with the value when above max (may be null)
  uint32_t event;    // 0: none
  uint32_t (*get)(void);
  void (*set)(uint32_t);
};

template <uint32_t S>
uint32_t vv_get()
{
  return uavc_get_vendor_value(S);
}
template <uint32_t S>
void vv_set(uint32_t v)
{
  uavc_set_vendor_value(S, v);
}

constexpr value_sel VALUES[] = {
    {9, take::any, false, false, 0, nullptr, 0xf1000003u, vv_get<UAVC_VV_XU9>, vv_set<UAVC_VV_XU9>},
    {10, take::any, false, false, 0, nullptr, 0xf1000003u, vv_get<UAVC_VV_XU10>, vv_set<UAVC_VV_XU10>},
    {22, take::any, false, false, 0, nullptr, 0xf1000004u, vv_get<UAVC_VV_VIN_DEVICE>,
     vv_set<UAVC_VV_VIN_DEVICE>},
    {28, take::any, false, false, 0, nullptr, 0, vv_get<UAVC_VV_XU28>, vv_set<UAVC_VV_XU28>},
    {33, take::any, true, true, 0, nullptr, 0xf1000038u, vv_get<UAVC_VV_XU33>, vv_set<UAVC_VV_XU33>},
    {34, take::four_only, false, false, 64, "[Warning] audio input volume(%d) > 64, set to 64.", 0xf100002fu,
     uavc_get_ain_volume, uavc_set_ain_volume},
    {36, take::four_else, false, false, 0, nullptr, 0, vv_get<UAVC_VV_XU36>, vv_set<UAVC_VV_XU36>},
    {38, take::four_only, false, false, 64, "[Warning] audio out volume(%d) > 64, set to 64.", 0xf1000003u,
     vv_get<UAVC_VV_AOUT_VOLUME>, vv_set<UAVC_VV_AOUT_VOLUME>},
    {39, take::four_only, true, false, 0, nullptr, 0xf1000003u, vv_get<UAVC_VV_AIN_GAIN>,
     vv_set<UAVC_VV_AIN_GAIN>},
    {50, take::any, false, false, 0, nullptr, 0xf1000034u, vv_get<UAVC_VV_XU50>, vv_set<UAVC_VV_XU50>},
    {52, take::four_else, false, false, 127, "[UAVC] agc value(%d) > 127, set to 127.", 0xf1000013u,
     vv_get<UAVC_VV_AGC>, vv_set<UAVC_VV_AGC>},
    {68, take::four_else, false, false, 1, "[Warning] video system(%d) > 1, set to 1.", 0xf1000004u,
     uavc_get_video_system, uavc_set_video_system},
    {69, take::four_only, false, false, 0, nullptr, 0xf1000028u, vv_get<UAVC_VV_XU69>, vv_set<UAVC_VV_XU69>},
    {70, take::four_only, true, false, 0, nullptr, 0xf1000029u, vv_get<UAVC_VV_XU70>, vv_set<UAVC_VV_XU70>},
    {72, take::four_only, false, false, 1, nullptr, 0xf100002cu, vv_get<UAVC_VV_XU72>, vv_set<UAVC_VV_XU72>},
    {73, take::four_only, false, false, 0, nullptr, 0xf100002du, vv_get<UAVC_VV_XU73>, vv_set<UAVC_VV_XU73>},
    {57, take::four_else, true, false, 0, nullptr, 0, uavc_get_xu54, uavc_set_xu54},
};

const value_sel *value_of(uint8_t sel)
{
  for (const value_sel &v : VALUES)
    if (v.sel == sel)
      return &v;
  return nullptr;
}

void xu_value(uavc_unit_t &u, const value_sel &v)
{
  if (!is_set(u)) {
    reply_word(u, v.get());
    return;
  }
  const uint32_t n = uavc_wlength(u);
  bool store = v.rule != take::four_only || n == 4;
  uint32_t x = 0;
  if (store && (v.rule != take::four_else || n == 4)) {
    uint8_t b[4] = {};
    memcpy(b, u.data, n < 4 ? n : 4);
    x = v.first_byte ? b[0] : get_le32(b);
  }
  if (v.flag)
    x = x != 0;
  if (v.max && x > v.max) {
    if (v.over)
      printk(v.over, int(x));
    x = v.max;
  }
  if (store)
    v.set(x);
  uavc_unit_status(u);
  if (store && v.event)
    uavc_post_event(v.event);
}

void xu_default(uavc_unit_t &u);

void reply_words(uavc_unit_t &u, const uint32_t *w, uint32_t n)
{
  memset(u.reply, 0, 64);
  for (uint32_t i = 0; i < n; i++)
    put_le32(u.reply + 4 * i, w[i]);
  reply(u, 4 * n);
}

// The encoder's records: bit rate and quality (16), its parameters (19)
// and the sizes (21).
void xu_encoder(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  const uint32_t n = uavc_wlength(u);
  if (uavc_selector(u) == 16) {
    if (!is_set(u)) {
      const uint32_t w[2] = {v.bit_rate, v.bit_quality};
      reply_words(u, w, 2);
      return;
    }
    uint8_t b[8] = {};  // what came, zeros past it
    memcpy(b, u.data, n < 8 ? n : 8);
    v.bit_rate = n ? get_le32(b) : 8000;
    v.bit_quality = n >= 5 ? get_le32(b + 4) : 0;
    uavc_unit_status(u);
    uavc_post_event(0xf1000003u);
    printk("set bit rate = %d, quality to %d", int(v.bit_rate), int(v.bit_quality));
    return;
  }
  if (uavc_selector(u) == 19) {
    if (!is_set(u)) {
      reply_words(u, v.encode_para, 2);
      return;
    }
    const uint32_t w[3] = {n >= 4 && n <= 12 && n % 4 == 0 ? le32(u, 0) : 0,
                           n == 8 || n == 12 ? le32(u, 4) : 0,
                           n == 12  ? le32(u, 8)
                           : n == 8 ? 1u
                                    : 0};
    memcpy(v.encode_para, w, sizeof w);
    uavc_unit_status(u);
    uavc_post_event(0xf1000003u);
    return;
  }
  if (!is_set(u)) {
    const uint32_t w[2] = {uavc_get_h264_size(), uavc_get_mjpeg_size()};
    reply_words(u, w, 2);
    return;
  }
  const uint32_t vin = uavc_get_vendor_value(UAVC_VV_VIN_DEVICE);
  if (vin != 0) {
    printk("[UAVC] xu_encode_size(): unsupported vin device %d.", int(vin));
  } else {
    uavc_set_h264_size(n ? u.data[0] : 2);
    uavc_set_mjpeg_size(n == 8 ? u.data[4] : 0);
  }
  uavc_unit_status(u);
  uavc_post_event(0xf1000004u);
  printk("set h264 size to %d, mjpeg size to %d.", int(uavc_get_h264_size()), int(uavc_get_mjpeg_size()));
}

// The vendor's records of words: 25 and 26 (set, not taken from the host),
// 37 (12 bytes), 47 (any length), 74 (16 bytes) and 81 (a mode of 3 at most).
void xu_words(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  const uint8_t sel = uavc_selector(u);
  const uint32_t n = uavc_wlength(u);
  if (!is_set(u)) {
    switch (sel) {
    case 25:
      memset(u.reply, 0, 64);
      for (int i = 0; i < 4; i++)
        u.reply[i] = uint8_t(v.xu25[i]);
      reply(u, 4);
      return;
    case 26: reply_word(u, v.xu25[0]); return;
    case 37: {
      const uint32_t w[3] = {v.xu37_first, v.xu37_second, v.xu37_byte};
      reply_words(u, w, 3);
      return;
    }
    case 47: reply_words(u, v.xu47, 4); return;
    case 74: reply_words(u, v.xu74, 4); return;
    default: reply_word(u, uint32_t(v.xu81_status)); return;
    }
  }
  uint32_t event = 0;
  switch (sel) {
  case 25: {
    const uint32_t w[4] = {1, 2, 1, 2};
    memcpy(v.xu25, w, sizeof w);
    event = 0xf1000005u;
    break;
  }
  case 26:
    v.xu25[0] = 0;
    event = 0xf1000005u;
    break;
  case 37:
    if (n == 12) {
      v.xu37_first = le32(u, 0);
      v.xu37_second = le32(u, 4);
      v.xu37_byte = u.data[8];
      event = 0xf1000003u;
    }
    break;
  case 47: {
    uint8_t b[16] = {};
    memcpy(b, u.data, n < 16 ? n : 16);
    for (int i = 0; i < 4; i++)
      v.xu47[i] = get_le32(b + 4 * i);
    event = 0xf1000017u;
    break;
  }
  case 74:
    if (n == 16) {
      for (int i = 0; i < 4; i++)
        v.xu74[i] = le32(u, 4 * i);
      event = 0xf100002eu;
    }
    break;
  default:
    if (n == 4 && le32(u, 0) <= 3) {
      v.xu81_value = le32(u, 0);
      v.xu81_status = -1;
      event = 0xf1000027u;
    } else if (n == 4) {
      v.xu81_status = -2;
    }
    break;
  }
  uavc_unit_status(u);
  if (event)
    uavc_post_event(event);
}

// The white balance shift (48): the tool's 0..32 around 16.
void xu_wb_shift(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  if (!is_set(u)) {
    reply_word(u, uint32_t(clamp(v.wb_shift + 16, 0, 32)));
    return;
  }
  uint32_t x = four(u) ? le32(u, 0) : 0;
  if (x > 32) {
    printk("[UAVC] white balance shift(%d) > 32, set to 32.", int(x));
    x = 32;
  }
  v.wb_shift = clamp(int32_t(x) - 16, -16, 16);
  uavc_unit_status(u);
  uavc_post_event(0xf1000012u);
}

// The audio input device (35): device 0 or 1, channel 0..2, the gain.
void xu_ain_device(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  if (!is_set(u)) {
    memset(u.reply, 0, 64);
    u.reply[0] = v.ain_device;
    u.reply[1] = v.ain_channel;
    u.reply[2] = uint8_t(uavc_get_vendor_value(UAVC_VV_AIN_GAIN));
    reply(u, 4);
    return;
  }
  if (!four(u)) {
    printk("No data, set to default ain device");
    v.ain_device = v.ain_channel = 0;
    uavc_unit_status(u);
    return;
  }
  v.ain_device = u.data[0];
  if (v.ain_device > 1) {
    printk("ain_device(%d) can not > 1.", int(v.ain_device));
    v.ain_device = 0;
  }
  v.ain_channel = u.data[1];
  if (v.ain_channel > 2) {
    printk("ain_channel(%d) can not > 2.", int(v.ain_channel));
    v.ain_channel = 0;
  }
  uavc_set_vendor_value(UAVC_VV_AIN_GAIN, u.data[2]);
  printk("ain_device = %d, ain_channel = %d, ain_gain = 0x%X", int(v.ain_device), int(v.ain_channel),
         unsigned(u.data[2]));
  uavc_unit_status(u);
  uavc_post_event(0xf100003du);
}

// The vendor records 51, 65 and 67 (the diagnostics), and the CFA noise
// filter (71).
void xu_records2(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  const uint8_t sel = uavc_selector(u);
  const uint32_t n = uavc_wlength(u);
  if (!is_set(u)) {
    memset(u.reply, 0, 64);
    switch (sel) {
    case 51:
      for (int i = 0; i < 3; i++)
        put_le32(u.reply + 4 + 4 * i, v.xu51[i]);
      reply(u, 16);
      return;
    case 65:
      put_le32(u.reply, v.xu65_word);
      u.reply[4] = v.xu65_b4;
      u.reply[5] = v.xu65_b5;
      put_le32(u.reply + 8, v.xu65_w8);
      put_le32(u.reply + 12, v.xu65_w12);
      reply(u, 20);
      return;
    case 67:
      for (int i = 0; i < 8; i++)
        put_le32(u.reply + 4 * i, v.diag[i]);
      reply(u, 32);
      return;
    default:
      memcpy(u.reply + 1, v.cfa_bytes + 1, 3);
      for (int i = 0; i < 3; i++)
        put_le16(u.reply + 4 + 2 * i, v.cfa_values[i]);
      reply(u, 10);
      return;
    }
  }
  uint32_t event = 0;
  switch (sel) {
  case 51: {
    uint8_t b[16] = {};
    memcpy(b, u.data, n < 16 ? n : 16);
    for (int i = 0; i < 3; i++)
      v.xu51[i] = get_le32(b + 4 + 4 * i);
    event = 0xf1000018u;
    break;
  }
  case 65:
    if (n == 20) {
      v.xu65_word = le32(u, 0);
      v.xu65_b4 = u.data[4];
      v.xu65_b5 = u.data[5];
      v.xu65_w8 = le32(u, 8);
      v.xu65_w12 = le32(u, 12);
      event = 0xf1000024u;
    }
    break;
  case 67:
    if (n == 32 && le32(u, 0) == 0) {
      printk("[UAVC] system diagnostics.diag_device(%d) should not be 0.", 0);
    } else if (n == 32) {
      for (int i = 0; i < 8; i++)
        v.diag[i] = le32(u, 4 * i);
      event = 0xf1000023u;
    }
    break;
  default:
    if (n == 10) {
      printk("[UAVC] Set CFA Noise Filter.");
      memcpy(v.cfa_bytes, u.data, 4);
      for (int i = 0; i < 3; i++)
        v.cfa_values[i] = get_le16(u.data + 4 + 2 * i);
      event = 0xf100002bu;
    }
    break;
  }
  uavc_unit_status(u);
  if (event)
    uavc_post_event(event);
}

// The gamma curve (32): a word and three tables of 256 16-bit entries,
// 1540 bytes exactly.
void xu_gamma(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  constexpr uint32_t LEN = 1540;
  if (!is_set(u)) {
    put_le32(u.reply, v.gamma_word);
    for (int t = 0; t < 3; t++)
      for (int i = 0; i < 256; i++)
        put_le16(u.reply + 4 + 512 * t + 2 * i, v.gamma[t][i]);
    reply(u, LEN);
    return;
  }
  if (uavc_wlength(u) != LEN) {
    printk("xu_gamma_curve(): length should be %d, not %d.", int(LEN), int(uavc_wlength(u)));
    uavc_unit_status(u);
    return;
  }
  v.gamma_word = le32(u, 0);
  for (int t = 0; t < 3; t++)
    for (int i = 0; i < 256; i++)
      v.gamma[t][i] = get_le16(u.data + 4 + 512 * t + 2 * i);
  uavc_unit_status(u);
  uavc_post_event(0xf1000031u);
}

int (*clock_reader)(uint32_t out[6]);
static_assert(sizeof(uavc_vendor_records_t::xu75) == 24, "the vendor command's reply is 24 bytes");

// Date and time (59): the host's into the record (a zero first word only
// signals); the clock's back.
void xu_date_time(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  if (!is_set(u)) {
    uint32_t t[6] = {};
    if (!clock_reader || clock_reader(t) < 0)
      memset(t, 0, sizeof t);
    memset(u.reply, 0, 64);
    u.reply[0] = uint8_t(t[2]);        // day
    u.reply[1] = uint8_t(t[1]);        // month
    u.reply[2] = uint8_t(t[0] + 148);  // year - 1900, modulo 256
    u.reply[4] = uint8_t(t[5]);        // second
    u.reply[5] = uint8_t(t[4]);        // minute
    u.reply[6] = uint8_t(t[3]);        // hour
    reply(u, 8);
    return;
  }
  uint8_t b[8] = {};
  memcpy(b, u.data, uavc_wlength(u) < 8 ? uavc_wlength(u) : 8);
  if (get_le32(b) == 0) {
    uavc_post_event(0xf100001bu);
    uavc_unit_status(u);
    return;
  }
  const uint32_t t[6] = {uint32_t(b[2]) + 1900, b[1], b[0], b[6], b[5], b[4]};
  memcpy(v.date_time, t, sizeof t);
  uavc_post_event(0xf100001au);
  uavc_unit_status(u);
}

// The vendor request record (61) and the vendor command (75).
void xu_requests(uavc_unit_t &u)
{
  uavc_vendor_records_t &v = *uavc_vendor_records();
  const uint32_t n = uavc_wlength(u);
  if (uavc_selector(u) == 61) {
    if (!is_set(u)) {
      memset(u.reply, 0, 64);
      memcpy(u.reply, v.xu61, 9);
      memcpy(u.reply + 10, v.xu61 + 10, 2);
      reply(u, 20);
      return;
    }
    memset(v.xu61, 0, sizeof v.xu61);
    const int32_t status = n == 20 ? -1 : -2;
    if (n == 20)
      memcpy(v.xu61, u.data, 4);
    memcpy(v.xu61 + 4, &status, 4);
    uavc_unit_status(u);
    if (n == 20)
      uavc_post_event(0xf1000039u);
    return;
  }
  if (!is_set(u)) {
    if (v.xu75.status == 0)
      uavc_post_event(0xf1000036u);
    memset(u.reply, 0, 64);
    memcpy(u.reply, &v.xu75, sizeof v.xu75);
    reply(u, sizeof v.xu75);
    return;
  }
  bool posted = false;
  if (n != 8) {
    v.xu75.status = 254;
  } else if (!v.xu75.ready) {
    v.xu75.status = 253;
  } else {
    v.xu75.command = le32(u, 0);
    v.xu75.argument = u.data[4];
    if (v.xu75.command <= 6) {
      v.xu75.ready = 0;
      v.xu75.status = 255;
      posted = true;
    } else {
      v.xu75.status = 235;
    }
  }
  uavc_unit_status(u);
  if (posted)
    uavc_post_event(0xf1000035u);
}

// The on-screen display switch (4 bytes) and the video output switch.
void xu_switch(uavc_unit_t &u)
{
  const bool osd = uavc_selector(u) == 24;
  if (!is_set(u)) {
    reply_word(u, osd ? uavc_get_vendor_value(UAVC_VV_OSD) : uavc_get_vout_flag());
    return;
  }
  if (osd) {
    if (!four(u)) {
      printk("[UAVC] xu_osd(): length(%d) must be 4.", int(uavc_wlength(u)));
      uavc_unit_status(u);
      return;
    }
    uavc_set_vendor_value(UAVC_VV_OSD, u.data[0] ? 1 : 0);
    uavc_unit_status(u);
    uavc_post_event(u.data[0] ? 0xf1000020u : 0xf1000021u);
    return;
  }
  const bool on = uavc_wlength(u) && u.data[0];
  uavc_set_vout_flag(on ? 1 : 0);
  uavc_post_event(on ? 0xf100000au : 0xf1000009u);
  uavc_unit_status(u);
}

// The AE, AWB and AF switches: three words (any other length: all on).
void xu_aaa_switches(uavc_unit_t &u)
{
  const uint32_t bits = uavc_get_3a();
  if (!is_set(u)) {
    memset(u.reply, 0, 64);
    for (uint32_t i = 0; i < 3; i++)
      put_le32(u.reply + 4 * i, (bits >> i) & 1u);
    reply(u, 12);
    return;
  }
  uint32_t on = 7;
  if (uavc_wlength(u) == 12)
    on = (le32(u, 0) ? 1u : 0) | (le32(u, 4) ? 2u : 0) | (le32(u, 8) ? 4u : 0);
  uavc_set_3a((bits & 8u) | on);
  uavc_unit_status(u);
  uavc_post_event(0xf1000014u);
}

// Read-only records: the pending word (read and cleared) and the start-up
// time record; their SET is the status stage alone.
void xu_record(uavc_unit_t &u)
{
  if (is_set(u)) {
    uavc_unit_status(u);
    return;
  }
  memset(u.reply, 0, 64);
  if (uavc_selector(u) == 62) {
    u.reply[0] = uint8_t(uavc_get_pending());
    reply(u, 4);
    return;
  }
  uavc_get_xu66_record(u.reply);
  reply(u, 20);
}

// What this camcorder does not do: NAND programming and the colour matrix
// answer their message and the status stage (zeros for a GET); the
// calibration, which the tool waits on, is refused at once.
void xu_unsupported(uavc_unit_t &u)
{
  switch (uavc_selector(u)) {
  case 27: printk("[Error] xu_nand_prog(): unsupported."); break;
  case 31: printk("[UAVC] xu_cc_matrix(): not supported."); break;
  default:
    printk("[Error] xu_calibrate_device(): unsupported.");
    uavc_refuse(UAVC_ERR_CONTROL);
    return;
  }
  xu_default(u);
}

void xu_default(uavc_unit_t &u)
{
  if (is_set(u)) {
    uavc_unit_status(u);
    return;
  }
  memset(u.reply, 0, 64);
  reply(u, 4);
}

}  // namespace

void uavc_set_clock_reader(int (*read)(uint32_t out[6])) { clock_reader = read; }

void uavc_xu_handler(uavc_unit_t &u)
{
  const uint8_t sel = uavc_selector(u);
  if ((sel >= 5 && sel <= 8) || sel == 46) {
    xu_signal(u);
    return;
  }
  if (sel == 11 && !served_quietly(u)) {
    uavc_unit_status(u);
    return;
  }
  if (!served(u))
    return;
  switch (sel) {
  case 3: xu_sensor_info(u); break;
  case 4: xu_firmware_version(u); break;
  case 11:
  case 12:
  case 13:
  case 20: xu_stream(u); break;
  case 82:
  case 83:
  case 84:
  case 85:
  case 86:
  case 87:
  case 88: xu_reserved(u); break;
  case 41:
  case 42:
  case 43:
  case 44:
  case 45: xu_picture(u); break;
  case 56: xu_register(u); break;
  case 63: xu_audio_ctrl(u); break;
  case 89: xu_video_control(u); break;
  case 24:
  case 29: xu_switch(u); break;
  case 40: xu_aaa_switches(u); break;
  case 62:
  case 66: xu_record(u); break;
  case 27:
  case 31:
  case 64: xu_unsupported(u); break;
  case 16:
  case 19:
  case 21: xu_encoder(u); break;
  case 25:
  case 26:
  case 37:
  case 47:
  case 74:
  case 81: xu_words(u); break;
  case 49: xu_pictures(u); break;
  case 48: xu_wb_shift(u); break;
  case 35: xu_ain_device(u); break;
  case 51:
  case 65:
  case 67:
  case 71: xu_records2(u); break;
  case 32: xu_gamma(u); break;
  case 59: xu_date_time(u); break;
  case 61:
  case 75: xu_requests(u); break;
  default:
    if (const value_sel *v = value_of(sel))
      xu_value(u, *v);
    else
      xu_default(u);
    break;
  }
}
