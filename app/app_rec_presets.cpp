// Recording presets: the container and the automatic bit rate by video mode.
#include "app/app_rec_presets.h"

#include <string.h>

#include "app/app_prefs.h"
#include "app/app_sys.h"
#include "app/app_vin.h"
#include "audio/ain.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/dmf/avchd/avchd.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/fmt/fmt_info.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw_dmf.h"
#include "mw/mw.h"
#include "mw/rec/rec_ctx.h"
#include "mw/vxp/vxp.h"

namespace {

constexpr uint32_t BS_VIDEO = 0, BS_SOUND = 2;  // buffer kinds of the size record
constexpr uint32_t PREF_MANUAL_GOP = 0x1d;      // four bytes 0x1d..0x20
// Recorder commands of the encoder settings.
constexpr uint32_t REC_SET_ENCODE_SIZE = MW_REC_SET_ENCODER_CONFIG;
constexpr uint32_t REC_SET_BITRATE = MW_REC_VIDEO_SET_BITRATE;
constexpr uint32_t REC_SET_GOP = MW_REC_VIDEO_SET_GOP;
constexpr uint32_t REC_SET_SOUND = MW_REC_SET_SOUND;
constexpr uint32_t REC_SET_SPLIT = MW_REC_SET_SPLIT_INTERVAL;
constexpr uint32_t REC_SET_RATE_CLASS = MW_REC_SET_FORMAT_WORD;
constexpr uint32_t PREF_RATE_CLASS = 0x36;
constexpr int32_t SENSOR_1080P30 = 1;  // the sensor's 1920 x 1080 input mode

// Encode size of the video modes REC records (others: 1920 x 1080).
struct enc_size {
  uint32_t mode, w, h;
};
constexpr enc_size SIZES[] = {{5, 1440, 1080}, {8, 1280, 720}, {12, 848, 480}, {13, 848, 480},
                              {14, 640, 480},  {15, 320, 240}, {25, 320, 240}};

// REC records with the A/V recorder; its settings go to it before it is the
// current recorder.
int32_t av_rec() { return mw_impl_ids.rec_inst[0]; }
int rec_cmd(uint32_t cmd, const void *rec) { return mw_rec_cmd(cmd, av_rec(), mw_cmd_arg(rec)); }

uint32_t rate_bps;       // the last rate the selector chose
int32_t input_set = -1;  // the input mode last given to the recorder
int32_t rec_root = 2;    // the media root of the recordings in the layout
constexpr uint32_t PREF_RATE_CONTROL = 0x13;
constexpr uint32_t PREF_MANUAL_RATE = 0x16;  // u16, 100 kbit/s steps

// The container and sound of each recording preset.
struct preset {
  const char *message;
  int32_t container;
  uint8_t audio;  // sys_status.audio_format
};
constexpr preset PRESETS[APP_PRESETS] = {
    {"DemoApp AVCHD audio CODEC set to AAC", VXP_MUX_AVCHD, APP_AUDIO_AAC},
    {"DemoApp AVCHD audio CODEC set to AC3", VXP_MUX_AVCHD, APP_AUDIO_AC3},
    {"DemoApp DCF format set to MP4, audio CODEC set to AAC", VXP_MUX_MP4, APP_AUDIO_AAC},
    {"DemoApp DCF format set to MOV, audio CODEC set to AAC", VXP_MUX_MOV, APP_AUDIO_AAC},
    {"DemoApp DCF format set to MOV, audio CODEC set to ADPCM", VXP_MUX_MOV, APP_AUDIO_ADPCM},
    {"DemoApp DCF format set to TS, audio CODEC set to AAC", VXP_MUX_TS, APP_AUDIO_AAC},
    {"DemoApp DCF format set to TS, audio CODEC set to AC3", VXP_MUX_TS, APP_AUDIO_AC3},
    {"DemoApp DCF format set to AVI, audio CODEC set to AAC", VXP_MUX_AVI, APP_AUDIO_AAC},
    {"DemoApp DCF format set to AVI, audio CODEC set to AC3", VXP_MUX_AVI, APP_AUDIO_AC3},
    {"DemoApp DCF format set to AVI, audio CODEC set to ADPCM", VXP_MUX_AVI, APP_AUDIO_ADPCM},
};
int32_t container = VXP_MUX_MP4;  // of the preset applied last
constexpr uint32_t SOUND_RATE = 48000, AAC_BITS = 128000, AC3_BITS = 192000;
constexpr uint8_t SOUND_AAC = 0x20, SOUND_AC3 = 0x50, SOUND_ADPCM = 0x60;
constexpr uint32_t SLOW_CORE_HZ = 162000000u;  // at most this: AAC in one channel

// Bit rate in tenths of Mbit/s for quality 0, 1, 2 by video mode.
struct rate_row {
  uint8_t q[3];
};
constexpr rate_row row_of(uint32_t mode)
{
  if (mode == 0)
    return {{40, 40, 40}};
  if ((mode >= 1 && mode <= 6) || (mode >= 16 && mode <= 21))
    return {{80, 60, 40}};
  if (mode >= 7 && mode <= 9)
    return {{60, 40, 30}};
  if (mode == 10 || mode == 22)
    return {{40, 30, 20}};
  if (mode == 11 || mode == 15 || mode == 23 || mode == 24)
    return {{7, 6, 5}};
  if (mode == 12)
    return {{60, 40, 40}};
  if (mode == 13)
    return {{40, 30, 30}};
  if (mode == 14)
    return {{20, 20, 20}};
  if (mode >= 25 && mode <= 27)
    return {{28, 24, 20}};
  return {{0, 0, 0}};
}

// Root descriptions: {type 0, top folder, sub-folder, free name, thumbnail
// folder}, strings as the media-file management takes them.
constexpr uint16_t DCIM[] = {'D', 'C', 'I', 'M', 0};
constexpr uint16_t MEDIA[] = {'M', 'E', 'D', 'I', 'A', 0};
constexpr uint16_t IMAGE[] = {'I', 'M', 'A', 'G', 'E', 0};
constexpr uint16_t SOUND[] = {'S', 'O', 'U', 'N', 'D', 0};
constexpr uint16_t VIDEO[] = {'V', 'I', 'D', 'E', 'O', 0};
constexpr uint16_t VEXI[] = {'V', 'E', 'X', 'I', 0};
constexpr uint16_t VEXS[] = {'V', 'E', 'X', 'S', 0};
constexpr uint16_t VEXV[] = {'V', 'E', 'X', 'V', 0};
constexpr uint16_t FILE_[] = {'F', 'I', 'L', 'E', 0};
constexpr uint16_t SMALL[] = {'S', 'M', 'A', 'L', 'L', 0};
constexpr uint16_t MISC[] = {'M', 'I', 'S', 'C', 0};
constexpr uint16_t PLIST[] = {'p', 'L', 'i', 's', 't', 0};
constexpr uint16_t PLS[] = {'p', 'l', 's', 0};
constexpr uint16_t VEXA[] = {'V', 'E', 'X', 'A', 0};
constexpr uint16_t BDMV[] = {'B', 'D', 'M', 'V', 0};
constexpr uint16_t VEXAA[] = {'V', 'E', 'X', 'A', 'A', 0};
constexpr int32_t PLIST_MODE = 4;
// The AVCHD layout's storage settings: drive C is internal storage (the
// card's tree goes under "PRIVATE"); maker code and id 0.
constexpr int32_t AVCHD_INTERNAL_DRIVE = 2;

uint32_t w(const uint16_t *s) { return uint32_t(uintptr_t(s)); }

struct root_desc {
  int32_t root;
  uint32_t desc[5];
};

int configure(const root_desc *roots, int n)
{
  for (int i = 0; i < n; i++)
    (void)VXP_config_dmf(DMF_ID_DCF, roots[i].root, uint32_t(uintptr_t(roots[i].desc)));
  (void)VXP_plist_init(VXP_PLIST_TEXT, MISC, PLIST, PLS, PLIST_MODE);
  return 0;
}

}  // namespace

