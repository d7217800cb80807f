// The services the tuning-tool class reads and writes, from the layers
// above the USB drivers: the sensor's gain, the sensor-image commands of
// the image pipeline (the colour and filter records read back), the 3A
// statistics, the DSP's pictures and encode
// state, and the application's events. A parameter without a service here
// answers -1 (a get sends zeros, a set gets the error reply).
#include <string.h>

#include "iav/iav_state.h"
#include "init/startup.h"
#include "mw/img/img_colour.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_filters.h"
#include "mw/img/img_params.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_sensor.h"
#include "peripheral/hmi.h"
#include "peripheral/ov5653.h"
#include "usb/aaa/uaaa.h"

namespace {

// Routes the tuning tool's parameter reads and writes to the image pipeline, the sensor and the
// DSP interface. get and set each switch on the parameter number, check lengths where a case needs
// it and return the called service's result or -1. Some image commands take their record as a
// 32-bit word, so this helper passes the buffer's address that way, keeping its low 32 bits. The
// table at the end joins both calls with the event and encoder queries, and
// usb_aaa_install_services registers it.
int32_t word(const void *p) { return int32_t(uint32_t(reinterpret_cast<uintptr_t>(p))); }

// len is the room in out. Most cases refuse a buffer that is too small before the service is
// called, so nothing is written past its end.
int get(uint32_t param, uint32_t mode, void *out, uint32_t len)
{
  // Only the low 8 bits of mode count for the services that take m: 256 reads as 0.
  const uint8_t m = uint8_t(mode);
  switch (param) {
  case UAAA_P_COLOR_MATRIX: return len >= IMG_RGB_TO_RGB_SIZE ? img_get_color_matrix(m, out) : -1;
  case UAAA_P_GAMMA: return len >= IMG_GAMMA_SIZE ? img_get_gamma_table(m, out) : -1;
  case UAAA_P_RGB_TO_YUV: return len >= IMG_RGB_TO_YUV_SIZE ? img_get_rgb_to_yuv_matrix(m, out) : -1;
  case UAAA_P_BAD_PIXEL:
    // Copies as much as fits, so a short request gets the start of the record instead of -1.
    return img_rec_copy(out, &img_bpc_setup, len < sizeof img_bpc_setup ? len : sizeof img_bpc_setup);
  case UAAA_P_AE_INFO:
    return len >= sizeof(img_ae_info_t) ? img_get_ae_info(m, static_cast<img_ae_info_t *>(out)) : -1;
  case UAAA_P_AAA_FLAGS:
    if (len < 8)
      return -1;
    img_get_aaa_enable_flags(static_cast<uint8_t *>(out));
    return 0;
  // Takes the full mode, not m, and the address of out as a word.
  case UAAA_P_IMG_CMD866_867: return len >= 6 ? vexa_img_cmd867(int32_t(mode), word(out)) : -1;
  case UAAA_P_LUMA_SHARPNESS: return len >= IMG_LUMA_SHARPNESS_SIZE ? img_get_luma_sharpness(out) : -1;
  case UAAA_P_CFA_NOISE: return len >= IMG_CFA_NOISE_SIZE ? img_get_cfa_noise_filter(out) : -1;
  case UAAA_P_DGAIN_SAT: return len >= 2 ? img_get_digital_gain_sat_level(static_cast<uint16_t *>(out)) : -1;
  case UAAA_P_CHROMA_MEDIAN: return len >= 1 ? img_get_chroma_median_filter(static_cast<uint8_t *>(out)) : -1;
  case UAAA_P_LUMA_DIRECTION:
    return len >= 1 ? img_get_luma_direction_filter(static_cast<uint8_t *>(out)) : -1;
  case UAAA_P_RESAMPLER_BW: return len >= 2 ? img_get_main_resampler_bandwidth(out) : -1;
  case UAAA_P_CFA_LEAKAGE: return len >= IMG_CFA_LEAKAGE_SIZE ? img_get_cfa_leakage_filter(out) : -1;
  case UAAA_P_GAIN_RANGE: {
    ov5653_agc_range_t r{};
    // The length is tested first, so the sensor is not asked when the answer would not fit.
    if (len < sizeof r || ov5653_get_agc_range(&r) != 0)
      return -1;
    memcpy(out, &r, sizeof r);
    return 0;
  }
  case UAAA_P_GAIN_DB: {
    // With the sensor off there is no gain to report.
    if (len < 2 || !ov5653_state.powered)
      return -1;
    const uint16_t db = ov5653_state.gain_db;
    // A byte copy, so out need not be aligned for a 16-bit store.
    memcpy(out, &db, 2);
    return 0;
  }
  case UAAA_P_AAA_STATS:
    return len >= UAAA_AAA_STATS_SIZE ? img_get_aaa_stat_buffer(static_cast<uint8_t *>(out)) : -1;
  case UAAA_P_RAW_PIC: {
    iav_raw_pic_info_t r{};
    if (len < sizeof r)
      return -1;
    // Fills a local record and copies it whole, so out needs no particular alignment.
    iav_get_raw_pic_info(&r);
    memcpy(out, &r, sizeof r);
    return 0;
  }
  case UAAA_P_PREVIEW_PIC: {
    iav_yuv_pic_info_t r{};
    if (len < sizeof r)
      return -1;
    iav_get_preview_pic_info(&r);
    memcpy(out, &r, sizeof r);
    return 0;
  }
  // Also reached by parameters that can only be set, such as UAAA_P_IMG_CMD896.
  default: return -1;
  }
}

// The counterpart of get. Parameters that are only read, such as the statistics, the pictures and
// the gain range, fall to the default and give -1.
int set(uint32_t param, uint32_t mode, const void *in, uint32_t len)
{
  // rec is the address of the caller's data, not its content; the commands that take it get a
  // pointer in a word.
  const int32_t m = int32_t(mode), rec = word(in);
  switch (param) {
  case UAAA_P_GAIN_DB: {
    uint16_t db = 0;
    if (len < 2)
      return -1;
    memcpy(&db, in, 2);
    return ov5653_set_agc_db(db);
  }
  case UAAA_P_COLOR_MATRIX: return vexa_img_cmd82b(m, rec);
  case UAAA_P_GAMMA: return vexa_img_cmd82c(m, rec);
  case UAAA_P_RGB_TO_YUV: return vexa_img_cmd82d(m, rec);
  case UAAA_P_IMG_CMD866_867: return vexa_img_cmd866(m, rec);
  case UAAA_P_BAD_PIXEL:
    // The mode goes along as 8 bits, and the first data byte is the strength.
    return len >= 1 ? img_set_bad_pixel_correction_strength(uint8_t(mode), *static_cast<const uint8_t *>(in))
                    : -1;
  case UAAA_P_LUMA_SHARPNESS: return vexa_img_set_flicker_mode(rec);  // its word takes the sharpness record
  case UAAA_P_CFA_NOISE: return vexa_img_cmd835(rec);
  // Both need two bytes, but the saturation level is passed by value and the bandwidth as the
  // address of the data.
  case UAAA_P_DGAIN_SAT:
  case UAAA_P_RESAMPLER_BW: {
    uint16_t v = 0;
    if (len < 2)
      return -1;
    memcpy(&v, in, 2);
    return param == UAAA_P_DGAIN_SAT ? vexa_img_cmd836(v) : vexa_img_cmd839(rec);
  }
  case UAAA_P_CHROMA_MEDIAN: return len >= 1 ? vexa_img_cmd837(*static_cast<const uint8_t *>(in)) : -1;
  case UAAA_P_LUMA_DIRECTION: return len >= 1 ? vexa_img_cmd838(*static_cast<const uint8_t *>(in)) : -1;
  case UAAA_P_IMG_CMD896: return vexa_img_cmd896(rec);
  case UAAA_P_IMG_CMD89D: return vexa_img_cmd89d(rec);
  default: return -1;
  }
}

// These two wrappers give the encoder queries the uint32_t return type that the table's entries
// use.
uint32_t enc_op_mode() { return iav_get_enc_op_mode(); }
uint32_t enc_state() { return iav_get_enc_state(); }

// Filled by position, so the order must match uaaa_svc_t.
constexpr uaaa_svc_t SERVICES = {get, set, hmi_post_event, enc_op_mode, enc_state};

}  // namespace

// The table has static storage, so the pointer stays valid after this call returns.
void usb_aaa_install_services(void) { uaaa_set_services(&SERVICES); }
