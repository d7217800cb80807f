// The AVCHD database files in memory: a filled database composed, parsed
// and composed again to the same bytes; movie objects copied through from
// the old file; every truncation and every oversized length or count of a
// file refused with the tables unchanged; the byte utilities' edges.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "base/byteorder.h"
#include "mw/dmf/avchd/avchd_db.h"
#include "mw/dmf/avchd/avchd_util.h"

namespace {

const uint8_t MAKER[8] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 0};
// In a one-entry INDEX.BDM: the index extension block behind ExtensionData's
// 24-byte head, and the record's BCD date in its application information.
uint32_t idex_at(const std::vector<uint8_t> &index) { return get_be32(index.data() + 12) + 24; }
uint32_t date_at(const std::vector<uint8_t> &index) { return idex_at(index) + 40 + 4 + 41; }

std::unique_ptr<avchd_db_t> fresh()
{
  auto db = std::make_unique<avchd_db_t>();
  EXPECT_EQ(avchd_db_fresh(db.get(), 0x1122, 0, MAKER, 8, 0), 0);
  return db;
}

using compose_fn = int (*)(const avchd_db_t *, avchd_wr_t *);

std::vector<uint8_t> compose(const avchd_db_t *db, compose_fn f)
{
  std::vector<uint8_t> b(AVCHD_DB_FILE_MAX);
  avchd_wr_t w = {b.data(), uint32_t(b.size()), 0, false};
  EXPECT_EQ(f(db, &w), 0);
  b.resize(w.len);
  return b;
}

std::vector<uint8_t> mobj_bytes(const avchd_db_t *db, const std::vector<uint8_t> &old = {})
{
  std::vector<uint8_t> b(AVCHD_DB_FILE_MAX);
  avchd_wr_t w = {b.data(), uint32_t(b.size()), 0, false};
  EXPECT_EQ(avchd_compose_mobj(db, old.empty() ? nullptr : old.data(), uint32_t(old.size()), &w), 0);
  b.resize(w.len);
  return b;
}

// A database with what a few recordings leave: movie objects, titles,
// playlists of every list, thumbnails.
std::unique_ptr<avchd_db_t> filled()
{
  auto db = fresh();
  db->first_play = 0;
  db->top_menu = 2;
  EXPECT_EQ(avchd_db_add_mobj(db.get(), 0), 0);
  EXPECT_EQ(avchd_db_add_mobj(db.get(), 1), 1);
  EXPECT_EQ(avchd_db_add_mobj(db.get(), 0), 2);
  EXPECT_EQ(avchd_db_add_title(db.get(), 1), 0);
  EXPECT_EQ(avchd_db_add_title(db.get(), 3), 0);
  EXPECT_EQ(avchd_db_add_plist(db.get(), 0, 0, 0), 0);
  EXPECT_EQ(avchd_db_add_plist(db.get(), 12345, 3, 1), 0);
  EXPECT_EQ(avchd_db_add_plist(db.get(), 7, 1, 0), 0);
  EXPECT_EQ(avchd_db_add_plist(db.get(), 8, 2, 0), 0);
  EXPECT_EQ(avchd_db_add_plist(db.get(), 9, 5, 0), -1) << "an unknown kind";
  db->thumb_count = 3;
  db->next_block = 3;
  for (uint16_t i = 0; i < 3; i++)
    db->thumb[i] = {uint16_t(10 + i), i, 0x01020304u + i, uint16_t(0xa0 + i), uint16_t(0xb0 + i)};
  return db;
}

// INDEX.BDM without its date, which is the clock's and not the tables'.
std::vector<uint8_t> index_no_date(const avchd_db_t *db)
{
  std::vector<uint8_t> b = compose(db, avchd_compose_index);
  if (b.size() > 16 && b.size() > date_at(b) + 7)
    memset(b.data() + date_at(b), 0, 7);
  return b;
}

// The tables a parse may change, as bytes of their files (movie objects
// with their commands in memory).
struct snapshot {
  std::vector<uint8_t> index, mobj, thumbs;
  explicit snapshot(const avchd_db_t *db)
      : index(index_no_date(db)), mobj(mobj_bytes(db)), thumbs(compose(db, avchd_compose_thumb_index))
  {
  }
  bool operator==(const snapshot &o) const
  {
    return index == o.index && mobj == o.mobj && thumbs == o.thumbs;
  }
};

}  // namespace

