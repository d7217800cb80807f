// Records and helpers shared by the files of the DCF implementation: the
// context, the drives and their roots, the folder buffers, the element
// lists, the date-sort database and the refresh task. Internal to
// mw/dmf/dcf_v2.
#pragma once

#include <stdint.h>

#include "fio/ff/ff.h"

// ---- Index words ---------------------------------------------------------------------------
constexpr uint32_t DCF_INDEX_MARK = 0x40000000u;
constexpr int DCF_ROOTS_PER_DRIVE = 4;
constexpr int DCF_DRIVES = 5;
constexpr int DCF_POOL = DCF_DRIVES * DCF_ROOTS_PER_DRIVE;
constexpr int DCF_DCIM_ROOT = 3;
constexpr int DCF_GROUPS = 3;
constexpr int DCF_DIR_FIRST = 100;  // the folder bitmap's position 0
constexpr int DCF_DIR_BITS_BYTES = 113;
constexpr int DCF_DIR_SLOTS = 1000;  // per-folder counts: one per folder number 0..999
constexpr int DCF_PATH_CHARS = 200;
constexpr int DCF_NAME_TABLE_BYTES = 18000;
constexpr int DCF_NAME_STRIDE = 9;  // UTF-16 units of one folder's free name
constexpr int DCF_RING_SLOTS = 16;
constexpr int DCF_DATES = 256;

// options bits
constexpr uint32_t DCF_OPT_MKDIR = 0x1;
constexpr uint32_t DCF_OPT_DIR_WRAP = 0x2;
constexpr uint32_t DCF_OPT_LAST_PLUS_ONE = 0x4;
constexpr uint32_t DCF_OPT_STOP_AT_NEWEST = 0x8;
constexpr uint32_t DCF_OPT_ANY_FREE_NAME = 0x20;
constexpr uint32_t DCF_OPT_MOVIE_DEFAULT_DIR = 0x40;
constexpr uint32_t DCF_OPT_KEEP_DIR = 0x80;
constexpr uint32_t DCF_OPT_LAST_FILE_ONLY = 0x200;
constexpr uint32_t DCF_OPT_DIR_UNDERSCORE = 0x400;
constexpr uint32_t DCF_OPT_DATE_SORT = 0x800;
constexpr uint32_t DCF_OPT_RM_EMPTY_DIR = 0x1000;
constexpr uint32_t DCF_OPT_2000 = 0x2000;
constexpr uint32_t DCF_OPT_RO_OBJECT = 0x8000;
constexpr uint32_t DCF_OPT_PFIX_MODE = 0x10000;
constexpr uint32_t DCF_OPT_DEFAULT = 0x101b;

// dcf_state bits
constexpr uint32_t DCF_ST_FAILED = 0x1;
constexpr uint32_t DCF_ST_NO_DIR = 0x2;
constexpr uint32_t DCF_ST_NO_FILE = 0x4;
constexpr uint32_t DCF_ST_NO_ROOT = 0x8;

// ds_flags bits
constexpr uint32_t DCF_DS_KEEP_LAST = 0x1;
constexpr uint32_t DCF_DS_WP = 0x10000;
constexpr uint32_t DCF_DS_FAIL = 0x20000;
constexpr uint32_t DCF_DS_ERRORS = 0xff0000;

// Refresh requests and the application's events.
constexpr uint32_t DCF_REFRESH_ALL = 0xdcf00001u;
constexpr uint32_t DCF_REFRESH_DIR = 0xdcf00002u;
constexpr uint32_t DCF_REFRESH_ALL_WAIT = 0xdcf00003u;
constexpr uint32_t DCF_EV_REFRESH_START = 0x4006000du;
constexpr uint32_t DCF_EV_REFRESH_DONE = 0x4006000eu;

// Folder buffer roles of a refresh request and of add_dcf_ele's modes.
constexpr int DCF_BUF_LAST = 1;
constexpr int DCF_BUF_CUR = 4;
constexpr int DCF_BUF_PREV = 5;
constexpr int DCF_BUF_NEXT = 6;
constexpr int DCF_BUF_SPARE = 10;

struct dcf_dir_info_t {
  int32_t dir_num;
  uint32_t len;  // bytes of bits
  uint8_t *bits;
  int32_t max_index;
  int32_t protected_count;
  int32_t ele_count;
  uint64_t total_size;
};

