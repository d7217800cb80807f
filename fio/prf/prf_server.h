// The "prfile2" request server: every FAT-library call of the firmware
// travels as one 44-byte request to the one task that runs the library.
#pragma once

#include <stdint.h>

#include "platform/fat/pf.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

// Packs FAT-library calls into fixed-size records that one server task can carry out for its
// callers. A request function puts its arguments into a prf_req_t under a code from prf_code, the
// record goes through prf_server_call, and the answer comes back in the result field of the same
// record. The prf_sel functions sit above the 8-bit and UTF-16 request functions and pick one of
// the two per call. The record holds addresses, not the strings and buffers behind them, so those
// must stay valid until the request is answered.
typedef struct prf_req {
  uint32_t tid;    // caller's task id (filled by prf_server_call)
  uint32_t code;   // request code
  // Code 38 can borrow this field because prf_req_chmod_entry takes a search record, a mask and an
  // attribute but no drive.
  uint32_t drive;  // drive letter in the low byte; request 38: the attribute byte
  // The widest request functions, the two for set_dir_files_attr, take two numbers and three
  // pointers, which is exactly what val_a to ptr_c can hold.
  uint32_t val_a;
  uint32_t val_b;
  // An address has to fit into 32 bits here; a build with 64-bit pointers would lose the upper
  // half.
  uint32_t ptr_a;  // pointers and further numbers
  uint32_t ptr_b;
  uint32_t ptr_c;
  uint32_t spare[2];
  // One signed word stands for an int, an unsigned count (prf_req_fread) or an address
  // (prf_req_fopen), so the request function has to convert it to its own return type.
  int32_t result;  // the library call's return value; -1 for an unknown code
} prf_req_t;
// Eleven 4-byte words: eight up to ptr_c, two spare, and result at offset 40. A new field stops
// the build here unless it takes the place of a spare word.
static_assert(sizeof(prf_req_t) == 44, "prf_req_t is 44 bytes");

// Request codes: the server's dispatch and the request functions share this list.
// 0-99 8-bit paths, drive and handle requests; 100-199 the same with UTF-16 paths.
enum prf_code : uint32_t {
  // The values are spelled out because the list has gaps and both sides depend on them. A UTF-16
  // code is not simply the 8-bit code plus 100: that holds for fopen (1 and 101), but remove is 7
  // and 102. Pair the two by name, not by arithmetic.
  PRF_FOPEN = 1,
  // Requests on an open handle carry no path and so have no UTF-16 counterpart.
  PRF_FCLOSE = 2,
  PRF_FREAD = 3,
  PRF_FWRITE = 4,
  PRF_FSEEK = 5,
  PRF_REMOVE = 7,
  PRF_RENAME = 8,
  PRF_MKDIR = 9,
  PRF_RMDIR = 10,
  PRF_CHDIR = 11,
  PRF_FSTAT = 12,
  PRF_CHMOD = 13,
  PRF_MOUNT = 14,
  PRF_FORMAT = 15,
  PRF_SET_CACHE_MODE = 16,
  PRF_FEOF = 18,
  PRF_ERRNUM = 19,
  PRF_GETDEV = 20,
  PRF_SETVOL = 21,
  PRF_GETVOL = 22,
  PRF_CHDMOD = 24,
  PRF_ATTACH = 27,
  PRF_FSFIRST = 28,
  // Has a UTF-16 counterpart (112) although it takes no path, only the search record.
  PRF_FSNEXT = 29,
  PRF_SETUPFSI = 30,
  PRF_FSETCLSTLINK = 32,
  PRF_SYNC = 33,
  PRF_FSYNC = 34,
  PRF_CHMOD_ENTRY = 38,
  PRF_UNMOUNT = 39,
  PRF_COMBINE = 40,
  PRF_DETACH = 41,
  PRF_DIVIDE = 42,
  PRF_MOVE = 46,
  PRF_CINSERT = 47,
  PRF_CDELETE = 49,
  PRF_SET_VOLCFG = 51,
  PRF_GET_VOLCFG = 52,
  PRF_CLEANDIR = 66,
  PRF_DELETEDIR = 67,
  PRF_FSETPOS = 75,
  PRF_SET_DIR_FILES_ATTR = 76,
  PRF_W_FOPEN = 101,
  PRF_W_REMOVE = 102,
  PRF_W_RENAME = 103,
  PRF_W_MKDIR = 104,
  PRF_W_RMDIR = 105,
  PRF_W_CHDIR = 106,
  PRF_W_FSTAT = 107,
  PRF_W_CHMOD = 108,
  PRF_W_CHDMOD = 109,
  PRF_W_FSFIRST = 111,
  PRF_W_FSNEXT = 112,
  PRF_W_CHMOD_ENTRY = 113,
  PRF_W_COMBINE = 114,
  PRF_W_DIVIDE = 115,
  PRF_W_MOVE = 117,
  PRF_W_CINSERT = 118,
  PRF_W_CDELETE = 120,
  PRF_W_CLEANDIR = 124,
  PRF_W_DELETEDIR = 125,
  PRF_W_SET_DIR_FILES_ATTR = 129,
};

