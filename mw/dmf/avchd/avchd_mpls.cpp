// MPLS playlist files: reader, element writers with copy-through, file
// composition.
#include "mw/dmf/avchd/avchd_mpls.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/dmf/avchd/avchd_util.h"

namespace {

// HEAD, the four length bytes of the AppInfo section and APPINFO_LEN add up to 58, which is both
// the least parse_into accepts and the offset at which a composed PlayList starts.
constexpr uint32_t HEAD = 40, APPINFO_LEN = 14;
constexpr uint32_t PITEM_FIXED = 50;  // a PlayItem's bytes before its streams
// These are whole footprints, length fields included where there are any: a stream is a 10-byte
// entry plus a 6-byte attribute block, and an information section is a length field of 280 plus
// its own four bytes.
constexpr uint32_t STREAM_BYTES = 16, MARK_BYTES = 14, EXTMARK_BYTES = 66, INFO_BYTES = 284, PLEX_HEAD = 40;
constexpr uint16_t EXT_ID1 = 0x1000, EXT_ID2 = 0x0100;

int refuse(const char *why)
{
  printk("MPLS: %s, the playlist file is refused", why);
  return -1;
}

// *v is set only on success, so the caller's number stays as it was when the name is refused.
bool digits5(const uint8_t *p, uint32_t *v)
{
  int32_t n = avchdu_name_number(reinterpret_cast<const char *>(p), 5);
  if (n < 0)
    return false;
  *v = uint32_t(n);
  return true;
}

// ---- Element writers ------------------------------------------------------------------------

void put_stream(avchd_wr_t *w, const avchd_stream_t &s)
{
  // stream entry
  avchdu_write_u8(w, 9);
  avchdu_write_u8(w, s.entry_type);
  // The pid stands at byte 4 of a type 2 entry and at byte 2 otherwise; both forms are padded to
  // 10 bytes, because the item's length fields count on STREAM_BYTES for each stream.
  if (s.entry_type == 2) {
    avchdu_write_u8(w, s.subpath_id);
    avchdu_write_u8(w, 0);
    avchdu_write_u16(w, s.pid);
    avchdu_write_zeros(w, 4);
  } else {
    // An unknown type is printed but still written in the type 1 form: put_pitem has already
    // stored lengths that include this stream, so leaving it out would shift what follows.
    if (s.entry_type != 1)
      printk("aplist_write_entry: invalid entry->type(%d)", int(s.entry_type));
    avchdu_write_u16(w, s.pid);
    avchdu_write_zeros(w, 6);
  }
  // stream attributes
  avchdu_write_u8(w, 5);
  avchdu_write_u8(w, s.coding);
  if (s.coding == 0x1b) {
    // Format in the high nibble, rate in the low one: format 6 with rate 4 gives 0x64.
    avchdu_write_u8(w, uint32_t(s.format) << 4 | (s.rate & 0xf));
    avchdu_write_zeros(w, 3);
  } else if (s.coding == 0x80 || s.coding == 0x81 || s.coding == 0x0f) {  // LPCM, AC-3, AAC
    avchdu_write_u8(w, uint32_t(s.format) << 4 | (s.rate & 0xf));
    // The language code goes out highest byte first: 0x656e67 ("eng") becomes 65, then 6e 67.
    avchdu_write_u8(w, s.lang >> 16);
    avchdu_write_u16(w, s.lang);
  } else {
    // Here the language comes right after the coding type and the padding last;
    // avchd_mpls_read_pitem picks between the two layouts by the same coding values, so a new
    // coding type has to be added in both places.
    if (s.coding != 0x90 && s.coding != 0x91)
      printk("aplist_write_attribute: invalid attribute->type (%d)", int(s.coding));
    avchdu_write_u8(w, s.lang >> 16);
    avchdu_write_u16(w, s.lang);
    avchdu_write_u8(w, 0);
  }
}

// The cut to AVCHD_STREAMS_PER_KIND must be the same here, in the count bytes and in the stream
// loop of put_pitem, or the lengths would not match the bytes written. Counts of 1, 3, 0 and 0
// give 3 streams.
uint32_t stream_total(const avchd_pitem_body_t &b)
{
  uint32_t n = 0;
  for (int k = 0; k < AVCHD_ST_KINDS; k++)
    n += b.count[k] < AVCHD_STREAMS_PER_KIND ? b.count[k] : AVCHD_STREAMS_PER_KIND;
  return n;
}

void put_pitem(avchd_wr_t *w, const avchd_pitem_body_t &b)
{
  uint32_t n = stream_total(b);
  // The field leaves out its own two bytes: with two streams it holds 80 and the item occupies 82.
  avchdu_write_u16(w, 48 + STREAM_BYTES * n);  // length
  char name[6];
  avchdu_number_name(b.clip, name);
  avchdu_write_bytes(w, name, 5);  // clip information file name
  avchdu_write_bytes(w, "M2TS", 4);
  avchdu_write_u8(w, 0);
  avchdu_write_u8(w, b.cc & 0xf);  // connection condition, not multi-angle
  avchdu_write_u8(w, b.stc_id);
  avchdu_write_u32(w, avchd_mpls_time_to_file(b.in_90k));
  avchdu_write_u32(w, avchd_mpls_time_to_file(b.out_90k));
  avchdu_write_bytes(w, b.uo, 8);
  avchdu_write_u8(w, b.random_access ? 0x80 : 0);
  avchdu_write_u8(w, b.still_mode);
  avchdu_write_u16(w, b.still_time);
  // The 14 are the two reserved bytes, four counts and eight zeros behind this field, so two
  // streams give 46.
  avchdu_write_u16(w, 14 + STREAM_BYTES * n);  // STN table length
  avchdu_write_u16(w, 0);
  for (int k = 0; k < AVCHD_ST_KINDS; k++)
    avchdu_write_u8(w, b.count[k] < AVCHD_STREAMS_PER_KIND ? b.count[k] : AVCHD_STREAMS_PER_KIND);
  avchdu_write_zeros(w, 8);
  for (int k = 0; k < AVCHD_ST_KINDS; k++)
    for (uint32_t i = 0; i < b.count[k] && i < AVCHD_STREAMS_PER_KIND; i++)
      put_stream(w, b.s[k][i]);
}

// The play item number is a parameter because the list entry holds it, not the body; it lands at
// offset 2, the same place that is patched in a copied mark.
void put_mark(avchd_wr_t *w, const avchd_mark_body_t &m, uint16_t pitem)
{
  avchdu_write_u8(w, 0);
  avchdu_write_u8(w, m.type);
  avchdu_write_u16(w, pitem);
  avchdu_write_u32(w, avchd_mpls_time_to_file(m.time_90k));
  avchdu_write_u16(w, m.pid);
  avchdu_write_u32(w, avchd_mpls_time_to_file(m.duration_90k));
}

// Copies n bytes of the old file at pos; false when they are not there.
bool copy_old(avchd_wr_t *w, const uint8_t *old, uint32_t old_len, uint32_t pos, uint32_t n, const char *what)
{
  avchd_rd_t r = {old, old_len};
  // Without an old file any element that has no body ends here, so a playlist made from nothing
  // needs a body for each play item and mark.
  if (old == nullptr || !avchdu_has(&r, pos, n)) {
    printk("MPLS: %s is neither in memory nor in the old file", what);
    return false;
  }
  avchdu_write_bytes(w, old + pos, int32_t(n));
  return true;
}

// Append mode: how many leading elements (all but the last) can go as one
// byte range of the old file: each without body, standing right behind the
// one before, with the field the writer would patch already as it is.
template <typename E, typename Same>
uint32_t run_of(const E *e, uint32_t n, const uint8_t *old, uint32_t old_len, uint32_t (*size)(const E &),
                Same same)
{
  // A list of one has no element before its last, so it is left entirely to the element writer.
  if (old == nullptr || n < 2)
    return 0;
  avchd_rd_t r = {old, old_len};
  uint32_t k = 0;
  for (; k + 1 < n; k++) {
    // The range test has to come before same, which reads the old bytes at that position.
    if (e[k].body != nullptr || !avchdu_has(&r, e[k].pos, size(e[k])) || !same(e[k], old + e[k].pos))
      break;
    // An item at 68 with a length field of 80 ends at 150, so the next one must stand at 150; a
    // gap or a changed order ends the run there.
    if (k > 0 && e[k].pos != e[k - 1].pos + size(e[k - 1]))
      break;
  }
  return k;
}

// Copies elements 0..k-1 as one range; their positions become the new ones.
template <typename E>
void copy_run(avchd_wr_t *w, E *e, uint32_t k, const uint8_t *old, uint32_t (*size)(const E &))
{
  if (k == 0)
    return;
  // Worked out before the loop below overwrites the positions. No range is checked here, so k has
  // to come from run_of on the same list and the same old file. Elements at 100 and 182 copied to
  // 60 end up at 60 and 142.
  uint32_t first = e[0].pos, bytes = e[k - 1].pos + size(e[k - 1]) - first, at = w->len;
  avchdu_write_bytes(w, old + first, int32_t(bytes));
  for (uint32_t i = 0; i < k; i++)
    e[i].pos = at + (e[i].pos - first);
}

uint32_t pitem_size(const avchd_pitem_t &p) { return p.len + 2; }
uint32_t mark_size(const avchd_mark_t &) { return MARK_BYTES; }

// ok is shared by the section writers through the reference: once it is false no further copy is
// tried, the remaining writing runs on, and avchd_mpls_compose_mode answers -1 at its end.
void put_info(avchd_wr_t *w, const avchd_plex_t &x, const uint8_t *old, uint32_t old_len, bool &ok)
{
  uint32_t at = w->len;
  if (x.info_pos != 0) {
    ok = ok && copy_old(w, old, old_len, x.info_pos, INFO_BYTES, "an information section");
  } else {
    avchdu_write_u32(w, INFO_BYTES - 4);
    avchdu_write_u16(w, x.maker_id);
    avchdu_write_u16(w, x.maker_code);
    avchdu_write_zeros(w, 4);
    avchdu_write_u16(w, 0xffff);  // value 3 of a new playlist
    avchdu_write_u8(w, 15 << 1);  // flags 0, 0, 15, 0
    avchdu_write_zeros(w, 7);     // date, below
    avchdu_write_u8(w, 0);
    avchdu_write_u8(w, 3);  // value 4 of a new playlist
    avchdu_write_u8(w, 0);  // value 5
    avchdu_write_zeros(w, 255);
    avchdu_write_u32(w, 0);  // value 6
  }
  // A copied section gets a new date as well. Offset 15 is the sum of the fields before the date
  // (4 + 2 + 2 + 4 + 2 + 1). The length test keeps the stamp out of bytes that a failed copy never
  // wrote.
  if (!w->overflow && w->len >= at + INFO_BYTES)
    avchdu_date_stamp(w->buf + at + 15);
}

void put_ext(avchd_wr_t *w, avchd_mpls_t *pl, const uint8_t *old, uint32_t old_len, bool &ok)
{
  uint32_t base = avchdu_len_field(w);
  // The length then stays 0, which parse_into reads as a playlist without extension data.
  if (!pl->has_ext) {
    avchdu_patch_len(w, base);
    return;
  }
  avchd_plex_t &x = pl->ext;
  // The block starts 24 bytes after the section's length field: 12 bytes of section head and one
  // 12-byte entry.
  avchdu_write_u32(w, 12 + 12);  // data block start
  avchdu_write_zeros(w, 3);
  avchdu_write_u8(w, 1);
  avchdu_write_u16(w, EXT_ID1);
  avchdu_write_u16(w, EXT_ID2);
  uint32_t entry = w->len;
  // Block offset and size are not known yet; both places are filled in at the end of this
  // function.
  avchdu_write_u32(w, 0);
  avchdu_write_u32(w, 0);
  uint32_t block = w->len;
  avchdu_write_bytes(w, "PLEX", 4);
  avchdu_write_zeros(w, PLEX_HEAD - 4);
  put_info(w, x, old, old_len, ok);
  // Only now, since put_info needs the old value as its source position, or as the sign of a new
  // block when it is 0.
  x.info_pos = block + PLEX_HEAD;
  // extension marks
  avchdu_patch_u32(w, block + 8, w->len - block);
  uint32_t em = avchdu_len_field(w);
  avchdu_write_u16(w, x.extmark_count);
  for (uint32_t i = 0; i < x.extmark_count; i++) {
    uint32_t at = w->len;
    if (x.extmark[i].body)
      avchdu_write_bytes(w, x.extmark[i].body, EXTMARK_BYTES);
    else
      ok = ok && copy_old(w, old, old_len, x.extmark[i].pos, EXTMARK_BYTES, "an extension mark");
    // The thumbnail index is brought up to date in copied marks and in those from a body alike, so
    // the thumb field of the entry wins over the bytes.
    if (ok && !w->overflow)
      put_be16(w->buf + at + 8, x.extmark[i].thumb);
    x.extmark[i].pos = at;
  }
  avchdu_patch_len(w, em);
  // maker section
  uint32_t mk_at = w->len;
  avchdu_patch_u32(w, block + 12, mk_at - block);
  uint32_t mk = avchdu_len_field(w);
  if (x.maker_count) {
    avchdu_write_u32(w, 12 + 12);
    avchdu_write_zeros(w, 3);
    avchdu_write_u8(w, 1);
    avchdu_write_u16(w, x.mk_id);
    avchdu_write_u16(w, x.mk_code);
    avchdu_write_u32(w, 12 + 12);
    avchdu_write_u32(w, x.mk_len);
    uint32_t data = w->len;
    ok = ok && copy_old(w, old, old_len, x.mk_pos, x.mk_len, "maker data");
    x.mk_pos = data;
  } else {
    // A zero offset is what parse_plex takes as no maker data; the section's empty length field is
    // written all the same.
    avchdu_patch_u32(w, block + 12, 0);
  }
  avchdu_patch_len(w, mk);
  avchdu_patch_u32(w, entry, block - base);
  avchdu_patch_u32(w, entry + 4, w->len - block);
  avchdu_patch_len(w, base);
}

// ---- Reading ----------------------------------------------------------------------------------

int parse_plex(avchd_plex_t &x, const avchd_rd_t &r, uint32_t b, uint32_t size)
{
  // Offsets below are relative to the block, while the positions kept in x are file offsets, hence
  // the added b: a block at 1000 has its information section at 1040.
  avchd_rd_t blk = {r.buf + b, size};
  if (!avchdu_has(&blk, 0, PLEX_HEAD + INFO_BYTES) || memcmp(blk.buf, "PLEX", 4) != 0)
    return refuse("no extension block \"PLEX\"");
  if (avchdu_get(&blk, PLEX_HEAD, 4) != INFO_BYTES - 4)
    return refuse("an information section of another length");
  x.info_pos = b + PLEX_HEAD;
  x.maker_id = uint16_t(avchdu_get(&blk, PLEX_HEAD + 4, 2));
  x.maker_code = uint16_t(avchdu_get(&blk, PLEX_HEAD + 6, 2));
  uint32_t em = avchdu_get(&blk, 8, 4), mk = avchdu_get(&blk, 12, 4);
  if (!avchdu_has(&blk, em, 6))
    return refuse("an extension-mark section outside its block");
  uint32_t em_len = avchdu_get(&blk, em, 4), n = avchdu_get(&blk, em + 4, 2);
  // em_len is tested against 2 before the subtraction, which would otherwise wrap round and let
  // any count pass.
  if (!avchdu_has(&blk, em + 4, em_len) || em_len < 2 || n * EXTMARK_BYTES > em_len - 2)
    return refuse("more extension marks than their section holds");
  if (n > AVCHD_MPLS_MARKS_MAX)
    return refuse("more extension marks than a playlist keeps");
  x.extmark_count = uint16_t(n);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t at = em + 6 + EXTMARK_BYTES * i;
    x.extmark[i] = {b + at, uint16_t(avchdu_get(&blk, at + 8, 2)), nullptr};
  }
  x.maker_count = 0;
  if (mk == 0)
    return 0;
  if (!avchdu_has(&blk, mk, 4))
    return refuse("a maker section outside its block");
  uint32_t mk_len = avchdu_get(&blk, mk, 4);
  if (!avchdu_has(&blk, mk + 4, mk_len))
    return refuse("a maker section longer than its block");
  if (mk_len == 0)
    return 0;
  avchd_rd_t m = {blk.buf + mk, mk_len + 4};
  uint32_t count = avchdu_get(&m, 11, 1);
  if (count == 0)
    return 0;
  if (count > 1 || !avchdu_has(&m, 12, 12))
    return refuse("maker entries the system does not keep");
  uint32_t start = avchdu_get(&m, 16, 4), len = avchdu_get(&m, 20, 4);
  // The data may not begin within the 24 bytes of section head and entry.
  if (start < 24 || !avchdu_has(&m, start, len))
    return refuse("maker data outside its section");
  x.maker_count = 1;
  x.mk_id = uint16_t(avchdu_get(&m, 12, 2));
  x.mk_code = uint16_t(avchdu_get(&m, 14, 2));
  x.mk_pos = b + mk + start;
  x.mk_len = len;
  return 0;
}

