// The AVCHD media files: the context of the implementation, one root per
// drive of the AVCHD layout with its playlist table (the real playlists
// and their clips), its database tables and its lock, the path builder,
// the scan that loads a root from its files, the numbering of new clips and
// playlists, and the writer of a real playlist file. The command entry
// (avchd_ops.cpp), the editing operations (avchd_edit.cpp) and the AVCHD
// playlists reach a root through this header.
#pragma once

#include <stdint.h>

#include "mw/dmf/avchd/avchd_bitmap.h"
#include "mw/dmf/avchd/avchd_db.h"
#include "mw/dmf/avchd/avchd_mpls.h"

#define AVCHD_ROOTS 5
#define AVCHD_PLISTS_PER_ROOT 4  // the playlist records a root holds in memory
#define AVCHD_PLIST_NUMS 2000
#define AVCHD_CLIPS_PER_ROOT 4000
#define AVCHD_ROOT_CHARS 13  // "X:\PRIVATE\" and the terminator fit
#define AVCHD_PATH_CHARS 64
#define AVCHD_SUFFIX_CHARS 5
#define AVCHD_NEW_BODIES 32  // play items and marks waiting to be written, per root
#define AVCHD_NO_NUMBER 0xffff

// Playlist kinds.
enum { AVCHD_KIND_TITLE = 0, AVCHD_KIND_MENU = 1, AVCHD_KIND_FIRST_PLAY = 2, AVCHD_KIND_USER = 3 };

// Path types of the builder.
enum {
  AVCHD_PT_BDM = 0,
  AVCHD_PT_BACKUP = 1,
  AVCHD_PT_CPI = 2,
  AVCHD_PT_MPL = 3,
  AVCHD_PT_MTS = 4,
  AVCHD_PT_INDX = 5,
  AVCHD_PT_TDT = 6,
  AVCHD_PT_IDX = 7,
  AVCHD_PT_TID = 8,
  AVCHD_PT_COMPANION = 9,
};

// Behaviour switches of the flags word.
#define AVCHD_F_NEW_PLIST_ON_MISMATCH 0x004u
#define AVCHD_F_LOWEST_CLIP 0x008u
#define AVCHD_F_LOWEST_PLIST 0x010u
#define AVCHD_F_MERGE_COPIES 0x100u
#define AVCHD_F_KEEP_MISSING 0x400u
#define AVCHD_F_DATE_MATCH 0x800u
#define AVCHD_FLAGS_DEFAULT 0x51fu

// The settings record of the configuration commands.
typedef struct avchd_config {
  uint32_t flags;
  uint8_t byte0, byte1;
  uint16_t plist_nums;
  uint16_t pitems;  // play items (and marks) per playlist
  uint16_t subitems;
  uint16_t clip_nums;
  uint16_t thumbs;
  uint16_t scene_marks;  // a new scene stays in the playlist while its marks are at most this many
  uint16_t plists_per_root;
  uint16_t first_play_list, menu_list, titles, mobjs, reserve;
} avchd_config_t;

// A real playlist of a root: its entries as the file holds them (bodies of
// new elements in the root's pool until the file is written), its number,
// kind, video format and cursors.
typedef struct avchd_plist {
  avchd_mpls_t f;
  uint16_t number;
  uint8_t kind;
  uint8_t format;
  uint16_t scenes;
  uint16_t cur_item;
  uint16_t cur_mark;
} avchd_plist_t;

typedef struct avchd_root {
  int32_t drive;  // drive letter - 'A'
  int32_t lock;   // kernel mutex id, 0 before the root is made
  uint16_t path[AVCHD_ROOT_CHARS];
  avchd_plist_tbl_t tbl;
  uint8_t clip_bits[AVCHD_CLIPS_PER_ROOT / 8];
  uint8_t plist_bits[AVCHD_PLIST_NUMS / 8];
  int32_t top_key;  // the highest clip key
  uint32_t clips, scenes;
  uint8_t loaded;  // the last scan read (or made) the database
  uint16_t count;  // playlists held, ascending by number
  uint16_t cur;    // current playlist index
  avchd_plist_t pl[AVCHD_PLISTS_PER_ROOT];
  avchd_db_t db;
  avchd_pitem_body_t item_body[AVCHD_NEW_BODIES];
  avchd_mark_body_t mark_body[AVCHD_NEW_BODIES];
  uint8_t extmark_body[AVCHD_NEW_BODIES][AVCHD_MPLS_EXTMARK_BYTES];
} avchd_root_t;