int app_dcf_layout1(void)
{
  rec_root = 2;
  static const root_desc ROOTS[] = {{0, {0, w(DCIM), w(MEDIA), w(VEXI), 0}},
                                    {1, {0, w(DCIM), w(MEDIA), w(VEXS), 0}},
                                    {2, {0, w(DCIM), w(MEDIA), w(VEXV), w(SMALL)}}};
  return configure(ROOTS, 3);
}

int32_t app_rec_root(void) { return rec_root; }

int app_dcf_layout2(void)
{
  rec_root = 3;
  static const root_desc ROOTS[] = {{3, {0, w(DCIM), w(MEDIA), w(FILE_), w(SMALL)}}};
  return configure(ROOTS, 1);
}

int app_dcf_layout3(void)
{
  rec_root = 2;
  static const root_desc ROOTS[] = {{0, {0, w(DCIM), w(IMAGE), w(VEXI), 0}},
                                    {1, {0, w(DCIM), w(SOUND), w(VEXS), 0}},
                                    {2, {0, w(DCIM), w(VIDEO), w(VEXV), w(SMALL)}}};
  return configure(ROOTS, 3);
}

int app_avchd_layout(void)
{
  rec_root = 2;
  // The AVCHD playlists keep their own folder and extension
  // (PRIVATE\AVCHD\BDMV\PLAYLIST, "MPL").
  (void)VXP_plist_init(VXP_PLIST_AVCHD, BDMV, VEXAA, nullptr, PLIST_MODE);
  // The movies: AVCHD, companions named with "VEXAA"; the second TV system
  // marks the new clips with the other index flag.
  static avchd_settings_t movies = {{0, w(BDMV), 0}, VEXAA, {0, 0}, 0, {0, 0, 0}};
  movies.media = app_pref_get8(PREF_VIDEO_STD) != 0 ? 1 : 0;
  int rc = VXP_config_dmf(DMF_ID_AVCHD, 2, uint32_t(uintptr_t(&movies)));
  // The stills: DCF in DCIM\100MEDIA with the free name "VEXA".
  static const root_desc PHOTOS = {0, {0, w(DCIM), w(MEDIA), w(VEXA), 0}};
  if (VXP_config_dmf(DMF_ID_DCF, PHOTOS.root, uint32_t(uintptr_t(PHOTOS.desc))) != 0)
    rc = -1;
  (void)VXP_dmf_set_internal_storage(2, AVCHD_INTERNAL_DRIVE);
  (void)VXP_dmf_set_maker_code(2, 0);
  (void)VXP_dmf_set_maker_id(2, 0);
  if (rc != 0)
    printk("ERR: app_avchd_layout: the media roots were refused");
  return rc;
}