// In ITRON a smaller number means a higher priority, so ready tasks numbered below 50 run before
// the server and can hold up file requests.
#define PRF_SERVER_PRI 50
// 8192 bytes. Library code run by the server uses this stack and not the caller's, so deeper call
// chains in the library have to be paid for here.
#define PRF_SERVER_STKSZ 0x2000

int prf_server_start(void);
int prf_server_stop(void);
// The record is written as well as read (tid on the way in, result on the way out), so it must be
// writable, and two tasks must not use the same one at the same time.
int prf_server_call(prf_req_t *req);
int prf_server_exec(prf_req_t *req);
ID prf_server_tid(void);

// Volume locks of the library (installed as its OS glue).
int prf_volume_lock(int vol);
// Has to follow a prf_volume_lock of the same vol on every way out, error returns included, or the
// volume stays locked.
int prf_volume_unlock(int vol);
// Takes no volume number, so it cannot stand in for the unlock of a single volume.
void prf_volume_lock_reset(void);

// ---- Request functions (codes in brackets) ----------------------------------------
int pf_attach(pf_drv_tbl_t **list);                                                          // 27
// Both open forms return the same handle type, which is why close, read, write and seek need only
// one form.
pf_file_t *prf_req_fopen(const char *path, const char *mode);                                // 1
pf_file_t *prf_req_w_fopen(const uint16_t *path, const uint16_t *mode);                      // 101
int prf_req_fclose(pf_file_t *fp);                                                           // 2
// Size comes before count, as in C's fread. Only the address of buf travels in the record, so the
// data moves directly between the library and the caller's memory.
uint32_t prf_req_fread(void *buf, uint32_t size, uint32_t count, pf_file_t *fp);             // 3
uint32_t prf_req_fwrite(const void *buf, uint32_t size, uint32_t count, pf_file_t *fp);      // 4
int prf_req_fseek(pf_file_t *fp, int32_t offset, int origin);                                // 5
int prf_req_remove(const char *path);                                                        // 7
int prf_req_w_remove(const uint16_t *path);                                                  // 102
int prf_req_rename(const char *o, const char *n);                                            // 8
int prf_req_w_rename(const uint16_t *o, const uint16_t *n);                                  // 103
int prf_req_mkdir(const char *path);                                                         // 9
int prf_req_w_mkdir(const uint16_t *path);                                                   // 104
int prf_req_rmdir(const char *path);                                                         // 10
int prf_req_w_rmdir(const uint16_t *path);                                                   // 105
int prf_req_chdir(const char *path);                                                         // 11
int prf_req_w_chdir(const uint16_t *path);                                                   // 106
int prf_req_fstat(const char *path, pf_stat_t *st);                                          // 12
int prf_req_w_fstat(const uint16_t *path, pf_stat_t *st);                                    // 107
int prf_req_chmod(const char *path, uint32_t attr);                                          // 13
int prf_req_w_chmod(const uint16_t *path, uint32_t attr);                                    // 108
int prf_req_mount(int drive);                                                                // 14
// The parameter string is 8-bit only; there is no UTF-16 form, just as for the label of
// prf_req_setvol.
int prf_req_format(int drive, const char *param);                                            // 15
int prf_req_set_cache_mode(int drive, uint32_t mode);                                        // 16
int prf_req_feof(pf_file_t *fp);                                                             // 18
// The plain pf_ prefix does not mean a direct library call: the functions here that carry it have
// request codes like the others.
int pf_errnum(void);                                                                         // 19
int pf_getdev(int drive, pf_dev_inf_t *dev);                                                 // 20
int prf_req_setvol(int drive, const char *label);                                            // 21
int prf_req_getvol(int drive, pf_vol_t *vol);                                                // 22
int prf_req_chdmod(const char *path, uint32_t attr);                                         // 24
int prf_req_w_chdmod(const uint16_t *path, uint32_t attr);                                   // 109
int prf_req_fsfirst(const char *pattern, uint32_t mask, pf_dta_t *dta);                      // 28
int prf_req_w_fsfirst(const uint16_t *pattern, uint32_t mask, pf_dta_t *dta);                // 111
// Gets nothing but the record filled by prf_req_fsfirst, so the caller has to keep that same
// record unchanged between the calls of one search.
int prf_req_fsnext(pf_dta_t *dta);                                                           // 29
int prf_req_w_fsnext(pf_dta_t *dta);                                                         // 112
int pf_setupfsi(int drive, uint32_t mode);                                                   // 30
int pf_fsetclstlink(pf_file_t *fp, uint32_t mode, void *buf);                                // 32
int prf_req_sync(int drive, uint32_t mode);                                                  // 33
int prf_req_fsync(pf_file_t *fp);                                                            // 34
int prf_req_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr);                        // 38
int prf_req_w_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr);                      // 113
int pf_unmount(int drive, uint32_t mode);                                                    // 39
int prf_req_combine(const char *a, const char *b);                                           // 40
int prf_req_w_combine(const uint16_t *a, const uint16_t *b);                                 // 114
int pf_detach(int drive);                                                                    // 41
int prf_req_divide(const char *p, const char *np, uint32_t offset);                          // 42
int prf_req_w_divide(const uint16_t *p, const uint16_t *np, uint32_t offset);                // 115
int prf_req_move(const char *o, const char *n);                                              // 46
int prf_req_w_move(const uint16_t *o, const uint16_t *n);                                    // 117
int prf_req_cinsert(const char *p, uint32_t pos, uint32_t count);                            // 47
int prf_req_w_cinsert(const uint16_t *p, uint32_t pos, uint32_t count);                      // 118
int prf_req_cdelete(const char *p, uint32_t pos, uint32_t count);                            // 49
int prf_req_w_cdelete(const uint16_t *p, uint32_t pos, uint32_t count);                      // 120
int prf_req_set_volcfg(int drive, const pf_volcfg_t *cfg);                                   // 51
int prf_req_get_volcfg(int drive, pf_volcfg_t *cfg);                                         // 52
int prf_req_cleandir(const char *dir, const char *pattern, uint32_t mode, uint32_t *count);  // 66
int prf_req_w_cleandir(const uint16_t *dir, const uint16_t *pattern, uint32_t mode,
                       uint32_t *count);                  // 124