TEST(AvchdDb, FilledTablesComposeParseAndComposeToTheSameBytes)
{
  auto db = filled();
  auto index = compose(db.get(), avchd_compose_index), thumbs = compose(db.get(), avchd_compose_thumb_index);
  auto mobj = mobj_bytes(db.get());
  // Movie objects: three of two commands, 24 bytes each behind 0x80 0x00 and the count.
  ASSERT_EQ(mobj.size(), 50u + 3 * 28);
  EXPECT_EQ(get_be16(mobj.data() + 48), 3);
  EXPECT_EQ(mobj[50 + 28 + 4], 0x22) << "object 1 is a play object";

  auto back = std::make_unique<avchd_db_t>();
  memset(back.get(), 0, sizeof *back);
  ASSERT_EQ(avchd_parse_index(back.get(), index.data(), uint32_t(index.size())), 0);
  ASSERT_EQ(avchd_parse_thumb_index(back.get(), thumbs.data(), uint32_t(thumbs.size())), 0);
  ASSERT_EQ(avchd_parse_mobj(back.get(), mobj.data(), uint32_t(mobj.size())), 0);
  EXPECT_EQ(back->ext.titles.e[1].number, 12345u) << "all five digits of a name";
  EXPECT_EQ(back->ext.titles.e[1].cls, 2);
  EXPECT_EQ(back->ext.maker_len, 8u);
  EXPECT_EQ(back->mobj[1].in_memory, 0) << "commands read from a file stay in it";
  EXPECT_EQ(index_no_date(back.get()), index_no_date(db.get()));
  EXPECT_EQ(compose(back.get(), avchd_compose_thumb_index), thumbs);
  EXPECT_EQ(mobj_bytes(back.get(), mobj), mobj) << "commands copied through from the old file";
  std::vector<uint8_t> no_old;
  std::vector<uint8_t> b(4096);
  avchd_wr_t w = {b.data(), uint32_t(b.size()), 0, false};
  EXPECT_EQ(avchd_compose_mobj(back.get(), nullptr, 0, &w), -1) << "commands nowhere to be had";

  // A buffer too small for the file is an error, not a cut file.
  avchd_wr_t small = {b.data(), 100, 0, false};
  EXPECT_EQ(avchd_compose_index(db.get(), &small), -1);
}