int parse_into(avchd_mpls_t &t, const uint8_t *buf, uint32_t len)
{
  avchd_rd_t r = {buf, len};
  if (!avchdu_has(&r, 0, 58) || memcmp(buf, "MPLS", 4) != 0 || memcmp(buf + 4, "0100", 4) != 0)
    return refuse("no type \"MPLS\" of version \"0100\"");
  uint32_t pl = avchdu_get(&r, 8, 4), mk = avchdu_get(&r, 12, 4), ex = avchdu_get(&r, 16, 4);
  // Offset 48 is HEAD plus the AppInfo length, one zero byte, the playback type and the playback
  // count, as avchd_mpls_compose_mode writes them.
  memcpy(t.uo, buf + 48, 8);
  t.random_access = buf[56] >> 7;
  // PlayList
  if (!avchdu_has(&r, pl, 10))
    return refuse("a PlayList outside the file");
  uint32_t pl_len = avchdu_get(&r, pl, 4);
  if (!avchdu_has(&r, pl + 4, pl_len) || pl_len < 6)
    return refuse("a PlayList longer than the file");
  // end is the bound for the play items and SubPaths that follow; it is stricter than the file's
  // length, so no element may reach into a later section.
  uint32_t end = pl + 4 + pl_len, n = avchdu_get(&r, pl + 6, 2), subpaths = avchdu_get(&r, pl + 8, 2);
  if (n > AVCHD_MPLS_PITEMS_MAX)
    return refuse("more PlayItems than a playlist keeps");
  if (subpaths > AVCHD_MPLS_SUBPATHS_MAX)
    return refuse("more SubPaths than a playlist keeps");
  uint32_t at = pl + 10;
  t.pitem_count = uint16_t(n);
  for (uint32_t i = 0; i < n; i++) {
    // This also keeps end - at in the next test from wrapping below zero.
    if (at + 2 > end)
      return refuse("a PlayItem past the PlayList's end");
    uint32_t ilen = avchdu_get(&r, at, 2);
    if (ilen + 2 < PITEM_FIXED || ilen + 2 > end - at)
      return refuse("a PlayItem of a length past the PlayList's end or below its fields");
    avchd_pitem_t &p = t.pitem[i];
    p = {};
    p.len = ilen;
    p.pos = at;
    if (!digits5(buf + at + 2, &p.clip))
      return refuse("a clip name that is not five digits");
    p.cc = buf[at + 12] & 0xf;
    // No scenes are worked out while parsing: an item starts as a scene of its own.
    p.scene_size = 1;
    uint32_t stn = avchdu_get(&r, at + 34, 2), streams = 0;
    for (int k = 0; k < AVCHD_ST_KINDS; k++)
      streams += buf[at + 38 + k];
    // The table starts at offset 34 and its length excludes its own two bytes, so it must end
    // within the item (stn + 36) and hold all the streams counted. The read of the first stream
    // below relies on both.
    if (stn + 36 > ilen + 2 || stn < 14 + STREAM_BYTES * streams)
      return refuse("a stream number table past its PlayItem");
    // Byte 12 of the first stream holds its format nibble: ten bytes of entry, then the attribute
    // length and the coding type.
    if (streams > 0)
      p.video_format = buf[at + PITEM_FIXED + 12] >> 4;
    at += ilen + 2;
  }
  // SubPaths: kept for copying
  uint32_t subitems = 0;
  t.subpath_count = uint16_t(subpaths);
  for (uint32_t i = 0; i < subpaths; i++) {
    if (at + 10 > end)
      return refuse("a SubPath past the PlayList's end");
    uint32_t slen = avchdu_get(&r, at, 4);
    if (slen < 6 || slen > end - at - 4)
      return refuse("a SubPath of a length past the PlayList's end");
    t.subpath[i] = {slen, at, buf[at + 5], buf[at + 9]};
    // The limit is on the sum over all SubPaths: two of 128 sub play items each make 256 and are
    // refused.
    subitems += buf[at + 9];
    if (subitems > AVCHD_MPLS_SUBPATHS_MAX)
      return refuse("more sub play items than a playlist keeps");
    at += slen + 4;
  }
  // The playlist's name behind the PlayList section, when there is one.
  t.has_name = 0;
  // The tag counts only if the PlayListMark does not begin inside those 16 bytes.
  if (avchdu_has(&r, end, 4 + AVCHD_MPLS_NAME_BYTES) && memcmp(buf + end, "VEXA", 4) == 0 &&
      (mk == 0 || mk >= end + 4 + AVCHD_MPLS_NAME_BYTES)) {
    t.has_name = 1;
    memcpy(t.name, buf + end + 4, AVCHD_MPLS_NAME_BYTES);
  }
  // PlayListMark
  if (!avchdu_has(&r, mk, 6))
    return refuse("a PlayListMark outside the file");
  uint32_t mk_len = avchdu_get(&r, mk, 4), marks = avchdu_get(&r, mk + 4, 2);
  if (!avchdu_has(&r, mk + 4, mk_len) || mk_len < 2 || marks * MARK_BYTES > mk_len - 2)
    return refuse("more marks than the PlayListMark holds");
  if (marks > AVCHD_MPLS_MARKS_MAX)
    return refuse("more marks than a playlist keeps");
  t.mark_count = uint16_t(marks);
  for (uint32_t i = 0; i < marks; i++) {
    // The play items must have been read by now: the reference is checked against their number and
    // adds to their mark counts.
    uint32_t m = mk + 6 + MARK_BYTES * i, ref = avchdu_get(&r, m + 2, 2);
    if (ref >= n)
      return refuse("a mark of a PlayItem that is not there");
    t.mark[i] = {m, uint16_t(ref), nullptr};
    t.pitem[ref].mark_count++;
  }
  // ExtensionData
  t.has_ext = 0;
  if (ex == 0)
    return 0;
  if (!avchdu_has(&r, ex, 4))
    return refuse("ExtensionData outside the file");
  uint32_t ex_len = avchdu_get(&r, ex, 4);
  if (!avchdu_has(&r, ex + 4, ex_len))
    return refuse("ExtensionData longer than the file");
  if (ex_len == 0)
    return 0;
  // The view begins at the length field, since the entry's offsets count from there.
  avchd_rd_t e = {buf + ex, ex_len + 4};
  uint32_t entries = avchdu_get(&e, 11, 1);
  if (entries == 0)
    return 0;
  if (entries > 1 || !avchdu_has(&e, 12, 12))
    return refuse("ExtensionData entries the system does not keep");
  if (avchdu_get(&e, 12, 2) != EXT_ID1 || avchdu_get(&e, 14, 2) != EXT_ID2)
    return refuse("an ExtensionData entry of another maker");
  uint32_t start = avchdu_get(&e, 16, 4), size = avchdu_get(&e, 20, 4);
  if (!avchdu_has(&e, start, size))
    return refuse("an extension block outside ExtensionData");
  if (parse_plex(t.ext, r, ex + start, size) < 0)
    return -1;
  // Set last, so that has_ext stands only for a block that was read completely.
  t.has_ext = 1;
  return 0;
}

