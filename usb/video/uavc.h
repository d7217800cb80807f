// The video and audio class: the class state the host sets and reads
// through the controls, the device status word of a webcam run, the class
// request path with its unit tasks, streaming transmit and interface
// switching, and the descriptor sets the webcam application selects.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Device status word ---------------------------------------------------------------
#define UAVC_DS_ENCODING 0x4u  // the webcam application is encoding for USB
#define UAVC_DS_DSP_OUT 0x8u   // the DSP has delivered frames to the UVC stream

// ---- HMI words the class posts --------------------------------------------------------
#define UAVC_EV_COMMIT 0xf1000003u
#define UAVC_EV_STREAM_ON 0xf1000006u
#define UAVC_EV_STREAM_OFF 0xf1000007u
#define UAVC_EV_SHARPNESS 0xf100000cu
#define UAVC_EV_SATURATION 0xf100000du
#define UAVC_EV_BRIGHTNESS 0xf100000eu
#define UAVC_EV_CONTRAST 0xf1000010u
#define UAVC_EV_HUE 0xf1000011u
#define UAVC_EV_MJPEG_QUALITY 0xf100001fu
#define UAVC_EV_AIN_VOLUME 0xf100002fu
#define UAVC_EV_CLASS_START 0xf1000041u

// ---- Class request codes --------------------------------------------------------------
#define UAVC_SET_CUR 0x01u
#define UAVC_GET_CUR 0x81u
#define UAVC_GET_MIN 0x82u
#define UAVC_GET_MAX 0x83u
#define UAVC_GET_RES 0x84u
#define UAVC_GET_LEN 0x85u
#define UAVC_GET_INFO 0x86u
#define UAVC_GET_DEF 0x87u

// Request error codes of the video-control interface's control.
#define UAVC_ERR_NONE 0x00u
#define UAVC_ERR_WRONG_STATE 0x03u
#define UAVC_ERR_RANGE 0x04u
#define UAVC_ERR_CONTROL 0x06u
#define UAVC_ERR_REQUEST 0x07u

#define UAVC_DATA_MAX 2048u  // the longest OUT data stage received

// The HMI poster (the peripheral layer's event queue, installed by whoever
// starts the class; none: events are dropped).
void uavc_set_event_poster(int (*post)(uint32_t event));
void uavc_post_event(uint32_t event);

// ---- Class state ----------------------------------------------------------------------
void uavc_state_init(void);
uint32_t uavc_get_frame_rate(void);
void uavc_set_frame_rate(uint32_t v);
uint32_t uavc_get_format(void);
void uavc_set_format(uint32_t v);
// The format word a commit of the uncompressed (YUY2) format leaves; its
// one frame (raw size 0) is 320x240.
#define UAVC_FORMAT_YUY2 12u
#define UAVC_YUY2_WIDTH 320u
#define UAVC_YUY2_HEIGHT 240u
uint32_t uavc_get_h264_size(void);
void uavc_set_h264_size(uint32_t v);
uint32_t uavc_get_mjpeg_size(void);
void uavc_set_mjpeg_size(uint32_t v);
uint32_t uavc_get_raw_size(void);
void uavc_set_raw_size(uint32_t v);
uint32_t uavc_get_mjpeg_quality(void);
void uavc_set_mjpeg_quality(uint32_t v);
// The vendor unit's plain values (video input device, the audio output
// volume and input gain, the AGC and the vendor's own words), by slot.
enum {
  UAVC_VV_XU9,
  UAVC_VV_XU10,
  UAVC_VV_VIN_DEVICE,
  UAVC_VV_XU28,
  UAVC_VV_XU33,
  UAVC_VV_XU36,
  UAVC_VV_AOUT_VOLUME,
  UAVC_VV_AIN_GAIN,
  UAVC_VV_XU50,
  UAVC_VV_AGC,
  UAVC_VV_XU69,
  UAVC_VV_XU70,
  UAVC_VV_XU72,
  UAVC_VV_XU73,
  UAVC_VV_OSD,
  UAVC_VENDOR_VALUES
};
// The vendor unit's records, in the class state.
typedef struct uavc_vendor_records {
  uint32_t bit_rate, bit_quality;  // selector 16
  uint32_t encode_para[3];         // 19: first, second, count
  uint32_t xu25[4];                // 25 and 26
  uint32_t xu37_first, xu37_second, xu37_byte;
  uint32_t xu47[4];
  uint32_t xu74[4];
  uint32_t xu81_value;
  int32_t xu81_status;
  int32_t wb_shift;  // -16..16
  uint32_t xu51[3];
  uint32_t xu65_word, xu65_w8, xu65_w12;
  uint8_t xu65_b4, xu65_b5;
  uint8_t ain_device, ain_channel;
  uint32_t diag[8];
  uint8_t cfa_bytes[4];
  uint16_t cfa_values[3];
  uint32_t gamma_word;
  uint16_t gamma[3][256];
  uint32_t date_time[6];  // year, month, day, hour, minute, second the host set (59)
  uint8_t xu61[20];       // value, status, the byte at 8, the 16-bit field at 10
  // The vendor command (75), 24 bytes from its status on; ready after the
  // class start, cleared by a command (its consumer sets it again).
  struct {
    int32_t status;
    uint32_t command, argument, ready, spare[2];
  } xu75;
} uavc_vendor_records_t;
// The real-time clock for the date-and-time selector (start-up hands it
// over: the clock sits beside the USB drivers): fills year, month (1..12),
// day, hour, minute, second; 0, or negative.
void uavc_set_clock_reader(int (*read)(uint32_t out[6]));
uavc_vendor_records_t *uavc_vendor_records(void);
uint32_t uavc_get_vendor_value(uint32_t slot);
void uavc_set_vendor_value(uint32_t slot, uint32_t v);
uint32_t uavc_get_video_system(void);
void uavc_set_video_system(uint32_t v);
uint32_t uavc_get_brightness(void);
void uavc_set_brightness(uint32_t v);
uint32_t uavc_get_contrast(void);
void uavc_set_contrast(uint32_t v);
uint32_t uavc_get_hue(void);
void uavc_set_hue(uint32_t v);
uint32_t uavc_get_saturation(void);
void uavc_set_saturation(uint32_t v);
uint32_t uavc_get_sharpness(void);
void uavc_set_sharpness(uint32_t v);
uint32_t uavc_get_pu_extra(void);
uint32_t uavc_get_xu54(void);  // the stream-mode byte: 2 video, 3 audio
void uavc_set_xu54(uint32_t v);
uint32_t uavc_get_vout_flag(void);
void uavc_set_vout_flag(uint32_t v);
uint32_t uavc_get_pending(void);
// The start-up time record (20 bytes: a zero word, spare, the kernel's
// system time at class start in the last two words).
void uavc_get_xu66_record(uint8_t out[20]);
uint32_t uavc_get_boot_pri(void);
// The four 3A switches as bits 0-3 (AE, AWB, AF, the fourth).
uint32_t uavc_get_3a(void);
void uavc_set_3a(uint32_t bits);
uint32_t uavc_get_app_mode(void);
void uavc_set_app_mode(uint32_t v);
uint32_t uavc_get_audio_ctrl(void);  // the stream-control words whole
void uavc_set_audio_ctrl(uint32_t v);
uint32_t uavc_get_video_ctrl(void);
void uavc_set_video_ctrl(uint32_t v);
uint32_t uavc_get_ain_volume(void);  // the audio input's 0..64 level
void uavc_set_ain_volume(uint32_t v);
uint32_t uavc_get_fw_version(uint32_t index);
void uavc_set_fw_versions(const uint32_t words[9]);
// The partition-table reader (2048 bytes into buf: 0, or negative) the
// version words come from; start-up installs it.
void uavc_set_ptb_reader(int (*read)(void *buf));
// Fills the nine version words afresh: 0, or -1 when the table could not be
// read (its words are then 0, the DSP's still read).
int uavc_read_versions(void);
// The 36-byte firmware-version reply: words 0, 1, 2, 3, 5, 7, 4, 6, 8.
void uavc_fw_version_reply(uint8_t out[36]);
void uavc_set_sensor_info(const uint8_t info[44]);
void uavc_get_sensor_info(uint8_t info[44]);
void uavc_set_message(uint32_t w1, uint32_t w2, const char *text);
// The last request error code the video-control interface reports.
uint32_t uavc_get_req_error(void);
void uavc_set_req_error(uint32_t code);

