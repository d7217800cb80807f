// Recording presets the start-up applies and the rate settings REC makes
// before each recording.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The recordings' sound (sys_status.audio_format).
#define APP_AUDIO_AAC 0
#define APP_AUDIO_ADPCM 1
#define APP_AUDIO_AC3 2

// The recording presets: a container with its sound.
enum {
  APP_PRESET_AVCHD_AAC,
  APP_PRESET_AVCHD_AC3,
  APP_PRESET_MP4_AAC,
  APP_PRESET_MOV_AAC,
  APP_PRESET_MOV_ADPCM,
  APP_PRESET_TS_AAC,
  APP_PRESET_TS_AC3,
  APP_PRESET_AVI_AAC,
  APP_PRESET_AVI_AC3,
  APP_PRESET_AVI_ADPCM,
  APP_PRESETS
};

// The three media-file folder layouts (layout 2 is the default): each root
// configured with its description and the playlist folder. 0.
int app_dcf_layout1(void);
int app_dcf_layout2(void);
int app_dcf_layout3(void);
// The AVCHD layout: the AVCHD playlists, the movies of root 2 in the AVCHD
// tree (PRIVATE\AVCHD\BDMV on the card), the stills of root 0 in DCF
// ("DCIM", "MEDIA", "VEXA"), drive C as internal storage, maker code and id
// 0. 0, or -1 when a root was refused.
int app_avchd_layout(void);
// The print orders (DPOF) on. The manager's result.
int app_dpof_enable(void);
// The DMF option preference on the DCF settings: 1 sets, 2 clears option
// 0x80 (navigation stays in the current folder when no folder holds
// files); other values leave the settings alone. 0, or -1 when the
// settings could not be read or written (with its message).
int app_dmf_option_apply(void);
// The media root that holds the recordings in the layout configured: 2, or
// 3 in layout 2 (its only root).
int32_t app_rec_root(void);
// Container code of the recording preset (the MP4 one by default).
int32_t app_rec_container(void);
// Applies preset n: prints its message, configures the movie recorder's
// streams for its container, records its sound in sys_status and gives the
// A/V recorder that sound. -1 for an unknown preset, else the sound's
// result.
int app_rec_preset(int n);
// The A/V recorder's sound by sys_status.audio_format at 48 kHz: AAC (two
// channels, one with the input processing off when the core runs at 162
// MHz or less), IMA-ADPCM or AC-3 in two channels. The recorder's result.
int app_rec_audio_apply(void);
// Automatic bit rate in tenths of Mbit/s of a video mode and quality 0-2.
uint32_t app_auto_bitrate_tenths(uint32_t mode, uint32_t quality);
// Rate control: the bit rate into sys_status. 0.
int app_rc_qmode_selector(void);
// The A/V recorder's bit-stream buffers for a movie (video and sound bits
// and descriptors), sized to fit the DSP pool; before the preview. 0, or the
// recorder's refusal.
int app_rec_set_buffers(void);
// The GOP structure by the preferences and the video mode. 0.
int app_set_gop(void);
// The rate class (preference 0x36) of the bit rate: 1 up to 1 Mbit/s, 2 up
// to 2, else 3, and the recorder's time limit of the class (950, 1900,
// 3750). The recorder's result.
int app_set_rate_class(void);
// The automatic split interval by preference byte 0x8e; on = 0 none.
int app_set_split_time(int on);
// The playback capability check of a movie from its media information: -1
// for a CAVLC movie while the CAVLC byte of sys_status is clear, and with
// a core clock of 162 MHz or less for movies 1920 or 1440 pixels wide and
// 1280-wide movies above 30 frames per second (each with its message);
// else 0.
// The EXIF identity of the stills, as the still muxer's tags (IFD0 and the
// Exif IFD): Make and MakerNote "Velomarchix" and Model "ZKVR42" in 24-byte
// fields, Software "V1.0.1" in an 8-byte field. 0, or -1 when the muxer
// refused one (the others are still set).
int app_exif_identity(void);
struct fmt_video_info;
int app_playback_supported(const struct fmt_video_info *info);
// The A/V recorder's video input: the input mode of sys_status (the
// sensor's 1920 x 1080 mode while none is set), sent only when it differs
// from the one last given (a repeat restarts the input). The recorder's
// result.
int app_rec_input_setup(void);
// The recorders' video input at rest while a player shows a file (input
// mode 0 to the current recorder); the next input set-up sends the
// recording's mode again. The recorder's result.
int app_rec_input_rest(void);
// The video source of the recording mode: for the external decoder's input
// modes (100..131) its hooks and the recorder's input switch; for the
// sensor the input mode of the mode (the sensor record's mode map) into
// sys_status and to the recorder (its refusal printed there). 0.
int app_select_video_source(int unused);
// The sensor display mode of the recording mode: the sensor record's mode
// map of the mode preference into sys_status (a mode without a set-up keeps
// it); an external decoder's input mode (100..131) is left alone. Nothing
// is sent.
void app_sensor_mode_update(void);
// What the A/V recorder needs from REC before a recording: the encode size
// of the video mode, the rate the selector chose, the sound settings and the
// buffers. 0 or the buffers' refusal.
int app_rec_encoder_setup(void);
// The encode size of the mode preference (1920 x 1080 for the modes
// without a size of their own).
void app_rec_encode_size(uint32_t *w, uint32_t *h);
// The recorder's recording-mode code of a video mode 0..27 for the TV system
// of preference byte 2 (0 the first table); 0xff outside the table.
uint8_t app_rec_code(uint32_t mode);
// The recorder's input switch to input mode vin on channel, with the
// recording-mode code of mode. The recorder's result.
int app_rec_set_cmd77(uint8_t vin, uint8_t channel, uint32_t mode);
// The YUV input format of the decoder's detection flags: 0x18 4, 0x1 1,
// 0x2 3, 0x4 2 (in this order); none: 0x80 "YUV_NOT_SUPPORTED".
uint32_t app_yuv_format(uint32_t flags);
// For 3: 3 and 2 alternately, 3 first; other values unchanged.
uint32_t app_field_toggle(uint32_t x);

#ifdef __cplusplus
}
#endif