int app_dpof_enable(void)
{
  static const int32_t ON[3] = {1, 0, 0};
  return VXP_dpof_cmd2(int32_t(uintptr_t(ON)), 0);
}

int app_dmf_option_apply(void)
{
  constexpr uint32_t STAY_IN_FOLDER = 0x80;
  uint8_t opt = app_pref_get8(PREF_DMF_OPTION);
  if (opt != 1 && opt != 2)
    return 0;
  dcf_setting_t s = {};
  int rc = mw_dmf_cmd(MW_DMF_GET_CONFIG, 0, int32_t(uintptr_t(&s)));
  if (rc < 0) {
    printk("Fail to MW_DMF_GET_CONFIG (%d)", rc);
    return -1;
  }
  s.options = opt == 1 ? s.options | STAY_IN_FOLDER : s.options & ~STAY_IN_FOLDER;
  rc = mw_dmf_cmd(MW_DMF_SET_CONFIG, 0, int32_t(uintptr_t(&s)));
  if (rc < 0) {
    printk("Fail to MW_DMF_SET_CONFIG (%d)", rc);
    return -1;
  }
  return 0;
}

int32_t app_rec_container(void) { return container; }

int app_rec_preset(int n)
{
  if (n < 0 || n >= APP_PRESETS)
    return -1;
  const preset &p = PRESETS[n];
  printk("%s", p.message);
  container = p.container;
  sys_status.audio_format = p.audio;
  (void)VXP_rec_config_streams(1, container);
  return app_rec_audio_apply();
}

