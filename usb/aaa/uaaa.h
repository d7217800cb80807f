// The tuning-tool class ("AAA"): a PC tool reads and changes the image
// pipeline's, the 3A algorithms', the sensor's and the lens's parameters
// over one bulk pair. Each command is a 32-byte block answered by an 8-byte
// status block; an accepted command runs its data phases and ends with a
// 16-byte reply.
//
// The services the commands read and write belong to the layers above the
// USB drivers; start-up hands them over as one table (uaaa_set_services).
// A missing service (an empty slot, or a parameter the table's get or set
// answers negatively) is a failed service: a get sends zeros, a set gets
// the error reply.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UAAA_CMD_SIG 0x55434d44u     // "DMCU"
#define UAAA_STATUS_SIG 0x5552aaaau  // aa aa 52 55
#define UAAA_REPLY_SIG 0x55525350u   // "PSRU"
#define UAAA_VERSION_QUERY 0x53u     // the id of the version query

// Status codes of the status block.
#define UAAA_ST_OK 0
#define UAAA_ST_SIGNATURE 2
#define UAAA_ST_GROUP 3
#define UAAA_ST_INDEX 4
#define UAAA_ST_COUNT 5
#define UAAA_ST_SIZE 6

#define UAAA_ANY (-1)  // a data phase of any size
#define UAAA_HANDLER_ERROR 254

// The raw-image work buffer: 4 MiB, the room below the DSP's memory.
#define UAAA_RAW_BUF_SIZE 0x400000u
// The image-DSP memory report that command 1/10 captures.
#define UAAA_IDSP_REPORT_SIZE 128u
// The 3A statistics block.
#define UAAA_AAA_STATS_SIZE 2560u

typedef struct uaaa_cmd {
  uint32_t signature;
  uint32_t id;   // bits 0-7 index, 8-11 group, 16-31 parameter count
  uint32_t arg;  // low byte: the mode (0 video, 1 still)
  uint32_t word3;
  uint32_t size[4];  // the host's size of each data phase
} uaaa_cmd_t;
static_assert(sizeof(uaaa_cmd_t) == 32, "the command block is 32 bytes");

typedef struct uaaa_status {
  uint32_t signature;
  uint32_t code;
} uaaa_status_t;
static_assert(sizeof(uaaa_status_t) == 8, "the status block is 8 bytes");

typedef struct uaaa_reply {
  uint32_t signature;
  int32_t result;  // 0 success, -1 failure
  uint32_t word2;  // 16 after a failure
  uint32_t word3;
} uaaa_reply_t;
static_assert(sizeof(uaaa_reply_t) == 16, "the reply block is 16 bytes");

typedef int (*uaaa_handler_t)(const uaaa_cmd_t *cmd, uaaa_reply_t *reply);

typedef struct uaaa_cmd_entry {
  uint32_t index;
  uaaa_handler_t handler;
  uint8_t count;    // parameters
  int32_t size[4];  // expected size of each data phase, UAAA_ANY for any
} uaaa_cmd_entry_t;

typedef struct uaaa_cmd_group {
  uint8_t group;
  uint8_t last;  // last valid index
  const uaaa_cmd_entry_t *table;
} uaaa_cmd_group_t;

