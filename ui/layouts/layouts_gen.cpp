// Written by tools/mklayout/write_layouts.py from ui/layouts/layouts.txt: do not edit.
#include "ui/layouts/layouts.h"

namespace {

// REC: 320 x 240, font height 24.
gobj_t rec_objs[153] = {
    {0x0004, 0x003f, 24, 0, 0, 320, 240, 0, 0, 0},
    {0x2670, 0x0d0f, 211, 48, 104, 224, 32, 0x0, 0x0, 0x0},  // msg_text
    {},
    {},
    {},
    {},
    {},
    {},
    {0x1500, 0x00e9, 0, 40, 96, 240, 48, 0x0, 0x0, 0x0},  // msg_box
    {},
    {},
    {},
    {0x4204, 0x0000, 117, 250, 4, 24, 16, 0x0, 0x0, 0x0},  // storage
    {0x4204, 0x0000, 13, 284, 4, 32, 16, 0x0, 0x0, 0x0},   // battery
    {0x2350, 0x0d0f, 187, 8, 4, 120, 24, 0x0, 0x0, 0x0},   // mode_label
    {0x4204, 0x0000, 20, 4, 40, 16, 16, 0x0, 0x0, 0x0},    // macro
    {},
    {},
    {0x1100, 0x0010, 0, 132, 8, 8, 8, 0x0, 0x0, 0x0},  // standby_mark
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 20, 284, 40, 16, 16, 0x0, 0x0, 0x0},  // mic_muted
    {0x4204, 0x0000, 20, 264, 40, 16, 16, 0x0, 0x0, 0x0},  // protect
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 20, 24, 40, 16, 16, 0x0, 0x0, 0x0},  // scene
    {0x1100, 0x00e9, 0, 64, 38, 20, 20, 0x0, 0x0, 0x0},   // ev_frame
    {0x4204, 0x0000, 20, 66, 40, 16, 16, 0x0, 0x0, 0x0},  // ev_icon
    {0x1100, 0x00e9, 0, 88, 38, 20, 20, 0x0, 0x0, 0x0},   // iso_frame
    {0x4204, 0x0000, 20, 90, 40, 16, 16, 0x0, 0x0, 0x0},  // iso_icon
    {0x4204, 0x0000, 20, 44, 40, 16, 16, 0x0, 0x0, 0x0},  // white_balance
    {},
    {0x4204, 0x0000, 20, 112, 40, 16, 16, 0x0, 0x0, 0x0},  // flash
    {},
    {},
    {},
    {0x1100, 0x000f, 0, 80, 188, 160, 4, 0x0, 0x0, 0x0},  // ev_scale
    {0x1200, 0x0010, 0, 85, 184, 4, 12, 0x0, 0x0, 0x0},   // ev_marker
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x23b0, 0x0d0f, 188, 160, 210, 152, 24, 0x0, 0x0, 0x0},  // time_text
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 40, 150, 4, 16, 16, 0x0, 0x0, 0x0},  // rec_dot
};
gobj_t *const rec_ptrs[153] = {
    &rec_objs[0],   &rec_objs[1],   &rec_objs[2],   &rec_objs[3],   &rec_objs[4],   &rec_objs[5],
    &rec_objs[6],   &rec_objs[7],   &rec_objs[8],   &rec_objs[9],   &rec_objs[10],  &rec_objs[11],
    &rec_objs[12],  &rec_objs[13],  &rec_objs[14],  &rec_objs[15],  &rec_objs[16],  &rec_objs[17],
    &rec_objs[18],  &rec_objs[19],  &rec_objs[20],  &rec_objs[21],  &rec_objs[22],  &rec_objs[23],
    &rec_objs[24],  &rec_objs[25],  &rec_objs[26],  &rec_objs[27],  &rec_objs[28],  &rec_objs[29],
    &rec_objs[30],  &rec_objs[31],  &rec_objs[32],  &rec_objs[33],  &rec_objs[34],  &rec_objs[35],
    &rec_objs[36],  &rec_objs[37],  &rec_objs[38],  &rec_objs[39],  &rec_objs[40],  &rec_objs[41],
    &rec_objs[42],  &rec_objs[43],  &rec_objs[44],  &rec_objs[45],  &rec_objs[46],  &rec_objs[47],
    &rec_objs[48],  &rec_objs[49],  &rec_objs[50],  &rec_objs[51],  &rec_objs[52],  &rec_objs[53],
    &rec_objs[54],  &rec_objs[55],  &rec_objs[56],  &rec_objs[57],  &rec_objs[58],  &rec_objs[59],
    &rec_objs[60],  &rec_objs[61],  &rec_objs[62],  &rec_objs[63],  &rec_objs[64],  &rec_objs[65],
    &rec_objs[66],  &rec_objs[67],  &rec_objs[68],  &rec_objs[69],  &rec_objs[70],  &rec_objs[71],
    &rec_objs[72],  &rec_objs[73],  &rec_objs[74],  &rec_objs[75],  &rec_objs[76],  &rec_objs[77],
    &rec_objs[78],  &rec_objs[79],  &rec_objs[80],  &rec_objs[81],  &rec_objs[82],  &rec_objs[83],
    &rec_objs[84],  &rec_objs[85],  &rec_objs[86],  &rec_objs[87],  &rec_objs[88],  &rec_objs[89],
    &rec_objs[90],  &rec_objs[91],  &rec_objs[92],  &rec_objs[93],  &rec_objs[94],  &rec_objs[95],
    &rec_objs[96],  &rec_objs[97],  &rec_objs[98],  &rec_objs[99],  &rec_objs[100], &rec_objs[101],
    &rec_objs[102], &rec_objs[103], &rec_objs[104], &rec_objs[105], &rec_objs[106], &rec_objs[107],
    &rec_objs[108], &rec_objs[109], &rec_objs[110], &rec_objs[111], &rec_objs[112], &rec_objs[113],
    &rec_objs[114], &rec_objs[115], &rec_objs[116], &rec_objs[117], &rec_objs[118], &rec_objs[119],
    &rec_objs[120], &rec_objs[121], &rec_objs[122], &rec_objs[123], &rec_objs[124], &rec_objs[125],
    &rec_objs[126], &rec_objs[127], &rec_objs[128], &rec_objs[129], &rec_objs[130], &rec_objs[131],
    &rec_objs[132], &rec_objs[133], &rec_objs[134], &rec_objs[135], &rec_objs[136], &rec_objs[137],
    &rec_objs[138], &rec_objs[139], &rec_objs[140], &rec_objs[141], &rec_objs[142], &rec_objs[143],
    &rec_objs[144], &rec_objs[145], &rec_objs[146], &rec_objs[147], &rec_objs[148], &rec_objs[149],
    &rec_objs[150], &rec_objs[151], &rec_objs[152],
};