struct dcf_dir_group_t {
  int32_t scan_pos;  // newest folder with files - 100 after the first refresh
  uint8_t root_types[4];
  int32_t cur_movie_index;
  int32_t dir_cursor;  // folder number - 100
  uint8_t dir_bits[DCF_DIR_BITS_BYTES];
};

struct dcf_pending_ring_t {
  uint32_t head;
  uint32_t tail;
  int32_t slot[DCF_RING_SLOTS];
};

struct dcf_pending_node_t {
  dcf_pending_node_t *next;
  int32_t index;
  uint64_t size;
  dcf_pending_node_t *prev;
};

struct dcf_ele_info_t {
  uint8_t count;
  uint8_t has_thm;
  uint8_t has_ifo;
  uint8_t small;
  int32_t protected_;
  uint32_t size;
};

struct dcf_config_t {
  int32_t naming_mode;
  int32_t dir_digits;
  int32_t file_digits;
  int32_t root_type;
  uint16_t root_path[64];
  uint16_t dir_prefix[9];
  uint16_t file_prefix[17];
  uint16_t customer_dcim[9];
};

struct dcf_root_t {
  uint8_t naming_mode;
  uint8_t root_type;
  uint8_t group;
  int16_t mutex;
  uint8_t dir_digits;
  uint8_t file_digits;
  int32_t top_index;
  int32_t dir_count;
  uint16_t root_path[DCF_PATH_CHARS];
  uint16_t dir_free_name[9];
  uint16_t file_prefix[17];
  uint16_t separator[2];
  // element lists
  uint8_t cur_ele_count;
  uint16_t cur_ele_flags;
  uint16_t cur_ele_protected;
  uint32_t cur_ele_size;
  int32_t last_index;
  int32_t max_listed_index;
  int32_t min_listed_index;
  int32_t ele_count;
  int32_t protected_count;
  uint64_t total_size;
  dcf_dir_info_t *last_dir_buf;
  dcf_dir_info_t *spare_dir_buf;
  dcf_dir_info_t *prev_buf;
  dcf_dir_info_t *cur_buf;
  dcf_dir_info_t *next_buf;
  int32_t cur_index;
  uint16_t *dir_ele_counts;  // DCF_DIR_SLOTS entries, by folder number
  dcf_pending_ring_t pending_ring;
  bool in_use;
};

struct dcf_drive_t {
  int32_t slot;
  dcf_root_t *roots[4];
  int32_t naming_mode;
  dcf_config_t *config;
  // date-sort fields
  uint32_t ds_flags;
  int32_t date_table[DCF_DATES];
  int32_t cur_seg;
  int32_t seg_count;
  int32_t seg_pos;
  ff_file_t *ds_file;
  bool ds_file_is_rtmp;
  uint16_t ds_path[32];
  dcf_dir_group_t *dir_groups;
  uint16_t drive_name[3];
};

struct dcf_ctx_t {
  int32_t root_count;
  int32_t *root_present;
  dcf_drive_t *drives;
  dcf_root_t *root_pool;
  int32_t active_drive;
  uint32_t dcf_state;
  uint16_t *path_buf;
  uint16_t *path_buf2;
  uint8_t *dir_name_table;
  uint32_t options;
  uint16_t max_file_num;
  uint16_t max_dir_count;
  uint16_t max_dir_num;
  uint16_t min_dir_num;
  uint8_t num_mode;
  uint8_t file_pfix_mode;
  uint16_t date_cache_drive;
  uint16_t small_suffix[7];
  uint8_t *refresh_stack;
  uint8_t *refresh_param;
  volatile uint8_t refreshing;
  volatile uint8_t refresh_abort;
  int16_t refresh_queue;
  int16_t refresh_task;
  int16_t param_lock;  // guards refresh_param between posters
  uint16_t drive_letter[DCF_DRIVES];
};

extern dcf_ctx_t *G_dcf;

// ---- Board fact: the DRAM size ---------------------------------------------------------------
uint32_t dcf_dram_size(void);
void dcf_set_dram_size(uint32_t bytes);  // tests: stand for a smaller board
bool dcf_big_platform(void);             // at least 128 MB

