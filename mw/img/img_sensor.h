// The sensor-image commands as public calls: each sends its command to the
// sensor image manager and returns the command's result. Most send their one
// argument (and 0); the forms that differ say so.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Records some commands take, built on the caller's stack.
typedef struct img_rec_b2 {
  // The words need four-byte alignment, so three padding bytes follow this field: w starts at
  // offset 4 and the record takes 12 bytes, not 9. Setting both fields need not set the padding,
  // so records should be compared by field and not byte by byte.
  uint8_t value;
  int32_t w[2];
} img_rec_b2_t;
typedef struct img_rec_b3 {
  // One word more than img_rec_b2: w still starts at offset 4 and the size is 16 bytes. A copy
  // made with the smaller record's size would lose w[2].
  uint8_t value;
  int32_t w[3];
} img_rec_b3_t;
typedef struct img_rec_b4 {
  uint8_t value;
  // Four words after the padded byte, 20 bytes in all.
  int32_t w[4];
} img_rec_b4_t;
typedef struct img_rec_w2h {
  // Here the words come first and the 16-bit value sits at offset 8, with two padding bytes after
  // it. The size is 12 bytes, the same as img_rec_b2, so size alone cannot tell the two layouts
  // apart.
  int32_t w[2];
  uint16_t value;
} img_rec_w2h_t;

// A floor and not a range: a first field of 800 goes out as 1024, while 1024 and 3000 stay as they
// are. The field has 16 bits, so this value must stay below 65536.
#define IMG_CMD8B7_MIN 1024  // the least first field vexa_img_cmd8b7 sends

