// The database files of an AVCHD root: INDEX.BDM ("INDX0100"),
// MOVIEOBJ.BDM ("MOBJ0100") and the thumbnail index THUMB.TID
// ("TIDX0100"), and the tables they are read into. Every file is composed
// in memory and replaced through the work file "tmp" of its folder: a
// failed write removes the work file and keeps the old one. Every reader
// checks the tag and version, bounds every offset, length and count by the
// file's size and the tables' limits, and refuses a bad file with a message
// and the tables unchanged.
#pragma once

#include <stdint.h>

#define AVCHD_TITLES_MAX 4
#define AVCHD_LIST_MAX 4  // first-playback, menu and title playlists of an index record
#define AVCHD_MOBJ_MAX 10
#define AVCHD_MOBJ_CMDS_MAX 20
#define AVCHD_MOBJ_CMD_BYTES 12
#define AVCHD_THUMBS_MAX 2000
#define AVCHD_MAKER_DATA_MAX 256
#define AVCHD_APPINFO_BYTES 310  // the application information behind its length field
#define AVCHD_APP_FLAGS 37       // its flag byte: flag 1 in bit 3 ... flag 4 in bit 0
#define AVCHD_APP_PROTECT 0x01   // flag 4: the database is protected
#define AVCHD_NO_MOBJ 0xffff
#define AVCHD_DB_FILE_MAX (64 * 1024)  // INDEX.BDM and MOVIEOBJ.BDM are read whole up to this size

// A playlist named by an index record: its number and, for title
// playlists, its class (1 or 2) and the index of its title.
typedef struct avchd_plist_ref {
  uint32_t number;
  uint8_t cls;
  uint16_t title;
} avchd_plist_ref_t;

typedef struct avchd_plist_list {
  uint16_t count;
  avchd_plist_ref_t e[AVCHD_LIST_MAX];
} avchd_plist_list_t;

// The index extension record: the application information as it stands in
// the file (maker ID at 0, model code at 2, flag byte 1 at 37, the BCD date
// at 41), its maker entry and the three playlist lists.
typedef struct avchd_idx_ext {
  uint8_t app[AVCHD_APPINFO_BYTES];
  uint8_t has_maker;
  uint16_t maker_id, maker_code;
  uint32_t maker_len;
  uint8_t maker_data[AVCHD_MAKER_DATA_MAX];
  avchd_plist_list_t first_play, menu, titles;
} avchd_idx_ext_t;

// A movie object: its commands in memory (new objects) or at pos in the
// old MOVIEOBJ.BDM (objects read from the file).
typedef struct avchd_mobj {
  uint32_t pos;  // file position of the object's 0x80 0x00
  uint16_t ncmd;
  uint8_t in_memory;
  uint8_t cmds[AVCHD_MOBJ_CMDS_MAX * AVCHD_MOBJ_CMD_BYTES];
} avchd_mobj_t;

typedef struct avchd_thumb {
  uint16_t index;  // the value an extension mark carries
  uint16_t block;  // block number in the thumbnail data file
  uint32_t value2;
  uint16_t value3, value4;
} avchd_thumb_t;

typedef struct avchd_db {
  // INDEX.BDM
  uint16_t first_play, top_menu;  // movie-object numbers, AVCHD_NO_MOBJ when none
  uint16_t title_count;
  uint16_t title[AVCHD_TITLES_MAX];
  uint16_t ext_count;  // ExtensionData entries: 0 or 1
  avchd_idx_ext_t ext;
  // MOVIEOBJ.BDM
  uint16_t mobj_count;
  avchd_mobj_t mobj[AVCHD_MOBJ_MAX];
  // THUMB.TID
  uint16_t thumb_count, next_block, thumb_value3;
  avchd_thumb_t thumb[AVCHD_THUMBS_MAX];
} avchd_db_t;

