// The sensor-image command wrappers: one call per command of the sensor
// image implementation.
#include "mw/img/img_sensor.h"

#include <string.h>

#include "mw/cmd/mw_cmd_img.h"

namespace {

// Each wrapper below ends here, and the result of mw_sensor_img_cmd goes back to the caller
// unchanged. A command carries exactly two 32-bit words, so a record travels as its address turned
// into a word, and a wrapper with fewer arguments fills the remaining words itself.
int send(mw_cmd_t cmd, int32_t a1, int32_t a2) { return mw_sensor_img_cmd(cmd, a1, a2); }

}  // namespace

extern "C" {

// The one-argument form: a1 goes out as it came, with no null or range check, and the second word
// is 0. The type int32_t does not tell a plain value from a record's address, so the compiler
// cannot catch a caller that mixes them up.
int vexa_img_get_vin_size(int32_t a1) { return send(MW_IMG_SENSOR_GET_VIN_SIZE, a1, 0); }
// The second word is 1 here and in vexa_img_cmd814, while the other wrappers without parameters
// send 0 in both words. Bringing these two into line with the rest would change what the command
// receives.
int vexa_img_video_raw_capture(void) { return send(MW_IMG_SENSOR_VIDEO_RAW_CAPTURE, 0, 1); }
// img_raw_dump.h gives 0xb6000814 as the still dump, the full-readout counterpart of the video
// dump at 0xb6000813.
int vexa_img_cmd814(void) { return send(MW_IMG_SENSOR_CMD814, 0, 1); }
int vexa_img_cmd820(int32_t a1) { return send(MW_IMG_SENSOR_CMD820, a1, 0); }
int vexa_img_cmd821(int32_t a1) { return send(MW_IMG_SENSOR_CMD821, a1, 0); }
int vexa_img_cmd822(int32_t a1) { return send(MW_IMG_SENSOR_CMD822, a1, 0); }
int vexa_img_cmd823(int32_t a1) { return send(MW_IMG_SENSOR_CMD823, a1, 0); }
int vexa_img_cmd824(int32_t a1) { return send(MW_IMG_SENSOR_CMD824, a1, 0); }
// The two-argument form hands on both words in the caller's order. Copying a one-argument line for
// such a command still compiles if a2 is left unused, but the command then sees 0 in its place.
int vexa_img_cmd825(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD825, a1, a2); }
int vexa_img_cmd826(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD826, a1, a2); }
int vexa_img_set_ae_trick(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_SET_AE_TRICK, a1, a2); }
int vexa_img_get_lct_average(int32_t a1) { return send(MW_IMG_SENSOR_GET_LCT_AVERAGE, a1, 0); }
int vexa_img_cmd829(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD829, a1, a2); }
int vexa_img_cmd82a(int32_t a1) { return send(MW_IMG_SENSOR_CMD82A, a1, 0); }
int vexa_img_cmd82b(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD82B, a1, a2); }
int vexa_img_cmd82c(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD82C, a1, a2); }
int vexa_img_cmd82d(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD82D, a1, a2); }
int vexa_img_cmd82e(int32_t a1) { return send(MW_IMG_SENSOR_CMD82E, a1, 0); }
int vexa_img_cmd82f(int32_t a1) { return send(MW_IMG_SENSOR_CMD82F, a1, 0); }
int vexa_img_cmd830(int32_t a1) { return send(MW_IMG_SENSOR_CMD830, a1, 0); }
int vexa_img_cmd831(int32_t a1) { return send(MW_IMG_SENSOR_CMD831, a1, 0); }
int vexa_img_cmd832(int32_t a1) { return send(MW_IMG_SENSOR_CMD832, a1, 0); }
int vexa_img_cmd833(int32_t a1) { return send(MW_IMG_SENSOR_CMD833, a1, 0); }
int vexa_img_set_flicker_mode(int32_t a1) { return send(MW_IMG_SENSOR_SET_FLICKER_MODE, a1, 0); }
int vexa_img_cmd835(int32_t a1) { return send(MW_IMG_SENSOR_CMD835, a1, 0); }
int vexa_img_cmd836(int32_t a1) { return send(MW_IMG_SENSOR_CMD836, a1, 0); }
int vexa_img_cmd837(int32_t a1) { return send(MW_IMG_SENSOR_CMD837, a1, 0); }
int vexa_img_cmd838(int32_t a1) { return send(MW_IMG_SENSOR_CMD838, a1, 0); }
int vexa_img_cmd839(int32_t a1) { return send(MW_IMG_SENSOR_CMD839, a1, 0); }
int vexa_img_cmd83a(int32_t a1) { return send(MW_IMG_SENSOR_CMD83A, a1, 0); }
int vexa_img_cmd83b(int32_t a1) { return send(MW_IMG_SENSOR_CMD83B, a1, 0); }
int vexa_img_load_bad_pixel_map(int32_t a1) { return send(MW_IMG_SENSOR_LOAD_BAD_PIXEL_MAP, a1, 0); }
int vexa_img_save_bad_pixel(int32_t a1) { return send(MW_IMG_SENSOR_SAVE_BAD_PIXEL, a1, 0); }
int vexa_img_cmd844(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD844, a1, a2); }
int vexa_img_cmd845(int32_t a1) { return send(MW_IMG_SENSOR_CMD845, a1, 0); }
int vexa_img_cmd847(int32_t a1) { return send(MW_IMG_SENSOR_CMD847, a1, 0); }
int vexa_img_cmd848(int32_t a1) { return send(MW_IMG_SENSOR_CMD848, a1, 0); }
// Number 849 is passed over here because img_pipe.h declares a separate entry for that command,
// vexa_img_select_video_source, with a typed mode and argument.
int vexa_img_cmd84a(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD84A, a1, a2); }
int vexa_img_cmd84b(int32_t a1) { return send(MW_IMG_SENSOR_CMD84B, a1, 0); }
int vexa_img_cmd84d(int32_t a1) { return send(MW_IMG_SENSOR_CMD84D, a1, 0); }
int vexa_img_cmd84e(int32_t a1) { return send(MW_IMG_SENSOR_CMD84E, a1, 0); }
int vexa_img_cmd84f(int32_t a1) { return send(MW_IMG_SENSOR_CMD84F, a1, 0); }
int vexa_img_cmd850(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD850, a1, a2); }
int vexa_img_cmd851(int32_t a1) { return send(MW_IMG_SENSOR_CMD851, a1, 0); }
int vexa_img_cmd852(int32_t a1) { return send(MW_IMG_SENSOR_CMD852, a1, 0); }
// The wrapper keeps its number while the command constant has a descriptive name, so a search for
// CMD853 does not find the command sent here; look for MW_IMG_SENSOR_GET_AAA_STAT.
int vexa_img_cmd853(int32_t a1) { return send(MW_IMG_SENSOR_GET_AAA_STAT, a1, 0); }
int vexa_img_cmd854(int32_t a1) { return send(MW_IMG_SENSOR_CMD854, a1, 0); }
int vexa_img_cmd855(int32_t a1) { return send(MW_IMG_SENSOR_CMD855, a1, 0); }
int vexa_img_cmd856(int32_t a1) { return send(MW_IMG_SENSOR_CMD856, a1, 0); }
int vexa_img_cmd857(int32_t a1) { return send(MW_IMG_SENSOR_CMD857, a1, 0); }
int vexa_img_cmd858(int32_t a1) { return send(MW_IMG_SENSOR_CMD858, a1, 0); }
int vexa_img_cmd859(int32_t a1) { return send(MW_IMG_SENSOR_CMD859, a1, 0); }
int vexa_img_cmd85a(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD85A, a1, a2); }
int vexa_img_cmd85b(int32_t a1) { return send(MW_IMG_SENSOR_CMD85B, a1, 0); }
int vexa_img_cmd85c(int32_t a1) { return send(MW_IMG_SENSOR_CMD85C, a1, 0); }
int vexa_img_cmd85d(int32_t a1) { return send(MW_IMG_SENSOR_CMD85D, a1, 0); }
int vexa_img_cmd85e(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD85E, a1, a2); }
int vexa_img_cmd85f(int32_t a1) { return send(MW_IMG_SENSOR_CMD85F, a1, 0); }
int vexa_img_cmd860(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD860, a1, a2); }
int vexa_img_cmd861(int32_t a1) { return send(MW_IMG_SENSOR_CMD861, a1, 0); }
int vexa_img_cmd862(int32_t a1) { return send(MW_IMG_SENSOR_CMD862, a1, 0); }
int vexa_img_cmd863(int32_t a1) { return send(MW_IMG_SENSOR_CMD863, a1, 0); }
int vexa_img_cmd864(int32_t a1) { return send(MW_IMG_SENSOR_CMD864, a1, 0); }
int vexa_img_cmd865(int32_t a1) { return send(MW_IMG_SENSOR_CMD865, a1, 0); }
int vexa_img_cmd866(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD866, a1, a2); }
int vexa_img_cmd867(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD867, a1, a2); }
int vexa_img_cmd868(int32_t a1) { return send(MW_IMG_SENSOR_CMD868, a1, 0); }
int vexa_img_cmd869(int32_t a1) { return send(MW_IMG_SENSOR_CMD869, a1, 0); }
int vexa_img_cmd86a(int32_t a1) { return send(MW_IMG_SENSOR_CMD86A, a1, 0); }
int vexa_img_cmd86b(int32_t a1) { return send(MW_IMG_SENSOR_CMD86B, a1, 0); }
int vexa_img_cmd86c(int32_t a1) { return send(MW_IMG_SENSOR_CMD86C, a1, 0); }
int vexa_img_cmd86d(int32_t a1) { return send(MW_IMG_SENSOR_CMD86D, a1, 0); }
int vexa_img_cmd86e(int32_t a1) { return send(MW_IMG_SENSOR_CMD86E, a1, 0); }
int vexa_img_cmd86f(int32_t a1) { return send(MW_IMG_SENSOR_CMD86F, a1, 0); }
int vexa_img_cmd870(int32_t a1) { return send(MW_IMG_SENSOR_CMD870, a1, 0); }
int vexa_img_cmd871(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD871, a1, a2); }
int vexa_img_cmd872(int32_t a1) { return send(MW_IMG_SENSOR_CMD872, a1, 0); }
int vexa_img_cmd873(int32_t a1) { return send(MW_IMG_SENSOR_CMD873, a1, 0); }
int vexa_img_cmd874(int32_t a1) { return send(MW_IMG_SENSOR_CMD874, a1, 0); }
int vexa_img_cmd875(int32_t a1) { return send(MW_IMG_SENSOR_CMD875, a1, 0); }
int vexa_img_cmd876(int32_t a1) { return send(MW_IMG_SENSOR_CMD876, a1, 0); }
// Three values do not fit the two command words, so they are gathered in a record and its address
// is sent. v is cut to its low 8 bits on the way in: a caller's 0x101 arrives as 1.
int vexa_img_cmd877(uint8_t v, int32_t w1, int32_t w2)
{
  // Braces refuse a narrowing conversion, so a word field of the record that could not hold every
  // int32_t stops the build here. A member added at the end of the record would be zero without
  // any message.
  const img_rec_b2_t rec = {v, {w1, w2}};
  // The record lives on this call's stack, so its address is good only until send returns. The
  // command has to read or copy it before then, and must not write to it, as it is const.
  return send(MW_IMG_SENSOR_CMD877, mw_cmd_arg(&rec), 0);
}
// Works as vexa_img_cmd877 does, with four words after the byte; the same limits on v and on the
// record's lifetime hold.
int vexa_img_cmd878(uint8_t v, int32_t w1, int32_t w2, int32_t w3, int32_t w4)
{
  // The words keep the parameter order, w1 at index 0 up to w4 at index 3.
  const img_rec_b4_t rec = {v, {w1, w2, w3, w4}};
  return send(MW_IMG_SENSOR_CMD878, mw_cmd_arg(&rec), 0);
}
int vexa_img_cmd879(int32_t a1) { return send(MW_IMG_SENSOR_CMD879, a1, 0); }
int vexa_img_cmd87a(int32_t a1) { return send(MW_IMG_SENSOR_CMD87A, a1, 0); }
int vexa_img_cmd87b(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD87B, a1, a2); }
int vexa_img_cmd87c(int32_t a1) { return send(MW_IMG_SENSOR_CMD87C, a1, 0); }
int vexa_img_cmd87d(int32_t a1) { return send(MW_IMG_SENSOR_CMD87D, a1, 0); }
int vexa_img_cmd87e(int32_t a1) { return send(MW_IMG_SENSOR_CMD87E, a1, 0); }
int vexa_img_cmd881(int32_t a1) { return send(MW_IMG_SENSOR_CMD881, a1, 0); }
int vexa_img_cmd882(int32_t a1) { return send(MW_IMG_SENSOR_CMD882, a1, 0); }
int vexa_img_cmd883(int32_t a1) { return send(MW_IMG_SENSOR_CMD883, a1, 0); }
int vexa_img_cmd884(int32_t a1) { return send(MW_IMG_SENSOR_CMD884, a1, 0); }
int vexa_img_cmd885(int32_t a1) { return send(MW_IMG_SENSOR_CMD885, a1, 0); }
int vexa_img_cmd886(int32_t a1) { return send(MW_IMG_SENSOR_CMD886, a1, 0); }
int vexa_img_cmd887(int32_t a1) { return send(MW_IMG_SENSOR_CMD887, a1, 0); }
int vexa_img_cmd888(int32_t a1) { return send(MW_IMG_SENSOR_CMD888, a1, 0); }
int vexa_img_cmd889(int32_t a1) { return send(MW_IMG_SENSOR_CMD889, a1, 0); }
int vexa_img_cmd88a(int32_t a1) { return send(MW_IMG_SENSOR_CMD88A, a1, 0); }
int vexa_img_cmd88b(int32_t a1) { return send(MW_IMG_SENSOR_CMD88B, a1, 0); }
// The three-word form of the byte record, between those of vexa_img_cmd877 and vexa_img_cmd878.
// The record types differ in length, so each command has to be given its own.
int vexa_img_cmd88c(uint8_t v, int32_t w1, int32_t w2, int32_t w3)
{
  const img_rec_b3_t rec = {v, {w1, w2, w3}};
  return send(MW_IMG_SENSOR_CMD88C, mw_cmd_arg(&rec), 0);
}
// No leading byte in this one: the record is a bare array of 12 bytes with w1 at offset 0, so the
// byte records above cannot stand in for it.
int vexa_img_cmd88d(int32_t w1, int32_t w2, int32_t w3)
{
  const int32_t rec[3] = {w1, w2, w3};
  // The array turns into the address of its first element, hence no & as with the struct records.
  return send(MW_IMG_SENSOR_CMD88D, mw_cmd_arg(rec), 0);
}
// The first parameter is ignored and the second goes out as the first command word: a call with 5
// and 9 sends 9 and 0. The order differs from the other two-argument wrappers, so a value passed
// first is lost silently.
int vexa_img_cmd88e(int32_t, int32_t a2) { return send(MW_IMG_SENSOR_CMD88E, a2, 0); }
// Drops its first parameter in the same way as vexa_img_cmd88e.
int vexa_img_cmd88f(int32_t, int32_t a2) { return send(MW_IMG_SENSOR_CMD88F, a2, 0); }
// v is kept to 16 bits: 0x10000 arrives as 0.
int vexa_img_cmd890(int32_t w1, int32_t w2, uint16_t v)
{
  // The order is the reverse of the byte records: the two words come first and the small value
  // last.
  const img_rec_w2h_t rec = {{w1, w2}, v};
  return send(MW_IMG_SENSOR_CMD890, mw_cmd_arg(&rec), 0);
}
// With nothing to pass, both words are 0, which the command cannot tell from a null address.
int vexa_img_cmd891(void) { return send(MW_IMG_SENSOR_CMD891, 0, 0); }
int vexa_img_cmd892(int32_t a1) { return send(MW_IMG_SENSOR_CMD892, a1, 0); }
int vexa_img_cmd893(int32_t a1) { return send(MW_IMG_SENSOR_CMD893, a1, 0); }
int vexa_img_cmd894(int32_t a1) { return send(MW_IMG_SENSOR_CMD894, a1, 0); }
int vexa_img_cmd895(int32_t a1) { return send(MW_IMG_SENSOR_CMD895, a1, 0); }
int vexa_img_cmd896(int32_t a1) { return send(MW_IMG_SENSOR_CMD896, a1, 0); }
int vexa_img_cmd897(void) { return send(MW_IMG_SENSOR_CMD897, 0, 0); }
int vexa_img_cmd898(int32_t a1) { return send(MW_IMG_SENSOR_CMD898, a1, 0); }
int vexa_img_cmd899(int32_t a1) { return send(MW_IMG_SENSOR_CMD899, a1, 0); }
int vexa_img_cmd89a(int32_t a1) { return send(MW_IMG_SENSOR_CMD89A, a1, 0); }
int vexa_img_cmd89b(int32_t a1) { return send(MW_IMG_SENSOR_CMD89B, a1, 0); }
int vexa_img_cmd89c(int32_t a1) { return send(MW_IMG_SENSOR_CMD89C, a1, 0); }
int vexa_img_cmd89d(int32_t a1) { return send(MW_IMG_SENSOR_CMD89D, a1, 0); }
int vexa_img_cmd89e(void) { return send(MW_IMG_SENSOR_CMD89E, 0, 0); }
int vexa_img_cmd89f(int32_t a1) { return send(MW_IMG_SENSOR_CMD89F, a1, 0); }
int vexa_img_cmd8a0(int32_t a1) { return send(MW_IMG_SENSOR_CMD8A0, a1, 0); }
int vexa_img_cmd8a1(int32_t a1) { return send(MW_IMG_SENSOR_CMD8A1, a1, 0); }
int vexa_img_cmd8a2(int32_t a1) { return send(MW_IMG_SENSOR_CMD8A2, a1, 0); }
// Despite its name this sends the digital zoom request and checks no shutter. img_pipe.h describes
// that request as taking an 8-byte record.
int vexa_img_slowshutter_check(int32_t a1) { return send(MW_IMG_SENSOR_DZOOM_REQUEST, a1, 0); }
// In img_pipe.h the number 0xb60008a4 is the stop of the digital zoom, which needs no argument.
int vexa_img_cmd8a4(void) { return send(MW_IMG_SENSOR_CMD8A4, 0, 0); }
int vexa_img_cmd8a5(int32_t a1) { return send(MW_IMG_SENSOR_CMD8A5, a1, 0); }
int vexa_img_cmd8a6(void) { return send(MW_IMG_SENSOR_CMD8A6, 0, 0); }
int vexa_img_cmd8a7(int32_t a1) { return send(MW_IMG_SENSOR_CMD8A7, a1, 0); }
int vexa_img_cmd8a8(int32_t a1) { return send(MW_IMG_SENSOR_CMD8A8, a1, 0); }
int vexa_img_cmd8a9(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD8A9, a1, a2); }
int vexa_img_cmd8aa(int32_t a1) { return send(MW_IMG_SENSOR_CMD8AA, a1, 0); }
int vexa_img_cmd8ab(int32_t a1) { return send(MW_IMG_SENSOR_CMD8AB, a1, 0); }
int vexa_img_cmd8ac(int32_t a1) { return send(MW_IMG_SENSOR_CMD8AC, a1, 0); }
int vexa_img_cmd8ad(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD8AD, a1, a2); }
int vexa_img_cmd8b0(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD8B0, a1, a2); }
int vexa_img_cmd8b1(void) { return send(MW_IMG_SENSOR_CMD8B1, 0, 0); }
int vexa_img_cmd8b2(void) { return send(MW_IMG_SENSOR_CMD8B2, 0, 0); }
int vexa_img_cmd8b3(int32_t a1) { return send(MW_IMG_SENSOR_CMD8B3, a1, 0); }
int vexa_img_cal_vignette_cmd(int32_t a1) { return send(MW_IMG_SENSOR_CAL_VIGNETTE_CMD, a1, 0); }
int vexa_img_cmd8b5(int32_t a1) { return send(MW_IMG_SENSOR_CMD8B5, a1, 0); }
int vexa_img_get_ae_raw_info(int32_t a1) { return send(MW_IMG_SENSOR_GET_AE_RAW_INFO, a1, 0); }
// Raises the record's first 16 bits to at least IMG_CMD8B7_MIN before sending it. The change is
// made in the caller's own record, so the caller finds the raised value there afterwards; the
// bytes behind it are left alone here.
int vexa_img_cmd8b7(void *rec)
{
  // A null record skips the adjustment but is still sent, leaving the command to deal with it.
  if (rec != nullptr) {
    uint16_t first;
    // memcpy reads the value in native byte order whatever the alignment or type of the caller's
    // record; a uint16_t pointer cast from rec would need both to fit.
    memcpy(&first, rec, sizeof first);
    // The comparison is on an unsigned value, so 0xffff counts as 65535 and not as -1. A value
    // equal to the minimum stays, and nothing is written back unless the value was too small.
    if (first < IMG_CMD8B7_MIN) {
      first = IMG_CMD8B7_MIN;
      memcpy(rec, &first, sizeof first);
    }
  }
  // Unlike the records built on the stack above, this one belongs to the caller and is not const,
  // so the command may also write to it.
  return send(MW_IMG_SENSOR_CMD8B7, mw_cmd_arg(rec), 0);
}
int vexa_img_cmd8b8(int32_t a1) { return send(MW_IMG_SENSOR_CMD8B8, a1, 0); }
int vexa_img_cmd8b9(int32_t a1) { return send(MW_IMG_SENSOR_CMD8B9, a1, 0); }
int vexa_img_cmd8c0(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C0, a1, 0); }
int vexa_img_cmd8c1(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C1, a1, 0); }
int vexa_img_cmd8c2(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C2, a1, 0); }
int vexa_img_cmd8c3(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD8C3, a1, a2); }
int vexa_img_cmd8c4(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C4, a1, 0); }
int vexa_img_cmd8c5(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C5, a1, 0); }
int vexa_img_cmd8c6(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C6, a1, 0); }
int vexa_img_cmd8c7(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD8C7, a1, a2); }
int vexa_img_cmd8c8(int32_t a1) { return send(MW_IMG_SENSOR_CMD8C8, a1, 0); }
int vexa_img_get_rec_state(int32_t a1) { return send(MW_IMG_SENSOR_GET_REC_STATE, a1, 0); }
// A separate command from the zoom request, which goes out through vexa_img_slowshutter_check.
int vexa_img_dzoom_scan(int32_t a1) { return send(MW_IMG_SENSOR_DZOOM_SCAN, a1, 0); }
int vexa_img_cmd8d3(int32_t a1, int32_t a2) { return send(MW_IMG_SENSOR_CMD8D3, a1, a2); }
int vexa_img_cmd8f0(int32_t a1) { return send(MW_IMG_SENSOR_CMD8F0, a1, 0); }
int vexa_img_cmd1601(int32_t a1) { return send(MW_IMG_SENSOR_CMD1601, a1, 0); }

}  // extern "C"
