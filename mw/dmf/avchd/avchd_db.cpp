// The database files of an AVCHD root: INDEX.BDM, MOVIEOBJ.BDM and
// THUMB.TID composed from and parsed into the root's tables.
#include "mw/dmf/avchd/avchd_db.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/dmf/avchd/avchd_util.h"

namespace {

// Converts between the database files' bytes and one avchd_db_t, which holds the root's titles,
// movie objects, playlist lists and thumbnail entries. A table starts from avchd_db_fresh or from
// the three parsers, each of which fills only its own part; the add and remove functions then edit
// it in memory, and the composers write it out. Parsed movie objects keep just the position of
// their commands, so avchd_compose_mobj also needs the bytes they were parsed from. The composers
// use absolute offsets and expect an empty writer. Parsers check lengths before use and return -1
// for a file they refuse.
constexpr uint16_t EXT_ID1 = 0x1000, EXT_ID2 = 0x0100;
// Follows from what avchd_compose_index writes first: 8 tag bytes, two 4-byte addresses and 24
// zeros make 40, then a 4-byte length and APP_BLOCK_LEN bytes, so 40 + 4 + 34 = 78. Changing any
// of those writes means changing this value.
constexpr uint32_t INDEX_TABLE_START = 78;
constexpr uint32_t APP_BLOCK_LEN = 34;
// Bytes in front of the application information's length field. They hold the tag, the playlist
// table's address at 8 and the maker data's address at 12, both counted from the start of the
// block.
constexpr uint32_t IDEX_HEAD = 40;

// Offsets in avchd_idx_ext_t.app (the application information behind its
// length field).
constexpr uint32_t APP_MAKER_ID = 0, APP_MAKER_CODE = 2, APP_FLAGS = AVCHD_APP_FLAGS, APP_VALUE = 38,
                   APP_FLAGS2 = 40, APP_DATE = 41, APP_CHARSET = 49;

// Command bytes for an object of kind 0 in avchd_db_add_mobj; PLAY_OBJ serves kind 1. Each array
// is exactly two commands, matching the ncmd of 2 set there.
const uint8_t JUMP_OBJ[24] = {0x21, 0x81, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint8_t PLAY_OBJ[24] = {0x22, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Writes exactly the five name characters without a terminator, since the lists are made of
// fixed-width entries.
void put_name(avchd_wr_t *w, uint32_t number)
{
  char name[6];
  avchdu_number_name(number, name);
  avchdu_write_bytes(w, name, 5);
}

// First-playback and menu lists: length, count, per playlist its name and 0.
void put_short_list(avchd_wr_t *w, const avchd_plist_list_t &l)
{
  // The length is known only after the entries are written, so its place is kept and patched at
  // the end. It does not count its own four bytes: two playlists give 2 + 2 * 6 = 14.
  uint32_t len = avchdu_len_field(w);
  avchdu_write_u16(w, l.count);
  for (uint32_t i = 0; i < l.count; i++) {
    put_name(w, l.e[i].number);
    avchdu_write_u8(w, 0);
  }
  avchdu_patch_len(w, len);
}

// Appends the block at the writer's current end. The addresses inside it are relative to base, so
// the block does not depend on where it lands in the file.
void put_idex_block(avchd_wr_t *w, const avchd_idx_ext_t &x)
{
  uint32_t base = w->len;
  avchdu_write_bytes(w, "IDEX", 4);
  avchdu_write_zeros(w, IDEX_HEAD - 4);
  // application information, the date refreshed
  avchdu_write_u32(w, AVCHD_APPINFO_BYTES);
  // The date goes into a copy because x is const; the table in memory keeps its old date after
  // composing.
  uint8_t app[AVCHD_APPINFO_BYTES];
  memcpy(app, x.app, sizeof app);
  avchdu_date_stamp(app + APP_DATE);
  avchdu_write_bytes(w, app, sizeof app);
  // playlist table
  avchdu_patch_u32(w, base + 8, w->len - base);
  uint32_t len = avchdu_len_field(w);
  put_short_list(w, x.first_play);
  put_short_list(w, x.menu);
  avchdu_write_u16(w, x.titles.count);
  for (uint32_t i = 0; i < x.titles.count; i++) {
    put_name(w, x.titles.e[i].number);  // playlist name
    // A title entry takes ten bytes: name at 0, class at 5, two zeros at 6 and title at 8.
    // get_list reads the same offsets when its width is 10.
    avchdu_write_u8(w, x.titles.e[i].cls);
    avchdu_write_u16(w, 0);
    avchdu_write_u16(w, x.titles.e[i].title);
  }
  avchdu_patch_len(w, len);
  // The address at 12 was written as zero with the head, and parse_idex takes zero to mean that
  // there is no maker data.
  if (!x.has_maker)
    return;  // maker data start stays 0
  avchdu_patch_u32(w, base + 12, w->len - base);
  uint32_t mbase = avchdu_len_field(w);
  // Counted from the section's length field: 12 bytes of length, address and count, then one
  // 12-byte entry, so the data starts at 24.
  avchdu_write_u32(w, 12 + 12);  // data start address
  avchdu_write_zeros(w, 3);
  avchdu_write_u8(w, 1);  // number of maker entries
  avchdu_write_u16(w, x.maker_id);
  avchdu_write_u16(w, x.maker_code);
  avchdu_write_u32(w, 12 + 12);  // data start
  avchdu_write_u32(w, x.maker_len);
  avchdu_write_bytes(w, x.maker_data, int32_t(x.maker_len));
  avchdu_patch_len(w, mbase);
}

// The length is tested first, so a buffer shorter than the tag gives false and memcmp does not
// read past it.
bool tag_is(const avchd_rd_t &r, const char *tag)
{
  return avchdu_has(&r, 0, 8) && memcmp(r.buf, tag, 8) == 0;
}

// A list of n playlist names of width bytes from pos (the names five
// digits); false when a name is not a number.
bool get_list(const avchd_rd_t &r, uint32_t pos, uint32_t n, uint32_t width, avchd_plist_list_t &l,
              const char *too_many)
{
  l.count = 0;
  for (uint32_t i = 0; i < n; i++, pos += width) {
    int32_t number = avchdu_name_number(reinterpret_cast<const char *>(r.buf + pos), 5);
    if (number < 0) {
      printk("ERROR: a playlist name in INDEX.BDM is not a number");
      return false;
    }
    // Surplus entries are reported and dropped, not refused. The loop goes on, so a bad name among
    // them still fails the whole list.
    if (l.count >= AVCHD_LIST_MAX) {
      printk("%s", too_many);
      continue;
    }
    avchd_plist_ref_t &e = l.e[l.count++];
    e = {uint32_t(number), 0, 0};
    if (width == 10) {
      e.cls = uint8_t(r.buf[pos + 5] & 3);
      e.title = uint16_t(avchdu_get(&r, pos + 8, 2));
    }
  }
  return true;
}

// Returns -1 so that a parser can report and leave in one statement.
int refuse(const char *file, const char *why)
{
  printk("%s: %s, the file is refused", file, why);
  return -1;
}

// Reads the block of size bytes at base, which the caller has already checked against the file. It
// fills x step by step and may stop halfway, so avchd_parse_index passes a temporary and copies it
// only on success.
int parse_idex(avchd_idx_ext_t &x, const avchd_rd_t &r, uint32_t base, uint32_t size)
{
  const char *F = "INDEX.BDM";
  avchd_rd_t b = {r.buf + base, size};
  // Covers the head and the whole application information at once, so the addresses at 8 and 12
  // and the copy below are in range.
  if (!avchdu_has(&b, 0, IDEX_HEAD + 4 + AVCHD_APPINFO_BYTES) || memcmp(b.buf, "IDEX", 4) != 0)
    return refuse(F, "no index extension block");
  if (avchdu_get(&b, IDEX_HEAD, 4) != AVCHD_APPINFO_BYTES)
    return refuse(F, "an application information of another length");
  memcpy(x.app, b.buf + IDEX_HEAD + 4, AVCHD_APPINFO_BYTES);
  uint32_t pt = avchdu_get(&b, 8, 4), mk = avchdu_get(&b, 12, 4);
  // playlist table: length, first-playback list, menu list, title list
  if (!avchdu_has(&b, pt, 10))
    return refuse(F, "a playlist table outside the block");
  uint32_t pt_len = avchdu_get(&b, pt, 4);
  if (!avchdu_has(&b, pt + 4, pt_len))
    return refuse(F, "a playlist table longer than its block");
  // A view of the table's contents behind its length field, which keeps the lists from running
  // into whatever follows the table in the block.
  avchd_rd_t t = {b.buf + pt + 4, pt_len};
  uint32_t at = 0;
  avchd_plist_list_t *lists[2] = {&x.first_play, &x.menu};
  const char *msgs[2] = {"ERROR: exceed first playback title max number in INDEX.BDM ",
                         "ERROR: exceed menu title max number in INDEX.BDM "};
  for (int k = 0; k < 2; k++) {
    if (!avchdu_has(&t, at, 6))
      return refuse(F, "a playlist list outside its table");
    uint32_t len = avchdu_get(&t, at, 4), n = avchdu_get(&t, at + 4, 2);
    // The test for len < 2 must come before len - 2, which would otherwise wrap to a huge unsigned
    // value. Two entries need a len of at least 14.
    if (!avchdu_has(&t, at + 4, len) || len < 2 || n * 6 > len - 2)
      return refuse(F, "a playlist list longer than its table");
    if (!get_list(t, at + 6, n, 6, *lists[k], msgs[k]))
      return -1;
    // Steps by the stored length, not by the count, so spare bytes behind a list's entries are
    // skipped.
    at += 4 + len;
  }
  if (!avchdu_has(&t, at, 2))
    return refuse(F, "no title list");
  uint32_t n = avchdu_get(&t, at, 2);
  if (!avchdu_has(&t, at + 2, n * 10))
    return refuse(F, "a title list longer than its table");
  if (!get_list(t, at + 2, n, 10, x.titles, "ERROR: exceed movie title max number in INDEX.BDM "))
    return -1;
  // Set before the early returns below: an address of zero or a count of zero is a valid block
  // without maker data.
  x.has_maker = 0;
  if (mk == 0)
    return 0;
  // maker data: length, data start, count, entries, data
  if (!avchdu_has(&b, mk, 12))
    return refuse(F, "maker data outside the block");
  avchd_rd_t m = {b.buf + mk, 0};
  uint32_t m_len = avchdu_get(&b, mk, 4);
  if (!avchdu_has(&b, mk + 4, m_len))
    return refuse(F, "maker data longer than the block");
  // Addresses in this section count from its length field, so the view includes those four bytes.
  m.len = m_len + 4;
  uint32_t count = avchdu_get(&m, 11, 1);
  if (count == 0)
    return 0;
  if (!avchdu_has(&m, 12, 12))
    return refuse(F, "a maker entry outside the maker data");
  if (count > 1)
    printk("ERROR: only one maker data in INDEX.BDM");
  uint32_t start = avchdu_get(&m, 16, 4);
  // The data must start behind all the entries, even though only the first is used. A start equal
  // to m.len is accepted and gives empty data.
  if (start < 12 + 12 * count || start > m.len)
    return refuse(F, "maker data outside its section");
  // The length in the entry is not consulted. For 100 bytes composed by put_idex_block the stored
  // section length is 120, m.len is 124 and start is 24, which gives 100 again.
  uint32_t len = m.len - start;  // to the end of the maker data
  if (len > AVCHD_MAKER_DATA_MAX)
    return refuse(F, "maker data larger than the system keeps");
  x.has_maker = 1;
  x.maker_id = uint16_t(avchdu_get(&m, 12, 2));
  x.maker_code = uint16_t(avchdu_get(&m, 14, 2));
  x.maker_len = len;
  memcpy(x.maker_data, m.buf + start, len);
  return 0;
}

}  // namespace

// ---- Tables -------------------------------------------------------------------------------------

int avchd_db_fresh(avchd_db_t *db, uint16_t maker_id, uint16_t maker_code, const uint8_t *maker_data,
                   uint32_t maker_len, int media)
{
  if (db == nullptr || maker_len > AVCHD_MAKER_DATA_MAX)
    return -1;
  memset(db, 0, sizeof *db);
  // Zero is a valid object index, so after the memset these two need an explicit "no object"
  // value.
  db->first_play = db->top_menu = AVCHD_NO_MOBJ;
  db->ext_count = 1;
  avchd_idx_ext_t &x = db->ext;
  put_be16(x.app + APP_MAKER_ID, maker_id);
  put_be16(x.app + APP_MAKER_CODE, maker_code);
  x.app[APP_FLAGS] = media == 1 ? 0x04 : 0x08;  // flag 1 or flag 2
  put_be16(x.app + APP_VALUE, 0xffff);
  x.app[APP_FLAGS2] = 15 << 1;
  x.app[APP_CHARSET] = 0x90;
  x.has_maker = 1;
  x.maker_id = maker_id;
  x.maker_code = maker_code;
  x.maker_len = maker_len;
  if (maker_len)
    memcpy(x.maker_data, maker_data, maker_len);
  db->thumb_value3 = 16;
  return 0;
}

// Returns the new object's index, counted from 0, or -1 when the table is full or the kind is
// unknown.
int avchd_db_add_mobj(avchd_db_t *db, int kind)
{
  if (db->mobj_count >= AVCHD_MOBJ_MAX || (kind != 0 && kind != 1))
    return -1;
  avchd_mobj_t &m = db->mobj[db->mobj_count];
  m = {};
  m.ncmd = 2;
  // Makes avchd_compose_mobj take the commands from cmds; a new object has no position in an old
  // file.
  m.in_memory = 1;
  memcpy(m.cmds, kind == 0 ? JUMP_OBJ : PLAY_OBJ, 24);
  return db->mobj_count++;
}

// Kinds 0 and 3 share the title list and differ only in the stored class, 1 or 2; the other lists
// store class 0. Duplicate numbers are not checked, and the title is written to the file only for
// the title list.
int avchd_db_add_plist(avchd_db_t *db, uint32_t number, int kind, uint16_t title)
{
  avchd_plist_list_t *l = kind == 1                ? &db->ext.menu
                          : kind == 2              ? &db->ext.first_play
                          : kind == 0 || kind == 3 ? &db->ext.titles
                                                   : nullptr;
  if (l == nullptr) {
    printk("avchd_add_index_table: invalid plist_type(0x%x)", unsigned(kind));
    return -1;
  }
  if (l->count >= AVCHD_LIST_MAX)
    return -1;
  l->e[l->count++] = {number, uint8_t(kind == 3 ? 2 : kind == 0 ? 1 : 0), title};
  return 0;
}

int avchd_db_add_title(avchd_db_t *db, uint16_t mobj)
{
  if (db->title_count >= AVCHD_TITLES_MAX)
    return -1;
  db->title[db->title_count++] = mobj;
  return 0;
}

int avchd_db_remove_title(avchd_db_t *db, uint32_t i)
{
  if (i >= db->title_count)
    return -1;
  // Closes the gap to keep the order. With three titles and i = 1 one element moves; for the last
  // title the size is zero and nothing is copied.
  memmove(&db->title[i], &db->title[i + 1], (db->title_count - i - 1) * sizeof db->title[0]);
  db->title_count--;
  return 0;
}

// Later objects move down by one index. Only the object array changes: object numbers held in
// title, first_play and top_menu stay as they were.
int avchd_db_remove_mobj(avchd_db_t *db, uint32_t i)
{
  if (i >= db->mobj_count)
    return -1;
  memmove(&db->mobj[i], &db->mobj[i + 1], (db->mobj_count - i - 1) * sizeof db->mobj[0]);
  db->mobj_count--;
  return 0;
}

int avchd_db_remove_plist(avchd_db_t *db, uint32_t number, int kind)
{
  avchd_plist_list_t *l = kind == 1                ? &db->ext.menu
                          : kind == 2              ? &db->ext.first_play
                          : kind == 0 || kind == 3 ? &db->ext.titles
                                                   : nullptr;
  if (l == nullptr) {
    printk("avchd_del_ext_index_table: invalid plist_type(0x%x)", unsigned(kind));
    return -1;
  }
  // Only the first entry with this number goes; a duplicate behind it stays. As kinds 0 and 3 use
  // the same list, either one removes a title entry whatever its class.
  for (uint32_t i = 0; i < l->count; i++)
    if (l->e[i].number == number) {
      memmove(&l->e[i], &l->e[i + 1], (l->count - i - 1) * sizeof l->e[0]);
      l->count--;
      return 0;
    }
  return -1;
}

// Returns the block number given to the new thumbnail, or -1. Numbers are handed out in rising
// order, and avchd_thumb_remove does not give them back, so adding can fail while thumb_count is
// still below the maximum.
int32_t avchd_thumb_add(avchd_db_t *db, uint16_t index, uint32_t value2, uint16_t value3, uint16_t value4)
{
  if (db->thumb_count >= AVCHD_THUMBS_MAX || db->next_block >= AVCHD_THUMBS_MAX)
    return -1;
  uint16_t block = db->next_block++;
  db->thumb[db->thumb_count++] = {index, block, value2, value3, value4};
  return block;
}

// Looks up by block number, whereas avchd_thumb_remove goes by index. The outputs are left
// untouched when nothing matches.
int avchd_thumb_find(const avchd_db_t *db, uint16_t block, uint32_t *value2, uint16_t *value3,
                     uint16_t *value4)
{
  for (uint32_t i = 0; i < db->thumb_count; i++)
    if (db->thumb[i].block == block) {
      *value2 = db->thumb[i].value2;
      *value3 = db->thumb[i].value3;
      *value4 = db->thumb[i].value4;
      return 0;
    }
  return -1;
}

int avchd_thumb_remove(avchd_db_t *db, uint16_t index)
{
  for (uint32_t i = 0; i < db->thumb_count; i++)
    if (db->thumb[i].index == index) {
      memmove(&db->thumb[i], &db->thumb[i + 1], (db->thumb_count - i - 1) * sizeof db->thumb[0]);
      db->thumb_count--;
      return 0;
    }
  return -1;
}

// ---- Composition --------------------------------------------------------------------------------

int avchd_compose_index(const avchd_db_t *db, avchd_wr_t *w)
{
  avchdu_write_bytes(w, "INDX0100", 8);
  avchdu_write_u32(w, INDEX_TABLE_START);  // start of the index table
  avchdu_write_u32(w, 0);                  // start of ExtensionData, patched
  avchdu_write_zeros(w, 24);
  avchdu_write_u32(w, APP_BLOCK_LEN);
  avchdu_write_zeros(w, APP_BLOCK_LEN);
  // index table
  uint32_t len = avchdu_len_field(w);
  const uint8_t head[6] = {0x40, 0, 0, 0, 0x40, 0};
  avchdu_write_bytes(w, head, 6);  // first playback
  avchdu_write_u16(w, db->first_play);
  avchdu_write_zeros(w, 4);
  avchdu_write_bytes(w, head, 6);  // top menu
  avchdu_write_u16(w, db->top_menu);
  avchdu_write_zeros(w, 4);
  avchdu_write_u16(w, db->title_count);
  for (uint32_t i = 0; i < db->title_count; i++) {
    const uint8_t title[6] = {0x40, 0, 0, 0, 0, 0};
    avchdu_write_bytes(w, title, 6);
    avchdu_write_u16(w, db->title[i]);
    avchdu_write_zeros(w, 4);
  }
  avchdu_patch_len(w, len);
  // ExtensionData
  uint32_t base = w->len;
  avchdu_patch_u32(w, 12, base);
  avchdu_len_field(w);
  // Without an extension the section is a length field of zero, which avchd_parse_index reads as
  // no entries.
  if (db->ext_count) {
    avchdu_write_u32(w, 12 + 12);  // data block start
    avchdu_write_zeros(w, 3);
    avchdu_write_u8(w, 1);  // number of entries
    avchdu_write_u16(w, EXT_ID1);
    avchdu_write_u16(w, EXT_ID2);
    uint32_t entry = w->len;
    avchdu_write_u32(w, 0);  // data block start, patched
    avchdu_write_u32(w, 0);  // data block length, patched
    uint32_t block = w->len;
    put_idex_block(w, db->ext);
    // Addresses in ExtensionData count from its own length field, so this comes to 24 for the
    // single entry.
    avchdu_patch_u32(w, entry, block - base);
    avchdu_patch_u32(w, entry + 4, w->len - block);
  }
  avchdu_patch_len(w, base);
  // Overflow is remembered in the writer, so one check at the end is enough. On -1 the written
  // bytes are incomplete.
  return w->overflow ? -1 : 0;
}

// old must be the very bytes that avchd_parse_mobj read, since each pos is an offset into them. It
// may be null when all objects are in memory. The table is const, so afterwards the positions
// still refer to old and not to the new output.
int avchd_compose_mobj(const avchd_db_t *db, const uint8_t *old, uint32_t old_len, avchd_wr_t *w)
{
  avchdu_write_bytes(w, "MOBJ0100", 8);
  avchdu_write_zeros(w, 32);
  uint32_t len = avchdu_len_field(w);
  avchdu_write_u32(w, 0);
  avchdu_write_u16(w, db->mobj_count);
  for (uint32_t i = 0; i < db->mobj_count; i++) {
    const avchd_mobj_t &m = db->mobj[i];
    uint32_t bytes = uint32_t(m.ncmd) * AVCHD_MOBJ_CMD_BYTES;
    avchdu_write_u8(w, 0x80);
    avchdu_write_u8(w, 0x00);
    avchdu_write_u16(w, m.ncmd);
    if (m.in_memory) {
      avchdu_write_bytes(w, m.cmds, int32_t(bytes));
      continue;
    }
    // commands still in the old file, behind the object's four bytes
    avchd_rd_t r = {old, old_len};
    // The range check comes before the copy, so a missing or shorter old file ends in an error.
    // What was written to w up to here is incomplete.
    if (old == nullptr || !avchdu_has(&r, m.pos + 4, bytes)) {
      printk("MOVIEOBJ.BDM: the commands of movie object %u are not in the old file", unsigned(i));
      return -1;
    }
    avchdu_write_bytes(w, old + m.pos + 4, int32_t(bytes));
  }
  avchdu_patch_len(w, len);
  return w->overflow ? -1 : 0;
}

int avchd_compose_thumb_index(const avchd_db_t *db, avchd_wr_t *w)
{
  avchdu_write_bytes(w, "TIDX0100", 8);
  avchdu_write_zeros(w, 32);
  uint32_t len = avchdu_len_field(w);
  avchdu_write_u32(w, 0);
  // The count lands at 48, next_block at 50 and thumb_value3 at 52; with the 18 zeros the entries
  // start at 72, where avchd_parse_thumb_index looks for them.
  avchdu_write_u16(w, db->thumb_count);
  avchdu_write_u16(w, db->next_block);
  avchdu_write_u16(w, db->thumb_value3);
  avchdu_write_zeros(w, 18);
  for (uint32_t i = 0; i < db->thumb_count; i++) {
    const avchd_thumb_t &t = db->thumb[i];
    avchdu_write_u16(w, t.index);
    avchdu_write_u16(w, t.block);
    avchdu_write_u32(w, t.value2);
    avchdu_write_u16(w, t.value3);
    avchdu_write_u16(w, t.value4);
  }
  avchdu_patch_len(w, len);
  return w->overflow ? -1 : 0;
}

// ---- Parsing ------------------------------------------------------------------------------------

int avchd_parse_index(avchd_db_t *db, const uint8_t *buf, uint32_t len)
{
  const char *F = "INDEX.BDM";
  avchd_rd_t r = {buf, len};
  if (!tag_is(r, "INDX0100"))
    return refuse(F, "no type \"INDX\" of version \"0100\"");
  if (!avchdu_has(&r, 0, 16))
    return refuse(F, "a header cut short");
  uint32_t it = avchdu_get(&r, 8, 4), ext = avchdu_get(&r, 12, 4);
  // 30 bytes reach through the title count: 4 of length, two 12-byte entries and the 2-byte count.
  // Without the length field that is the minimum of 26 tested below.
  if (!avchdu_has(&r, it, 30))
    return refuse(F, "an index table outside the file");
  uint32_t it_len = avchdu_get(&r, it, 4);
  if (!avchdu_has(&r, it + 4, it_len) || it_len < 26)
    return refuse(F, "an index table longer than the file");
  uint32_t titles = avchdu_get(&r, it + 28, 2);
  // Each title takes 12 bytes, so two titles need a table length of at least 26 + 24 = 50.
  if (titles * 12 > it_len - 26)
    return refuse(F, "more titles than the index table holds");
  // The index's part of the tables, put in place only when all of it was read.
  struct {
    uint16_t first_play, top_menu, title_count, title[AVCHD_TITLES_MAX], ext_count;
    avchd_idx_ext_t ext;
  } t;
  memset(&t, 0, sizeof t);
  t.first_play = uint16_t(avchdu_get(&r, it + 10, 2));
  t.top_menu = uint16_t(avchdu_get(&r, it + 22, 2));
  for (uint32_t i = 0; i < titles; i++) {
    if (t.title_count >= AVCHD_TITLES_MAX) {
      printk("Exceed max number of movie title in idx table");
      continue;
    }
    // The object number sits at byte 6 of the 12-byte title entry, behind the six bytes the
    // composer writes first.
    t.title[t.title_count++] = uint16_t(avchdu_get(&r, it + 30 + 12 * i + 6, 2));
  }
  if (ext != 0) {
    if (!avchdu_has(&r, ext, 4))
      return refuse(F, "ExtensionData outside the file");
    uint32_t e_len = avchdu_get(&r, ext, 4);
    if (!avchdu_has(&r, ext + 4, e_len))
      return refuse(F, "ExtensionData longer than the file");
    // Starts at the length field, as the section's addresses do, hence the four extra bytes.
    avchd_rd_t e = {buf + ext, e_len + 4};
    uint32_t n = e_len ? avchdu_get(&e, 11, 1) : 0;
    if (n > 0) {
      if (!avchdu_has(&e, 12, 12))
        return refuse(F, "an ExtensionData entry outside its section");
      if (n > 1)
        printk("only one data block in INDXE.BDM");
      uint32_t start = avchdu_get(&e, 16, 4), size = avchdu_get(&e, 20, 4);
      if (!avchdu_has(&e, start, size))
        return refuse(F, "an index extension block outside its section");
      // The entry's two ids are not compared; the "IDEX" tag tested in parse_idex decides whether
      // the block is accepted.
      if (parse_idex(t.ext, r, ext + start, size) < 0)
        return -1;
      t.ext_count = 1;
    }
  }
  db->first_play = t.first_play;
  db->top_menu = t.top_menu;
  db->title_count = t.title_count;
  memcpy(db->title, t.title, sizeof t.title);
  db->ext_count = t.ext_count;
  memcpy(&db->ext, &t.ext, sizeof t.ext);
  return 0;
}

// Records where each object lies without copying its commands, so the caller must keep the file's
// bytes for avchd_compose_mobj. Objects are gathered in a local array, and a refused file leaves
// the table unchanged.
int avchd_parse_mobj(avchd_db_t *db, const uint8_t *buf, uint32_t len)
{
  const char *F = "MOVIEOBJ.BDM";
  avchd_rd_t r = {buf, len};
  if (!tag_is(r, "MOBJ0100"))
    return refuse(F, "no type \"MOBJ\" of version \"0100\"");
  if (!avchdu_has(&r, 40, 10))
    return refuse(F, "a movie-object table cut short");
  uint32_t t_len = avchdu_get(&r, 40, 4), n = avchdu_get(&r, 48, 2);
  if (!avchdu_has(&r, 44, t_len) || t_len < 6)
    return refuse(F, "a movie-object table longer than the file");
  // Objects start at 50: the length field at 40, four bytes at 44 and the count at 48 come first.
  uint32_t end = 44 + t_len, pos = 50;
  uint16_t count = 0;
  avchd_mobj_t objs[AVCHD_MOBJ_MAX];
  for (uint32_t i = 0; i < n; i++) {
    // Must precede the next check, whose end - pos - 4 would wrap if fewer than four bytes were
    // left.
    if (pos + 4 > end)
      return refuse(F, "a movie object past the table's end");
    uint32_t ncmd = avchdu_get(&r, pos + 2, 2);
    if (ncmd * AVCHD_MOBJ_CMD_BYTES > end - pos - 4)
      return refuse(F, "movie-object commands past the table's end");
    if (ncmd > AVCHD_MOBJ_CMDS_MAX)
      return refuse(F, "a movie object of more commands than the system keeps");
    // The surplus is dropped with a message. Objects after this one are not looked at, so errors
    // in them do not refuse the file.
    if (count >= AVCHD_MOBJ_MAX) {
      printk("Error: Too many mobj");
      break;
    }
    // Clearing leaves in_memory at 0, which sends avchd_compose_mobj to the old file.
    objs[count] = {};
    objs[count].pos = pos;
    objs[count].ncmd = uint16_t(ncmd);
    count++;
    // Objects vary in length: one at 50 with 24 bytes of commands puts the next at 50 + 4 + 24 =
    // 78.
    pos += 4 + ncmd * AVCHD_MOBJ_CMD_BYTES;
  }
  memcpy(db->mobj, objs, count * sizeof objs[0]);
  db->mobj_count = count;
  return 0;
}

int avchd_parse_thumb_index(avchd_db_t *db, const uint8_t *buf, uint32_t len)
{
  const char *F = "THUMB.TID";
  avchd_rd_t r = {buf, len};
  if (!tag_is(r, "TIDX0100"))
    return refuse(F, "no type \"TIDX\" of version \"0100\"");
  if (!avchdu_has(&r, 40, 4))
    return refuse(F, "a header cut short");
  uint32_t t_len = avchdu_get(&r, 40, 4);
  // An empty table is valid. Only the count is reset; next_block and thumb_value3 keep their
  // values.
  if (t_len == 0) {
    db->thumb_count = 0;
    return 0;
  }
  if (!avchdu_has(&r, 44, t_len) || t_len < 28)
    return refuse(F, "a thumbnail table longer than the file");
  uint32_t n = avchdu_get(&r, 48, 2);
  // 28 bytes come before the entries: 4 zeros, three 2-byte fields and 18 zeros. Two entries of 12
  // bytes need a table length of at least 52.
  if (n * 12 > t_len - 28)
    return refuse(F, "more entries than the table holds");
  uint32_t next = avchdu_get(&r, 50, 2);
  // A value equal to the maximum is accepted: it means that all block numbers are used up, and
  // avchd_thumb_add then refuses.
  if (next > AVCHD_THUMBS_MAX)
    return refuse(F, "a next block number past the data file's blocks");
  uint32_t keep = n;
  if (keep > AVCHD_THUMBS_MAX) {
    printk("Exceed max number of movie title in idx table");
    keep = AVCHD_THUMBS_MAX;
  }
  // Writing straight into the table is possible because no check after this point can refuse the
  // file.
  for (uint32_t i = 0; i < keep; i++) {
    uint32_t at = 72 + 12 * i;
    db->thumb[i] = {uint16_t(avchdu_get(&r, at, 2)), uint16_t(avchdu_get(&r, at + 2, 2)),
                    avchdu_get(&r, at + 4, 4), uint16_t(avchdu_get(&r, at + 8, 2)),
                    uint16_t(avchdu_get(&r, at + 10, 2))};
  }
  db->thumb_count = uint16_t(keep);
  db->next_block = uint16_t(next);
  db->thumb_value3 = uint16_t(avchdu_get(&r, 52, 2));
  return 0;
}