// ---- Number bitmaps -----------------------------------------------------------------------------
int32_t dcfu_make_index(int32_t dir, int32_t file);
int32_t dcfu_dir_of(int32_t index);
int32_t dcfu_file_of(int32_t index);
int dcfu_bm_next_clear(const dcf_dir_info_t *b, int n);
int32_t dcfu_bm_next_free_index(const dcf_dir_info_t *b, int32_t index);
int dcfu_bm_prev_clear(const dcf_dir_info_t *b, int n);
int32_t dcfu_bm_prev_free_index(const dcf_dir_info_t *b, int32_t index);
int32_t dcfu_bm_first_free_index(const dcf_dir_info_t *b);
int dcfu_bm_test_index(const dcf_dir_info_t *b, int32_t index);
int dcfu_bm_test(const dcf_dir_info_t *b, int n);
int dcfu_bm_set_index(dcf_dir_info_t *b, int32_t index);
int dcfu_bm_set(dcf_dir_info_t *b, int n);
int dcfu_bm_clear_index(dcf_dir_info_t *b, int32_t index);
int dcfu_bm_clear(dcf_dir_info_t *b, int n);
int dcfu_bm_next_set(const dcf_dir_info_t *b, int n);
int dcfu_bm_prev_set(const dcf_dir_info_t *b, int n);
int32_t dcfu_bm_next_used_index(const dcf_dir_info_t *b, int32_t index);
int32_t dcfu_bm_prev_used_index(const dcf_dir_info_t *b, int32_t index);
int dcfu_bm_last_set(const dcf_dir_info_t *b);
int32_t get_last_file_index(const dcf_dir_info_t *b);
int dcfu_dir_next_used(const dcf_dir_group_t *g, int d);
int dcfu_dir_prev_used(const dcf_dir_group_t *g, int d);
int dcfu_dir_first_used(const dcf_dir_group_t *g);
int dcfu_dir_last_used(const dcf_dir_group_t *g);
int dcfu_dir_count(const dcf_dir_group_t *g);
void dcfu_dir_set(dcf_dir_group_t *g, int d);
void dcfu_dir_clear(dcf_dir_group_t *g, int d);
int dcfu_dir_test(const dcf_dir_group_t *g, int d);

// ---- Names and numbering --------------------------------------------------------------------
int32_t dcfu_pow10(int n);  // 10^n for n 0..8, 0 for -1
int32_t dcfu_fn_to_index(const uint16_t *name, int dir_digits, int file_digits);
int dcfu_index_to_fn(const dcf_root_t *r, int32_t index, const uint16_t *ext, int size, uint16_t *out,
                     uint16_t *out_dir);
