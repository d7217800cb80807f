// The stand-in's CAVLC front half: Baseline I/P pictures with one reference,
// coded up to the entropy stage. Per picture it leaves the header NAL units
// (AUD, parameter sets on I pictures, the slice NAL up to the end of its
// header) for the video ring and the macroblock records for the record ring;
// the firmware's CAVLC library writes the slice data from them. In field
// coding (0x1002 mode 2) a frame is coded as its two fields, top first.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/dsp/dsp_internal.h"

namespace dspsim {

struct cavlc_fe;
// The running front half; nullptr while no CAVLC run is on.
extern cavlc_fe *cavlc_run;

// A front half for pictures of p.w x p.h, its records written into the
// record ring mb_base..mb_limit (ARM addresses); QP bounds from 0x1002.
cavlc_fe *cavlc_fe_open(const h264_params &p, uint32_t mb_base, uint32_t mb_limit, uint8_t qp_min,
                        uint8_t qp_max);
void cavlc_fe_close(cavlc_fe *f);
// Codes picture n (display order): its records into the record ring, its
// header bytes appended to out as one coded picture (in field coding as
// two, the top field's marked DSP_FT_TOP_FIELD, both of display index n).
int cavlc_fe_encode(cavlc_fe *f, const picture &pic, uint32_t n, std::vector<coded_pic> &out);
// A cavlc results report (0x4011) as the command slot holds it: the coded
// sizes steer the QP of the pictures to come (f may be nullptr once the run
// ended: its last pictures are reported after it).
void cavlc_fe_results(cavlc_fe *f, const uint8_t *slot);
// The QP the next picture is coded with.
int cavlc_fe_qp(const cavlc_fe *f);

}  // namespace dspsim
