// The on-chip HDMI transmitter's driver state, its timing table and the
// E-EDID reader that fills the state from the sink's EDID. The hot-plug
// query of the board's jack detection is the HDMI registry's dispatcher.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Connection query of HDMI device n: 1 in the low 16 bits when a sink is
// connected; -1 when the device has no such operation.
int hdmi_op_startup_hook(int n);

#define HDMI_SLOTS 32
#define HDMI_TIMINGS 82
#define HDMI_VIC_SEARCH 32  // the VIC lookups search the first 32 entries
#define EDID_BLOCK 128

// EDID status codes.
#define EDID_OK 0x00
#define EDID_BAD_HEADER 0x08
#define EDID_BAD_VERSION 0x09
#define EDID_NO_EXTENSION 0x0c
#define EDID_NO_HDMI_OUI 0x0d
#define EDID_NO_BLOCK_MAP 0x0e
#define EDID_NO_CABLE 0x10
#define EDID_CHECKSUM 0x11
#define EDID_NO_SLOT 0x21
#define EDID_NOT_READ 0xff

// Cable status codes.
#define HDMI_CABLE_PENDING 0x01
#define HDMI_CABLE_HDMI 0x03
#define HDMI_CABLE_DVI 0x04
#define HDMI_CABLE_UNPLUGGED 0x10
#define HDMI_CABLE_HDMI_NO_RX 0x12
#define HDMI_CABLE_DVI_NO_RX 0x13

#define HDMI_SINK_HDMI 2
#define HDMI_SINK_PARSE_FAILED 4

#pragma pack(push, 1)
// One timing the sink accepts; free while h_active or v_active is 0.
typedef struct hdmi_slot {
  uint16_t pixel_clock;  // 10 kHz
  uint16_t h_active;
  uint16_t v_active;  // per field for an interlaced detailed timing
  uint16_t h_blank, v_blank;
  uint16_t h_front, v_front;
  uint16_t h_sync, v_sync;
  uint16_t h_size_mm, v_size_mm;
  uint8_t h_border, v_border;
  uint8_t interlaced;
  uint8_t stereo;
  uint8_t sync_type;
  uint8_t reserved[2];
  uint8_t vic;
} hdmi_slot_t;

// One entry of the timing table (16-bit values little-endian).
typedef struct hdmi_timing {
  uint8_t vic;
  uint8_t vic2;     // 16:9 twin or 0
  uint8_t variant;  // 1-3: the line-count variants of one format
  uint16_t pixel_clock;
  uint8_t flags;        // HDMI_TIMING_*
  uint16_t field_rate;  // 0.01 Hz
  uint16_t h_total, v_total;
  uint16_t h_sync_back, v_sync_back;
  uint16_t h_active, v_active;  // lines per frame
  uint8_t reserved20[2];
  uint16_t h_sync, v_sync;
  uint16_t v_back, h_back;
  uint16_t h_front, v_front;
  uint16_t half_line;
  uint8_t reserved36;
} hdmi_timing_t;

// The audio part of the state that the registry copies.
typedef struct hdmi_audio_info {
  uint32_t video_cap;  // bit n: the sink accepts output mode n
  uint32_t reserved;
  uint32_t clock_class;  // row of the audio clock table
  uint32_t csc_type;     // 0 RGB 4:4:4, 1 YCbCr 4:4:4, 2 YCbCr 4:2:2
} hdmi_audio_info_t;

typedef struct hdmi_state {
  uint8_t edid_status;
  uint8_t sink_kind;
  uint8_t cable_status;
  uint8_t parse_block;
  uint8_t ext_flag;
  uint8_t *edid_ptr;  // the base block inside edid_buf
  uint8_t edid_buf[4][EDID_BLOCK];
  uint8_t *cea_ptr;      // the CEA extension when there is exactly one
  uint8_t *map_ptr;      // the block map when there are several
  uint8_t *blk_ptr[2];   // blocks 2 and 3
  uint8_t *std_ptr[8];   // the standard timings (base bytes 38, 40, ..., 52)
  uint8_t *desc_ptr[4];  // the descriptors (base bytes 54, 72, 90, 108)
  uint8_t reserved_ptrs[52];
  hdmi_slot_t slots[HDMI_SLOTS];
  uint16_t cur_format;
  uint8_t reserved[2];
  uint8_t fallback_flags;  // bit 0: 480i not listed; bit 1: 576i not listed
  uint8_t has_50hz;
  uint8_t vsdb_oui[3];   // least significant byte first
  uint8_t phys_addr[2];  // A.B.C.D, A the high nibble of the first byte
  uint8_t vsdb_flags;
  uint8_t color_cap;  // bit 0 RGB, bit 1 YCbCr 4:4:4, bit 2 YCbCr 4:2:2
  uint32_t audio_cap;
  hdmi_audio_info_t audio_info;
} hdmi_state_t;
#pragma pack(pop)

#define HDMI_TIMING_HPOS 0x1u
#define HDMI_TIMING_VPOS 0x2u
#define HDMI_TIMING_INTERLACED 0x4u
#define HDMI_STATE_CLEAR_BYTES 1614  // cleared at the first start

