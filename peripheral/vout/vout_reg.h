// The output device registries: the operation records that the board
// drivers of the video decoder, the LCD panel, the TV encoder, the fourth
// output class and the HDMI transmitter register at start-up, copied into
// static entries, and their dispatchers. A dispatcher calls one operation
// by its place in the record; an empty slot, an unregistered entry or an
// entry number outside the table gives the empty value (-1 unless stated).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VOUT_DEV_NAME_LEN 80
#define VOUT_DEV_ENTRIES 2  // entries per kind (one for the video decoder)

typedef struct vdec_dev {
  char name[VOUT_DEV_NAME_LEN];
  int (*init)(void);
  int (*config)(uint32_t mode, uint32_t param);
  int (*get_info)(uint8_t *buf);
  int (*detect_signal)(uint32_t *out);
  int (*aux)(void);
  int (*get_lock)(void);
} vdec_dev_t;

typedef struct lcd_dev lcd_dev_t;
struct lcd_dev {
  char name[VOUT_DEV_NAME_LEN];
  uint32_t channel;  // VOUT channel of the panel
  int (*op_54)(lcd_dev_t *d, uint32_t a, uint32_t b);
  int (*config)(lcd_dev_t *d, uint32_t mode, uint32_t format);
  int (*adjust_a)(lcd_dev_t *d, uint32_t v);
  int (*adjust_b)(lcd_dev_t *d, uint32_t v);
  int (*adjust_c)(lcd_dev_t *d, uint32_t v);
  int (*start)(lcd_dev_t *d);
  int (*set_panel_reg)(lcd_dev_t *d, uint32_t v);
  int (*op_70)(lcd_dev_t *d, uint32_t v);
  int (*set_value)(lcd_dev_t *d, uint32_t v);
  int (*op_78)(lcd_dev_t *d, uint32_t *v);
  int (*op_7c)(lcd_dev_t *d, uint32_t *v);
  uint32_t reserved;
};

typedef struct tve_dev tve_dev_t;
struct tve_dev {
  char name[VOUT_DEV_NAME_LEN];
  uint32_t channel;
  uint32_t reserved;
  int (*config)(tve_dev_t *d, uint32_t mode, uint32_t format, uint32_t extra);
  int (*start)(tve_dev_t *d);
  int (*set_output)(tve_dev_t *d, uint32_t on);
  int (*set_value)(tve_dev_t *d, uint32_t v);
  int (*setup_ntsc)(tve_dev_t *d, uint32_t a, uint32_t b);
  int (*setup_pal)(tve_dev_t *d, uint32_t a, uint32_t b);
};

typedef struct vout_dev3 vout_dev3_t;
struct vout_dev3 {
  char name[VOUT_DEV_NAME_LEN];
  uint32_t reserved;
  int (*op_54)(vout_dev3_t *d, uint32_t a, uint32_t b);
  int (*config)(vout_dev3_t *d, uint32_t mode, uint32_t format, uint32_t extra);
  int (*op_5c)(vout_dev3_t *d, uint32_t v);
  int (*op_60)(vout_dev3_t *d, uint32_t v);
  int (*start)(vout_dev3_t *d);
  int (*op_68)(vout_dev3_t *d, uint32_t v);
  int (*set)(vout_dev3_t *d, uint32_t v);
  int (*op_70)(vout_dev3_t *d, uint32_t a, uint32_t b, uint32_t c);
  int (*op_74)(vout_dev3_t *d, uint32_t a, uint32_t b, uint32_t c);
  int (*op_78)(vout_dev3_t *d, uint32_t *v);
  int (*op_7c)(vout_dev3_t *d, uint32_t v);
};

typedef struct hdmi_op_7c_arg {
  uint32_t a;
  uint16_t b;
  void *c;
} hdmi_op_7c_arg_t;
typedef struct hdmi_op_80_arg {
  uint32_t a;
  uint16_t b;
  uint32_t c;
} hdmi_op_80_arg_t;

typedef struct hdmi_dev hdmi_dev_t;
struct hdmi_dev {
  char name[VOUT_DEV_NAME_LEN];
  uint32_t reserved;
  int (*init)(hdmi_dev_t *d, uint32_t a, uint32_t b, uint32_t c, uint32_t e);
  int (*config)(hdmi_dev_t *d, uint32_t mode, uint32_t format);
  int (*audio_setup)(hdmi_dev_t *d, uint32_t coding, uint32_t rate);
  int (*shutdown)(hdmi_dev_t *d);
  int (*test_output)(hdmi_dev_t *d, uint32_t v);
  int (*set_value)(hdmi_dev_t *d, uint32_t v);
  int (*start_output)(hdmi_dev_t *d, uint32_t a, uint32_t b);
  int (*edid_dump)(hdmi_dev_t *d, uint32_t segment, uint32_t offset, uint8_t *buf);
  int (*set_csc)(hdmi_dev_t *d, uint32_t type);
  uint32_t reserved_78;
  int (*op_7c)(hdmi_dev_t *d, hdmi_op_7c_arg_t *arg);
  int (*op_80)(hdmi_dev_t *d, hdmi_op_80_arg_t *arg);
  int (*hpd_level)(hdmi_dev_t *d);
  uint8_t *state;       // the driver's state record
  uint8_t *audio_info;  // its 16-byte audio block (third word: clock class)
  void *cec;            // the CEC operation record
  uint32_t spare;
};

