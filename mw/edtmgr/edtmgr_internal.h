// Inside the editor manager: the control record shared by the commands and
// the editor task.
#pragma once

#include <stdint.h>

// Operation codes of the format editors' process entry.
constexpr uint32_t EDTMGR_OP_DIVIDE = 0x11;
constexpr uint32_t EDTMGR_OP_CROP = 0x12;
constexpr uint32_t EDTMGR_OP_PARTIAL_DELETE = 0x13;
constexpr uint32_t EDTMGR_OP_MERGE = 0x14;
constexpr uint32_t EDTMGR_OP_RECOVER = 0x15;
constexpr uint32_t EDTMGR_OP_DISCARD = 0x16;
constexpr uint32_t EDTMGR_OP_MAKER_DATA = 0x17;
constexpr uint32_t EDTMGR_OP_ORIENTATION = 0x18;

typedef struct edtmgr_ctrl {
  int16_t task;
  int16_t queue;
  int16_t flag;
  uint8_t running;
  uint8_t instances, mark_slots, list_len;
} edtmgr_ctrl_t;

extern edtmgr_ctrl_t edtmgr_ctrl;

// Creates the queue, the task and the event flag once.
extern "C" int edtmgr_task_init(void);