static_assert(sizeof(hdmi_slot_t) == 30, "hdmi_slot_t");
static_assert(sizeof(hdmi_timing_t) == 37, "hdmi_timing_t");
#if defined(__i386__) || defined(__arm__)
static_assert(offsetof(hdmi_state_t, phys_addr) == 0x646, "phys_addr");
static_assert(offsetof(hdmi_state_t, audio_info) == HDMI_STATE_CLEAR_BYTES, "audio_info");
#endif

// The timing table: entry index into out (37 bytes); -1 above 81.
int hdmi_get_timing(uint32_t index, hdmi_timing_t *out);
const hdmi_timing_t *hdmi_timing(uint32_t index);
// The first slot matching the sizes, front porch and interlace (edid_status
// 0), or -1 with edid_status 0x21.
int hdmi_find_slot(hdmi_state_t *s, uint32_t h_active, uint32_t v_active, uint32_t h_front,
                   uint32_t interlaced);
// Fills the first free slot from the table entry of vic (nothing when none
// is free or the VIC is not among the first 32 entries).
void hdmi_add_vic(hdmi_state_t *s, uint32_t vic);
// The VIC of the first table entry that a slot's timing matches; 1 when none.
uint8_t hdmi_match_vic(const hdmi_slot_t *slot);

// The transmitter's timing registers from timing-table entry index; -1
// for an index outside the table.
int hdmi_set_video_timing(uint32_t index);

// E-EDID: reads up to four blocks through the HDMI registry's EDID-read
// slot (0 or -1), then parses them into the state (0, or -1 with the
// status code in edid_status).
int hdmi_edid_read(hdmi_state_t *s);
int hdmi_edid_parse(hdmi_state_t *s);
// One detailed timing descriptor into the first free slot.
void hdmi_decode_dtd(hdmi_state_t *s, const uint8_t *d);
// The CEA-861 extension's flags, data blocks and detailed timings.
void hdmi_edid_parse_cea(hdmi_state_t *s, const uint8_t *block);

// length bytes at (segment, offset) over E-DDC (I2C channel 1): 0, or -1
// when the read failed (no sink answers, no memory).
int hdmi_ddc_read(uint32_t segment, uint32_t offset, uint8_t *buf, uint32_t length);
// The EDID-read slot of the HDMI record: one 128-byte block, printed; its
// byte sum modulo 256 (0: good), or -1 when it could not be read.
struct hdmi_dev;
int hdmi_edid_read_block(struct hdmi_dev *d, uint32_t segment, uint32_t offset, uint8_t *buf);

// ---- The on-chip transmitter's driver "VEXA" -------------------------------
// Registers the record into HDMI slot 0 and starts the 30 ms hot-plug poll
// (once); the board's HDMI start-up hook runs it.
int hdmi_onchip_register(void);
hdmi_state_t *hdmi_get_state(void);
// The hot-plug poll (cyclic handler): a plug is reported after 30 equal
// samples of hot plug and receiver sense, an unplug after one.
void hdmi_hpd_poll(intptr_t arg);
// Clock source, transmitter off, clock on and read back, soft reset and
// the video set-up of timing index 0: 0, or -1 when the clock stays off.
int hdmi_power_up(void);
// HDMI mode, audio defaults, I2S format defaults, timing registers of
// index and the video input bit.
void hdmi_video_setup(uint32_t index, uint32_t enable);
int hdmi_start(struct hdmi_dev *d, uint32_t a, uint32_t b);
int hdmi_shutdown(struct hdmi_dev *d);
// Sink detection, E-EDID read and parse for timing index: 0 for an HDMI
// sink, -1 otherwise (the cable and EDID status say why).
int hdmi_check_sink(hdmi_state_t *s, uint32_t index);
void hdmi_apply_sink_mode(hdmi_state_t *s);
// Capability bit (output mode) of a VIC; 0 for VIC 1 and above 34.
uint32_t hdmi_vic_capability(uint32_t vic);

// Configuration, colour space, InfoFrames, audio and AV mute.
int hdmi_config(struct hdmi_dev *d, uint32_t mode, uint32_t aspect);
int hdmi_set_format(uint32_t index, uint32_t csc, uint32_t alt);
int hdmi_set_csc(struct hdmi_dev *d, uint32_t type);
int hdmi_audio_setup(struct hdmi_dev *d, uint32_t ca, uint32_t rate);
void hdmi_av_mute(uint32_t on);
int hdmi_test_pattern(struct hdmi_dev *d, uint32_t n);
// Over-sampling code (0-4) of a sample rate from the audio master clock;
// -1 when the clock is not 128, 256, 384, 512 or 768 times the rate.
int hdmi_oversample_code(uint32_t rate);
int hdmi_program_vout_timing(uint32_t channel, hdmi_state_t *s, uint32_t slot, uint32_t line_length,
                             uint32_t divisor);

#ifdef __cplusplus
}
#endif
