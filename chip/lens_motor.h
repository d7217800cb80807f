// The focus and zoom motor controller of a motor lens, at 0x7000f000. A
// board with a fixed lens has none: its identity word reads 0. Shared by the
// lens driver and its model.
#pragma once

#define LENSM_BASE 0x7000f000u
#define LENSM_BLOCK_SIZE 0x40u

#define LENSM_ID 0x00u            // LENSM_ID_MAGIC | lens kind (bits 7:0); 0: no motor lens
#define LENSM_FOCUS_POS 0x04u     // the focus motor's position now
#define LENSM_FOCUS_TARGET 0x08u  // a write starts a move to the position
#define LENSM_FOCUS_PERIOD 0x0cu  // pulse period of a move, 1/10 us per position
#define LENSM_FOCUS_STATUS 0x10u  // LENSM_BUSY while the motor moves
#define LENSM_ZOOM_POS 0x14u
#define LENSM_ZOOM_TARGET 0x18u
#define LENSM_ZOOM_PERIOD 0x1cu
#define LENSM_ZOOM_STATUS 0x20u
#define LENSM_FOCUS_MIN 0x24u  // the focus motor's travel (read only)
#define LENSM_FOCUS_MAX 0x28u
#define LENSM_ZOOM_MIN 0x2cu  // the zoom motor's travel (read only)
#define LENSM_ZOOM_MAX 0x30u

#define LENSM_ID_MAGIC 0x4c4d0000u
#define LENSM_ID_MASK 0xffff0000u
#define LENSM_KIND_MASK 0xffu
#define LENSM_BUSY 0x1u
#define LENSM_PERIOD_DEFAULT 10u  // 1 us per position when none was written