void uavc_set_dev_status(uint32_t bits);
void uavc_clr_dev_status(uint32_t bits);
int uavc_test_dev_status(uint32_t bits);
uint32_t uavc_get_dev_status(void);

void uavc_video_ctrl_on_b0(int on);
void uavc_video_ctrl_on_b1(int on);
void uavc_video_ctrl_on_b2(int on);
void uavc_audio_ctrl_on_b0(int on);
void uavc_audio_ctrl_on_b16(int on);
int uavc_video_ctrl_b0_clear(void);
int uavc_video_ctrl_b1_clear(void);
int uavc_video_ctrl_b2_clear(void);
int uavc_audio_ctrl_b0_clear(void);
int uavc_audio_ctrl_b16_clear(void);

// ---- Class requests -------------------------------------------------------------------
int uavc_init(void);
void uavc_class_req_cb(uintptr_t setup);
int uavc_delete_all(void);
int uavc_task_terminate(void);
int uavc_send_ctrl(const void *buf, uint32_t len, uint8_t *status_out);
int uavc_recv_ctrl(void *buf, uint32_t len, uint8_t *status_out);
// Answers a GET of wLength from len bytes (null: the caller's buffer is
// empty and only the status stage goes).
int uavc_reply(const uint8_t setup[8], const void *buf, uint32_t len, uint8_t *status_out);
// Refuses the request in flight: stalls the control pipe and keeps code as
// the request error code.
void uavc_refuse(uint32_t code);

// ---- Streaming ------------------------------------------------------------------------
int uavc_tx(int ep, const void *buf, uint32_t len, uint32_t *sent_out, uint32_t timeout_ms);
int uavc_tx_ep3(const void *buf, uint32_t len, uint32_t timeout_ms);
int uavc_tx_usbio(const void *buf, uint32_t len);
uint32_t uavc_tx_timeouts(void);
void uavc_set_interface(uintptr_t setup);
void uavc_close_endpoints(void);
void uavc_flush_fifo(void);

// ---- Descriptor sets and class start --------------------------------------------------
void uvc_select_vendor_desc(void);  // the UVC 1.0 camera
void uvc_select_uvc_desc(void);     // the vendor webcam
void uvc_select_uac_desc(void);     // the UAC 1.0 microphone
void uvc_select_pccam_desc(void);   // the vendor PC camera (no path selects it)
void uvc_select_ipcam_desc(void);   // the vendor IP camera (no path selects it)
int uvc_class_init(void);
int uvc_class_fini(void);
int uvc_get_startup_flag(void);
int uvc_is_uvc_mode(void);
int uvc_is_uac_mode(void);
// The UVC set's configuration blocks (0 high speed, 1 full speed) and their
// lengths, for the descriptor checks.
const uint8_t *uvc_config_desc(int full_speed, uint32_t *len);

#ifdef __cplusplus
}
#endif
