// MPLS playlist files in memory: a new playlist's bytes (lengths, the 45 kHz
// times, the empty sections), read back and written again unchanged; a lone
// seamless item written as a scene start; SubPaths copied through; every cut
// and lying field refused with the entries unchanged.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "base/byteorder.h"
#include "mw/dmf/avchd/avchd_mpls.h"
#include "mw/dmf/avchd/avchd_util.h"
#include "platform/fat/image_disk.h"

namespace {

// Builds playlists in a zeroed avchd_mpls_t, has avchd_mpls_compose_mode write them to a buffer,
// and checks the bytes or parses them again. An entry with a body is written from that body; an
// entry that came from avchd_mpls_parse has only a position, so the file it was parsed from must
// be passed as old. Writing also moves the entries' positions to the new file, so the next write
// needs that output as its old file. This helper checks the return code against want and cuts the
// buffer to the length written.
std::vector<uint8_t> compose(avchd_mpls_t *pl, const std::vector<uint8_t> &old = {}, int want = 0,
                             int mode = AVCHD_MPLS_MODE_WHOLE)
{
  std::vector<uint8_t> b(AVCHD_MPLS_FILE_MAX);
  avchd_wr_t w = {b.data(), uint32_t(b.size()), 0, false};
  EXPECT_EQ(avchd_mpls_compose_mode(pl, old.empty() ? nullptr : old.data(), uint32_t(old.size()), &w, mode),
            want);
  b.resize(w.len);
  return b;
}

// Times are in 90 kHz units, twice the file's 45 kHz, so the tests use even values. The item has
// one video stream, PID 0x1011, and one audio stream, PID 0x1100, whose language 0x656e67 is ASCII
// "eng".
avchd_pitem_body_t item(uint32_t clip, uint8_t cc, uint64_t in, uint64_t out)
{
  avchd_pitem_body_t b{};
  b.clip = clip;
  b.cc = cc;
  b.in_90k = in;
  b.out_90k = out;
  b.count[AVCHD_ST_VIDEO] = 1;
  b.count[AVCHD_ST_AUDIO] = 1;
  b.s[AVCHD_ST_VIDEO][0] = {1, 0, 0x1011, 0x1b, 4, 4, 0};
  b.s[AVCHD_ST_AUDIO][0] = {1, 0, 0x1100, 0x81, 3, 1, 0x656e67};
  return b;
}

// The entries point at items and mark inside this object, so it must stay alive and in place while
// pl is composed. Changing items or mark before a compose changes what is written.
struct playlist {
  std::unique_ptr<avchd_mpls_t> pl = std::make_unique<avchd_mpls_t>();
  avchd_pitem_body_t items[2] = {item(0, 1, 90000, 900000), item(12345, 6, 0, 450000)};
  avchd_mark_body_t mark = {1, 180000, 0x1011, 0};
  playlist()
  {
    memset(pl.get(), 0, sizeof *pl);
    pl->pitem_count = 2;
    pl->pitem[0].body = &items[0];
    pl->pitem[1].body = &items[1];
    pl->mark_count = 1;
    pl->mark[0] = {0, 1, &mark};
    pl->has_ext = 1;
    pl->ext.maker_id = 0x1122;
  }
};

// The file's date bytes (information section offset 15) set to zero.
std::vector<uint8_t> no_date(std::vector<uint8_t> f)
{
  // Offset 16 of the file header holds the address of ExtensionData. A zero length there means
  // that no information section follows, so there is no date to clear. The vector is taken by
  // value and the caller's bytes keep their date.
  uint32_t ex = get_be32(f.data() + 16);
  if (get_be32(f.data() + ex) != 0)
    memset(f.data() + ex + 24 + 40 + 15, 0, 7);
  return f;
}

}  // namespace