// The parameter blocks of the services, by what they hold.
typedef enum uaaa_param {
  UAAA_P_SENSOR_INFO = 1,  // 20
  UAAA_P_SENSOR_MODE,      // 32, the current sensor-mode record
  UAAA_P_DIS_PARAMS,       // 60, the stabiliser's parameters
  UAAA_P_GAIN_RANGE,       // 20
  UAAA_P_ADJ_TABLE,        // 398 of the mode
  UAAA_P_DZOOM_WINDOW,     // 20 (set)
  UAAA_P_IDSP_MEM,         // the image-DSP memory report
  UAAA_P_SENSOR_TIMING,    // 28
  UAAA_P_LENS_INFO,        // 10 (upper limit at byte 4, lower at 6)
  UAAA_P_AAA_FLAGS,        // 8
  UAAA_P_PENDING8,         // 8 (set)
  UAAA_P_AWB_PARAMS,       // 20
  UAAA_P_AF_STAT_CFG,      // 20 of the mode
  UAAA_P_AAA_STATS,        // 2560
  UAAA_P_AAA_STAT_CFG,     // 76
  UAAA_P_WB_PRESET,        // 0: the preset number is the mode word
  UAAA_P_GAIN_DB,          // 2
  UAAA_P_LENS_STATUS2,     // 16
  UAAA_P_IMG_CMD896,       // 8 (set)
  UAAA_P_LENS_STATUS,      // 28
  UAAA_P_IMG_CMD89D,       // 8 (set)
  UAAA_P_LENS_VALUE,       // 4 (set)
  UAAA_P_AE_INFO,          // 14 of the mode
  UAAA_P_BLACK_LEVEL,      // 8
  UAAA_P_TILE_CFG,         // 8 (set)
  UAAA_P_BAD_PIXEL,        // 72 (get), 1 (set: the strength of the mode)
  UAAA_P_IMG_CMD866_867,   // 6 of the mode
  UAAA_P_VIGNETTE,         // 24 of the mode (set: apply)
  UAAA_P_COLOR_MATRIX,     // 18 of the mode
  UAAA_P_GAMMA,            // 1540 of the mode
  UAAA_P_RGB_TO_YUV,       // 24 of the mode
  UAAA_P_CHANNEL_OFFSETS,  // 8
  UAAA_P_COLOR_PRESET,     // 8 (set)
  UAAA_P_LUMA_SHARPNESS,   // 11
  UAAA_P_CFA_NOISE,        // 10
  UAAA_P_DGAIN_SAT,        // 2
  UAAA_P_CHROMA_MEDIAN,    // 1
  UAAA_P_LUMA_DIRECTION,   // 1
  UAAA_P_RESAMPLER_BW,     // 2
  UAAA_P_CFA_LEAKAGE,      // 9
  UAAA_P_RAW_PIC,          // 16: address, pitch, width, height of the DSP's raw picture
  UAAA_P_PREVIEW_PIC,      // 12: luma address, chroma address, line pitch
  UAAA_P_COUNT
} uaaa_param_t;

typedef struct uaaa_svc {
  // Fills len bytes of a parameter block of the mode: 0, or negative.
  int (*get)(uint32_t param, uint32_t mode, void *out, uint32_t len);
  // Takes len bytes of a parameter block of the mode: 0, or negative.
  int (*set)(uint32_t param, uint32_t mode, const void *in, uint32_t len);
  // The application's event queue.
  int (*post_event)(uint32_t event);
  // The DSP's encode operating mode and encode state.
  uint32_t (*enc_op_mode)(void);
  uint32_t (*enc_state)(void);
} uaaa_svc_t;

void uaaa_set_services(const uaaa_svc_t *svc);
const uaaa_svc_t *uaaa_services(void);

int uaaa_class_init(void);
int uaaa_class_start(void);
int uaaa_class_terminate(void);
// One round of the class's task: a command block received, checked,
// answered with the status block and, when accepted, run with its reply.
void uaaa_serve_command(void);

int uaaa_send(int ep, const void *buf, uint32_t len, uint32_t *actual);
int uaaa_recv(int ep, void *buf, uint32_t len, uint32_t *actual);
void uaaa_reply_ok(uaaa_reply_t *reply);
void uaaa_reply_error(uaaa_reply_t *reply);
int uaaa_cmd_echo(const uaaa_cmd_t *cmd, uaaa_reply_t *reply);

// The four groups of the command table.
extern const uaaa_cmd_group_t uaaa_cmd_groups[4];
// The command block's status code (UAAA_ST_*) and, for an accepted
// command, its entry.
uint32_t uaaa_validate(const uaaa_cmd_t *cmd, const uaaa_cmd_entry_t **entry);
// The version command (1/1), also run for the version query.
int uaaa_cmd_version(const uaaa_cmd_t *cmd, uaaa_reply_t *reply);

// The class's working memory (DRAM, where the controller's DMA reaches):
// the data phases' buffer and the raw-image work buffer (taken at its
// first use); nullptr when it cannot be had.
uint8_t *uaaa_data_buf(void);
uint8_t *uaaa_raw_buf(void);
#define UAAA_DATA_BUF_SIZE 8192u  // the largest fixed block (four vignette tables)

#ifdef __cplusplus
}
#endif