// PREC: 320 x 240, font height 24.
gobj_t prec_objs[152] = {
    {0x0004, 0x003f, 24, 0, 0, 320, 240, 0, 0, 0},
    {0x2670, 0x0d0f, 211, 48, 104, 224, 32, 0x0, 0x0, 0x0},  // msg_text
    {},
    {},
    {},
    {},
    {},
    {},
    {0x1500, 0x00e9, 0, 40, 96, 240, 48, 0x0, 0x0, 0x0},  // msg_box
    {},
    {0x23b0, 0x0d0f, 190, 200, 210, 112, 24, 0x0, 0x0, 0x0},  // shots_left
    {},
    {0x4204, 0x0000, 117, 250, 4, 24, 16, 0x0, 0x0, 0x0},  // storage
    {0x4204, 0x0000, 13, 284, 4, 32, 16, 0x0, 0x0, 0x0},   // battery
    {},
    {0x4204, 0x0000, 20, 4, 40, 16, 16, 0x0, 0x0, 0x0},  // macro
    {},
    {},
    {0x2350, 0x0d0f, 187, 8, 4, 120, 24, 0x0, 0x0, 0x0},  // size_label
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x2350, 0x0d0f, 193, 132, 40, 48, 24, 0x0, 0x0, 0x0},  // timer_text
    {0x2370, 0x0d0f, 233, 136, 96, 48, 48, 0x0, 0x0, 0x0},  // countdown
    {0x2350, 0x0d0f, 233, 208, 40, 24, 24, 0x0, 0x0, 0x0},  // burst_text
    {0x4204, 0x0000, 20, 24, 40, 16, 16, 0x0, 0x0, 0x0},    // scene
    {0x1100, 0x00e9, 0, 64, 38, 20, 20, 0x0, 0x0, 0x0},     // ev_frame
    {0x4204, 0x0000, 20, 66, 40, 16, 16, 0x0, 0x0, 0x0},    // ev_icon
    {0x1100, 0x00e9, 0, 88, 38, 20, 20, 0x0, 0x0, 0x0},     // iso_frame
    {0x4204, 0x0000, 20, 90, 40, 16, 16, 0x0, 0x0, 0x0},    // iso_icon
    {0x4204, 0x0000, 20, 44, 40, 16, 16, 0x0, 0x0, 0x0},    // white_balance
    {0x4204, 0x0000, 20, 112, 44, 16, 16, 0x0, 0x0, 0x0},   // timer_icon
    {0x4204, 0x0000, 20, 232, 40, 16, 16, 0x0, 0x0, 0x0},   // flash
    {0x4204, 0x0000, 20, 188, 44, 16, 16, 0x0, 0x0, 0x0},   // burst_icon
    {0x4204, 0x0000, 20, 172, 4, 16, 16, 0x0, 0x0, 0x0},    // capture_state
    {},
    {0x1100, 0x000f, 0, 80, 188, 160, 4, 0x0, 0x0, 0x0},  // ev_scale
    {0x1200, 0x0010, 0, 85, 184, 4, 12, 0x0, 0x0, 0x0},   // ev_marker
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 41, 150, 4, 16, 16, 0x0, 0x0, 0x0},  // photo_ready
    {0x4204, 0x0000, 42, 150, 4, 16, 16, 0x0, 0x0, 0x0},  // photo_busy
};
gobj_t *const prec_ptrs[152] = {
    &prec_objs[0],   &prec_objs[1],   &prec_objs[2],   &prec_objs[3],   &prec_objs[4],   &prec_objs[5],
    &prec_objs[6],   &prec_objs[7],   &prec_objs[8],   &prec_objs[9],   &prec_objs[10],  &prec_objs[11],
    &prec_objs[12],  &prec_objs[13],  &prec_objs[14],  &prec_objs[15],  &prec_objs[16],  &prec_objs[17],
    &prec_objs[18],  &prec_objs[19],  &prec_objs[20],  &prec_objs[21],  &prec_objs[22],  &prec_objs[23],
    &prec_objs[24],  &prec_objs[25],  &prec_objs[26],  &prec_objs[27],  &prec_objs[28],  &prec_objs[29],
    &prec_objs[30],  &prec_objs[31],  &prec_objs[32],  &prec_objs[33],  &prec_objs[34],  &prec_objs[35],
    &prec_objs[36],  &prec_objs[37],  &prec_objs[38],  &prec_objs[39],  &prec_objs[40],  &prec_objs[41],
    &prec_objs[42],  &prec_objs[43],  &prec_objs[44],  &prec_objs[45],  &prec_objs[46],  &prec_objs[47],
    &prec_objs[48],  &prec_objs[49],  &prec_objs[50],  &prec_objs[51],  &prec_objs[52],  &prec_objs[53],
    &prec_objs[54],  &prec_objs[55],  &prec_objs[56],  &prec_objs[57],  &prec_objs[58],  &prec_objs[59],
    &prec_objs[60],  &prec_objs[61],  &prec_objs[62],  &prec_objs[63],  &prec_objs[64],  &prec_objs[65],
    &prec_objs[66],  &prec_objs[67],  &prec_objs[68],  &prec_objs[69],  &prec_objs[70],  &prec_objs[71],
    &prec_objs[72],  &prec_objs[73],  &prec_objs[74],  &prec_objs[75],  &prec_objs[76],  &prec_objs[77],
    &prec_objs[78],  &prec_objs[79],  &prec_objs[80],  &prec_objs[81],  &prec_objs[82],  &prec_objs[83],
    &prec_objs[84],  &prec_objs[85],  &prec_objs[86],  &prec_objs[87],  &prec_objs[88],  &prec_objs[89],
    &prec_objs[90],  &prec_objs[91],  &prec_objs[92],  &prec_objs[93],  &prec_objs[94],  &prec_objs[95],
    &prec_objs[96],  &prec_objs[97],  &prec_objs[98],  &prec_objs[99],  &prec_objs[100], &prec_objs[101],
    &prec_objs[102], &prec_objs[103], &prec_objs[104], &prec_objs[105], &prec_objs[106], &prec_objs[107],
    &prec_objs[108], &prec_objs[109], &prec_objs[110], &prec_objs[111], &prec_objs[112], &prec_objs[113],
    &prec_objs[114], &prec_objs[115], &prec_objs[116], &prec_objs[117], &prec_objs[118], &prec_objs[119],
    &prec_objs[120], &prec_objs[121], &prec_objs[122], &prec_objs[123], &prec_objs[124], &prec_objs[125],
    &prec_objs[126], &prec_objs[127], &prec_objs[128], &prec_objs[129], &prec_objs[130], &prec_objs[131],
    &prec_objs[132], &prec_objs[133], &prec_objs[134], &prec_objs[135], &prec_objs[136], &prec_objs[137],
    &prec_objs[138], &prec_objs[139], &prec_objs[140], &prec_objs[141], &prec_objs[142], &prec_objs[143],
    &prec_objs[144], &prec_objs[145], &prec_objs[146], &prec_objs[147], &prec_objs[148], &prec_objs[149],
    &prec_objs[150], &prec_objs[151],
};