// The argument is 32 bits wide whatever it stands for, so an address passes through it whole only
// where addresses fit 32 bits.
int vexa_img_get_vin_size(int32_t a1);
int vexa_img_video_raw_capture(void);
int vexa_img_cmd814(void);
int vexa_img_cmd820(int32_t a1);
int vexa_img_cmd821(int32_t a1);
int vexa_img_cmd822(int32_t a1);
int vexa_img_cmd823(int32_t a1);
int vexa_img_cmd824(int32_t a1);
int vexa_img_cmd825(int32_t a1, int32_t a2);
int vexa_img_cmd826(int32_t a1, int32_t a2);
int vexa_img_set_ae_trick(int32_t a1, int32_t a2);
// Its place between 826 and 829, second of two, points to 0xb6000828, the white-balance
// calibration request of img_sensor_proc.h. img_wb_calibrate writes the averages back into that
// request, and for kinds 0 to 2 it first delays its caller by 2000 ms.
int vexa_img_get_lct_average(int32_t a1);
int vexa_img_cmd829(int32_t a1, int32_t a2);
int vexa_img_cmd82a(int32_t a1);
int vexa_img_cmd82b(int32_t a1, int32_t a2);
int vexa_img_cmd82c(int32_t a1, int32_t a2);
int vexa_img_cmd82d(int32_t a1, int32_t a2);
int vexa_img_cmd82e(int32_t a1);
int vexa_img_cmd82f(int32_t a1);
int vexa_img_cmd830(int32_t a1);
int vexa_img_cmd831(int32_t a1);
int vexa_img_cmd832(int32_t a1);
int vexa_img_cmd833(int32_t a1);
int vexa_img_set_flicker_mode(int32_t a1);
int vexa_img_cmd835(int32_t a1);
int vexa_img_cmd836(int32_t a1);
int vexa_img_cmd837(int32_t a1);
int vexa_img_cmd838(int32_t a1);
int vexa_img_cmd839(int32_t a1);
int vexa_img_cmd83a(int32_t a1);
int vexa_img_cmd83b(int32_t a1);
// Two named commands share the gap between 83b and 844, so the order of the declarations does not
// give their numbers.
int vexa_img_load_bad_pixel_map(int32_t a1);
int vexa_img_save_bad_pixel(int32_t a1);
int vexa_img_cmd844(int32_t a1, int32_t a2);
int vexa_img_cmd845(int32_t a1);
// The numbers have holes (846, 849 and 84c are not declared here), so a command's number comes
// from its name and not from counting lines.
int vexa_img_cmd847(int32_t a1);
int vexa_img_cmd848(int32_t a1);
int vexa_img_cmd84a(int32_t a1, int32_t a2);
// The number matches 0xb600084b, the raw re-processing request, whose path starts at byte 1630.
// img_raw_reprocess blocks its caller: two waits of 1 s, then two polls of up to 10 s each, about
// 22 s at worst.
int vexa_img_cmd84b(int32_t a1);
int vexa_img_cmd84d(int32_t a1);
int vexa_img_cmd84e(int32_t a1);
int vexa_img_cmd84f(int32_t a1);
int vexa_img_cmd850(int32_t a1, int32_t a2);
int vexa_img_cmd851(int32_t a1);
int vexa_img_cmd852(int32_t a1);
int vexa_img_cmd853(int32_t a1);
int vexa_img_cmd854(int32_t a1);
int vexa_img_cmd855(int32_t a1);
int vexa_img_cmd856(int32_t a1);
int vexa_img_cmd857(int32_t a1);
int vexa_img_cmd858(int32_t a1);
int vexa_img_cmd859(int32_t a1);
int vexa_img_cmd85a(int32_t a1, int32_t a2);
int vexa_img_cmd85b(int32_t a1);
int vexa_img_cmd85c(int32_t a1);
int vexa_img_cmd85d(int32_t a1);
int vexa_img_cmd85e(int32_t a1, int32_t a2);
int vexa_img_cmd85f(int32_t a1);
int vexa_img_cmd860(int32_t a1, int32_t a2);
int vexa_img_cmd861(int32_t a1);
int vexa_img_cmd862(int32_t a1);
int vexa_img_cmd863(int32_t a1);
int vexa_img_cmd864(int32_t a1);
int vexa_img_cmd865(int32_t a1);
int vexa_img_cmd866(int32_t a1, int32_t a2);
int vexa_img_cmd867(int32_t a1, int32_t a2);
int vexa_img_cmd868(int32_t a1);
int vexa_img_cmd869(int32_t a1);
int vexa_img_cmd86a(int32_t a1);
int vexa_img_cmd86b(int32_t a1);
int vexa_img_cmd86c(int32_t a1);
int vexa_img_cmd86d(int32_t a1);
int vexa_img_cmd86e(int32_t a1);
int vexa_img_cmd86f(int32_t a1);
int vexa_img_cmd870(int32_t a1);
int vexa_img_cmd871(int32_t a1, int32_t a2);
int vexa_img_cmd872(int32_t a1);
int vexa_img_cmd873(int32_t a1);
int vexa_img_cmd874(int32_t a1);
int vexa_img_cmd875(int32_t a1);
int vexa_img_cmd876(int32_t a1);
// The parameters follow the field order of img_rec_b2. The first narrows to 8 bits at the call, so
// 256 arrives as 0.
int vexa_img_cmd877(uint8_t v, int32_t w1, int32_t w2);
// The parameters follow img_rec_b4: the byte, then w[0] to w[3].
int vexa_img_cmd878(uint8_t v, int32_t w1, int32_t w2, int32_t w3, int32_t w4);
int vexa_img_cmd879(int32_t a1);
int vexa_img_cmd87a(int32_t a1);
int vexa_img_cmd87b(int32_t a1, int32_t a2);
int vexa_img_cmd87c(int32_t a1);
int vexa_img_cmd87d(int32_t a1);
int vexa_img_cmd87e(int32_t a1);
int vexa_img_cmd881(int32_t a1);
int vexa_img_cmd882(int32_t a1);
int vexa_img_cmd883(int32_t a1);
int vexa_img_cmd884(int32_t a1);
int vexa_img_cmd885(int32_t a1);
int vexa_img_cmd886(int32_t a1);
int vexa_img_cmd887(int32_t a1);
int vexa_img_cmd888(int32_t a1);
int vexa_img_cmd889(int32_t a1);
int vexa_img_cmd88a(int32_t a1);
int vexa_img_cmd88b(int32_t a1);
// The parameters follow img_rec_b3, the byte first.
int vexa_img_cmd88c(uint8_t v, int32_t w1, int32_t w2, int32_t w3);
// Three words without the leading byte of cmd88c, so a call cannot be moved from one to the other
// by changing the name alone.
int vexa_img_cmd88d(int32_t w1, int32_t w2, int32_t w3);
int vexa_img_cmd88e(int32_t a1, int32_t a2);  // sends a2
int vexa_img_cmd88f(int32_t a1, int32_t a2);  // sends a2
// The 16-bit value comes last, as in img_rec_w2h, the reverse of cmd877. Swapped arguments still
// compile, because the integers convert silently.
int vexa_img_cmd890(int32_t w1, int32_t w2, uint16_t v);
int vexa_img_cmd891(void);
int vexa_img_cmd892(int32_t a1);
int vexa_img_cmd893(int32_t a1);
int vexa_img_cmd894(int32_t a1);
int vexa_img_cmd895(int32_t a1);
int vexa_img_cmd896(int32_t a1);
int vexa_img_cmd897(void);
int vexa_img_cmd898(int32_t a1);
int vexa_img_cmd899(int32_t a1);
int vexa_img_cmd89a(int32_t a1);
int vexa_img_cmd89b(int32_t a1);
int vexa_img_cmd89c(int32_t a1);
int vexa_img_cmd89d(int32_t a1);
int vexa_img_cmd89e(void);
int vexa_img_cmd89f(int32_t a1);
int vexa_img_cmd8a0(int32_t a1);
int vexa_img_cmd8a1(int32_t a1);
int vexa_img_cmd8a2(int32_t a1);
// Declared between 8a2 and 8a4, which leaves 8a3 as its number; keeping named commands in numeric
// place is what makes this readable.
int vexa_img_slowshutter_check(int32_t a1);
int vexa_img_cmd8a4(void);
int vexa_img_cmd8a5(int32_t a1);
int vexa_img_cmd8a6(void);
int vexa_img_cmd8a7(int32_t a1);
int vexa_img_cmd8a8(int32_t a1);
int vexa_img_cmd8a9(int32_t a1, int32_t a2);
int vexa_img_cmd8aa(int32_t a1);
int vexa_img_cmd8ab(int32_t a1);
int vexa_img_cmd8ac(int32_t a1);
int vexa_img_cmd8ad(int32_t a1, int32_t a2);
int vexa_img_cmd8b0(int32_t a1, int32_t a2);
int vexa_img_cmd8b1(void);
int vexa_img_cmd8b2(void);
int vexa_img_cmd8b3(int32_t a1);
int vexa_img_cal_vignette_cmd(int32_t a1);
int vexa_img_cmd8b5(int32_t a1);
int vexa_img_get_ae_raw_info(int32_t a1);
// rec: a record whose first 16-bit field is raised to at least 1024 first.
int vexa_img_cmd8b7(void *rec);
int vexa_img_cmd8b8(int32_t a1);
int vexa_img_cmd8b9(int32_t a1);
int vexa_img_cmd8c0(int32_t a1);
int vexa_img_cmd8c1(int32_t a1);
int vexa_img_cmd8c2(int32_t a1);
int vexa_img_cmd8c3(int32_t a1, int32_t a2);
int vexa_img_cmd8c4(int32_t a1);
int vexa_img_cmd8c5(int32_t a1);
int vexa_img_cmd8c6(int32_t a1);
int vexa_img_cmd8c7(int32_t a1, int32_t a2);
int vexa_img_cmd8c8(int32_t a1);
int vexa_img_get_rec_state(int32_t a1);
int vexa_img_dzoom_scan(int32_t a1);
int vexa_img_cmd8d3(int32_t a1, int32_t a2);
int vexa_img_cmd8f0(int32_t a1);
int vexa_img_cmd1601(int32_t a1);

#ifdef __cplusplus
}
#endif