TEST(AvchdMpls, NewPlaylistBytesReadBackAndRewrittenUnchanged)
{
  playlist p;
  std::vector<uint8_t> f = compose(p.pl.get());
  ASSERT_GT(f.size(), 100u);
  EXPECT_EQ(memcmp(f.data(), "MPLS0100", 8), 0);
  uint32_t pl = get_be32(f.data() + 8);
  EXPECT_EQ(pl, 58u);
  // The PlayList starts with a 4-byte length, 2 reserved bytes and two 2-byte counts, which puts
  // the first PlayItem at +10.
  const uint8_t *i0 = f.data() + pl + 10;
  // Item lengths leave out their own 2 bytes. The STN length at +34 ends at 36, and 36 + 46 = 82 =
  // 2 + 80, so the STN fills the item to its end and the next item starts 82 bytes on.
  EXPECT_EQ(get_be16(i0), 80) << "one video and one audio stream";
  EXPECT_EQ(get_be16(i0 + 34), 46) << "their STN length";
  EXPECT_EQ(memcmp(i0 + 2, "00000M2TS", 9), 0);
  EXPECT_EQ(get_be32(i0 + 14), 45000u) << "IN time in 45 kHz";
  EXPECT_EQ(get_be32(i0 + 18), 450000u) << "OUT time in 45 kHz";
  // The STN's first stream starts at +50. Format 4 and rate 4 share one byte, a nibble each: 4 <<
  // 4 | 4 = 0x44.
  EXPECT_EQ(i0[50 + 12], 0x44) << "video format and frame rate";
  const uint8_t *i1 = i0 + 82;
  EXPECT_EQ(memcmp(i1 + 2, "12345", 5), 0);
  EXPECT_EQ(i1[12], 6);
  uint32_t mk = get_be32(f.data() + 12);
  // A 2-byte mark count plus one 14-byte mark; the first mark therefore starts at mk + 6.
  EXPECT_EQ(get_be32(f.data() + mk), 2u + 14);
  EXPECT_EQ(get_be16(f.data() + mk + 6 + 2), 1) << "the mark's play item";
  EXPECT_EQ(get_be32(f.data() + mk + 6 + 4), 90000u) << "mark time in 45 kHz";

  // Read back: entries without bodies, the bodies as the file holds them.
  auto back = std::make_unique<avchd_mpls_t>();
  ASSERT_EQ(avchd_mpls_parse(back.get(), f.data(), uint32_t(f.size())), 0);
  ASSERT_EQ(back->pitem_count, 2);
  EXPECT_EQ(back->pitem[1].clip, 12345u) << "all five digits";
  EXPECT_EQ(back->pitem[1].cc, 6);
  EXPECT_EQ(back->pitem[0].video_format, 4);
  EXPECT_EQ(back->pitem[1].mark_count, 1);
  avchd_pitem_body_t b{};
  // Parsing keeps only a summary for each item. The body is fetched from the item's position, so
  // the same file bytes have to be passed again.
  ASSERT_EQ(avchd_mpls_read_pitem(back.get(), 0, f.data(), uint32_t(f.size()), &b), 0);
  EXPECT_EQ(b.in_90k, 90000u);
  EXPECT_EQ(b.out_90k, 900000u);
  EXPECT_EQ(b.s[AVCHD_ST_AUDIO][0].lang, 0x656e67u);
  EXPECT_EQ(b.s[AVCHD_ST_AUDIO][0].pid, 0x1100);
  avchd_mark_body_t m{};
  ASSERT_EQ(avchd_mpls_read_mark(back.get(), 0, f.data(), uint32_t(f.size()), &m), 0);
  EXPECT_EQ(m.time_90k, 180000u);

  // None of back's entries has a body, so the items and the mark can only come from f.
  std::vector<uint8_t> again = compose(back.get(), f);
  EXPECT_EQ(no_date(again), no_date(f)) << "rewritten unchanged but the date";
  EXPECT_EQ(compose(back.get(), again), again) << "the entries follow the new file";

  // mediainfo takes the file for a Blu-ray playlist.
  std::string host = imgdisk::tmp_name("00000.MPL"), out;
  FILE *fp = fopen(host.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(fwrite(f.data(), 1, f.size(), fp), f.size());
  fclose(fp);
  // The two spaces after Format pick the padded "Format" row and pass over rows such as "Format
  // version". grep's exit status makes the check fail when there is no such row.
  EXPECT_EQ(imgdisk::sh("mediainfo " + host + " 2>/dev/null | grep '^Format  '", &out), 0);
  EXPECT_NE(out.find("Blu-ray"), std::string::npos) << out;
}

TEST(AvchdMpls, EmptyLoneItemAndSubPaths)
{
  // No play item, no mark, no extension entry.
  auto empty = std::make_unique<avchd_mpls_t>();
  memset(empty.get(), 0, sizeof *empty);
  std::vector<uint8_t> e = compose(empty.get());
  uint32_t pl = get_be32(e.data() + 8), mk = get_be32(e.data() + 12), ex = get_be32(e.data() + 16);
  // With no items the length covers just the 2 reserved bytes and the two counts: 2 + 2 + 2 = 6.
  EXPECT_EQ(get_be32(e.data() + pl), 6u);
  EXPECT_EQ(get_be32(e.data() + mk), 2u);
  EXPECT_EQ(get_be16(e.data() + mk + 4), 0);
  // The address is set even with nothing to store; it leads to a 4-byte zero length that ends the
  // file.
  EXPECT_NE(ex, 0u);
  EXPECT_EQ(get_be32(e.data() + ex), 0u);
  EXPECT_EQ(e.size(), ex + 4);

  // A lone play item read with connection condition 6 is written with 1.
  playlist p;
  p.pl->pitem_count = 1;
  p.pl->mark_count = 0;
  p.items[0].cc = 6;
  // Written from its body, the lone item keeps condition 6, as the parse below confirms. That
  // gives an old file in which the value has to be corrected when the item is copied.
  std::vector<uint8_t> lone = compose(p.pl.get());
  auto back = std::make_unique<avchd_mpls_t>();
  ASSERT_EQ(avchd_mpls_parse(back.get(), lone.data(), uint32_t(lone.size())), 0);
  EXPECT_EQ(back->pitem[0].cc, 6);
  std::vector<uint8_t> fixed = compose(back.get(), lone);
  // PlayList at 58, first item at +10, connection condition at +12 within the item. The entry in
  // memory must change too, or it would disagree with the file.
  EXPECT_EQ(fixed[58 + 10 + 12], 1);
  EXPECT_EQ(back->pitem[0].cc, 1);

  // SubPaths read from a file are written back.
  std::vector<uint8_t> sub = {0, 0, 0, 30, 0, 5, 0, 0, 0, 1};  // length 30, type 5, one SubPlayItem
  // 4 length bytes plus 30 bytes of content make 34. The 0xab filler has no meaning as a
  // SubPlayItem, so finding it again shows that the content is copied and not rebuilt.
  sub.resize(34, 0xab);
  // back's positions now refer to fixed, but lone has the same layout, so they are valid here as
  // well.
  std::vector<uint8_t> old = lone;
  uint32_t at = uint32_t(old.size());
  old.insert(old.end(), sub.begin(), sub.end());
  // The SubPath lies after the end of the old playlist where no header leads to it, so its entry
  // is filled in by hand with length, position, type and count.
  back->subpath_count = 1;
  back->subpath[0] = {30, at, 5, 1};
  std::vector<uint8_t> with = compose(back.get(), old);
  auto again = std::make_unique<avchd_mpls_t>();
  ASSERT_EQ(avchd_mpls_parse(again.get(), with.data(), uint32_t(with.size())), 0);
  ASSERT_EQ(again->subpath_count, 1);
  EXPECT_EQ(again->subpath[0].type, 5);
  EXPECT_EQ(memcmp(with.data() + again->subpath[0].pos, sub.data(), sub.size()), 0);
  std::vector<uint8_t> twice = compose(again.get(), with);
  EXPECT_EQ(no_date(twice), no_date(with));

  EXPECT_EQ(get_be16(twice.data() + 58 + 8), 1) << "number of SubPaths";
}

TEST(AvchdMpls, ReaderRefusesCutsAndLyingFieldsWithTheEntriesUnchanged)
{
  playlist p;
  std::vector<uint8_t> f = compose(p.pl.get());
  auto keep = std::make_unique<avchd_mpls_t>();
  memset(keep.get(), 0x5a, sizeof *keep);
  // Compares the whole object byte by byte with the 0x5a fill, so a refused parse that stored even
  // one field early is caught.
  auto same = [&](const avchd_mpls_t *pl) {
    std::vector<uint8_t> a(sizeof *pl), b(sizeof *pl);
    memcpy(a.data(), pl, sizeof *pl);
    memset(b.data(), 0x5a, b.size());
    return a == b;
  };
  // A cut is not required to fail, since only a refusal is checked for leaving the entries alone.
  // The lies further down must be refused with exactly -1.
  for (uint32_t n = 0; n < f.size(); n++) {
    auto pl = std::make_unique<avchd_mpls_t>();
    memset(pl.get(), 0x5a, sizeof *pl);
    if (avchd_mpls_parse(pl.get(), f.data(), n) < 0) {
      EXPECT_TRUE(same(pl.get())) << "cut at " << n;
    }
  }
  uint32_t pl = get_be32(f.data() + 8), mk = get_be32(f.data() + 12), ex = get_be32(f.data() + 16);
  // One field to overwrite: its offset, its width of 1, 2 or 4 bytes, and the big-endian value.
  // Most offsets build on the section addresses read above. For example, pl + 6 is the item count,
  // where 3 claims one item more than the two present, and mk + 6 + 2 is the mark's play item,
  // where 2 is one past the last index.
  struct lie {
    const char *what;
    uint32_t at;
    int size;
    uint32_t value;
  } lies[] = {
      {"another type", 0, 4, 0x4d504c54},
      {"another version", 4, 4, 0x30323030},
      {"PlayList past the end", 8, 4, uint32_t(f.size())},
      {"PlayList length past the end", pl, 4, 0x7ffffff0},
      {"more PlayItems than the system keeps", pl + 6, 2, 1000},
      {"more PlayItems than the PlayList holds", pl + 6, 2, 3},
      {"a PlayItem length past the PlayList", pl + 10, 2, 0xfff0},
      {"a PlayItem length below its fields", pl + 10, 2, 20},
      {"a clip name that is no number", pl + 12, 1, 'x'},
      {"an STN length past its PlayItem", pl + 10 + 34, 2, 200},
      {"more streams than the STN holds", pl + 10 + 38, 1, 9},
      {"a SubPath that is not there", pl + 8, 2, 1},
      {"a mark of a PlayItem that is not there", mk + 6 + 2, 2, 2},
      {"more marks than the PlayListMark holds", mk + 4, 2, 2},
      {"ExtensionData length past the end", ex, 4, 0xfffffff0},
      {"an extension entry of another maker", ex + 12, 2, 0x2000},
      {"an extension block outside ExtensionData", ex + 16, 4, 0x10000},
      {"no PLEX tag", ex + 24, 1, 'Q'},
      {"more extension marks than their section", ex + 24 + 40 + 284 + 4, 2, 5},
  };
  for (const lie &l : lies) {
    // A fresh copy for each row, so that a refusal can only come from that row's field.
    std::vector<uint8_t> b = f;
    if (l.size == 4)
      put_be32(b.data() + l.at, l.value);
    else if (l.size == 2)
      put_be16(b.data() + l.at, uint16_t(l.value));
    else
      b[l.at] = uint8_t(l.value);
    auto t = std::make_unique<avchd_mpls_t>();
    memset(t.get(), 0x5a, sizeof *t);
    EXPECT_EQ(avchd_mpls_parse(t.get(), b.data(), uint32_t(b.size())), -1) << l.what;
    EXPECT_TRUE(same(t.get())) << l.what;
  }
  // An element that is in neither place cannot be written.
  auto back = std::make_unique<avchd_mpls_t>();
  ASSERT_EQ(avchd_mpls_parse(back.get(), f.data(), uint32_t(f.size())), 0);
  // The first item covers bytes 68 to 149, so a cut at 100 goes through it. With no body to fall
  // back on, the write has to return -1.
  std::vector<uint8_t> shorter(f.begin(), f.begin() + 100);
  (void)compose(back.get(), shorter, -1);
}

// Append mode: the items and marks before the last go as one range of the
// old file; the file is the one every element's writer gives, and the
// entries' positions are those of the new file, so that it is rewritten
// from itself unchanged. An earlier element that changed breaks the range
// and is written from its body.
TEST(AvchdMpls, AppendModeGivesTheBytesOfTheWholeWrite)
{
  playlist p;
  avchd_mark_body_t second_mark = {1, 90000, 0x1011, 0};
  p.pl->mark_count = 2;
  // The mark of item 0 goes first and the fixture's mark of item 1 moves to index 1, which gives
  // the append a run of two old marks ahead of the new one.
  p.pl->mark[0] = {0, 0, &second_mark};
  p.pl->mark[1] = {0, 1, &p.mark};
  std::vector<uint8_t> old = compose(p.pl.get());
  struct row {
    const char *what;
    bool retime_first;  // the first item changed too
  };
  for (const row &r : {row{"only the new item", false}, row{"the first item re-timed", true}}) {
    SCOPED_TRACE(r.what);
    auto appended = std::make_unique<avchd_mpls_t>(), whole = std::make_unique<avchd_mpls_t>();
    ASSERT_EQ(avchd_mpls_parse(appended.get(), old.data(), uint32_t(old.size())), 0);
    // Moving the first item's IN from 90000 to 45000 changes its stored time from 45000 to 22500,
    // so a copy of the old bytes would show up in the comparison.
    avchd_pitem_body_t added = item(7, 1, 0, 270000), first = item(0, 1, 45000, 900000);
    avchd_mark_body_t added_mark = {1, 0, 0x1011, 0};
    // The new item exists only as a body, and its index 2 is the play item that the added mark
    // names.
    appended->pitem[appended->pitem_count] = {0, 0, 0, 1, 1, 4, 7, &added};
    appended->pitem_count++;
    appended->mark[appended->mark_count] = {0, 2, &added_mark};
    appended->mark_count++;
    if (r.retime_first)
      appended->pitem[0].body = &first;
    *whole = *appended;
    // whole was copied before this call because composing moves the entries' positions; both
    // writes have to start from positions in old.
    std::vector<uint8_t> a = compose(appended.get(), old, 0, AVCHD_MPLS_MODE_APPEND);
    std::vector<uint8_t> b = compose(whole.get(), old, 0, AVCHD_MPLS_MODE_WHOLE);
    EXPECT_EQ(no_date(a), no_date(b));
    // The entries now point into the new file.
    std::vector<uint8_t> again = compose(appended.get(), a);
    // If a position still referred to old, this second write would pick up the wrong bytes from a
    // and differ.
    EXPECT_EQ(no_date(again), no_date(a));
  }
}