// MENU: 320 x 240, font height 16.
gobj_t menu_objs[138] = {
    {0x0004, 0x003f, 16, 0, 0, 320, 240, 0, 0, 0},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x1000, 0x00e9, 0, 0, 0, 320, 240, 0x0, 0x0, 0x0},  // main_background
    {},
    {},
    {},
    {},
    {0x1000, 0x00e9, 0, 0, 0, 320, 240, 0x0, 0x0, 0x0},  // background
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x2270, 0x0d0f, 27, 0, 176, 320, 32, 0x0, 0x0, 0x0},  // caption
    {0x4204, 0x0000, 184, 32, 88, 64, 64, 0x0, 0x0, 0x0},  // entry_video
    {0x4204, 0x0000, 65, 128, 88, 64, 64, 0x0, 0x0, 0x0},  // entry_setup
    {0x4204, 0x0000, 10, 224, 88, 64, 64, 0x0, 0x0, 0x0},  // entry_lang
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 20, 8, 8, 24, 24, 0x0, 0x0, 0x0},    // icon
    {0x1100, 0x00ec, 0, 4, 44, 312, 2, 0x0, 0x0, 0x0},    // frame_top
    {0x1100, 0x00ec, 0, 4, 218, 312, 2, 0x0, 0x0, 0x0},   // frame_bottom
    {0x1100, 0x00e9, 0, 8, 50, 290, 38, 0x0, 0x0, 0x0},   // row_bar0
    {0x1100, 0x00e9, 0, 8, 92, 290, 38, 0x0, 0x0, 0x0},   // row_bar1
    {0x1100, 0x00e9, 0, 8, 134, 290, 38, 0x0, 0x0, 0x0},  // row_bar2
    {0x1100, 0x00e9, 0, 8, 176, 290, 38, 0x0, 0x0, 0x0},  // row_bar3
    {0x1100, 0x00ec, 0, 4, 46, 2, 172, 0x0, 0x0, 0x0},    // frame_left
    {},
    {},
    {},
    {},
    {0x4304, 0x0000, 14, 128, 112, 64, 16, 0x0, 0x0, 0x0},  // animation
    {0x1100, 0x00ec, 0, 314, 46, 2, 172, 0x0, 0x0, 0x0},    // frame_right
    {0x1100, 0x000f, 0, 302, 50, 8, 164, 0x0, 0x0, 0x0},    // bar_track
    {0x1100, 0x00ec, 0, 40, 38, 276, 2, 0x0, 0x0, 0x0},     // title_rule
    {0x1300, 0x0010, 0, 276, 16, 8, 8, 0x0, 0x0, 0x0},      // arrow_left
    {0x1300, 0x0010, 0, 296, 16, 8, 8, 0x0, 0x0, 0x0},      // arrow_right
    {0x1200, 0x0010, 0, 302, 50, 8, 164, 0x0, 0x0, 0x0},    // scroll_thumb
    {0x2240, 0x0dec, 27, 40, 8, 276, 28, 0x0, 0x0, 0x0},    // title
    {0x2240, 0x0d0f, 0, 12, 56, 150, 26, 0x0, 0x0, 0x0},    // name0
    {0x2240, 0x0d0f, 0, 12, 98, 150, 26, 0x0, 0x0, 0x0},    // name1
    {0x2240, 0x0d0f, 0, 12, 140, 150, 26, 0x0, 0x0, 0x0},   // name2
    {0x2240, 0x0d0f, 0, 12, 182, 150, 26, 0x0, 0x0, 0x0},   // name3
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x2240, 0x0d10, 0, 176, 56, 114, 26, 0x0, 0x0, 0x0},   // value0_0
    {0x2270, 0x0d10, 0, 136, 56, 22, 26, 0x0, 0x0, 0x0},    // value0_1
    {0x2270, 0x0d10, 0, 164, 56, 22, 26, 0x0, 0x0, 0x0},    // value0_2
    {0x2270, 0x0d10, 0, 196, 56, 22, 26, 0x0, 0x0, 0x0},    // value0_3
    {0x2270, 0x0d10, 0, 226, 56, 22, 26, 0x0, 0x0, 0x0},    // value0_4
    {0x2240, 0x0d10, 0, 176, 98, 114, 26, 0x0, 0x0, 0x0},   // value1_0
    {0x2270, 0x0d10, 0, 136, 98, 22, 26, 0x0, 0x0, 0x0},    // value1_1
    {0x2270, 0x0d10, 0, 164, 98, 22, 26, 0x0, 0x0, 0x0},    // value1_2
    {0x2270, 0x0d10, 0, 196, 98, 22, 26, 0x0, 0x0, 0x0},    // value1_3
    {0x2270, 0x0d10, 0, 226, 98, 22, 26, 0x0, 0x0, 0x0},    // value1_4
    {0x2240, 0x0d10, 0, 176, 140, 114, 26, 0x0, 0x0, 0x0},  // value2_0
    {0x2270, 0x0d10, 0, 136, 140, 22, 26, 0x0, 0x0, 0x0},   // value2_1
    {0x2270, 0x0d10, 0, 164, 140, 22, 26, 0x0, 0x0, 0x0},   // value2_2
    {0x2270, 0x0d10, 0, 196, 140, 22, 26, 0x0, 0x0, 0x0},   // value2_3
    {0x2270, 0x0d10, 0, 226, 140, 22, 26, 0x0, 0x0, 0x0},   // value2_4
    {0x2240, 0x0d10, 0, 176, 182, 114, 26, 0x0, 0x0, 0x0},  // value3_0
    {0x2270, 0x0d10, 0, 136, 182, 22, 26, 0x0, 0x0, 0x0},   // value3_1
    {0x2270, 0x0d10, 0, 164, 182, 22, 26, 0x0, 0x0, 0x0},   // value3_2
    {0x2270, 0x0d10, 0, 196, 182, 22, 26, 0x0, 0x0, 0x0},   // value3_3
    {0x2270, 0x0d10, 0, 226, 182, 22, 26, 0x0, 0x0, 0x0},   // value3_4
    {0x2270, 0x0dec, 230, 130, 140, 6, 26, 0x0, 0x0, 0x0},  // date_dot1
    {0x2270, 0x0dec, 230, 158, 140, 6, 26, 0x0, 0x0, 0x0},  // date_dot2
    {0x2270, 0x0dec, 231, 220, 140, 6, 26, 0x0, 0x0, 0x0},  // time_colon
};
gobj_t *const menu_ptrs[138] = {
    &menu_objs[0],   &menu_objs[1],   &menu_objs[2],   &menu_objs[3],   &menu_objs[4],   &menu_objs[5],
    &menu_objs[6],   &menu_objs[7],   &menu_objs[8],   &menu_objs[9],   &menu_objs[10],  &menu_objs[11],
    &menu_objs[12],  &menu_objs[13],  &menu_objs[14],  &menu_objs[15],  &menu_objs[16],  &menu_objs[17],
    &menu_objs[18],  &menu_objs[19],  &menu_objs[20],  &menu_objs[21],  &menu_objs[22],  &menu_objs[23],
    &menu_objs[24],  &menu_objs[25],  &menu_objs[26],  &menu_objs[27],  &menu_objs[28],  &menu_objs[29],
    &menu_objs[30],  &menu_objs[31],  &menu_objs[32],  &menu_objs[33],  &menu_objs[34],  &menu_objs[35],
    &menu_objs[36],  &menu_objs[37],  &menu_objs[38],  &menu_objs[39],  &menu_objs[40],  &menu_objs[41],
    &menu_objs[42],  &menu_objs[43],  &menu_objs[44],  &menu_objs[45],  &menu_objs[46],  &menu_objs[47],
    &menu_objs[48],  &menu_objs[49],  &menu_objs[50],  &menu_objs[51],  &menu_objs[52],  &menu_objs[53],
    &menu_objs[54],  &menu_objs[55],  &menu_objs[56],  &menu_objs[57],  &menu_objs[58],  &menu_objs[59],
    &menu_objs[60],  &menu_objs[61],  &menu_objs[62],  &menu_objs[63],  &menu_objs[64],  &menu_objs[65],
    &menu_objs[66],  &menu_objs[67],  &menu_objs[68],  &menu_objs[69],  &menu_objs[70],  &menu_objs[71],
    &menu_objs[72],  &menu_objs[73],  &menu_objs[74],  &menu_objs[75],  &menu_objs[76],  &menu_objs[77],
    &menu_objs[78],  &menu_objs[79],  &menu_objs[80],  &menu_objs[81],  &menu_objs[82],  &menu_objs[83],
    &menu_objs[84],  &menu_objs[85],  &menu_objs[86],  &menu_objs[87],  &menu_objs[88],  &menu_objs[89],
    &menu_objs[90],  &menu_objs[91],  &menu_objs[92],  &menu_objs[93],  &menu_objs[94],  &menu_objs[95],
    &menu_objs[96],  &menu_objs[97],  &menu_objs[98],  &menu_objs[99],  &menu_objs[100], &menu_objs[101],
    &menu_objs[102], &menu_objs[103], &menu_objs[104], &menu_objs[105], &menu_objs[106], &menu_objs[107],
    &menu_objs[108], &menu_objs[109], &menu_objs[110], &menu_objs[111], &menu_objs[112], &menu_objs[113],
    &menu_objs[114], &menu_objs[115], &menu_objs[116], &menu_objs[117], &menu_objs[118], &menu_objs[119],
    &menu_objs[120], &menu_objs[121], &menu_objs[122], &menu_objs[123], &menu_objs[124], &menu_objs[125],
    &menu_objs[126], &menu_objs[127], &menu_objs[128], &menu_objs[129], &menu_objs[130], &menu_objs[131],
    &menu_objs[132], &menu_objs[133], &menu_objs[134], &menu_objs[135], &menu_objs[136], &menu_objs[137],
};