int app_rec_audio_apply(void)
{
  rec_audio_set_t a = {SOUND_RATE, 0, SOUND_AAC, 2, 0, 0, {}};
  if (sys_status.audio_format == APP_AUDIO_ADPCM) {
    a.type = SOUND_ADPCM;
  } else if (sys_status.audio_format == APP_AUDIO_AC3) {
    a.type = SOUND_AC3;
    a.bitrate = AC3_BITS;
  } else {
    a.bitrate = AAC_BITS;
    if (get_core_freq() <= SLOW_CORE_HZ) {
      a.channels = 1;
      ain_set_proc_mode(0);
    }
  }
  return rec_cmd(REC_SET_SOUND, &a);
}

uint32_t app_auto_bitrate_tenths(uint32_t mode, uint32_t quality)
{
  return row_of(mode).q[quality < 3 ? quality : 0];
}

int app_rc_qmode_selector(void)
{
  uint32_t bps;
  if (app_pref_get8(PREF_RATE_CONTROL) == 1) {
    bps = uint32_t(app_pref_get16(PREF_MANUAL_RATE)) * 100000u;
  } else {
    bps = app_auto_bitrate_tenths(app_pref_get32(PREF_MODE), app_pref_get8(PREF_REC_QUALITY)) * 100000u;
    if (bps == 0)
      bps = 4000000;
    printk("app_rc_qmode_selector ==> CBR %d.%d Mbps", int(bps / 1000000), int(bps / 100000 % 10));
  }
  sys_status.rec_bitrate = uint8_t(bps / 1000000);
  sys_status.rec_bitrate_tenths = uint8_t(bps / 100000 % 10);
  rate_bps = bps;
  return 0;
}

int app_set_gop(void)
{
  // {type, stream, M, N, IDR interval}
  uint32_t gop[5] = {0, 0, 4, 32, 128};
  if (sys_status.manual_gop) {
    for (int i = 0; i < 4; i++)
      gop[i == 0 ? 0 : i + 1] = app_pref_get8(PREF_MANUAL_GOP + uint32_t(i));
  } else if (app_pref_get8(PREF_GOP_KIND) == 1) {
    gop[0] = 1, gop[2] = 3, gop[3] = 15, gop[4] = 60;
  }
  uint32_t mode = app_pref_get32(PREF_MODE);
  if (sys_status.cavlc && (mode == 11 || mode == 15))
    gop[0] = 1, gop[2] = 1, gop[3] = 8, gop[4] = 32;
  if (mode >= 25 && mode <= 27) {
    printk("High frame-rate mode. Set GOP structure (7, 49, 196)");
    gop[0] = 1, gop[2] = 7, gop[3] = 49, gop[4] = 196;
  }
  if (mode == 2)
    gop[0] = 1, gop[2] = 1, gop[3] = 8, gop[4] = 32;
  (void)rec_cmd(REC_SET_GOP, gop);
  return 0;
}

int app_set_rate_class(void)
{
  static constexpr uint32_t TIME_LIMIT[4] = {0, 950, 1900, 3750};
  uint32_t kbps = uint32_t(sys_status.rec_bitrate) * 1000u + sys_status.rec_bitrate_tenths * 100u;
  uint8_t cls = kbps <= 1000 ? 1 : kbps <= 2000 ? 2 : 3;
  app_pref_set8(PREF_RATE_CLASS, cls);
  (void)mw_rec_cmd(REC_SET_RATE_CLASS, av_rec(), 3);
  return mw_rec_cmd(MW_REC_SET_TIME_LIMIT, av_rec(), int32_t(TIME_LIMIT[cls]));
}