int prf_req_deletedir(const char *path);                  // 67
int prf_req_w_deletedir(const uint16_t *path);            // 125
// The position is passed by address but is input only, as the const shows.
int prf_req_fsetpos(pf_file_t *fp, const uint32_t *pos);  // 75
int prf_req_set_dir_files_attr(const char *dir, const char *pattern, uint32_t mask, uint32_t attr,
                               uint32_t *count);  // 76
int prf_req_w_set_dir_files_attr(const uint16_t *dir, const uint16_t *pattern, uint32_t mask, uint32_t attr,
                                 uint32_t *count);  // 129
// Any code with raw arguments (tests, and codes without a function of their own).
int prf_req_raw(uint32_t code, prf_req_t *req);

// ---- Path-mode selectors: the UTF-16 request when the calling task's path
// mode is 1, the 8-bit one otherwise; the arguments pass unchanged. -------------------------
void *prf_sel_fopen(const void *path, const void *mode);
// With void pointers the compiler cannot check the character width, so the caller must supply
// strings that match its task's path mode. An 8-bit "ab" taken as UTF-16 would be a single
// character, and reading would run on past its one-byte terminator.
int prf_sel_remove(const void *path);
// One decision covers both names, so they must have the same width.
int prf_sel_rename(const void *o, const void *n);
int prf_sel_move(const void *o, const void *n);
int prf_sel_mkdir(const void *path);
int prf_sel_rmdir(const void *path);
int prf_sel_chdir(const void *path);
// Only the path changes form; the result structure is the same type in both modes.
int prf_sel_fstat(const void *path, pf_stat_t *st);
int prf_sel_chmod(const void *path, uint32_t attr);
int prf_sel_chdmod(const void *path, uint32_t attr);
int prf_sel_fsfirst(const void *pattern, uint32_t mask, pf_dta_t *dta);
// The choice follows the path mode at this call, not the one in force when the search began, so a
// task should not switch modes in the middle of a search.
int prf_sel_fsnext(pf_dta_t *dta);
int prf_sel_chmod_entry(pf_dta_t *dta, uint32_t mask, uint32_t attr);
int prf_sel_combine(const void *a, const void *b);
int prf_sel_divide(const void *p, const void *np, uint32_t offset);
int prf_sel_cinsert(const void *p, uint32_t pos, uint32_t count);
int prf_sel_cdelete(const void *p, uint32_t pos, uint32_t count);
int prf_sel_cleandir(const void *dir, const void *pattern, uint32_t mode, uint32_t *count);
int prf_sel_deletedir(const void *path);
// The directory and the pattern share one width, while mask, attr and count are the same in both
// forms.
int prf_sel_set_dir_files_attr(const void *dir, const void *pattern, uint32_t mask, uint32_t attr,
                               uint32_t *count);

#ifdef __cplusplus
}
#endif