TEST(AvchdDb, ReadersRefuseBadFilesAndKeepTheirTables)
{
  auto src = filled();
  auto index = compose(src.get(), avchd_compose_index),
       thumbs = compose(src.get(), avchd_compose_thumb_index);
  auto mobj = mobj_bytes(src.get());
  using parse_fn = int (*)(avchd_db_t *, const uint8_t *, uint32_t);
  struct file {
    const char *what;
    std::vector<uint8_t> bytes;
    parse_fn parse;
  } files[] = {{"INDEX.BDM", index, avchd_parse_index},
               {"MOVIEOBJ.BDM", mobj, avchd_parse_mobj},
               {"THUMB.TID", thumbs, avchd_parse_thumb_index}};
  auto db = fresh();
  const snapshot before(db.get());
  // Every cut of every file: refused, or (a cut behind everything read)
  // taken whole; never a half-read table.
  for (const file &f : files)
    for (uint32_t n = 0; n < f.bytes.size(); n++) {
      auto d = fresh();
      int rc = f.parse(d.get(), f.bytes.data(), n);
      if (rc < 0) {
        EXPECT_TRUE(snapshot(d.get()) == before) << f.what << " cut at " << n;
      }
    }
  // Fields that lie: each refused, tables unchanged.
  struct lie {
    const char *what;
    int file;
    uint32_t at;
    int size;
    uint32_t value;
  } lies[] = {
      {"another type", 0, 0, 4, 0x494e4459},
      {"another version", 0, 4, 4, 0x30323030},
      {"index table start past the end", 0, 8, 4, 0xfffffff0},
      {"index table length past the end", 0, 78, 4, 0x7fffffff},
      {"more titles than the table holds", 0, 78 + 28, 2, 0xffff},
      {"ExtensionData start past the end", 0, 12, 4, uint32_t(index.size())},
      {"ExtensionData length past the end", 0, get_be32(index.data() + 12), 4, 0xffffffff},
      {"a playlist name that is no number", 0, 0, 0, 0},
      {"maker data length past the block", 0, 0, 0, 1},
      {"another movie-object type", 1, 0, 4, 0x4d4f424a + 1},
      {"more movie objects than the table holds", 1, 48, 2, 0xffff},
      {"commands past the table's end", 1, 52, 2, 0xfff0},
      {"a movie-object table longer than the file", 1, 40, 4, 0xffffff00},
      {"another thumbnail type", 2, 4, 4, 0x30313031},
      {"more thumbnails than the table holds", 2, 48, 2, 2000},
      {"a next block past the data file", 2, 50, 2, 2001},
  };
  uint32_t pt = idex_at(index) + get_be32(index.data() + idex_at(index) + 8);  // the index's playlist table
  uint32_t mk = idex_at(index) + get_be32(index.data() + idex_at(index) + 12);
  for (const lie &l : lies) {
    std::vector<uint8_t> b = files[l.file].bytes;
    if (l.size == 4)
      put_be32(b.data() + l.at, l.value);
    else if (l.size == 2)
      put_be16(b.data() + l.at, uint16_t(l.value));
    else if (l.value == 0)
      b[pt + 4 + 4 + 2 + 6 + 4 + 2 + 1] = 'x';  // a digit of the first menu playlist
    else
      put_be32(b.data() + mk, 0xfffffff0);
    auto d = fresh();
    EXPECT_EQ(files[l.file].parse(d.get(), b.data(), uint32_t(b.size())), -1) << l.what;
    EXPECT_TRUE(snapshot(d.get()) == before) << l.what;
  }
}

TEST(AvchdDb, LimitsOfTheTables)
{
  // A MOVIEOBJ.BDM of 12 objects: the first 10 are kept, a rewrite writes 10.
  auto db = fresh();
  for (int i = 0; i < 10; i++)
    ASSERT_GE(avchd_db_add_mobj(db.get(), i & 1), 0);
  EXPECT_EQ(avchd_db_add_mobj(db.get(), 1), -1);
  std::vector<uint8_t> ten = mobj_bytes(db.get()), twelve = ten;
  for (int i = 0; i < 2; i++)
    twelve.insert(twelve.end(), ten.begin() + 50, ten.begin() + 50 + 28);
  put_be32(twelve.data() + 40, uint32_t(twelve.size() - 44));
  put_be16(twelve.data() + 48, 12);
  auto back = fresh();
  ASSERT_EQ(avchd_parse_mobj(back.get(), twelve.data(), uint32_t(twelve.size())), 0);
  EXPECT_EQ(back->mobj_count, 10);
  EXPECT_EQ(mobj_bytes(back.get(), twelve), ten);

  // A movie object of 21 commands is refused, one of 20 taken.
  for (uint16_t n : {20, 21}) {
    std::vector<uint8_t> one(50 + 4 + 12 * n, 0);
    memcpy(one.data(), "MOBJ0100", 8);
    put_be32(one.data() + 40, uint32_t(one.size() - 44));
    put_be16(one.data() + 48, 1);
    one[50] = 0x80;
    put_be16(one.data() + 52, n);
    auto d = fresh();
    EXPECT_EQ(avchd_parse_mobj(d.get(), one.data(), uint32_t(one.size())), n == 20 ? 0 : -1) << n;
  }

  // Lists and titles hold four each.
  auto f = fresh();
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(avchd_db_add_plist(f.get(), uint32_t(i), 1, 0), 0);
    EXPECT_EQ(avchd_db_add_title(f.get(), uint16_t(i)), 0);
  }
  EXPECT_EQ(avchd_db_add_plist(f.get(), 4, 1, 0), -1);
  EXPECT_EQ(avchd_db_add_title(f.get(), 4), -1);
  // Removal closes the gap; a playlist that is not listed is refused.
  EXPECT_EQ(avchd_db_remove_plist(f.get(), 1, 1), 0);
  EXPECT_EQ(avchd_db_remove_plist(f.get(), 1, 1), -1);
  EXPECT_EQ(f->ext.menu.count, 3);
  EXPECT_EQ(f->ext.menu.e[1].number, 2u);
  EXPECT_EQ(avchd_db_remove_title(f.get(), 0), 0);
  EXPECT_EQ(f->title[0], 1);
  EXPECT_EQ(avchd_db_remove_title(f.get(), 3), -1);

  // The thumbnail index: block numbers handed out in order, none once the
  // table is full or the numbers ran out; lookups by block, removal by index.
  auto th = fresh();
  for (uint32_t i = 0; i < AVCHD_THUMBS_MAX; i++)
    ASSERT_EQ(avchd_thumb_add(th.get(), uint16_t(i), i * 3, 7, 8), int32_t(i));
  EXPECT_EQ(avchd_thumb_add(th.get(), 9999, 0, 0, 0), -1) << "a full table";
  uint32_t v2 = 0;
  uint16_t v3 = 0, v4 = 0;
  ASSERT_EQ(avchd_thumb_find(th.get(), 1234, &v2, &v3, &v4), 0);
  EXPECT_EQ(v2, 1234u * 3);
  EXPECT_EQ(avchd_thumb_remove(th.get(), 5), 0);
  EXPECT_EQ(avchd_thumb_remove(th.get(), 5), -1);
  EXPECT_EQ(avchd_thumb_find(th.get(), 5, &v2, &v3, &v4), -1);
  EXPECT_EQ(avchd_thumb_add(th.get(), 5, 0, 0, 0), -1) << "room again, but the block numbers ran out";
  // A table read back keeps every field of every entry.
  auto tid = compose(th.get(), avchd_compose_thumb_index);
  auto again = fresh();
  ASSERT_EQ(avchd_parse_thumb_index(again.get(), tid.data(), uint32_t(tid.size())), 0);
  EXPECT_EQ(compose(again.get(), avchd_compose_thumb_index), tid);
  EXPECT_EQ(again->thumb_count, AVCHD_THUMBS_MAX - 1);
}