typedef struct avchd_ctx {
  uint8_t maker_data[AVCHD_MAKER_DATA_MAX];
  uint32_t maker_len;
  uint8_t cur_kind, cur_format;
  uint8_t index_dirty, mobj_dirty;
  uint8_t media;
  uint16_t maker_id, maker_code;
  uint32_t root_count;
  avchd_config_t cfg;
  uint16_t internal[2];  // drive letters of internal storage, 0 = free slot
  uint16_t suffix[AVCHD_SUFFIX_CHARS + 1];
  // The playlists a copy, move or merge takes its scenes from and puts them
  // into, and the word handed to the playlist operations with them.
  uint16_t copy_src[AVCHD_PATH_CHARS], copy_dst[AVCHD_PATH_CHARS];
  uint32_t copy_word;
  avchd_root_t roots[AVCHD_ROOTS];
} avchd_ctx_t;

extern avchd_ctx_t *avchd_ctx;

// Clip keys.
int32_t avchd_key(uint32_t plist, uint32_t clip);
uint32_t avchd_key_clip(int32_t key);
uint32_t avchd_key_plist(int32_t key);
// The number of a path: the five digits before its extension; -1 when
// there are none.
int32_t avchd_path_number(const uint16_t *path);

// The path of a type and number below the root into out (size characters):
// 0, or -1 when it does not fit or the type has no name.
int avchd_make_path(const avchd_root_t *r, int type, uint32_t number, uint16_t *out, uint32_t size);
bool avchd_file_exists(const uint16_t *path);

// Roots: by drive number, the active drive's, the one a path's drive letter names.
avchd_root_t *avchd_root_of_drive(int32_t drive);
avchd_root_t *avchd_active_root(void);
avchd_root_t *avchd_root_of_path(const uint16_t *path);
void avchd_lock(avchd_root_t *r);
void avchd_unlock(avchd_root_t *r);

int avchd_ctx_init(void);
int avchd_root_create(uint16_t letter, const uint16_t *suffix, uint8_t media);
int avchd_set_internal_storage(int32_t drive_index);
int avchd_set_config(const avchd_config_t *c);
int avchd_get_config(avchd_config_t *c);

// Scans the root of a drive number: every table reset, the tree made where
// it is missing, the database files read (or made fresh) and written, the
// playlists of the index loaded. 0 or -1.
int avchd_search_files(int32_t drive);
// The clip key of a new recording (format word: the video format code in
// the upper half, 0 a new scene or 1 a continuation in the lower); -1.
int32_t avchd_add_clip(uint32_t format);
// Writes the real playlist of that path's number (mode 1 whole), then the
// thumbnail index and the database files whose dirty flags are set; a
// playlist without play items has its file removed. 0, or -1 on any failure.
int avchd_write_plist(const uint16_t *path, int mode);
// The same for the playlist of that number of a root (none held: its file
// goes), its lists in mode AVCHD_MPLS_MODE_WHOLE or AVCHD_MPLS_MODE_APPEND.
int avchd_write_plist_of(avchd_root_t *r, uint32_t number, int mode = AVCHD_MPLS_MODE_WHOLE);

// ---- The playlist table (the caller holds the root's lock) -------------------------------
int avchd_find_plist(const avchd_root_t *r, uint32_t number);
avchd_plist_t *avchd_cur_plist(avchd_root_t *r);
// A new playlist record of that number, kept in number order: its index,
// -1 when the root holds as many as it may.
int avchd_new_plist(avchd_root_t *r, uint32_t number, uint8_t kind, uint8_t format);
// Removes the record (later ones close the gap), clears its number's bit.
int avchd_remove_plist(avchd_root_t *r, uint32_t number);
// The play item index of a clip number in a playlist, -1.
int avchd_item_of_clip(const avchd_plist_t *p, uint32_t clip);
// Finds a key's play item: its playlist index into *pi, the item index; -1.
int avchd_find_item(const avchd_root_t *r, int32_t key, int *pi);
// Appends a play item to the current playlist (its body stays with the
// caller until the file is written): -1 when a limit is reached, the
// format differs or a continuation has no scene head before it.
int avchd_add_item(avchd_root_t *r, const avchd_pitem_t *item, uint8_t format);
// Deletes a key's play item and the marks that refer to it. -1 when missing.
int avchd_del_item(avchd_root_t *r, int32_t key);
// The scene size of the play item: 1 and its following continuations.
uint32_t avchd_scene_size(const avchd_plist_t *p, uint32_t item);
// A free body of the root's pool (none in use by any entry), or null.
avchd_pitem_body_t *avchd_new_item_body(avchd_root_t *r);
// How many play item bodies of the root's pool are free.
uint32_t avchd_free_item_bodies(const avchd_root_t *r);
avchd_mark_body_t *avchd_new_mark_body(avchd_root_t *r);
uint8_t *avchd_new_extmark_body(avchd_root_t *r);