// The play item i or mark i of an entry list as bytes of old.
const uint8_t *element(const uint8_t *old, uint32_t old_len, uint32_t pos, uint32_t n)
{
  avchd_rd_t r = {old, old_len};
  return old && avchdu_has(&r, pos, n) ? old + pos : nullptr;
}

}  // namespace

uint32_t avchd_mpls_time_to_file(uint64_t ticks_90k) { return uint32_t(ticks_90k / 2); }
uint64_t avchd_mpls_time_from_file(uint32_t ticks_45k) { return uint64_t(ticks_45k) * 2; }

int avchd_mpls_parse(avchd_mpls_t *pl, const uint8_t *buf, uint32_t len)
{
  if (pl == nullptr || buf == nullptr)
    return -1;
  // Into a copy, so that a refusal leaves pl as it was.
  static avchd_mpls_t work;
  // Cleared because work is static and still holds the playlist parsed before; for the same reason
  // two parses must not run at the same time.
  memset(&work, 0, sizeof work);
  if (parse_into(work, buf, len) < 0)
    return -1;
  memcpy(pl, &work, sizeof work);
  return 0;
}

int avchd_mpls_read_pitem(const avchd_mpls_t *pl, uint32_t i, const uint8_t *old, uint32_t old_len,
                          avchd_pitem_body_t *out)
{
  if (pl == nullptr || out == nullptr || i >= pl->pitem_count)
    return -1;
  const avchd_pitem_t &e = pl->pitem[i];
  // old must be the file that the positions in pl refer to: the one parsed, or the one last
  // composed.
  const uint8_t *p = element(old, old_len, e.pos, e.len + 2);
  if (p == nullptr)
    return -1;
  memset(out, 0, sizeof *out);
  out->clip = e.clip;
  out->cc = p[12] & 0xf;
  out->stc_id = p[13];
  out->in_90k = avchd_mpls_time_from_file(get_be32(p + 14));
  out->out_90k = avchd_mpls_time_from_file(get_be32(p + 18));
  memcpy(out->uo, p + 22, 8);
  out->random_access = p[30] >> 7;
  out->still_mode = p[31];
  out->still_time = get_be16(p + 32);
  uint32_t at = PITEM_FIXED;
  for (int k = 0; k < AVCHD_ST_KINDS; k++) {
    // The count is kept as the file has it, even above what s holds, so readers of s must stop at
    // AVCHD_STREAMS_PER_KIND.
    out->count[k] = p[38 + k];
    for (uint32_t j = 0; j < p[38 + k]; j++, at += STREAM_BYTES) {
      if (at + STREAM_BYTES > e.len + 2)
        return -1;
      // The loop's step still moves at, so the next category begins at the right place: with three
      // audio streams it starts 48 bytes after the first of them.
      if (j >= AVCHD_STREAMS_PER_KIND)
        continue;  // read past, not kept
      avchd_stream_t &s = out->s[k][j];
      s.entry_type = p[at + 1];
      s.subpath_id = s.entry_type == 2 ? p[at + 2] : 0;
      s.pid = s.entry_type == 2 ? get_be16(p + at + 4) : get_be16(p + at + 2);
      s.coding = p[at + 11];
      const uint8_t *a = p + at + 12;
      if (s.coding == 0x90 || s.coding == 0x91) {
        s.lang = uint32_t(a[0]) << 16 | uint32_t(a[1]) << 8 | a[2];
      } else {
        s.format = a[0] >> 4;
        s.rate = a[0] & 0xf;
        if (s.coding != 0x1b)
          s.lang = uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
      }
    }
  }
  return 0;
}