// ---- Tables ---------------------------------------------------------------------------------
// A fresh index: no movie object named, no title, one ExtensionData entry
// whose record has the maker's ID, model code and data (media 1 swaps the
// record's first two flags), and empty lists; no movie object; an empty
// thumbnail index.
int avchd_db_fresh(avchd_db_t *db, uint16_t maker_id, uint16_t maker_code, const uint8_t *maker_data,
                   uint32_t maker_len, int media);
// A movie object of the system's own: kind 0 jump, 1 play. Its number, or -1
// when the table is full.
int avchd_db_add_mobj(avchd_db_t *db, int kind);
// Adds a playlist to the list of its kind (0 title class 1, 1 menu, 2 first
// playback, 3 title class 2), a title playlist with the given title. -1
// when the list is full or the kind is unknown.
int avchd_db_add_plist(avchd_db_t *db, uint32_t number, int kind, uint16_t title);
int avchd_db_add_title(avchd_db_t *db, uint16_t mobj);
// Removes title i or movie object i (later ones close the gap); -1 past the count.
int avchd_db_remove_title(avchd_db_t *db, uint32_t i);
int avchd_db_remove_mobj(avchd_db_t *db, uint32_t i);
// Removes the playlist from the list of its kind; -1 when it is not listed.
int avchd_db_remove_plist(avchd_db_t *db, uint32_t number, int kind);

// Thumbnail index: an entry for thumbnail index with the next free block
// number (answered; -1 when 2000 entries are held or the block numbers ran
// out), the block information of a block number (-1 when missing), and the
// removal of the entry of a thumbnail index (-1 when missing).
int32_t avchd_thumb_add(avchd_db_t *db, uint16_t index, uint32_t value2, uint16_t value3, uint16_t value4);
int avchd_thumb_find(const avchd_db_t *db, uint16_t block, uint32_t *value2, uint16_t *value3,
                     uint16_t *value4);
int avchd_thumb_remove(avchd_db_t *db, uint16_t index);

// ---- Files ----------------------------------------------------------------------------------
// Bytes of INDEX.BDM, MOVIEOBJ.BDM (old: the bytes of the file it replaces,
// for objects not in memory) and THUMB.TID into w; 0, or -1 when they do
// not fit or an object's commands lie outside old.
struct avchd_wr;
int avchd_compose_index(const avchd_db_t *db, struct avchd_wr *w);
int avchd_compose_mobj(const avchd_db_t *db, const uint8_t *old, uint32_t old_len, struct avchd_wr *w);
int avchd_compose_thumb_index(const avchd_db_t *db, struct avchd_wr *w);

// Readers of the files' bytes: 0 with the tables filled, -1 (printed) with
// db unchanged.
int avchd_parse_index(avchd_db_t *db, const uint8_t *buf, uint32_t len);
int avchd_parse_mobj(avchd_db_t *db, const uint8_t *buf, uint32_t len);
int avchd_parse_thumb_index(avchd_db_t *db, const uint8_t *buf, uint32_t len);

// The files under the AVCHD root root (UTF-16, "X:\" or "X:\PRIVATE\"):
// written through "tmp", 0 or -1 with the old file kept.
int avchd_write_index(avchd_db_t *db, const uint16_t *root);
int avchd_write_mobj(avchd_db_t *db, const uint16_t *root);
int avchd_write_thumb_index(avchd_db_t *db, const uint16_t *root);
// 0, 1 when the file does not exist, -1 when it cannot be read or is refused.
int avchd_read_index(avchd_db_t *db, const uint16_t *root);
int avchd_read_mobj(avchd_db_t *db, const uint16_t *root);
int avchd_read_thumb_index(avchd_db_t *db, const uint16_t *root);

// The database tree of a root: the folders (AVCHDTN below AVCHD; STREAM,
// CLIPINF, PLAYLIST and BACKUP below AVCHD\BDMV), an empty THUMB.TDT when
// missing, and the three files read, or made fresh when missing, and
// written anew.
int avchd_db_open(avchd_db_t *db, const uint16_t *root, uint16_t maker_id, uint16_t maker_code,
                  const uint8_t *maker_data, uint32_t maker_len, int media);