// DELETE: 320 x 240, font height 16.
gobj_t delete_objs[9] = {
    {0x0004, 0x003f, 16, 0, 0, 320, 240, 0, 0, 0},          {},
    {0x2370, 0x0dec, 165, 72, 132, 80, 28, 0x0, 0x0, 0x0},   // choice0
    {0x2370, 0x0d0f, 166, 168, 132, 80, 28, 0x0, 0x0, 0x0},  // choice1
    {0x2370, 0x100f, 164, 48, 76, 224, 32, 0x0, 0x0, 0x0},   // question
    {0x8101, 0xece9, 2, 40, 64, 240, 112, 0x0, 0x0, 0x0},    // frame
    {0x1200, 0x004b, 0, 72, 162, 80, 4, 0x0, 0x0, 0x0},      // mark0
    {0x1200, 0x004b, 0, 168, 162, 80, 4, 0x0, 0x0, 0x0},     // mark1
    {0x1000, 0x00e9, 0, 40, 64, 240, 112, 0x0, 0x0, 0x0},    // box
};
gobj_t *const delete_ptrs[9] = {
    &delete_objs[0], &delete_objs[1], &delete_objs[2], &delete_objs[3], &delete_objs[4],
    &delete_objs[5], &delete_objs[6], &delete_objs[7], &delete_objs[8],
};

