// The CAVLC decoder library: rewrites an H.264 Baseline picture coded with
// CAVLC into the DSP decoder's form: the parameter sets and the slice
// header pass through, the slice data becomes one private NAL unit of
// macroblock records with JPEG-style run/size codes. The player's codec
// glue owns the interface block and the buffers.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavld_reader.h"

constexpr uint32_t CAVLD_LINEAR_SIZE = 64 * 1024;  // linear copy of a wrapped picture
constexpr uint32_t CAVLD_OUT_SIZE = 128 * 1024;    // output buffer
constexpr uint32_t CAVLD_WORK_SIZE = 40 * 1024;    // work memory
constexpr uint32_t CAVLD_MAX_MBS = 1350;           // 45 x 30 macroblocks (720 x 480)

// error bits.
enum {
  CAVLD_ERR_START_CODE = 1,  // the picture does not start with 00 00 00 01
  CAVLD_ERR_PARAM_SET = 2,   // an unsupported sequence or picture parameter set
  CAVLD_ERR_UNSUPPORTED =
      4,               // a picture beyond the maps or buffers, or a partition kind without a record form
  CAVLD_ERR_REFS = 8,  // more than two active reference pictures
  CAVLD_ERR_DAMAGED = 0x10,  // the picture's syntax runs past its bytes or holds no valid code
};

struct cavld_ctx_t {
  uint8_t *bits_base, *bits_limit;  // the DSP's decode bit-stream buffer
  uint8_t *ring_base, *ring_limit;  // copies, for the copy-back
  uint8_t *pic_start, *pic_last;    // first and last byte of the picture
  uint8_t *read_pos;                // where the NAL scan starts
  uint8_t *copy_back_pos;           // where the result goes back
  uint8_t *copy_back_end;           // end of the copied-back result
  uint32_t *out_pos;                // output write position
  uint8_t *linear_buf;              // CAVLD_LINEAR_SIZE bytes
  uint32_t *out_buf;                // CAVLD_OUT_SIZE bytes
  uint8_t *work_mem;                // CAVLD_WORK_SIZE bytes, cleared before cavld_init
  uint32_t error;                   // CAVLD_ERR_* bits, accumulated
  uint32_t slice_type;              // of the last picture
  uint32_t picture_count;           // pictures transcoded
  uint32_t scan_bytes;              // bytes the NAL scan moved read_pos
  uint32_t out_size;                // bytes of output of the last picture
  char revision[8];
  char source_path[128];
};

// The interface block the entries work on.
cavld_ctx_t *cavld_ctx(void);

void cavld_init(void);
void cavld_get_version(void);
// Transcodes the picture at read_pos (pic_last its last byte) into out_buf:
// -1 when the picture is refused (out_pos stays at out_buf), else 0.
int cavld_decode_slice(void);
void cavld_close(void);
