// The CAVLC encoder library: turns the DSP's header ring (NAL units up to
// the end of the slice header) and macroblock-record ring into an H.264
// Annex B picture with CAVLC slice data in the video bit-stream ring. The
// CAVLC task owns the control block and drives the two entries.
#pragma once

#include <stdint.h>

#include "iav/cavlc/cavlc_core.h"

// encode_error bits.
enum {
  CAVLC_ERR_NO_SLICE = 1,    // no slice NAL unit within in_size
  CAVLC_ERR_TOO_WIDE = 2,    // wider than the neighbour context holds
  CAVLC_ERR_OUT_FULL = 4,    // the coded bytes would pass the ring's read position
  CAVLC_ERR_MB_OVERRUN = 8,  // the picture's records exceed the record ring
};
// encode_error bits after which the picture is not published.
constexpr uint32_t CAVLC_ERR_DROP = CAVLC_ERR_TOO_WIDE | CAVLC_ERR_OUT_FULL | CAVLC_ERR_MB_OVERRUN;

struct cavlc_ctrl_t {
  uint8_t *out_base, *out_limit;  // output ring (the video object's bits)
  uint8_t *hdr_base, *hdr_limit;  // header ring
  uint8_t *mb_base, *mb_limit;    // macroblock-record ring
  uint8_t *out_wp;                // where the next coded picture starts (32-byte aligned)
  uint8_t *in_addr;               // the picture's NAL stream in the header ring
  uint8_t *mb_rp;                 // the picture's first record (32-byte aligned)
  uint32_t out_bytes;             // bytes of the coded picture at out_wp
  uint32_t in_size;               // in: bytes of the NAL stream; out: bytes parsed
  uint32_t mb_bytes;              // bytes of records the picture took
  void *hdr_block, *mb_block;     // the allocations behind the two rings
  uint32_t decode_error;          // always 0
  uint32_t encode_error;          // CAVLC_ERR_* bits of the last picture
  uint32_t slice_type;            // 0 P, 1 B, 2 I
  uint32_t slot;                  // index of the picture in the results report
  uint32_t slot_bits[6][4];       // per slot, bits of each statistics category
  uint32_t slot_total_bits[6];    // per slot, the picture's bits
  char revision[8];
  char source_path[128];
  // Bytes the coded picture may take at out_wp before it reaches what the
  // reader of the ring has not taken yet (0: the whole ring).
  uint32_t out_room;
};


// Library state: the parsed parameter sets and the picture being coded.
struct cavlc_enc_t {
  // Parsed sequence parameter set.
  bool sps_seen, pps_seen;
  uint32_t profile_idc, chroma_format_idc;
  uint32_t log2_max_frame_num, poc_type, log2_max_poc_lsb;
  uint32_t delta_pic_order_always_zero;
  uint32_t width_mbs, height_map_units, frame_mbs_only;
  // Parsed picture parameter set.
  uint32_t pic_order_present, num_slice_groups;
  uint32_t num_ref_l0_default, num_ref_l1_default;
  uint32_t weighted_pred, weighted_bipred, deblocking_control, redundant_pic_cnt_present;
  // The picture being coded.
  bool field_pic;  // a field (field_pic_flag)
  cavlc_pic_t pic;
};

// Starts a recording: ring bindings, parameter sets forgotten.
void cavlc_enc_setup(void);
// Codes one picture.
void cavlc_enc_frame(void);
// The control block the two entries work on.
cavlc_ctrl_t *cavlc_enc_ctrl(void);

// The same on a caller's own state and control block (host programs that
// code pictures beside the firmware).
void cavlc_enc_setup_on(cavlc_enc_t *e, cavlc_ctrl_t *c);
void cavlc_enc_frame_on(cavlc_enc_t *e, cavlc_ctrl_t *c);
