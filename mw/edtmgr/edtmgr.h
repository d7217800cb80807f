// The editor manager (family 0xbb): five editor instances, each bound to
// one container format's editor, with an edit list of up to two files, two
// marks and an optional mark-information record; the "vexa Movie Editor"
// task runs the edits one at a time and reports each as an event word.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EDTMGR_INSTANCES 5
#define EDTMGR_MARK_SLOTS 2
#define EDTMGR_LIST_LEN 2
#define EDTMGR_PATH_LEN 64    // wide characters of an edit-list entry, the terminator included
#define EDTMGR_WAIT 0x10000u  // MW_EDITOR_WAIT: a posted command with it returns once the task finished it
#define EDTMGR_EVT_DONE 0x1u  // editor event flag: a waited command was finished

// The manager's table, in the order of its slots.
typedef struct edtmgr_ops {
  int (*init)(void);
  int (*create)(const void *fmt_ops, int32_t with_mark);
  int (*release)(int32_t inst);
  int (*set)(int32_t p1, int32_t p2);
  int (*get)(int32_t p1, int32_t p2);
  int (*func)(int32_t inst, mw_cmd_t cmd, int32_t arg);
  int (*extra)(void);
} edtmgr_ops_t;

// The mark-information record of an instance.
typedef struct edtmgr_mark_info {
  uint8_t in_use;
  uint8_t b1;
  uint16_t h2;
  uint32_t w[3];
} edtmgr_mark_info_t;

// One edit-list entry: a wide path.
typedef uint16_t edtmgr_path_t[EDTMGR_PATH_LEN];

typedef struct edtmgr_inst {
  uint8_t index;
  uint8_t in_use;
  uint8_t mark_slot;
  uint8_t index_type;  // the index implementation's id
  const struct fmt_ops *fmt_ops;
  uint32_t count;  // files in the edit list
  edtmgr_path_t *list;
  void *list_block;
  uint32_t words[2];      // of the last added file, for the merge check
  uint16_t fmt_class[5];  // extension class of the first file
  uint16_t pad;
  uint32_t mark_a, mark_b;  // 90 kHz ticks
  edtmgr_mark_info_t *mark;
} edtmgr_inst_t;

// The argument of an add: the file and its two words.
typedef struct edtmgr_add {
  const uint16_t *path;
  uint32_t words[2];
} edtmgr_add_t;

// The argument of a mark-information copy.
typedef struct edtmgr_mark_arg {
  uint8_t b0, b1;
  uint16_t h2;
  uint32_t w[3];
} edtmgr_mark_arg_t;

// The thumbnail source of a thumbnail rewrite (format operation 3): the
// picture's size and the thumbnail encoder's bit-stream object with its ring.
typedef struct edtmgr_thumb_src {
  uint16_t width, height;
  uint32_t bits;  // bit-stream object id
  uint8_t *ring_base;
  uint8_t *ring_limit;  // one past the ring's last byte
} edtmgr_thumb_src_t;

// The format editors' process code of a thumbnail rewrite.
constexpr uint32_t EDTMGR_OP_THUMBNAIL = 3;

int mw_edit_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int vexa_editor_func(int32_t inst, mw_cmd_t cmd, int32_t arg);

// The instance of an index, or null when it is not in use.
edtmgr_inst_t *edtmgr_instance(int32_t inst);

// Helpers of the format editors.
int edtmgr_set_format(const uint16_t *path, uint16_t *out_class);
int edtmgr_check_merging_files(const uint16_t *first, const uint16_t *second, const uint32_t *words);
int edtmgr_touch_dmf_entry(const uint16_t *path);
int32_t edtmgr_get_free_space(void);
int edtmgr_wait_evt(uint32_t bits);
int edtmgr_clr_wait_evt(uint32_t bits);
int edtmgr_set_evt(uint32_t bits);

extern const edtmgr_ops_t edtmgr_editor_ops;

#ifdef __cplusplus
}
#endif
