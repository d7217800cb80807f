// The middleware framework: managers reached by 32-bit command words, the
// one context record that holds every registry, the block of implementation
// ids filled at start-up, and the shared operation-table shapes of the
// single-implementation managers.
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

#ifdef __cplusplus
extern "C" {
#endif

// Application event callback: one 32-bit event word.
typedef int (*mw_app_event_cb)(uint32_t event);

// Two-slot shape: the resource manager.
typedef struct mw_ops2 {
  int (*init)(void);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_ops2_t;

// Six-slot shape: DPOF, DBOS, EXT. op1 and op2 read only their first word.
typedef struct mw_ops6 {
  int (*init)(void);
  int (*op[4])(int32_t p1, int32_t p2);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
} mw_ops6_t;

// Seven-slot shape: display, graphics and the image managers; op[0..3]
// answer the codes 2-5, op6 the code 6.
typedef struct mw_ops7 {
  int (*init)(void);
  int (*op[4])(int32_t p1, int32_t p2);
  int (*func)(mw_cmd_t cmd, int32_t p1, int32_t p2);
  int (*op6)(int32_t p1, int32_t p2);
} mw_ops7_t;
typedef mw_ops7_t mw_display_ops_t;
typedef mw_ops7_t mw_gfx_ops_t;

struct mw_stream_ops;
struct fmt_ops;
struct mw_monitor_ops;
struct mw_index_ops;
struct mw_dmf_ops;

#define MW_STREAM_MAX 15
#define MW_FORMAT_MAX 31
#define MW_INDEX_MAX 3
#define MW_MONITOR_MAX 11
#define MW_DMF_MAX 3
#define MW_REC_KIND_MAX 5

// The middleware context: cleared by mw_init before anything registers. A
// null table pointer means that nothing is registered; a pointer field is
// written only by its manager's register operation.
typedef struct mw_context {
  int32_t platform;      // platform word; -1 when none was given
  int16_t vdsp_flag[4];  // VDSP event flags 1-4
  int16_t event_flag;    // middleware event flag
  uint16_t pad0;
  int32_t stream_count;
  const struct mw_stream_ops *stream[MW_STREAM_MAX];
  int32_t format_count;
  const struct fmt_ops *format[MW_FORMAT_MAX];
  int32_t index_count;
  const struct mw_index_ops *index[MW_INDEX_MAX];
  int32_t monitor_count;
  const struct mw_monitor_ops *monitor[MW_MONITOR_MAX];
  void *monitor_ctx[MW_MONITOR_MAX];
  const struct mw_dmf_ops *dmf[MW_DMF_MAX];
  const void *editor;
  const void *yuvimg;      // mw_ops7_t table
  const void *sensor_img;  // mw_ops7_t table
  const void *gfx;         // mw_gfx_ops_t table
  const void *display;     // mw_display_ops_t table
  const void *resource;    // mw_ops2_t table
  const void *rec_mgr;
  int32_t rec_count;
  const void *rec_kind[MW_REC_KIND_MAX];
  const void *player;
  const void *ext;       // mw_ops6_t table
  const void *playlist;  // mw_ops6_t table
  const void *dpof;      // mw_ops6_t table
  const void *dbos;      // mw_ops6_t table
  mw_app_event_cb event_cb;
  uint8_t reserved[84];
} mw_context_t;
static_assert(sizeof(mw_context_t) == 488, "the middleware context is 488 bytes");

extern mw_context_t mw_ctx;

// Indexes of mw_impl_ids_t.mux: the muxers in registration order.
enum {
  MW_MUX_DUMMY,
  MW_MUX_AVCHD,
  MW_MUX_AVCHD_THM,
  MW_MUX_TS,
  MW_MUX_RTTS,
  MW_MUX_USB,
  MW_MUX_MSMP4,
  MW_MUX_MP4,
  MW_MUX_MOV,
  MW_MUX_3GP,
  MW_MUX_CUSTOM,
  MW_MUX_EXIF,
  MW_MUX_DNG,
  MW_MUX_WAV,
  MW_MUX_AVI,
  MW_MUX_COUNT
};

// Ids handed out at registration, in the order start-up fills them.
typedef struct mw_impl_ids {
  const struct fmt_ops *edit_ops[5];  // ISO, AVCHD, TS, EXIF, AVI editors
  int32_t edit_fmt[5];                // their format ids; [1] becomes the AVCHD editor instance
  int32_t stream_file, stream_mem, stream_aio, stream_pccam, stream_bio, stream_uvc, stream_mjpeg;
  int32_t stream_ext;
  int32_t editor_iso, editor_ts, editor_exif, editor_avi;
  int32_t mux[MW_MUX_COUNT];  // muxer format ids in registration order
  int32_t demux[10];          // demuxer format ids
  int32_t rec[5];             // A/V, photo, sound, PC camera, playback capture
  int32_t rec_inst[5];
  int32_t plyr_video, plyr_photo, plyr_sound, plyr_thumb;
} mw_impl_ids_t;

extern mw_impl_ids_t mw_impl_ids;

// Middleware event flag: wait for bit n (then cleared) and signal bit n;
// n of 32 or more does nothing.
int mw_event_wait(uint32_t bit);
int mw_event_signal(uint32_t bit);

// Guard of an implementation's initialiser: 0 the first time, then -1 with
// "VEXA <name> was inited before".
int mw_init_once(uint8_t *inited, const char *name);

// ---- Single-implementation managers ----------------------------------------------------
int mw_gfx_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_display_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_yuvimg_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_sensor_img_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_resource_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_resource_register(const mw_ops2_t *ops);
int mw_dpof_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_dbos_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_plist_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_ext_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_ext_cmd2(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_ext_register(const mw_ops6_t *ops);

// ---- Registries with several implementations --------------------------------------------
int mw_monitor_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_index_dispatch(mw_cmd_t cmd, int32_t p1, int32_t p2);
// The recorder manager (mw/rec) and the player manager (mw/plyr) are
// libraries of their own above the framework; the streams, the monitors and
// the framework reach them through these entries.
int mw_rec_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_plyr_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

// The video decoder's input mode plus 100 in *mode; 0xff when unknown.
int VXP_get_video_input_mode(uint8_t *mode);

// Appends table at the next free index of a registry after its initialiser
// accepted it: the shared step of the stream, format, monitor and index
// registries. *id gets the index, or -1 when init refused. Returns init's
// result, or -1 (with too_many printed) when the registry is full.
int mw_registry_add(int32_t *count, const void **tables, int max, const void *table, int (*init)(void),
                    int32_t *id, const char *too_many);

#ifdef __cplusplus
}
#endif
