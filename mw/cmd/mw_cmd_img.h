// Image manager commands (family 0xb6): the YUV image manager answers
// 0xb60000xx (mw_yuvimg_cmd), the sensor image manager 0xb60008xx and
// 0xb60009xx (mw_sensor_img_cmd).
#pragma once

#include <stdint.h>

#include "mw/cmd/mw_cmd_word.h"

// Gives the image commands their numbers and offers three inline wrappers for the calls that pass
// an address. A caller picks a command word and sends it with two 32-bit arguments to
// mw_yuvimg_cmd or mw_sensor_img_cmd; the word itself does not route the call, so it has to go to
// the entry point of its own range. The wrappers make that pairing for the two registrations and
// the statistics read, turn the pointer into an argument with mw_cmd_arg and return the manager's
// result unchanged. The header holds no state. Two sensor words carry a second name, so the
// receiver decides how their arguments are read.
constexpr mw_cmd_t MW_IMG_YUV_REGISTER = 0xb6000001u;             // the YUV image table
// Numbered apart from the 0x01 to 0x06 group and followed by 0x12 to 0x16 in the YUV
// implementation's list further down, so 0x11 is already taken there.
constexpr mw_cmd_t MW_IMG_YUV_BIND_MONITOR = 0xb6000011u;         // bind the YUV signal monitor: its id
// The basic sensor commands are the YUV ones plus 0x800: register is 0xb6000001 and 0xb6000801,
// status 0xb6000006 and 0xb6000806. The pattern ends there: 0xb6000012 is a state event, while
// 0xb6000812 asks for the VIN size.
constexpr mw_cmd_t MW_IMG_SENSOR_REGISTER = 0xb6000801u;          // the sensor image table
// Declared here, out of numeric order, so the list below goes from 0x852 straight to 0x854. 0x853
// is in use, not free.
constexpr mw_cmd_t MW_IMG_SENSOR_GET_AAA_STAT = 0xb6000853u;      // img_get_aaa_stat_buffer: the 96 records
constexpr mw_cmd_t MW_IMG_SENSOR_RESET_STABILISER = 0xb6000903u;  // stabiliser parameters to defaults
constexpr mw_cmd_t MW_IMG_SENSOR_ENABLE = 0xb6000802u;
constexpr mw_cmd_t MW_IMG_SENSOR_DISABLE = 0xb6000803u;
// The second argument is the value itself here but an address in MW_IMG_SENSOR_GET, so swapping
// the two words makes the receiver take a number for a pointer or a pointer for a number.
constexpr mw_cmd_t MW_IMG_SENSOR_SET = 0xb6000804u;  // parameter id, value
constexpr mw_cmd_t MW_IMG_SENSOR_GET = 0xb6000805u;  // parameter id, address of the value
constexpr mw_cmd_t MW_IMG_SENSOR_STATUS = 0xb6000806u;
// The 0x9xx words continue with 0x901, 0x902 and, declared earlier, 0x903; the next number after
// them is 0x904.
constexpr mw_cmd_t MW_IMG_SENSOR_APPLY_VIDEO_PARAMS = 0xb6000900u;  // after a pre-processing change
constexpr mw_cmd_t MW_IMG_SENSOR_VIDEO_CONFIG = 0xb6000901u;  // the recorder's video configuration changed
constexpr mw_cmd_t MW_IMG_SENSOR_CMD902 = 0xb6000902u;        // a capture from the running video starts

// The YUV image implementation's commands (0xb6000011 above binds the monitor).
constexpr mw_cmd_t MW_IMG_YUV_ENABLE = 0xb6000002u;
constexpr mw_cmd_t MW_IMG_YUV_DISABLE = 0xb6000003u;
// Carries the value directly, whereas MW_IMG_YUV_GET needs the address of a word the caller owns,
// packed with mw_cmd_arg.
constexpr mw_cmd_t MW_IMG_YUV_SET = 0xb6000004u;  // parameter id, value
constexpr mw_cmd_t MW_IMG_YUV_GET = 0xb6000005u;  // parameter id, address of the value
constexpr mw_cmd_t MW_IMG_YUV_STATUS = 0xb6000006u;
constexpr mw_cmd_t MW_IMG_YUV_STATE_EVENT = 0xb6000012u;  // a recorder state event 0..5
constexpr mw_cmd_t MW_IMG_YUV_RESET_MODE = 0xb6000013u;   // no input mode
// This and the next two commands answer through an address, so the int returned by mw_yuvimg_cmd
// is separate from the data asked for.
constexpr mw_cmd_t MW_IMG_YUV_GET_MODE = 0xb6000014u;     // address of the mode word
constexpr mw_cmd_t MW_IMG_YUV_GET_PARAM = 0xb6000015u;    // address of the mode's parameter word
constexpr mw_cmd_t MW_IMG_YUV_DESCRIBE = 0xb6000016u;     // address of an img_yuv_desc_t
// The input configuration: mode code (100..131 for the YUV input), parameter.
// The application calls it on the table of the implementation that serves the
// input, not through a manager.
constexpr mw_cmd_t MW_IMG_CONFIG_INPUT = 0xb6000849u;

