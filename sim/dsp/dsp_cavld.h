// The stand-in's CAVLD: a private picture of the CAVLC decoder library (the
// parameter sets, the slice header and one NAL unit of macroblock records)
// re-coded into an H.264 Annex B picture with the firmware's own CAVLC
// encoder library, for libavcodec to decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iav/cavlc/cavlc_enc.h"

namespace dspsim {

struct cavld_recoder {
  cavlc_enc_t enc{};
  cavlc_ctrl_t ctrl{};
  bool started = false;
  uint32_t escapes = 0;  // coefficients the records carried as escapes
  std::vector<uint8_t> hdr, mb, out;
  std::vector<uint32_t> mb_offsets;  // where each record starts in mb
};

// True when the bytes hold a private NAL unit (the CAVLC decoder library's
// form) at a word boundary.
bool cavld_is_private(const uint8_t *pic, size_t len);
// The bytes of the first private picture (its trailer included) when the
// bytes start with one or more: 0 when they hold none.
size_t cavld_picture_size(const uint8_t *pic, size_t len);
// Starts a decode run: parameter sets forgotten.
void cavld_recoder_reset(cavld_recoder &r);
// Unpacks one private picture: the header NAL units as Annex B (emulation
// prevention restored) into r.hdr, the macroblock records in the DSP's
// encode direction into r.mb (r.mb_offsets: where each starts); eos when
// the picture ends the sequence. 0, or -1 with a message.
int cavld_unpack(cavld_recoder &r, const uint8_t *pic, size_t len, bool *eos);
// Re-codes one private picture (bytes as the DSP reads them) into out:
// 0, or -1 with a message when the picture is not one the library writes.
int cavld_recode(cavld_recoder &r, const uint8_t *pic, size_t len, std::vector<uint8_t> &out);

}  // namespace dspsim
