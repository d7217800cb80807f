// The media-file (DMF) manager, family 0xbc: a registry of at most three
// media-file implementations that set their own ids, a table of at most 20
// instances binding a drive letter and a record type (vrtype) to one of
// them, and the map that says which implementation serves each vrtype. On
// top of it the dmf_ front end of the engines and formats, and the public
// VXP_dmf_ calls of the application.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

#ifdef __cplusplus
extern "C" {
#endif

// Implementation ids (stype).
#define DMF_ID_DCF 0
#define DMF_ID_AVCHD 1
#define DMF_ID_DCF2 2
#define DMF_ID_DUMMY 3
#define DMF_ID_UNSET 4

#define DMF_INSTANCE_MAX 20
#define DMF_VRTYPES 4
#define DMF_ID_VAR_EMPTY 0xff  // an id variable before registration

typedef struct mw_dmf_ops {
  int (*init)(int32_t *id);                 // writes the implementation's id 0..2
  int (*create)(const void *req);           // dmf_instance_t with its cfg word
  int (*reserved)(int32_t p1, int32_t p2);  // no command reaches it
  int (*op3)(int32_t p1, int32_t p2);       // MW_DMF_INSTANCE_OP3
  int (*op4)(int32_t p1, int32_t p2);       // MW_DMF_INSTANCE_OP4
  int (*func)(mw_cmd_t cmd, int32_t param);
} mw_dmf_ops_t;

// The creation request; the instance table keeps its first three fields.
typedef struct dmf_instance {
  uint16_t drive;  // UTF-16 drive letter, upper case
  uint16_t pad;
  int32_t vrtype;  // 0..3
  int32_t dmf_id;  // 0..2
  uint32_t cfg;    // the implementation's configuration record (request only)
} dmf_instance_t;
static_assert(sizeof(dmf_instance_t) == 16, "the creation request is four words");

// Which implementation serves each vrtype; DMF_ID_UNSET at first.
extern int32_t dmf_vrtype_map[DMF_VRTYPES];
// "X:": a find given this very string means the active drive, whose letter
// it then holds.
extern uint16_t dmf_cur_drive[3];

int mw_dmf_cmd(mw_cmd_t cmd, int32_t p1, int32_t p2);
int mw_dmf_register(const mw_dmf_ops_t *ops, int32_t *id);
int mw_dmf_op3(int32_t inst, int32_t p2);
int mw_dmf_op4(int32_t inst, int32_t p2);

// ---- Front end of the engines, formats and the asynchronous manager --------------------
// The implementation's result, 0 for a dummy binding, -1 on failure.
int dmf_create_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4);
// The name that dmf_create_file last gave a recording's own file on the
// root (the recording being made, listed or not): 0, -1 when none.
int dmf_get_created_file(int32_t vrtype, uint16_t *name, int32_t size);
int dmf_merge_file(int32_t vrtype, int32_t a1, int32_t a2);
int dmf_add_obj(int32_t vrtype, int32_t obj);
int dmf_del_obj(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int dmf_del_all_object(int32_t vrtype, int32_t a1);
int dmf_get_tmp_file(int32_t media_type, int32_t a1, uint16_t *name);
int dmf_check_tmp_file(int32_t media_type, int32_t a1, uint16_t *name);
int dmf_get_segment_num(int32_t vrtype, int32_t a1);
int dmf_get_split_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4);
int dmf_del_all_date_seg(int32_t vrtype);
int dmf_del_date_seg(int32_t vrtype, int32_t a1);
int dmf_divide_file(int32_t vrtype, int32_t a1, int32_t a2);
int dmf_modify_file(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int dmf_get_thumb_blockinfo(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3, int32_t a4);

// Tells the implementations in use that drive ("A:" and NUL) is the root.
int dmf_set_root_all(const uint16_t *drive);
// One instance for each of the drives A, C, D, L and I, then the root of
// the active drive; the result of the last create.
int dmf_create_drive_instances(int32_t stype, int32_t vrtype, uint32_t cfg);

// ---- Public interface of the application --------------------------------------------
int VXP_config_dmf(int32_t stype, int32_t vrtype, uint32_t cfg);

// Packed first argument: vrtype in the low 16 bits, a signed second value
// in the high 16 bits that only the AVCHD record carries.
int VXP_dmf_set_cur_file(int32_t packed, int32_t a1);
int VXP_dmf_get_cur_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_get_next_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_get_prev_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_get_first_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_get_last_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_is_first_file(int32_t vrtype, int32_t a1);
int VXP_dmf_is_last_file(int32_t vrtype, int32_t a1);
int VXP_dmf_set_file_mode(int32_t vrtype, int32_t a1, int32_t a2);
int VXP_dmf_get_file_mode(int32_t vrtype, int32_t a1, int32_t a2);
int VXP_dmf_get_file_size(int32_t vrtype, int32_t a1, int32_t a2);
int VXP_dmf_get_file_pos(int32_t packed, int32_t a1);
int VXP_dmf_del_file(int32_t vrtype, int32_t a1);
int VXP_dmf_get_total_files(int32_t vrtype);
int VXP_dmf_get_total_fsize(int32_t vrtype, int32_t a1);
int VXP_dmf_get_total_fmode(int32_t vrtype, int32_t a1);
int VXP_dmf_del_all_files(int32_t vrtype, int32_t a1, int32_t a2);
int VXP_dmf_copy_file(int32_t vrtype, int32_t a1, int32_t a2);
int VXP_dmf_mov_file(int32_t vrtype, int32_t a1, int32_t a2);
int VXP_dmf_get_cor_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4);
int VXP_dmf_check_cor_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4);
int VXP_dmf_get_chapter_file(int32_t vrtype, int32_t a1, uint16_t *name, int32_t a3, int32_t a4);
int VXP_dmf_set_cur_id(int32_t vrtype, int32_t a1);
int VXP_dmf_get_cur_id(int32_t vrtype);
int VXP_dmf_set_all_file_mode(int32_t vrtype, int32_t a1);
int VXP_dmf_set_cur_date_seg(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_cur_date_seg(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_next_date_seg(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_prev_date_seg(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_first_date_seg(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_last_date_seg(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_date_seg_pos(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_date_seg_amount(int32_t vrtype, int32_t a1);
int VXP_dmf_ds_set_cur_file(int32_t packed, int32_t a1);
int VXP_dmf_ds_get_cur_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_ds_get_next_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_ds_get_prev_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_ds_get_first_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_ds_get_last_file(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_ds_is_first_file(int32_t vrtype, int32_t a1);
int VXP_dmf_ds_is_last_file(int32_t vrtype, int32_t a1);
int VXP_dmf_ds_get_file_pos(int32_t packed, int32_t a1);
int VXP_dmf_del_dir(int32_t vrtype, int32_t a1);
int VXP_dmf_ds_get_cur_id(int32_t vrtype);
int VXP_dmf_ds_del_dir(int32_t vrtype, int32_t a1, int32_t a2, int32_t a3);
int VXP_dmf_get_first_dir(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_dir_cmd71(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_dir_cmd72(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_dir_cmd73(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_dir_cmd74(int32_t vrtype, uint16_t *name, int32_t a2);
int VXP_dmf_dir_cmd75(int32_t vrtype, uint16_t *name);
int VXP_dmf_dir_cmd76(int32_t vrtype);
int VXP_dmf_check_chapter(int32_t vrtype, int32_t a1);

// AVCHD storage and maker settings: only for a vrtype bound to AVCHD.
int VXP_dmf_set_internal_storage(int32_t vrtype, int32_t value);
int VXP_dmf_set_maker_id(int32_t vrtype, int32_t id);
int VXP_dmf_set_maker_code(int32_t vrtype, int32_t code);
int VXP_dmf_get_maker_id(int32_t vrtype, uint16_t *id);
int VXP_dmf_get_maker_code(int32_t vrtype, uint16_t *code);

int VXP_dmf_set_date_sort_mode(int32_t mode, int32_t drive);

// ---- DBOS registry (family 0xbf): one optional database implementation ----------------
// The database implementation's table: init, two one-word operations, two
// two-word operations and func.
typedef mw_ops6_t mw_dbos_ops_t;
int mw_dbos_register(const mw_dbos_ops_t *ops);
int mw_dbos_op1(int32_t p1);
int mw_dbos_op2(int32_t p1);
int mw_dbos_op3(int32_t p1, int32_t p2);
int mw_dbos_op4(int32_t p1, int32_t p2);
int mw_dbos_func(mw_cmd_t cmd, int32_t p1, int32_t p2);

#ifdef __cplusplus
}
#endif