// MSGBOX: 320 x 240, font height 16.
gobj_t msgbox_objs[69] = {
    {0x0004, 0x003f, 16, 0, 0, 320, 240, 0, 0, 0},
    {0x8101, 0xece9, 2, 32, 88, 256, 64, 0x0, 0x0, 0x0},  // frame
    {},
    {},
    {},
    {},
    {},
    {},
    {0x1000, 0x00e9, 0, 32, 88, 256, 64, 0x0, 0x0, 0x0},  // box
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x2270, 0x0d0f, 218, 40, 96, 240, 48, 0x0, 0x0, 0x0},  // message
};
gobj_t *const msgbox_ptrs[69] = {
    &msgbox_objs[0],  &msgbox_objs[1],  &msgbox_objs[2],  &msgbox_objs[3],  &msgbox_objs[4],
    &msgbox_objs[5],  &msgbox_objs[6],  &msgbox_objs[7],  &msgbox_objs[8],  &msgbox_objs[9],
    &msgbox_objs[10], &msgbox_objs[11], &msgbox_objs[12], &msgbox_objs[13], &msgbox_objs[14],
    &msgbox_objs[15], &msgbox_objs[16], &msgbox_objs[17], &msgbox_objs[18], &msgbox_objs[19],
    &msgbox_objs[20], &msgbox_objs[21], &msgbox_objs[22], &msgbox_objs[23], &msgbox_objs[24],
    &msgbox_objs[25], &msgbox_objs[26], &msgbox_objs[27], &msgbox_objs[28], &msgbox_objs[29],
    &msgbox_objs[30], &msgbox_objs[31], &msgbox_objs[32], &msgbox_objs[33], &msgbox_objs[34],
    &msgbox_objs[35], &msgbox_objs[36], &msgbox_objs[37], &msgbox_objs[38], &msgbox_objs[39],
    &msgbox_objs[40], &msgbox_objs[41], &msgbox_objs[42], &msgbox_objs[43], &msgbox_objs[44],
    &msgbox_objs[45], &msgbox_objs[46], &msgbox_objs[47], &msgbox_objs[48], &msgbox_objs[49],
    &msgbox_objs[50], &msgbox_objs[51], &msgbox_objs[52], &msgbox_objs[53], &msgbox_objs[54],
    &msgbox_objs[55], &msgbox_objs[56], &msgbox_objs[57], &msgbox_objs[58], &msgbox_objs[59],
    &msgbox_objs[60], &msgbox_objs[61], &msgbox_objs[62], &msgbox_objs[63], &msgbox_objs[64],
    &msgbox_objs[65], &msgbox_objs[66], &msgbox_objs[67], &msgbox_objs[68],
};