// Walks (type filter: 0 scene heads, 1 continuations, 2 all): the key of
// the item found, which becomes current; -1 when none passes.
int32_t avchd_walk_first(avchd_root_t *r);
int32_t avchd_walk_last(avchd_root_t *r, int filter);
int32_t avchd_walk_next(avchd_root_t *r, int filter, int dir);
// The current scene head's key (walking back from the current item), -1.
int32_t avchd_cur_scene_head(avchd_root_t *r);

// Enters a new playlist into the root's index (with the movie objects of
// its title; first: also those of the first playback and the top menu). 0 or -1.
int avchd_add_index_entries(avchd_root_t *r, uint32_t number, uint8_t kind, bool first);

// Drops an empty playlist from the index lists, clears its number, and
// when no playlist is left forgets the first playback and top menu.
int avchd_drop_plist(avchd_root_t *r, uint32_t number);

// ---- Editing operations (avchd_edit.cpp) -------------------------------------------------
// The protection flag of the root's index record.
bool avchd_protected(const avchd_root_t *r);
// Deletes the scene (or, from a continuation, the rest of it) of a clip
// path with its files; 0 or -1.
int avchd_del_scene(const uint16_t *clip_path);
// Takes the clip of a path out of the model alone; 0 or -1.
int avchd_del_obj(const uint16_t *clip_path);
// Removes every clip, clip information and playlist file of the active
// root and writes the emptied index and movie objects; 0 or -1.
int avchd_clean_db(void);
// New IN and OUT time (90 kHz) of a clip's play item; the mark that refers
// to it moves to the IN time; the playlist file is written. 0, or -1 when
// the clip, its body or the write fails.
int avchd_trim(const uint16_t *clip_path, uint64_t in_90k, uint64_t out_90k);
// Divides the scene at a clip's play item after the caller appended the
// clip's second part as the playlist's last item (a scene head with the
// last mark); the playlist file is written. 0 or -1.
int avchd_divide(const uint16_t *clip_path);
// A new mark (its body: type, time on the clip's clock, entry PID,
// duration) in the playlist that holds the clip, at its place in time, with
// an extension mark when the playlist keeps them; mark m (an existing one)
// must not be protected. The playlist file is written. 0, or -1 (printed).
int avchd_insert_mark(const uint16_t *clip_path, uint32_t m, const avchd_mark_body_t *mark);
// Where the bodies of a new mark and its extension mark come from.
typedef struct avchd_mark_store {
  avchd_mark_body_t *(*mark)(void *user);
  uint8_t *(*ext)(void *user);  // AVCHD_MPLS_EXTMARK_BYTES
  void *user;
} avchd_mark_store_t;
// The bytes of extension mark i of f: in memory, or in the old file (its
// bytes: file, len); null when the file does not hold them.
const uint8_t *avchd_extmark_bytes(const avchd_mpls_t &f, uint32_t i, const uint8_t *file, uint32_t len);
// The mark goes into playlist f (its file's bytes: file, len) after mark m,
// at its place in time in play item k, with an extension mark when the
// playlist keeps one per mark: 0, or -1 (printed) with f unchanged.
int avchd_mpls_insert_mark(avchd_mpls_t *f, uint32_t k, const uint8_t *file, uint32_t len, uint32_t m,
                           const avchd_mark_body_t *mark, const avchd_mark_store_t *store);
// Registers a thumbnail (thumbnail index and its block information) in the
// thumbnail index and names it in the last extension mark of the playlist
// file path; both files are written. 0, or -1 (printed).
int avchd_set_last_thumb(const uint16_t *plist_path, uint16_t index, uint32_t value2, uint16_t value3,
                         uint16_t value4);