int app_set_split_time(int on)
{
  static constexpr uint32_t SECONDS[] = {0, 60, 300, 600, 900, 1800, 2700};
  uint8_t choice = app_pref_get8(PREF_LOOP_SEGMENT);
  uint32_t s = on && choice < 7 ? SECONDS[choice] : 0;
  return mw_rec_cmd(REC_SET_SPLIT, av_rec(), int32_t(s));
}

int app_rec_input_setup(void)
{
  // Only a change: a second set-up of the same input restarts the sensor's
  // pictures.
  int32_t vin = sys_status.vin_mode ? sys_status.vin_mode : SENSOR_1080P30;
  if (vin == input_set)
    return 0;
  input_set = vin;
  return mw_rec_cmd(MW_REC_SET_VIN_MODE, av_rec(), vin);
}

int app_rec_input_rest(void)
{
  // The next set-up gives the input its mode again.
  input_set = 0;
  return VXP_rec_cmd3b(0, 0);
}

int app_select_video_source(int)
{
  uint32_t mode = app_pref_get32(PREF_MODE);
  uint8_t vin = sys_status.vin_mode, channel = sys_status.vin_channel;
  if (vin >= APP_VIN_EXT_FIRST && vin <= APP_VIN_EXT_LAST) {
    app_vin_hooks_apply(vin, channel);
    input_set = vin;
    (void)app_rec_set_cmd77(vin, channel, mode);
    return 0;
  }
  app_sensor_mode_update();
  printk(">>>> app_select_video_source  vin:%d  vin_ch:%d mres:%d", int(sys_status.vin_mode), int(channel),
         int(mode));
  (void)app_rec_input_setup();
  return 0;
}

void app_sensor_mode_update(void)
{
  uint8_t vin = sys_status.vin_mode;
  if (vin >= APP_VIN_EXT_FIRST && vin <= APP_VIN_EXT_LAST)
    return;
  // The input mode of the video mode (kept for a mode the sensor has none
  // for).
  vin_mode_t m = {vin, 0, 0};
  (void)app_vin_mode_map(int(app_pref_get32(PREF_MODE)), &m);
  sys_status.vin_mode = m.display_id;
}

void app_rec_encode_size(uint32_t *w, uint32_t *h)
{
  uint32_t mode = app_pref_get32(PREF_MODE);
  *w = 1920, *h = 1080;
  for (const enc_size &e : SIZES)
    if (e.mode == mode)
      *w = e.w, *h = e.h;
}

int app_rec_encoder_setup(void)
{
  rec_enc_config_t size = {};
  size.type = 1;
  uint32_t w = 0, h = 0;
  app_rec_encode_size(&w, &h);
  size.width = uint16_t(w);
  size.height = uint16_t(h);
  (void)rec_cmd(REC_SET_ENCODE_SIZE, &size);
  // Rate record: byte 0 the rate mode (1 constant), word 1 the bit rate.
  uint8_t rate[16] = {1};
  memcpy(rate + 4, &rate_bps, 4);
  (void)rec_cmd(REC_SET_BITRATE, rate);
  (void)app_rec_audio_apply();
  return app_rec_set_buffers();
}