int dcfu_check_index(int root_type, int32_t index);
int dcfu_check_index_root(const dcf_root_t *r, int32_t index);
int dcfu_check_dir_name(const dcf_root_t *r, const uint16_t *name, int *number);
int dcfu_is_default_dir(const dcf_root_t *r, const uint16_t *name);
int dcfu_small_suffix(uint16_t *out);
int dcfu_is_small_name(const uint16_t *name);
int dcfu_is_main_file(const dcf_root_t *r, const uint16_t *name);
int dcfu_is_segment_name(const dcf_root_t *r, const uint16_t *name);
int dcfu_segment_of(const dcf_root_t *r, const uint16_t *name);  // s, or -1 when no digits
int dcfu_is_thm(const uint16_t *name);
int dcfu_is_ifo(const uint16_t *name);
int dcfu_is_ext_name(const uint16_t *ext);
int dcfu_ext_class(const uint16_t *name);
int dcfu_file_type(const uint16_t *ext, int thm_flag);
int dcfu_small_ext_code(const uint16_t *name);
int dcfu_type_to_root(int file_type);
int dcfu_find_file_by_index(int32_t index, uint16_t *out, int ext_class);
int dcfu_make_search_pattern(const dcf_root_t *r, int32_t index, uint16_t *pattern, uint16_t *dir_path);
int dcfu_dir_path(const dcf_root_t *r, int dir, uint16_t *out);  // root, separator, folder name
int dcfu_create_obj_dir(dcf_drive_t *drv, dcf_root_t *r, int32_t index);
int dcfu_obj_dir_exists(const dcf_root_t *r, int32_t index);
int dcfu_check_config(const dcf_config_t *c);
int dcfu_check_proot_by_fn(const dcf_ctx_t *ctx, const uint16_t *path, int roots);
int dcfu_check_dcfr_by_fn(const dcf_ctx_t *ctx, const uint16_t *path, dcf_root_t **root);
int dcfu_get_dir_num(const dcf_root_t *r, const uint16_t *path);
int dcfu_set_dir_num(const dcf_root_t *r, uint16_t *path, int number);  // the folder digits, in place
int dcfu_get_dir_name(const dcf_root_t *r, int32_t index, uint16_t *out);
// The folder's free name of a file path: -1 no separator, -2 longer than 8.
int dcfu_get_dir_free_name(const dcf_root_t *r, const uint16_t *path, uint16_t *out);
// Folder (without its closing separator) and base name of a file path: -1 no
// separator, -2 no extension, -3 folder of 200 characters or more, -4 name over 21.
int dcfu_split_path(const uint16_t *path, uint16_t *folder, uint16_t *base);
int dcfu_get_segment_str(const dcf_root_t *r, const uint16_t *name, uint16_t *out);
int dcfu_find_root_by_config(const dcf_ctx_t *ctx, const dcf_config_t *c, int roots);
const uint16_t *dcfu_dir_name_of(int dir);  // the stored free name of folder n
void dcfu_set_dir_name(int dir, const uint16_t *name);
void dcfu_mark_dir_present(int dir);
int dcfu_dir_present(int dir);
int dcfu_get_ext(const uint16_t *name, uint16_t *out);
int dcfu_mkdir_path(const uint16_t *path);
int dcfu_file_exists(const uint16_t *path);
int dcfu_dir_exists(const uint16_t *path);
int dcfu_is_read_only(const uint16_t *path);
int dcfu_get_read_only(const uint16_t *path);
int16_t dcfu_create_mutex(void);
void dcfu_delete_mutex(int16_t id);
void dcfu_lock(int16_t id);
void dcfu_unlock(int16_t id);
// Waits while the refresh task works (polls of period ms, at most limit_ms),
// with the calling task's root locks let go meanwhile. 0 or -1.
int dcfu_wait_idle(int period, int limit_ms);
constexpr int DCF_WAIT_LIMIT_MS = 60000;
int dcfu_drive_slot_base(int slot);
int dcfu_drive_slot_of_letter(uint16_t letter);
void dcfu_sort_u16(uint16_t *a, int first, int last);
void dcfu_sort_i32(int32_t *a, int first, int last);
int dcfu_snd_message(int root_type, uint32_t msg);
void dcfu_wstr(uint16_t *dst, const char *src);  // widen an ASCII text
void *dcfu_alloc(uint32_t size, const char *what);
void dcfu_free(void *p);

// Scoped root lock.
class dcf_lock_guard {
public:
  explicit dcf_lock_guard(const dcf_root_t *r) : id_(r ? r->mutex : 0) { dcfu_lock(id_); }
  ~dcf_lock_guard() { dcfu_unlock(id_); }
  dcf_lock_guard(const dcf_lock_guard &) = delete;
  dcf_lock_guard &operator=(const dcf_lock_guard &) = delete;

private:
  int16_t id_;
};

// ---- Element lists ---------------------------------------------------------------------------
dcf_dir_info_t *dcfu_create_dir_info(int file_digits);
void dcfu_clear_dir_info(dcf_dir_info_t *b);
void dcfu_copy_dir_info(dcf_dir_info_t *dst, const dcf_dir_info_t *src);
int dcfu_alloc_root_buffers(dcf_root_t *r);
int dcfu_alloc_nav_buffers(dcf_root_t *r);
void dcfu_reset_root_lists(dcf_root_t *r, int keep);
int get_ele_info(dcf_root_t *r, dcf_ele_info_t *info, int32_t index, uint16_t *out_path);
int check_dcf_ele_by_fn(dcf_root_t *r, const uint16_t *path, dcf_ele_info_t *info);
int dcfu_ele_exists(dcf_root_t *r, int32_t index);
int32_t get_next_dcf_ele_index(dcf_root_t *r, int32_t index);
int32_t get_prev_dcf_ele_index(dcf_root_t *r, int32_t index);
int32_t get_first_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info);
int32_t get_next_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info, uint16_t *out);
int32_t get_prev_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info, uint16_t *out);
int32_t get_cur_dcf_ele(dcf_root_t *r, dcf_ele_info_t *info, uint16_t *out);
int32_t set_cur_dcf_ele(dcf_root_t *r, int32_t index);
int get_dcf_ele_pos(dcf_root_t *r, int32_t index);
int get_dcf_ele_size(dcf_root_t *r, int32_t index, uint32_t *out);
int add_dcf_ele(dcf_root_t *r, int32_t index, uint32_t flags, uint64_t size, int mode);
int subtract_dcf_ele_size(dcf_root_t *r, int32_t index, uint64_t size);
int del_dcf_ele(dcf_root_t *r, int32_t index, const uint16_t *path, int segment, uint64_t size);
int copy_dcf_ele(int root_type, int src_slot, int dst_slot, int32_t src_index, int32_t dst_index,
                 const uint16_t *dst_path);