// The sensor image implementation's commands, one wrapper each (mw/img/img_sensor.h).
constexpr mw_cmd_t MW_IMG_SENSOR_GET_VIN_SIZE = 0xb6000812u;
constexpr mw_cmd_t MW_IMG_SENSOR_VIDEO_RAW_CAPTURE = 0xb6000813u;
// A CMD name repeats the last three hex digits of its value: CMD814 is 0xb6000814. Change one only
// together with the other, or the name misleads whoever looks up the number.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD814 = 0xb6000814u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD820 = 0xb6000820u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD821 = 0xb6000821u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD822 = 0xb6000822u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD823 = 0xb6000823u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD824 = 0xb6000824u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD825 = 0xb6000825u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD826 = 0xb6000826u;
// Words with a descriptive name sit in numeric order among the CMD ones, so 0x827 has no CMD827
// twin.
constexpr mw_cmd_t MW_IMG_SENSOR_SET_AE_TRICK = 0xb6000827u;
constexpr mw_cmd_t MW_IMG_SENSOR_GET_LCT_AVERAGE = 0xb6000828u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD829 = 0xb6000829u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD82A = 0xb600082au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD82B = 0xb600082bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD82C = 0xb600082cu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD82D = 0xb600082du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD82E = 0xb600082eu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD82F = 0xb600082fu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD830 = 0xb6000830u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD831 = 0xb6000831u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD832 = 0xb6000832u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD833 = 0xb6000833u;
// This value has a second name just below. A switch that lists both as case labels does not
// compile, because the two labels are the same constant.
constexpr mw_cmd_t MW_IMG_SENSOR_SET_FLICKER_MODE = 0xb6000834u;
// The same word as the image manager takes it: the 11-byte luma sharpness record.
constexpr mw_cmd_t MW_IMG_SENSOR_LUMA_SHARPNESS = MW_IMG_SENSOR_SET_FLICKER_MODE;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD835 = 0xb6000835u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD836 = 0xb6000836u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD837 = 0xb6000837u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD838 = 0xb6000838u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD839 = 0xb6000839u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD83A = 0xb600083au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD83B = 0xb600083bu;
constexpr mw_cmd_t MW_IMG_SENSOR_LOAD_BAD_PIXEL_MAP = 0xb6000840u;
constexpr mw_cmd_t MW_IMG_SENSOR_SAVE_BAD_PIXEL = 0xb6000841u;
// The numbers jump from 0x841 to 0x844 here, so the position in the list says nothing about the
// value; read the digits.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD844 = 0xb6000844u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD845 = 0xb6000845u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD847 = 0xb6000847u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD848 = 0xb6000848u;
// 0x849 is left out of this run because MW_IMG_CONFIG_INPUT, declared above, already has that
// value.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD84A = 0xb600084au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD84B = 0xb600084bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD84D = 0xb600084du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD84E = 0xb600084eu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD84F = 0xb600084fu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD850 = 0xb6000850u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD851 = 0xb6000851u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD852 = 0xb6000852u;
// 0x853 belongs to MW_IMG_SENSOR_GET_AAA_STAT near the top.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD854 = 0xb6000854u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD855 = 0xb6000855u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD856 = 0xb6000856u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD857 = 0xb6000857u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD858 = 0xb6000858u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD859 = 0xb6000859u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD85A = 0xb600085au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD85B = 0xb600085bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD85C = 0xb600085cu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD85D = 0xb600085du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD85E = 0xb600085eu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD85F = 0xb600085fu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD860 = 0xb6000860u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD861 = 0xb6000861u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD862 = 0xb6000862u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD863 = 0xb6000863u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD864 = 0xb6000864u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD865 = 0xb6000865u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD866 = 0xb6000866u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD867 = 0xb6000867u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD868 = 0xb6000868u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD869 = 0xb6000869u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD86A = 0xb600086au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD86B = 0xb600086bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD86C = 0xb600086cu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD86D = 0xb600086du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD86E = 0xb600086eu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD86F = 0xb600086fu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD870 = 0xb6000870u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD871 = 0xb6000871u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD872 = 0xb6000872u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD873 = 0xb6000873u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD874 = 0xb6000874u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD875 = 0xb6000875u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD876 = 0xb6000876u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD877 = 0xb6000877u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD878 = 0xb6000878u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD879 = 0xb6000879u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD87A = 0xb600087au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD87B = 0xb600087bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD87C = 0xb600087cu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD87D = 0xb600087du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD87E = 0xb600087eu;
// The run before this ends at 0x87e, so 0x87f and 0x880 have no name in this list.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD881 = 0xb6000881u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD882 = 0xb6000882u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD883 = 0xb6000883u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD884 = 0xb6000884u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD885 = 0xb6000885u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD886 = 0xb6000886u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD887 = 0xb6000887u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD888 = 0xb6000888u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD889 = 0xb6000889u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD88A = 0xb600088au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD88B = 0xb600088bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD88C = 0xb600088cu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD88D = 0xb600088du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD88E = 0xb600088eu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD88F = 0xb600088fu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD890 = 0xb6000890u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD891 = 0xb6000891u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD892 = 0xb6000892u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD893 = 0xb6000893u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD894 = 0xb6000894u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD895 = 0xb6000895u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD896 = 0xb6000896u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD897 = 0xb6000897u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD898 = 0xb6000898u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD899 = 0xb6000899u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD89A = 0xb600089au;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD89B = 0xb600089bu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD89C = 0xb600089cu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD89D = 0xb600089du;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD89E = 0xb600089eu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD89F = 0xb600089fu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A0 = 0xb60008a0u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A1 = 0xb60008a1u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A2 = 0xb60008a2u;
constexpr mw_cmd_t MW_IMG_SENSOR_DZOOM_REQUEST = 0xb60008a3u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A4 = 0xb60008a4u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A5 = 0xb60008a5u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A6 = 0xb60008a6u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A7 = 0xb60008a7u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A8 = 0xb60008a8u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8A9 = 0xb60008a9u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8AA = 0xb60008aau;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8AB = 0xb60008abu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8AC = 0xb60008acu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8AD = 0xb60008adu;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B0 = 0xb60008b0u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B1 = 0xb60008b1u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B2 = 0xb60008b2u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B3 = 0xb60008b3u;
constexpr mw_cmd_t MW_IMG_SENSOR_CAL_VIGNETTE_CMD = 0xb60008b4u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B5 = 0xb60008b5u;
constexpr mw_cmd_t MW_IMG_SENSOR_GET_AE_RAW_INFO = 0xb60008b6u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B7 = 0xb60008b7u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B8 = 0xb60008b8u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8B9 = 0xb60008b9u;
// The digits are hexadecimal: after 0x8b9 comes 0x8ba, not 0x8c0, so this starts a new group.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C0 = 0xb60008c0u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C1 = 0xb60008c1u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C2 = 0xb60008c2u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C3 = 0xb60008c3u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C4 = 0xb60008c4u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C5 = 0xb60008c5u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C6 = 0xb60008c6u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C7 = 0xb60008c7u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8C8 = 0xb60008c8u;
constexpr mw_cmd_t MW_IMG_SENSOR_GET_REC_STATE = 0xb60008d1u;
// Shares its value with the stabiliser name below, so changing the number here changes both, and a
// handler can tell the two uses apart only by who receives the word, not by the word.
constexpr mw_cmd_t MW_IMG_SENSOR_DZOOM_SCAN = 0xb60008d2u;
// The same word as the image manager takes it: the stabiliser's 12-byte configuration.
constexpr mw_cmd_t MW_IMG_SENSOR_EIS_CONFIG = MW_IMG_SENSOR_DZOOM_SCAN;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8D3 = 0xb60008d3u;
constexpr mw_cmd_t MW_IMG_SENSOR_CMD8F0 = 0xb60008f0u;
// Lies outside the 0x08xx and 0x09xx ranges: a test on those two ranges alone would not match
// 0xb6001601.
constexpr mw_cmd_t MW_IMG_SENSOR_CMD1601 = 0xb6001601u;

