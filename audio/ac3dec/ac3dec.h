// AC-3 decoder: the command entry of the decode task (header parse, CRC,
// one audio block per call into 32-bit PCM per output channel) and the
// front end that feeds it whole frames and converts the output to 16-bit.
#pragma once

#include <cstdint>

constexpr uint16_t AC3DEC_VERSION = 0x0701;

struct ac3dec_call_t {
  int16_t cmd;  // 0 version query, 1 header parse, 2 CRC, 3 block decode
  int16_t arg;  // CRC start value, or the caller's verdict on the frame
  void *record;
};
struct ac3dec_reply_t {
  uint16_t version;
  int16_t status;
  void *record;
};

struct ac3dec_header_request_t {
  uint16_t tag;
  const uint16_t *words;
  int16_t bitpos;
  uint16_t spare;
  int16_t mode;  // bits 14-15: 0 or 1 16-bit words, 2 bytes in the upper halves
};

struct ac3dec_crc_request_t {
  uint16_t tag;
  const uint16_t *words;
  uint16_t spare[3];
  int16_t count;
};

struct ac3dec_block_request_t {
  uint16_t tag;
  const uint16_t *frame;
  int16_t bitpos;
  uint16_t spare;
  int16_t mode;
  int32_t *const *out;  // six buffers of 256 samples, by channel position
  const uint16_t *aux1;
  const uint16_t *aux2;
  uint16_t config;  // outmode, outlfe, dualmode, stereomode, compmode
  int16_t blknum;
  int32_t cut_scale;    // Q31
  int32_t boost_scale;  // Q31
  int32_t pcm_scale;    // Q31, 0x7FFFFFFF unity
  int16_t conceal_limit;
  const int32_t *custom_matrix;  // null or 36 Q31 coefficients
  const int32_t *karaoke_params;
  uint16_t spare2;
};

struct ac3dec_frame_info_t {
  uint16_t count;  // 10
  uint16_t f[10];
};

// Block statuses.
enum : int16_t {
  AC3DEC_OK = 0,
  AC3DEC_REPEATED = 1,
  AC3DEC_MUTED = 2,
  AC3DEC_BAD_BSID = 3,
  AC3DEC_BAD_CHANNELS = 4,
};

// Canonical channel positions of inputs and outputs.
enum { AC3_POS_L, AC3_POS_C, AC3_POS_R, AC3_POS_LS, AC3_POS_RS, AC3_POS_LFE };

extern uint32_t ac3dec_errbits;
extern uint32_t ac3dec_warnbits;

ac3dec_reply_t ac3dec_dispatch(ac3dec_call_t call);
ac3dec_reply_t ac3dec_parse_header(ac3dec_call_t call);
ac3dec_reply_t ac3dec_crc16(ac3dec_call_t call);
ac3dec_reply_t ac3dec_decode_block(ac3dec_call_t call);

// Command entry of the codec operation table: class 0 answers the version.
struct ac3dec_exec_cmd_t {
  int16_t cls;
  int16_t sub;
  void *param;
};
struct ac3dec_exec_result_t {
  uint16_t status;
  uint16_t status2;
  void *value;
};
void ac3dec_exec(ac3dec_exec_result_t *result, ac3dec_exec_cmd_t cmd);

// Front end: settings of the output and the per-frame step.
struct ac3dec_fe_config_t {
  uint16_t outmode;  // coded like acmod
  uint16_t outlfe;
  uint16_t dualmode;
  uint16_t stereomode;
  uint16_t compmode;
  int32_t cut_scale;
  int32_t boost_scale;
  int32_t pcm_scale;
  int16_t conceal_limit;
};
struct ac3dec_fe_frame_t {
  int16_t status[6];      // status of each block
  uint16_t nout;          // output channels
  uint16_t positions[6];  // canonical position of each output channel
  uint32_t rate;
  uint32_t frame_bytes;
  uint32_t errbits, warnbits;
};
void ac3dec_fe_init(const ac3dec_fe_config_t *cfg);
// Decodes one frame found at data (sync word first, size bytes available,
// crc_bad forces the damaged-frame path): 1536 interleaved 16-bit samples
// per output channel into pcm. Returns the frame's size in bytes, 0 when
// more data is needed, -1 when no frame starts at data.
int32_t ac3dec_fe_decode_frame(const uint8_t *data, uint32_t size, int16_t *pcm, ac3dec_fe_frame_t *info);
