// AC-3 encoder: the command entry of the encode task (one frame of 1536
// samples per channel into one sync frame), its records and the codec
// library's class entry.
#pragma once

#include <cstdint>

constexpr uint16_t AC3ENC_VERSION = 0x0201;
constexpr int16_t AC3ENC_CMD_ENCODE = 0x11;
constexpr uint32_t AC3ENC_WORKMEM_BYTES = 33664;

// Reply statuses.
enum : int16_t {
  AC3ENC_OK = 0,
  AC3ENC_RATE_LOW = 1,  // fixed side information does not fit
  AC3ENC_BAD_ACMOD = 2,
  AC3ENC_BAD_RATE = 3,  // fscod, data rate and acmod not in the rate table
  AC3ENC_BAD_FSCOD = 4,
  AC3ENC_FATAL = -1,  // an internal consistency check failed: no frame
};

struct ac3enc_request_t {
  int32_t *const *in;      // six input channels by canonical position, Q31
  const uint16_t *stride;  // six strides in 32-bit words
  uint16_t config;         // bits 0-2 acmod, 10/11 range profiles, 12-13 fscod
  uint16_t *out;           // one frame of 16-bit words
  uint16_t rate;           // bits 8-13 frmsizecod
  const uint16_t *test_packet;
  uint16_t *test_reply;
};

struct ac3enc_call_t {
  int16_t cmd;  // 0x11 encode
  int16_t arg;  // 0 encode; anything else is the call's status
  const ac3enc_request_t *req;
};

struct ac3enc_info_t {
  uint16_t count;        // 8
  uint16_t frame_words;  // 0 unless the status is 0
  uint16_t *end;         // packer position, or the output buffer
  uint16_t bwcode;
  const uint16_t *peaks;  // six per-position peaks of the frame
  uint16_t level;         // loudest-block level, first | second << 8
  uint16_t lowest_gain;   // lowest range gain words, first | second << 8
  uint16_t compr;         // compr | compr2 << 8
};

struct ac3enc_reply_t {
  uint16_t version;
  int16_t status;
  const ac3enc_info_t *info;
};

ac3enc_reply_t ac3enc_encode(ac3enc_call_t call);
// Front end: the version query, which makes the next frame start afresh.
uint16_t ac3enc_version_query();
// Front end: hands the encoder its working memory (AC3ENC_WORKMEM_BYTES,
// 4-byte aligned) before the first frame; it must stay with the encoder.
int ac3enc_assign_workmem(void *block, uint32_t size);
// Front end: non-zero stores every output word with its two bytes
// exchanged, so that on a little-endian core the buffer holds the stream's
// byte order in memory.
extern uint32_t ac3enc_byte_swap;
// Front end: the codec operation entry (0 version query, 0x11 encode).
ac3enc_reply_t ac3enc_dispatch(ac3enc_call_t call);

// Test mode: a request with a test packet runs one command of the packet
// instead of encoding and writes its reply packet, at most
// AC3ENC_SIP_MAX_WORDS words, to the request's test reply buffer.
constexpr int AC3ENC_SIP_MAX_WORDS = 256;
enum : uint16_t {
  AC3ENC_SIP_OK = 0,
  AC3ENC_SIP_REFUSED = 1,   // bad CRC, layout, data type or width
  AC3ENC_SIP_UNKNOWN = 2,   // unknown variable
  AC3ENC_SIP_TOO_LONG = 3,  // packet of 256 words or more
  AC3ENC_SIP_RANGE = 4,     // index, count or reply outside the variable or buffer
};

// Class entry of the codec library.
struct ac3enc_exec_cmd_t {
  int16_t cls;  // 0 reset, 0x11 encode
  int16_t arg;
  const ac3enc_request_t *req;
  uint32_t spare;
};
struct ac3enc_exec_result_t {
  int16_t status;  // 0x201 for class 0, the encoder's status for 0x11
  int16_t status2;
  const ac3enc_info_t *value;
  uint32_t value2;  // the encoder's version for class 0x11
};
static_assert(sizeof(ac3enc_exec_cmd_t) == 12, "command record layout");
static_assert(sizeof(ac3enc_exec_result_t) == 12, "result record layout");
void ac3enc_exec(ac3enc_exec_result_t *result, ac3enc_exec_cmd_t cmd);
void ac3enc_reset_state();