// ---- Copy, move and merge of scenes (avchd_copy.cpp) --------------------------------------
// The source and destination playlist paths of the next copy, move or
// merge, and the word handed to the playlist operations. 0, or -1 for a
// path that is missing or does not fit.
int avchd_set_copy_paths(const uint16_t *src_plist, const uint16_t *dst_plist, uint32_t word);
// The bytes of the stream files of the scene that starts at the clip in the
// playlist that the playlist path numbers: 0, or -1 when the scene is not
// in the model or a stream file is missing.
int avchd_scene_size_bytes(const uint16_t *plist_path, const uint16_t *clip_path, uint64_t *bytes);
// A clip number a scene copy gave: the source clip and its new number.
typedef struct avchd_clip_map {
  uint32_t from, to;
} avchd_clip_map_t;
// Copies the scene whose head is play item src_key of root src (playlist
// file bytes: file, len) to the end of root dst's playlist of dst_key's
// number, made when it is missing, the settings allow it and the roots
// differ; the head takes dst_key's clip number, the other items new ones,
// the head's mark and extension mark come along (no thumbnail). Both
// root locks are held. 0 with the clip numbers in map (*n of them, at
// most max) and the destination playlist's number in *plist, or -1
// (printed) with dst as it was.
int avchd_copy_scene(avchd_root_t *src, avchd_root_t *dst, const uint8_t *file, uint32_t len, int32_t src_key,
                     int32_t dst_key, avchd_clip_map_t *map, uint32_t max, uint32_t *n, uint32_t *plist);
// Copies (move: moves) the scene of the source clip from the copy source
// playlist into the copy destination playlist, the head under the
// destination clip path's number; the clip files follow through the
// asynchronous operation manager. 0 or -1 (printed), nothing changed
// when the destination lacks room or the source is protected (move).
int avchd_copy_scenes(const uint16_t *src_clip, const uint16_t *dst_clip, bool move);

// Merges the scene of the destination clip (in the copy destination
// playlist) into the scene of the source clip (in the copy source
// playlist, the same root): with the settings' flag 0x100 copies of both
// scenes, one scene under new clip numbers, are appended to the source
// playlist and the clip files copied to those numbers; without it the
// second scene's items follow the first scene's as its continuations. The
// changed playlists are written. 0 or -1 (printed), nothing changed on a
// refusal.
int avchd_merge_plists(const uint16_t *src_clip, const uint16_t *dst_clip);

// The playlist file of the playlist that holds the clip: 0, or -1.
int avchd_plist_path_of_clip(const uint16_t *clip_path, uint16_t *out, uint32_t size);
// The leftover of an interrupted recording: a temporary index "NNNNN.indx"
// whose clip "NNNNN.MTS" is empty; both are removed and -1 answered. Else
// the answer of the search (no index) or of the clip's status (0: it has data).
int avchd_check_tmp_file(void);

// ---- Entry points of the AVCHD playlists (each takes the active root's lock) ---------
// A free playlist number (the lowest with the default settings), -1.
int32_t avchd_ep_new_plist_no(void);
// A user playlist enters the index as a title of class 2 (with its play
// object and title), or leaves it; the index and movie objects are
// written. 0 or -1.
int avchd_ep_add_user_plist(uint32_t number);
int avchd_ep_remove_user_plist(uint32_t number);
// The numbers of the user playlists the index lists, at most max: their count.
int avchd_ep_user_plists(uint32_t *out, uint32_t max);
// The path of the current real playlist; 0 or -1.
int avchd_ep_cur_plist_path(uint16_t *buf, uint32_t size);
// Appends a recorded clip's play item (its body copied) to the real
// playlist of that number and writes the playlist; with mark, an entry
// mark at the item's IN time and its extension mark (the maker, thumbnail
// index thumb, the date and time of the clock). 0 or -1.
int avchd_ep_add_recorded(uint32_t number, const avchd_pitem_body_t *body, uint8_t format, bool mark,
                          uint16_t thumb);
// The clip of the play item before the last one of the real playlist of
// that number (the segment a recorded continuation follows); 0, or -1 when
// the playlist has fewer than two items.
int avchd_ep_clip_before_last(uint32_t number, uint32_t *clip);
// A new extension mark's 66 bytes: maker ID and model code, thumbnail
// index, the BCD date and time of the clock and the fixed flag values.
void avchd_make_extmark(uint8_t *out, uint16_t maker_id, uint16_t maker_code, uint16_t thumb);
