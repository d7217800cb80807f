// The calibration script: one command line of "D:\calib.txt" naming a
// calibration site with its parameters ("cal wb 1 2048 ...") or a system
// command ("cal status [site]", "cal reset [site]"). The parse fills the
// script state; the calibration manager runs it later.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CALIB_SITES 13         // sites 0 ("all") .. 12 ("tilt")
#define CALIB_SYS_STATUS 0xf0  // system commands
#define CALIB_SYS_RESET 0xf1
#define CALIB_TOKEN_SLOT 20  // a token holds at most 19 characters
#define CALIB_TOKENS 24      // tokens of one line
#define CALIB_PARAMS (CALIB_TOKENS - 2)
#define CALIB_SCRIPT_PATH "D:\\calib.txt"

typedef struct calib_script {
  uint8_t code;     // site 1..12, or CALIB_SYS_STATUS / CALIB_SYS_RESET
  uint8_t nparams;  // parameters given
  int16_t param[CALIB_PARAMS];
} calib_script_t;
extern calib_script_t calib_script;

// The name of a site (0..12) or system command; nullptr for other codes.
const char *calib_site_name(uint32_t code);
// Parses the first command line of a script text into out: 0, or -1 with
// "[CAL]Unknown cal command" for a line that is no command (or has a token
// or a token count beyond the table's).
int calib_parse_script(const char *text, size_t len, calib_script_t *out);
// Reads the script file and parses it into calib_script: 0 or -1
// ("NO Cal.txt EXISTS !!!" for a missing or empty file).
int calib_run_script(const char *path);

#ifdef __cplusplus
}
#endif