TEST(AvchdUtil, ConversionNamesSuffixesAndSort)
{
  const uint8_t b[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(avchdu_bl_convert(b, 2), 0x1234u);
  EXPECT_EQ(avchdu_bl_convert(b, 4), 0x12345678u);
  EXPECT_EQ(avchdu_bl_convert(b, 5), 0u);
  EXPECT_EQ(avchdu_bl_convert(b, 0), 0u);

  struct name_case {
    const char *name;
    int32_t want;
  } names[] = {{"12345", 12345}, {"00000.MTS", 0}, {"12345.CPI", 12345}, {"09999", 9999},
               {"2345", -1},     {"1234x", -1},    {"ab.MPL", -1}};
  for (const name_case &c : names)
    EXPECT_EQ(avchdu_name_number(c.name, uint32_t(strlen(c.name))), c.want) << c.name;
  char out[6];
  avchdu_number_name(42, out);
  EXPECT_STREQ(out, "00042");

  struct suffix_case {
    std::vector<uint16_t> text;
    int want;
  } suffixes[] = {{{'s', 'm', 'a', 'l', 'l', 0}, 0},
                  {{'S', 'm', '4', 'l', 'l', 'x', 0}, 0},
                  {{'a', 'b', 0}, -1},
                  {{'s', 'm', '-', 'l', 'l', 0}, -1},
                  {{'s', 'm', 'a', 'l', 'l', 'e', 'r', 0}, -1}};
  for (const suffix_case &c : suffixes)
    EXPECT_EQ(avchdu_check_suffix(c.text.data()), c.want);
  EXPECT_EQ(avchdu_check_suffix(nullptr), -1);

  uint32_t v[] = {9, 5, 7, 1, 8, 3, 3, 0};
  avchdu_heap_sort(v, 1, 6);
  EXPECT_EQ(std::vector<uint32_t>(v, v + 8), (std::vector<uint32_t>{9, 1, 3, 3, 5, 7, 8, 0}));
}