// -1 for a negative destination slot, 0 when source and destination are the
// same element, else copy_dcf_ele's result.
int copy_dcf_ele_if_needed(int root_type, int src_slot, int dst_slot, int32_t src_index, int32_t dst_index,
                           const uint16_t *dst_path);
int dcfu_get_ele_protect(dcf_root_t *r, int32_t index);  // 1 or 0, under the root's lock
int get_dcf_ele_fnum_at_pos(dcf_root_t *r, int n);       // n-th (1-based) used number of cur_buf
int rename_dcf_ele_ext(dcf_root_t *r, int32_t index, const uint16_t *ext);  // ext with its dot
int count_dcf_ele_protect(dcf_root_t *r, int32_t index, int on);
int protect_dcf_ele(dcf_root_t *r, int32_t index, int *out);
dcf_dir_info_t *dcfu_buf_holding(dcf_root_t *r, int dir);  // first of last, cur, prev, next, spare
void dcf_ring_init(dcf_pending_ring_t *ring);
int dcf_ring_push(dcf_pending_ring_t *ring, int32_t index);
int dcf_ring_remove(dcf_pending_ring_t *ring, int32_t index);
int dcf_ring_contains(const dcf_pending_ring_t *ring, int32_t index);
int dcf_ring_flush(dcf_root_t *r, dcf_root_t *second);
int add_pending_dcf_ele(dcf_pending_node_t **head, int32_t index, uint64_t size);
uint64_t check_pending_dcf_ele(dcf_pending_node_t **head, int32_t index);
void release_pending_list(dcf_pending_node_t **head);
int dcf_folder_count(dcf_drive_t *drv, dcf_root_t *r, int dir);  // files of a folder for the root

// ---- Entry table ------------------------------------------------------------------------------
constexpr uint32_t DCF_ENTRY_BLOCK = 30000;

struct dcf_entry_t {
  uint8_t value;
  uint8_t type;
  int32_t key;
  int32_t aux;
  uint16_t name[17];
  uint16_t ext[5];
};
static_assert(sizeof(dcf_entry_t) == 56, "30000 entries fill the 1680000-byte block");

struct dcf_entry_table_t {
  uint32_t count;
  dcf_entry_t *entries;
  uint32_t limit;
};

dcf_entry_table_t *dcf_entry_table_create(void);
void dcf_entry_table_free(dcf_entry_table_t *t);
int dcf_entry_table_add(dcf_entry_table_t *t, int32_t key, const uint16_t *name, const uint16_t *ext,
                        uint8_t value, int32_t aux, uint8_t type);
int dcf_entry_table_remove(dcf_entry_table_t *t, int32_t key);
int dcf_entry_table_sort(dcf_entry_table_t *t);  // by key, ascending; the limit back from the context

