// What tests see of the stand-in beyond its registers and DRAM areas:
// counters, the trace of the commands it ran, its modes, and faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dsp_test {

struct counters {
  uint32_t vdsp;   // VDSP pulses
  uint32_t vout;   // VOUT interrupts
  uint32_t vin;    // VIN pictures
  uint32_t msgs;   // status messages written
  uint32_t boots;  // boots since power-on (resumes not counted)
  uint32_t cmds;   // commands run
};
counters get_counters();
// Word 0 of every command run since power-on, oldest first.
const std::vector<uint32_t> &trace();
// 0 encode, 1 decode; the encode op mode and state the next message reports.
uint32_t op_mode();
uint32_t enc_op_mode();
uint32_t enc_state();
// MD5 (hex) of every decoded picture shown, planar 4:2:0 as cropped.
const std::vector<std::string> &decoded_md5s();
// Each picture the CAVLC front half coded in the current or last run, in
// coding order: the bytes it left in the header ring, the bytes of its
// macroblock records, its macroblocks of each kind (P_Skip, P_L0_16x16,
// P_8x8, I16x16, I4x4), its QP, the MD5 (hex) of its reconstruction (planar
// 4:2:0 as cropped) and the total bits the ARM reported for it (0 until
// reported).
struct cavlc_picture {
  std::vector<uint8_t> header;
  uint32_t record_bytes;
  uint32_t kinds[5];
  int qp;
  std::string md5;
  uint32_t reported_bits;
};
const std::vector<cavlc_picture> &cavlc_pictures();
// Every H.264 picture the encoder writes into the video ring from now on,
// appended as written (Annex B) to a host file; nullptr stops. 0 or -1.
int tap_encoded(const char *path);
// Every raw picture a raw capture writes from now on, appended as written
// (16-bit samples, rows of width x 2 bytes) to a host file; nullptr stops.
// 0 or -1.
int tap_raw(const char *path);
// A fault as the board monitor gives it: 0 or -1.
int fault(const char *kind, const char *arg = nullptr);
// A meter (an instruction counter, a CPU clock) that the stand-in reads on
// entering and leaving each of its event callbacks; metered_work() sums
// what it advanced inside them since set_meter. nullptr: no metering.
void set_meter(uint64_t (*read)(void));
uint64_t metered_work();

}  // namespace dsp_test