// PLAY: 320 x 240, font height 24.
gobj_t play_objs[110] = {
    {0x0004, 0x003f, 24, 0, 0, 320, 240, 0, 0, 0},
    {0x2670, 0x0d0f, 211, 48, 104, 224, 32, 0x0, 0x0, 0x0},  // msg_text
    {},
    {},
    {},
    {},
    {},
    {},
    {0x1500, 0x00e9, 0, 40, 96, 240, 48, 0x0, 0x0, 0x0},      // msg_box
    {0x23b0, 0x0d0f, 188, 160, 212, 152, 24, 0x0, 0x0, 0x0},  // time_text
    {},
    {},
    {},
    {0x1000, 0x00ec, 0, 0, 0, 320, 28, 0x0, 0x0, 0x0},  // background
    {},
    {},
    {0x4204, 0x0000, 23, 148, 108, 24, 24, 0x0, 0x0, 0x0},  // play_anim
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 21, 298, 6, 16, 16, 0x0, 0x0, 0x0},     // protect
    {0x4404, 0x0000, 166, 144, 172, 32, 32, 0x0, 0x0, 0x0},  // ctl_centre
    {0x1400, 0x0010, 0, 40, 180, 24, 16, 0x0, 0x0, 0x0},     // ctl_button8
    {0x1400, 0x0010, 0, 80, 180, 24, 16, 0x0, 0x0, 0x0},     // ctl_button4
    {0x1400, 0x0010, 0, 216, 180, 24, 16, 0x0, 0x0, 0x0},    // ctl_button2
    {0x1400, 0x0010, 0, 256, 180, 24, 16, 0x0, 0x0, 0x0},    // ctl_button1
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x4204, 0x0000, 50, 4, 2, 24, 24, 0x0, 0x0, 0x0},  // play_icon
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x2770, 0x0d0f, 218, 40, 160, 240, 32, 0x0, 0x0, 0x0},  // message
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {0x2350, 0x0d0f, 194, 32, 2, 260, 24, 0x0, 0x0, 0x0},  // file_label
};
gobj_t *const play_ptrs[110] = {
    &play_objs[0],   &play_objs[1],   &play_objs[2],   &play_objs[3],   &play_objs[4],   &play_objs[5],
    &play_objs[6],   &play_objs[7],   &play_objs[8],   &play_objs[9],   &play_objs[10],  &play_objs[11],
    &play_objs[12],  &play_objs[13],  &play_objs[14],  &play_objs[15],  &play_objs[16],  &play_objs[17],
    &play_objs[18],  &play_objs[19],  &play_objs[20],  &play_objs[21],  &play_objs[22],  &play_objs[23],
    &play_objs[24],  &play_objs[25],  &play_objs[26],  &play_objs[27],  &play_objs[28],  &play_objs[29],
    &play_objs[30],  &play_objs[31],  &play_objs[32],  &play_objs[33],  &play_objs[34],  &play_objs[35],
    &play_objs[36],  &play_objs[37],  &play_objs[38],  &play_objs[39],  &play_objs[40],  &play_objs[41],
    &play_objs[42],  &play_objs[43],  &play_objs[44],  &play_objs[45],  &play_objs[46],  &play_objs[47],
    &play_objs[48],  &play_objs[49],  &play_objs[50],  &play_objs[51],  &play_objs[52],  &play_objs[53],
    &play_objs[54],  &play_objs[55],  &play_objs[56],  &play_objs[57],  &play_objs[58],  &play_objs[59],
    &play_objs[60],  &play_objs[61],  &play_objs[62],  &play_objs[63],  &play_objs[64],  &play_objs[65],
    &play_objs[66],  &play_objs[67],  &play_objs[68],  &play_objs[69],  &play_objs[70],  &play_objs[71],
    &play_objs[72],  &play_objs[73],  &play_objs[74],  &play_objs[75],  &play_objs[76],  &play_objs[77],
    &play_objs[78],  &play_objs[79],  &play_objs[80],  &play_objs[81],  &play_objs[82],  &play_objs[83],
    &play_objs[84],  &play_objs[85],  &play_objs[86],  &play_objs[87],  &play_objs[88],  &play_objs[89],
    &play_objs[90],  &play_objs[91],  &play_objs[92],  &play_objs[93],  &play_objs[94],  &play_objs[95],
    &play_objs[96],  &play_objs[97],  &play_objs[98],  &play_objs[99],  &play_objs[100], &play_objs[101],
    &play_objs[102], &play_objs[103], &play_objs[104], &play_objs[105], &play_objs[106], &play_objs[107],
    &play_objs[108], &play_objs[109],
};

}  // namespace

const gfx_layout_t gui_layouts[GUI_LAYOUT_COUNT] = {
    {sizeof rec_ptrs / sizeof rec_ptrs[0], rec_ptrs},
    {sizeof prec_ptrs / sizeof prec_ptrs[0], prec_ptrs},
    {sizeof menu_ptrs / sizeof menu_ptrs[0], menu_ptrs},
    {sizeof delete_ptrs / sizeof delete_ptrs[0], delete_ptrs},
    {sizeof msgbox_ptrs / sizeof msgbox_ptrs[0], msgbox_ptrs},
    {sizeof play_ptrs / sizeof play_ptrs[0], play_ptrs},
};