// ---- Date-sort database -----------------------------------------------------------------------
int32_t dcf_date_code(int year, int month, int day);
int init_date_sort_file(dcf_drive_t *d, uint16_t cache_letter);
int add_rtmp_date_seg(dcf_drive_t *d, int32_t code, int32_t index);
int append_rtmp(dcf_drive_t *d, int32_t code, int32_t index);  // the pair only
// The date into the table when new (made current), the index appended to
// its file (kept open); append_date_seg_file leaves the table alone.
int add_date_seg(dcf_drive_t *d, int32_t index, int32_t code);
int append_date_seg_file(dcf_drive_t *d, int32_t code, int32_t index);
int sort_date_seg_files(dcf_drive_t *d);
int insert_to_date_seg(dcf_drive_t *d, int32_t index, int year, int month, int day);
int insert_sorted_date_seg(dcf_drive_t *d, int32_t index, int32_t code);
int delete_from_data_seg(dcf_drive_t *d, const uint16_t *path, int32_t index);
int delete_files_in_one_date_seg_fdate(dcf_drive_t *d, dcf_root_t *r, int32_t code);
int delete_files_in_one_date_seg(dcf_drive_t *d, dcf_root_t *r, int year, int month, int day);
int find_date_seg(dcf_drive_t *d, int32_t code);
int find_date_seg_ymd(dcf_drive_t *d, int year, int month, int day);
int set_date_seg(dcf_drive_t *d, int32_t code);
int set_date_seg_ymd(dcf_drive_t *d, int year, int month, int day);
int get_date_seg_count(dcf_drive_t *d);
int32_t get_date_seg_file_count(dcf_drive_t *d, int32_t code);  // "Cannot access the file"
// The date calls with the date decoded (year from 1980); the count or -1.
int get_curr_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day);
int get_first_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day);
int get_last_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day);
int get_next_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day);
int get_prev_date_seg_ymd(dcf_drive_t *d, int *year, int *month, int *day);
int get_first_date_seg(dcf_drive_t *d, int32_t *code);
int get_last_date_seg(dcf_drive_t *d, int32_t *code);
int get_next_date_seg(dcf_drive_t *d, int32_t *code);
int get_prev_date_seg(dcf_drive_t *d, int32_t *code);
int32_t get_curr_file_date_seg(dcf_drive_t *d);
int32_t get_first_file_in_seg(dcf_drive_t *d);
int32_t get_last_file_in_seg(dcf_drive_t *d);
int32_t get_next_file_in_seg(dcf_drive_t *d);
int32_t get_prev_file_in_seg(dcf_drive_t *d);
int32_t get_next_file_date_seg(dcf_drive_t *d);
int32_t get_prev_file_date_seg(dcf_drive_t *d);
int32_t get_first_file_date_seg(dcf_drive_t *d);
int32_t get_last_file_date_seg(dcf_drive_t *d);
int is_first_file_in_seg(dcf_drive_t *d, int32_t index);
int is_last_file_in_seg(dcf_drive_t *d, int32_t index);
// 1 when index is the first file of the first date (the last of the last),
// 0 when not; the current date and position stay.
int is_first_file_date_seg(dcf_drive_t *d, int32_t index);
int is_last_file_date_seg(dcf_drive_t *d, int32_t index);
// The current file's position over all dates.
int32_t get_file_pos_all_date_seg(dcf_drive_t *d);
int locate_file_date_seg(dcf_drive_t *d, const uint16_t *path, int32_t index);
int get_file_pos_date_seg(dcf_drive_t *d, int32_t index);
int dump_date_seg(dcf_drive_t *d);  // every date and its indexes, then the steps in the current date
int dcf_date_file_path(const dcf_drive_t *d, int32_t code, const char *suffix, uint16_t *out);

// ---- Media files, refresh, objects ------------------------------------------------------------
dcf_drive_t *dcf_active_drive(void);  // the active drive when its medium is FAT, else null
dcf_root_t *dcf_root_of(dcf_drive_t *d, int root_type);
dcf_root_t *dcf_numbering_root(dcf_drive_t *d, dcf_root_t *r);
dcf_root_t *dcf_partner_root(dcf_drive_t *d, int root_type, const uint16_t *path);
dcf_dir_group_t *dcf_group_of(dcf_drive_t *d, const dcf_root_t *r);
int dmf_dcf_create_file(const int32_t *args);
int dcf_init_drive(const uint16_t *drive_name, int wait);
int dcf_refresh_dir_info(dcf_root_t *r, int dir, int type);
void dcf_wait_refresh(void);
int dcf_prepare_spare_dir(dcf_drive_t *d, dcf_root_t *r, int dir);
int dcf_refresh_task_start(void);
void dcf_refresh_handle(uint32_t code);  // one request of the refresh task's queue
int dcf_scan_dir(dcf_drive_t *d, dcf_dir_group_t *g, dcf_root_t *r, int dir, const uint16_t *free_name,
                 int mode, bool abortable, int *listed);
int dcf_set_date_sort(int on, uint16_t letter);
int dcf_list_file(dcf_drive_t *d, int root_type, const uint16_t *path);  // the 0xbc00002e listing
int dcf_obj_cmd(uint32_t cmd, const int32_t *a);