int app_rec_set_buffers(void)
{
  // Video: 8 MB of bits (about four seconds at the highest automatic rate of
  // 15 Mbit/s the encoder may reach), the muxer told at 6 MB; 0x8000 bytes of
  // descriptors. Sound: ten 24 KB blocks of whole AAC frames, 0x4000 bytes of
  // descriptors. The recorder's own default of 16 MB video bits cannot fit
  // the 16 MB DSP pool beside the sound and the reserve.
  static const VXP_rec_bs_size_t VIDEO = {BS_VIDEO, 8u << 20, 6u << 20, 0x8000, {0, 0}, 0};
  static const VXP_rec_bs_size_t SOUND = {BS_SOUND, 10 * 24576, 0, 0x4000, {0, 0}, 0};
  int rc = rec_cmd(MW_REC_SET_BS_SIZE, &VIDEO);
  if (rc != 0) {
    printk("ERR: app_rec_set_buffers: video buffers refused (%d)", rc);
    return rc;
  }
  rc = rec_cmd(MW_REC_SET_BS_SIZE, &SOUND);
  if (rc != 0)
    printk("ERR: app_rec_set_buffers: sound buffers refused (%d)", rc);
  return rc;
}

uint8_t app_rec_code(uint32_t mode)
{
  static constexpr uint8_t CODES[2][28] = {
      {12, 0, 2, 1, 3, 5, 4, 9, 10, 11, 12, 25, 14, 15, 17, 23, 0, 1, 3, 4, 9, 11, 13, 25, 52, 53, 54, 55},
      {38, 26, 28, 27, 29, 31, 30, 35, 36, 37, 38, 51, 40, 41,
       43, 49, 26, 27, 29, 30, 35, 37, 39, 51, 52, 53, 54, 55}};
  if (mode >= 28)
    return 0xff;
  return CODES[app_pref_get8(PREF_VIDEO_STD) ? 1 : 0][mode];
}

int app_rec_set_cmd77(uint8_t vin, uint8_t channel, uint32_t mode)
{
  // The recorder reads the input and channel in its first two bytes and
  // answers the input's format in the third; the rest is its own.
  uint8_t rec[12] = {vin, channel, 0, app_rec_code(mode)};
  return rec_cmd(MW_REC_SWITCH_INPUT, rec);
}

uint32_t app_yuv_format(uint32_t flags)
{
  if (flags & 0x18u)
    return 4;
  if (flags & 0x1u)
    return 1;
  if (flags & 0x2u)
    return 3;
  if (flags & 0x4u)
    return 2;
  printk("YUV_NOT_SUPPORTED");
  return 0x80;
}

uint32_t app_field_toggle(uint32_t x)
{
  static bool second;
  if (x != 3)
    return x;
  second = !second;
  return second ? 3 : 2;
}

int app_playback_supported(const fmt_video_info_t *info)
{
  constexpr uint32_t SLOW_CORE_HZ = 162000000u;
  if (info == nullptr)
    return -1;
  if (!sys_status.cavlc && info->entropy_mode == 0) {
    printk("Not support CAVLC. Cannot playback it");
    return -1;
  }
  if (get_core_freq() > SLOW_CORE_HZ)
    return 0;
  if (info->width == 1920 || info->width == 1440) {
    printk("Core frequency is too low to decode a %u-wide movie", unsigned(info->width));
    return -1;
  }
  if (info->width == 1280 && info->frame_rate > 30.0) {
    printk("Core frequency is too low to decode 1280-wide movies above 30 fps");
    return -1;
  }
  return 0;
}

int app_exif_identity(void)
{
  static constexpr struct {
    uint16_t tag;
    uint32_t size;
    const char *text;
  } IDS[] = {{0x010f, 24, "Velomarchix"},
             {0x0110, 24, "ZKVR42"},
             {0x0131, 8, "V1.0.1"},
             {0x927c, 24, "Velomarchix"}};
  int rc = 0;
  for (const auto &id : IDS) {
    uint8_t field[24] = {};
    memcpy(field, id.text, strlen(id.text));
    exif_tag_value_t v = {id.tag, 0, id.size, 0, field};
    if (VXP_fmt_set_param(mw_impl_ids.mux[MW_MUX_EXIF], EXIFMUX_SET_IFD0_TAG, uint32_t(mw_cmd_arg(&v))) !=
        0) {
      printk("app_exif_identity: tag 0x%x refused", unsigned(id.tag));
      rc = -1;
    }
  }
  return rc;
}