// A forward declaration is enough, since only pointers to the table are passed on. Both register
// wrappers take this same type, so the compiler does not notice a YUV table handed to the sensor
// manager or the reverse.
struct mw_ops7;

// C linkage keeps the symbol name unmangled, so the definition must have it too. What p1 and p2
// mean depends on cmd: plain numbers for some commands, packed addresses for others.
extern "C" int mw_yuvimg_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
extern "C" int mw_sensor_img_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);

// The table's address goes in p1 and p2 is an unused 0. The result is the manager's own, so a
// caller that needs to know whether registration worked has to look at it.
inline int mw_img_cmd_yuv_register(const struct mw_ops7 *ops)
{
  return mw_yuvimg_cmd(MW_IMG_YUV_REGISTER, mw_cmd_arg(ops), 0);
}
// Differs from the YUV wrapper in both the command word and the entry point; the two have to be
// changed as a pair.
inline int mw_img_cmd_sensor_register(const struct mw_ops7 *ops)
{
  return mw_sensor_img_cmd(MW_IMG_SENSOR_REGISTER, mw_cmd_arg(ops), 0);
}
// Only the address travels, with no size, so the caller must provide room for all 96 records; void
// pointer typing means the compiler cannot check the buffer.
inline int mw_img_cmd_sensor_get_aaa_stat(void *buf)
{
  return mw_sensor_img_cmd(MW_IMG_SENSOR_GET_AAA_STAT, mw_cmd_arg(buf), 0);
}