#if defined(__i386__) || defined(__arm__)
static_assert(sizeof(vdec_dev_t) == 104, "vdec_dev_t");
static_assert(sizeof(lcd_dev_t) == 132, "lcd_dev_t");
static_assert(sizeof(tve_dev_t) == 112, "tve_dev_t");
static_assert(sizeof(vout_dev3_t) == 128, "vout_dev3_t");
static_assert(sizeof(hdmi_dev_t) == 152, "hdmi_dev_t");
#endif

// Offset of the CEC physical address (two bytes, high first) in the HDMI
// driver's state record.
#define HDMI_STATE_PHYS_ADDR 0x646

// Registration: clear the entry, copy the record; -1 for a null record or
// an entry number outside the table (the entry is left as it was).
int vdec_register_device(const vdec_dev_t *d);
int lcd_register_device(uint32_t n, const lcd_dev_t *d);
int tve_register_device(uint32_t n, const tve_dev_t *d);
int vout_dev3_register_device(uint32_t n, const vout_dev3_t *d);
int hdmi_register_device(uint32_t n, const hdmi_dev_t *d);
int vdec_unregister_device(void);
int lcd_unregister_device(uint32_t n);
int tve_unregister_device(uint32_t n);
int vout_dev3_unregister_device(uint32_t n);
int hdmi_unregister_device(uint32_t n);
hdmi_dev_t *hdmi_get_device(uint32_t n);  // null outside the table
const vdec_dev_t *vdec_get_device(void);
uint32_t lcd_get_state(void);  // the LCD registry's state word
uint32_t hdmi_get_flag(void);  // the HDMI registry's leading word
void hdmi_set_flag(uint32_t v);

int vdec_op_init(void);
int vdec_op_detect_signal(uint32_t *out);

int lcd_op_54(uint32_t n, uint32_t a, uint32_t b);
// The registered panel's config operation (-1 when empty).
int lcd_op_config_dev(uint32_t n, uint32_t mode, uint32_t format);
int lcd_op_adjust_a(uint32_t n, uint32_t v);
int lcd_op_adjust_b(uint32_t n, uint32_t v);
int lcd_op_adjust_c(uint32_t n, uint32_t v);
int lcd_op_set_panel_reg(uint32_t n, uint32_t v);
int lcd_op_70(uint32_t n, uint32_t v);
int lcd_op_78(uint32_t n, uint32_t v);
int lcd_op_7c(uint32_t n, uint32_t v);  // 0xff when empty

int tve_op_config4(uint32_t n, uint32_t mode, uint32_t format, uint32_t extra);
int tve_op_set_output(uint32_t n, uint32_t on);
int tve_op_setup_ntsc(uint32_t n, uint32_t a, uint32_t b);
int tve_op_setup_pal(uint32_t n, uint32_t a, uint32_t b);

int vout_dev3_op_54(uint32_t n, uint32_t a, uint32_t b);
int vout_dev3_op_config4(uint32_t n, uint32_t mode, uint32_t format, uint32_t extra);
int vout_dev3_op_5c(uint32_t n, uint32_t v);
int vout_dev3_op_60(uint32_t n, uint32_t v);
int vout_dev3_op_68(uint32_t n, uint32_t v);
int vout_dev3_op_70(uint32_t n, uint32_t a, uint32_t b, uint32_t c);
int vout_dev3_op_74(uint32_t n, uint32_t a, uint32_t b, uint32_t c);
int vout_dev3_op_78(uint32_t n, uint32_t v);
int vout_dev3_op_7c(uint32_t n, uint32_t v);

int hdmi_op_init(uint32_t n, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int hdmi_op_audio_setup(uint32_t n, uint32_t coding, uint32_t rate);
int hdmi_op_test_output(uint32_t n, uint32_t v);
int hdmi_op_edid_dump(uint32_t n, uint32_t segment, uint32_t offset, uint8_t *buf);
int hdmi_op_set_csc(uint32_t n, uint32_t type);  // 0xffff when empty
int hdmi_op_7c(uint32_t n, hdmi_op_7c_arg_t *arg);
int hdmi_op_80(uint32_t n, hdmi_op_80_arg_t *arg);
int hdmi_get_physical_address(uint32_t n);  // 0xffff without a state
int hdmi_get_audio_info(uint32_t n, uint8_t *buf16);
uint32_t hdmi_get_word_90(uint32_t n);
uint32_t hdmi_get_word_94(uint32_t n);

#ifdef __cplusplus
}
#endif