int avchd_mpls_read_mark(const avchd_mpls_t *pl, uint32_t i, const uint8_t *old, uint32_t old_len,
                         avchd_mark_body_t *out)
{
  if (pl == nullptr || out == nullptr || i >= pl->mark_count)
    return -1;
  const uint8_t *p = element(old, old_len, pl->mark[i].pos, MARK_BYTES);
  if (p == nullptr)
    return -1;
  out->type = p[1];
  out->time_90k = avchd_mpls_time_from_file(get_be32(p + 4));
  out->pid = get_be16(p + 8);
  out->duration_90k = avchd_mpls_time_from_file(get_be32(p + 10));
  return 0;
}

int avchd_mpls_compose(avchd_mpls_t *pl, const uint8_t *old, uint32_t old_len, avchd_wr_t *w)
{
  return avchd_mpls_compose_mode(pl, old, old_len, w, AVCHD_MPLS_MODE_WHOLE);
}

int avchd_mpls_compose_mode(avchd_mpls_t *pl, const uint8_t *old, uint32_t old_len, avchd_wr_t *w, int mode)
{
  // old and the buffer of w must be separate memory, because elements are still read from old
  // while the new file grows.
  bool ok = true;
  bool append = mode == AVCHD_MPLS_MODE_APPEND;
  avchdu_write_bytes(w, "MPLS0100", 8);
  avchdu_write_zeros(w, HEAD - 8);
  // AppInfoPlayList
  avchdu_write_u32(w, APPINFO_LEN);
  avchdu_write_u8(w, 0);
  avchdu_write_u8(w, 1);   // playback type
  avchdu_write_u16(w, 0);  // playback count
  avchdu_write_bytes(w, pl->uo, 8);
  avchdu_write_u8(w, pl->random_access ? 0x80 : 0);
  avchdu_write_u8(w, 0);
  // PlayList
  avchdu_patch_u32(w, 8, w->len);
  uint32_t len = avchdu_len_field(w);
  avchdu_write_u16(w, 0);
  avchdu_write_u16(w, pl->pitem_count);
  avchdu_write_u16(w, pl->subpath_count);
  uint32_t first = 0;
  if (append) {
    // The comparison may always agree, because a copied play item is patched only when it is the
    // lone one, and run_of takes no run from such a list.
    first = run_of(pl->pitem, pl->pitem_count, old, old_len, pitem_size,
                   [](const avchd_pitem_t &, const uint8_t *) { return true; });
    copy_run(w, pl->pitem, first, old, pitem_size);
  }
  for (uint32_t i = first; i < pl->pitem_count; i++) {
    avchd_pitem_t &p = pl->pitem[i];
    uint32_t at = w->len;
    if (p.body) {
      put_pitem(w, *p.body);
      p.len = w->len - at - 2;
      p.cc = p.body->cc & 0xf;
    } else {
      // p.pos is the old position until the line after this branch replaces it with the new one.
      ok = ok && copy_old(w, old, old_len, p.pos, p.len + 2, "a PlayItem");
      // a lone PlayItem always starts its scene
      if (ok && !w->overflow && pl->pitem_count == 1 && (w->buf[at + 12] & 0xf) != 1) {
        w->buf[at + 11] = 0x00;
        w->buf[at + 12] = 0x01;
        p.cc = 1;
      }
    }
    p.pos = at;
  }
  // SubPaths have no body form, so they are copied in both modes.
  for (uint32_t i = 0; i < pl->subpath_count; i++) {
    avchd_subpath_t &s = pl->subpath[i];
    uint32_t at = w->len;
    ok = ok && copy_old(w, old, old_len, s.pos, s.len + 4, "a SubPath");
    s.pos = at;
  }
  avchdu_patch_len(w, len);
  if (pl->has_name) {
    avchdu_write_bytes(w, "VEXA", 4);
    avchdu_write_bytes(w, pl->name, AVCHD_MPLS_NAME_BYTES);
  }
  // PlayListMark
  avchdu_patch_u32(w, 12, w->len);
  len = avchdu_len_field(w);
  avchdu_write_u16(w, pl->mark_count);
  first = 0;
  if (append) {
    // A mark joins the run only if its stored play item number already equals the entry's, as the
    // run is copied without patching.
    first = run_of(
        pl->mark, pl->mark_count, old, old_len, mark_size,
        [](const avchd_mark_t &m, const uint8_t *b) { return uint32_t(b[2] << 8 | b[3]) == m.pitem; });
    copy_run(w, pl->mark, first, old, mark_size);
  }
  for (uint32_t i = first; i < pl->mark_count; i++) {
    avchd_mark_t &m = pl->mark[i];
    uint32_t at = w->len;
    if (m.body) {
      put_mark(w, *m.body, m.pitem);
    } else {
      ok = ok && copy_old(w, old, old_len, m.pos, MARK_BYTES, "a mark");
      // Play items may have been added or removed before this one since the old file was written,
      // so the number is set again from the entry.
      if (ok && !w->overflow)
        put_be16(w->buf + at + 2, m.pitem);
    }
    m.pos = at;
  }
  avchdu_patch_len(w, len);
  // ExtensionData
  avchdu_patch_u32(w, 16, w->len);
  put_ext(w, pl, old, old_len, ok);
  if (w->overflow)
    printk("MPLS: the playlist file does not fit its buffer");
  if (!ok || w->overflow)
    return -1;
  // Written: every element now stands in the new file.
  for (uint32_t i = 0; i < pl->pitem_count; i++)
    pl->pitem[i].body = nullptr;
  for (uint32_t i = 0; i < pl->mark_count; i++)
    pl->mark[i].body = nullptr;
  for (uint32_t i = 0; pl->has_ext && i < pl->ext.extmark_count; i++)
    pl->ext.extmark[i].body = nullptr;
  return 0;
}
