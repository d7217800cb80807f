// The calibration manager: the site table and the calibration data in
// object 1 of the non-volatile store (five sections, calibration id n in
// item n - 1), the system commands "status" and "reset", the site dispatch
// and the result texts.
#pragma once

#include <stdint.h>

#include "mw/img/calib_script.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CALIB_NVD_OBJ 1
#define CALIB_IDS 5  // calibration ids 1..5, sections 0..4
#define CALIB_TABLE_SIZE 1024
#define CALIB_RESULTS_AT 256  // result records in section 0
#define CALIB_VALUES 7        // values of a result record

// One site's entry of the site table (16 bytes).
typedef struct calib_site {
  uint8_t device_id, version, status, enable;
  uint32_t size;
  uint8_t reserved[8];
} calib_site_t;
static_assert(sizeof(calib_site_t) == 16, "a site entry is 16 bytes");

// A site's result (32 bytes, packed).
typedef struct __attribute__((packed)) calib_result {
  uint8_t status, code, count;
  int32_t value[CALIB_VALUES];
  uint8_t pad;
} calib_result_t;
static_assert(sizeof(calib_result_t) == 32, "a result record is 32 bytes");

// Result codes (the text of each: calib_result_text).
enum {
  CALIB_OK = 0,
  CALIB_ERR_NORMAL = 1,
  CALIB_ERR_PARAMS = 2,
  CALIB_ERR_NOT_SUPPORTED = 3,
};

// The site table in memory and its results.
extern calib_site_t calib_sites[CALIB_SITES];
extern calib_result_t calib_results[CALIB_SITES];

// Expected size of a calibration id's section (0 for other ids).
uint32_t calib_section_size(uint32_t id);
// The calibration id whose section holds a site's data (0 for none).
uint32_t calib_site_id(uint32_t site);
// The site's data area (nullptr for a site without one).
uint8_t *calib_site_area(uint32_t site);

// At start: loads the site table from section 0, or fills it from the
// defaults and saves it; 0 or -1.
int calib_start(void);
// Loads a section (ids 2..5) when the stored size is the expected one,
// else resets its sites (and erases a wrong-sized stored section: -1, or
// saves the reset area when none was stored); 0 or -1.
int calib_rebuild(uint32_t id);
// Clears a site's data and status (site 0: all); 0 or -1.
int calib_reset(uint32_t site);
// Saves the section of a site (site 0: sections 1..3); 0 or -1.
int calib_save(uint32_t site);
void calib_store_result(uint32_t site, uint8_t status, const calib_result_t *r);
// The default site entries, sixteen slots (the last three zero; 256 bytes).
void calib_get_default_sites(void *out256);
int calib_save_table(void);
// "status" and "reset" (codes 0xf0, 0xf1) with their site in param[0]; -1
// for any other code.
int calib_sys_command(uint8_t code, const int16_t *param, calib_result_t *r);
// Runs a site's procedure; the site's status in r->status first. 0 or -1.
int calib_run_site(uint8_t code, const int16_t *param, calib_result_t *r);
// The result text of a command ("OK:wb calibration: ...", "NG:...",
// "[STATUS]...", "[RESET]..."); out of at least 160 bytes.
void calib_format_result(uint8_t code, int rc, calib_result_t *r, char *out, uint32_t out_size);
// A result text for the operator (result 0 a success, -1 a failure): the
// console line; the screen object that shows it belongs to the
// application's calibration screen.
void calib_show_status(int result, const char *text);
const char *calib_result_text(uint32_t code);
// Compares a stored site entry with its default (device id, version): 0,
// or -1 with a message for each difference.
int calib_check_site(uint32_t site);
// Applies vignette table n (0..4) of the vignette area: 0, or -1 for a
// table that is not there or not valid.
int calib_apply_vignette_table(uint32_t n);
// At start, after the sections were loaded: checks a site (a mismatched
// one is reset and saved) and applies its data; sites 1..10, 0 or -1.
int calib_init_site(uint32_t site);
// Runs a parsed command: a system command, or a site whose result is saved
// with its section and the table; the result text into out. A site whose
// save fails is shown as a failure. 0 or -1.
int calib_execute(const calib_script_t *cmd, char *out, uint32_t out_size);

#ifdef __cplusplus
}
#endif
