// The asynchronous operation manager on the SD card model: copy, move,
// delete, directory removal and format run on their own task and end with
// exactly one done or failed event each; the card is checked with mtools.
#include "mw/aio/aio_fixture.h"
#include "mw/aops/aops.h"

#include <stdio.h>

#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_dmf.h"

using namespace aiotest;

namespace {

// Sends requests to the operation manager from a task on the simulated board and judges each by
// its return code, the events it posts and what is left on the card. The event callback appends to
// this list, and ask() empties it, makes one request, waits and copies it out, so requests must go
// one at a time. Outcomes are gathered during the boot and compared after it, when the card image
// can be read from the host. The last test also registers a media-file implementation backed by a
// plain list, which shows the commands a request sends and lets single files refuse deletion.
std::vector<uint32_t> events;
// Takes every event without filtering, so an unrelated event posted during a request would also
// appear in its outcome.
int on_event(uint32_t ev)
{
  events.push_back(ev);
  return 0;
}

// Request parameters are 32 bits wide, so an address passed this way must lie below 4 GB; higher
// bits are dropped.
uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

constexpr uint32_t DONE = MW_EVENT_ASYNC_DONE, FAIL = MW_EVENT_ASYNC_FAIL;

// Posts one request and collects what it posts: the events that arrive
// until a while after the first one (or until the wait runs out).
struct outcome {
  // -9 is neither of the answers the tests expect, 0 for accepted and -1 for refused.
  int rc = -9;
  std::vector<uint32_t> ev;
};
// The operation runs on another task, so whatever p1 and p2 point to must stay alive until this
// returns.
outcome ask(uint32_t kind, uint32_t p1, uint32_t p2)
{
  outcome o;
  // Cleared before the request, because the event may arrive before the request call returns.
  events.clear();
  o.rc = mw_async_op_request(kind, p1, p2);
  // Waits up to 1000 times 10 ms for the first event, then a further 300 ms so that a surplus
  // second event is caught too. A request that posts nothing, such as a successful quiet delete,
  // uses up the full 10 s.
  for (int t = 0; t < 1000 && events.empty(); t++)
    (void)dly_tsk(10);
  (void)dly_tsk(300);
  o.ev = events;
  return o;
}

void put_file(const std::string &img, const std::string &name, const std::vector<uint8_t> &data)
{
  std::string host = imgdisk::tmp_name("src"), out;
  fattest::spit(host, data);
  EXPECT_EQ(imgdisk::sh("mcopy -i " + img + " " + host + " ::/" + name, &out), 0) << out;
  unlink(host.c_str());
}

// Relies on mdir's exit status, which is not 0 when the name is missing.
bool on_card(const std::string &img, const std::string &name)
{
  return imgdisk::sh("mdir -i " + img + " ::/" + name + " >/dev/null") == 0;
}

}  // namespace

// Each request posts exactly one event, done for what worked and failed for
// what did not; the card shows the result.
TEST(Aops, FileOperationsPostOneEventEach)
{
  std::string img = sdsys::make_card("1G", "-F 32");
  auto data = fattest::pattern(100000, 21);
  put_file(img, "SRC.BIN", data);
  put_file(img, "MV.BIN", data);
  put_file(img, "DEL.BIN", data);
  put_file(img, "QUIET.BIN", data);
  std::string out;
  // The directories must exist before files are copied into CLEAN.
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/SUB ::/EMPTY ::/CLEAN", &out), 0) << out;
  put_file(img, "CLEAN/A.BIN", data);
  put_file(img, "CLEAN/B.BIN", data);
  put_file(img, "CLEAN/KEEP.TXT", data);
  struct row {
    const char *what;
    uint32_t kind;
    const char *a, *b;  // paths, or null
    uint32_t p2;        // when b is null
    std::vector<uint32_t> want;
  };
  // The rows run in order on one card, so later ones see what earlier ones changed. SRC.BIN is the
  // source of the copy and the subject of the move onto itself, and must come through both
  // unchanged. A 1 in p2 makes a delete quiet: success posts nothing, but a failure still posts
  // FAIL.
  const row rows[] = {
      {"copy", MW_ASYNC_COPY, "D:\\SRC.BIN", "D:\\COPY.BIN", 0, {DONE}},
      {"copy of a missing file", MW_ASYNC_COPY, "D:\\NONE.BIN", "D:\\X.BIN", 0, {FAIL}},
      {"move", MW_ASYNC_MOVE, "D:\\MV.BIN", "D:\\SUB\\MV.BIN", 0, {DONE}},
      {"move onto itself", MW_ASYNC_MOVE, "D:\\SRC.BIN", "D:\\SRC.BIN", 0, {DONE}},
      {"move of a missing file", MW_ASYNC_MOVE, "D:\\NONE.BIN", "D:\\SUB\\N.BIN", 0, {FAIL}},
      {"delete", MW_ASYNC_DELETE, "D:\\DEL.BIN", nullptr, 0, {DONE}},
      {"quiet delete", MW_ASYNC_DELETE, "D:\\QUIET.BIN", nullptr, 1, {}},
      {"quiet delete of a missing file", MW_ASYNC_DELETE, "D:\\NONE.BIN", nullptr, 1, {FAIL}},
      {"directory removal", MW_ASYNC_RMDIR, "D:\\EMPTY", nullptr, 0, {DONE}},
      {"removal of a missing directory", MW_ASYNC_RMDIR, "D:\\NODIR", nullptr, 0, {FAIL}},
      {"format of drive R", MW_ASYNC_FORMAT, "R:\\", "", 0, {FAIL}},
      {"DBOS without an implementation", MW_ASYNC_DBOS_19, "D:\\SRC.BIN", nullptr, 0, {FAIL}},
      {"flush", MW_ASYNC_FLUSH, nullptr, nullptr, 0, {DONE}},
  };
  std::vector<outcome> got;
  outcome too_long, unknown, bad_letter, clean, dpof, plist, fw_missing, fw_present;
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    for (const row &r : rows) {
      // Both buffers live until the end of the loop pass, which is after ask() has returned.
      auto a = w(r.a ? r.a : ""), b = w(r.b ? r.b : "");
      got.push_back(ask(r.kind, r.a ? word(a.data()) : 0, r.b ? word(b.data()) : r.p2));
    }
    // The path is 3 + 250 = 253 characters long and must be refused by the request call itself,
    // without an event.
    std::string longname = "D:\\" + std::string(250, 'A');
    auto l = w(longname.c_str()), d = w("D:\\X.BIN");
    too_long = ask(MW_ASYNC_COPY, word(l.data()), word(d.data()));
    unknown = ask(0x07000013u, 0, 0);
    // '@' is the character just before 'A', so it falls just below the drive letters.
    auto at = w("@:\\");
    bad_letter = ask(MW_ASYNC_FORMAT, word(at.data()), 0);
    // Directory clean by pattern; DPOF and playlist edits with nothing
    // registered to do them; firmware updates that cannot run.
    auto cdir = w("D:\\CLEAN"), pat = w("*.BIN");
    // This record holds pointers to the two strings, while the records below hold copies of the
    // path.
    mw_async_clean_rec_t cr = {cdir.data(), pat.data()};
    clean = ask(MW_ASYNC_CLEAN_DIR, word(&cr), 0);
    static mw_async_rec_t rec;
    auto src = w("D:\\SRC.BIN");
    // size() counts 16-bit units, so the byte count is twice that.
    memcpy(rec.path, src.data(), src.size() * 2);
    rec.a = 1;
    dpof = ask(MW_ASYNC_DPOF_SET, word(&rec), 0);
    static mw_async_plist_rec_t pr;
    memcpy(pr.src, src.data(), src.size() * 2);
    memcpy(pr.dst, d.data(), d.size() * 2);
    plist = ask(MW_ASYNC_PLIST_COPY, word(&pr), 0);
    auto pkg = w("D:\\NOFW.BIN");
    // Here the path is the second parameter. The first request names a file that is not on the
    // card, the second an ordinary data file; both must be accepted and then fail.
    fw_missing = ask(MW_ASYNC_FW_UPDATE, 0x40000, word(pkg.data()));
    fw_present = ask(MW_ASYNC_FW_UPDATE, 0, word(src.data()));
  });
  // An assertion that fails inside the boot body ends only that body, so got may be shorter than
  // rows; this check keeps the indexing below in range.
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].rc, 0) << rows[i].what;
    EXPECT_EQ(got[i].ev, rows[i].want) << rows[i].what;
  }
  // Refused at the call: -1 and no event. The group further down is accepted with 0 and fails
  // later through its event.
  for (const outcome *o : {&too_long, &unknown, &bad_letter}) {
    EXPECT_EQ(o->rc, -1);
    EXPECT_TRUE(o->ev.empty());
  }
  // Two files match the pattern, yet the whole clean posts a single event.
  EXPECT_EQ(clean.ev, std::vector<uint32_t>{DONE});
  for (const outcome *o : {&dpof, &plist, &fw_missing, &fw_present}) {
    EXPECT_EQ(o->rc, 0);
    EXPECT_EQ(o->ev, std::vector<uint32_t>{FAIL});
  }
  EXPECT_FALSE(on_card(img, "CLEAN/A.BIN"));
  EXPECT_FALSE(on_card(img, "CLEAN/B.BIN"));
  EXPECT_TRUE(on_card(img, "CLEAN/KEEP.TXT"));
  EXPECT_TRUE(mtype(img, "COPY.BIN") == data);
  EXPECT_TRUE(mtype(img, "SUB/MV.BIN") == data);
  EXPECT_FALSE(on_card(img, "MV.BIN"));
  // Shows that the move onto itself did not delete or empty the file.
  EXPECT_TRUE(mtype(img, "SRC.BIN") == data);
  EXPECT_FALSE(on_card(img, "DEL.BIN"));
  EXPECT_FALSE(on_card(img, "QUIET.BIN"));
  EXPECT_FALSE(on_card(img, "EMPTY"));
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;
  const std::string &ring = sdsys::last.ring;
  for (const char *t : {"mw_async_copy - start", "mw_async_copy - finish", "move-start", "move-finish",
                        "Invalid Command: 0x7000013"})
    EXPECT_NE(ring.find(t), std::string::npos) << t;
  unlink(img.c_str());
}

// A format of the card posts done and leaves an empty, clean volume; a copy
// onto a full card and a copy after the card was pulled each post failed.
TEST(Aops, FormatFullCardAndPulledCard)
{
  std::string img = sdsys::make_card("64M", "-F 16 -s 8");
  // 300000 bytes are about 293 KB, far more than the 100 KB left free, so the copy cannot fit.
  auto data = fattest::pattern(300000, 22);
  put_file(img, "SRC.BIN", data);
  outcome full, formatted, pulled;
  std::string after_format;
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    // Leave about 100 KB.
    ASSERT_NO_FATAL_FAILURE(aiotest::fill_card_leaving(100));
    auto src = w("D:\\SRC.BIN"), dst = w("D:\\COPY.BIN"), root = w("D:\\"), none = w("");
    full = ask(MW_ASYNC_COPY, word(src.data()), word(dst.data()));
    formatted = ask(MW_ASYNC_FORMAT, word(root.data()), word(none.data()));
    ff_stat_t st{};
    // An empty string means that the file can no longer be found after the format.
    after_format = ff_fstat(src.data(), &st) == 0 ? "SRC.BIN still there" : "";
    // The card is kept so that it can be inserted again. The copy is requested after the wait for
    // the eject event, so that the firmware has noticed the removal.
    sdcard_t *card = sdcard_remove(0);
    (void)sdsys::wait_event(1, SCARDMGR_EV_EJECT, 20000);
    pulled = ask(MW_ASYNC_COPY, word(src.data()), word(dst.data()));
    (void)sdcard_insert(0, card);
    (void)sdsys::wait_event(2, SCARDMGR_EV_INSERT, 20000);
  });
  EXPECT_EQ(full.rc, 0);
  EXPECT_EQ(full.ev, std::vector<uint32_t>{FAIL});
  EXPECT_EQ(formatted.rc, 0);
  EXPECT_EQ(formatted.ev, std::vector<uint32_t>{DONE});
  EXPECT_EQ(after_format, "");
  EXPECT_EQ(pulled.rc, 0);
  EXPECT_EQ(pulled.ev, std::vector<uint32_t>{FAIL});
  // The card's format puts the volume into a partition: check that one.
  auto mbr = fattest::slurp(img);
  ASSERT_GE(mbr.size(), 512u);
  // 0x55 and 0xaa at offsets 510 and 511 mark a valid master boot record; without them the
  // partition entry read next would mean nothing.
  ASSERT_EQ(mbr[510], 0x55);
  ASSERT_EQ(mbr[511], 0xaa);
  // The first partition entry starts at 0x1be and its start sector is 8 bytes in, at 0x1c6, lowest
  // byte first. Bytes 00 08 00 00 would give sector 2048.
  uint32_t lba = uint32_t(mbr[0x1c6]) | uint32_t(mbr[0x1c7]) << 8 | uint32_t(mbr[0x1c8]) << 16 |
                 uint32_t(mbr[0x1c9]) << 24;
  std::string vol = imgdisk::tmp_name("part.img"), out;
  // Copies everything from the partition's first sector on, so that the volume starts at byte 0 of
  // its own file, where the tools below look for it.
  ASSERT_EQ(imgdisk::sh("dd if=" + img + " of=" + vol + " bs=512 skip=" + std::to_string(lba) +
                        " conv=sparse status=none"),
            0);
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + vol, &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("mdir -i " + vol + " ::/", &out), 0) << out;
  EXPECT_EQ(out.find("SRC"), std::string::npos) << out;
  // FILL.BIN is the file that filled the card before the format.
  EXPECT_EQ(out.find("FILL"), std::string::npos) << out;
  unlink(vol.c_str());
  unlink(img.c_str());
}

namespace {

// A media-file implementation that keeps one record type's files as a list
// with a cursor, and notes every command it receives.
struct listed {
  std::string name;
  bool protect = false;
  std::string segment;  // the further segment file of a split movie, or ""
  bool refuse = false;  // its object cannot be deleted
};
// The files of the one record type, in walking order. The test replaces the list before each step,
// and deletions shorten it.
std::vector<listed> root;
// Index into root; a value of root.size() or more means past the last file.
size_t cursor;
int32_t total_answer;  // when not 0, the answer to the number of files
std::vector<std::string> heard;

// The conversion to unsigned comes first because an address of 0x80000000 or above is negative as
// an int32_t and would be sign-extended in a 64-bit pointer.
const int32_t *rec_of(int32_t p) { return reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(p))); }

// Keeps the low byte of each unit, which is enough for the plain ASCII names used here. A null
// address gives an empty string.
std::string narrow(int32_t p)
{
  std::string s;
  for (auto c = reinterpret_cast<const uint16_t *>(uintptr_t(uint32_t(p))); c && *c; c++)
    s += char(*c);
  return s;
}

void widen(int32_t p, const std::string &s)
{
  auto out = reinterpret_cast<uint16_t *>(uintptr_t(uint32_t(p)));
  // The loop runs one past the last character to write the terminating 0, so the output needs room
  // for size() + 1 units.
  for (size_t i = 0; i <= s.size(); i++)
    out[i] = i < s.size() ? uint8_t(s[i]) : 0;
}

// A name that is not found gives root.size(), which as a cursor value also means past the end.
size_t index_of(const std::string &name)
{
  for (size_t i = 0; i < root.size(); i++)
    if (root[i].name == name)
      return i;
  return root.size();
}

// The cursor's file into the output path: its segment count, or -1.
int32_t at_cursor(int32_t out)
{
  // The output path is emptied here so that the caller does not read a stale name along with the
  // -1.
  if (cursor >= root.size()) {
    widen(out, "");
    return -1;
  }
  widen(out, root[cursor].name);
  return root[cursor].segment.empty() ? 1 : 2;
}

int list_init(int32_t *id)
{
  *id = 0;
  return 0;
}

// Queries return straight from their case and are not noted. Commands that break out of the switch
// are added to heard at the end and answer 0.
int list_func(mw_cmd_t cmd, int32_t param)
{
  // Only an address at this point: a case that uses r reads the record, while the refresh command
  // passes the path itself in param.
  const int32_t *r = rec_of(param);
  char line[160];
  switch (cmd) {
  case MW_DMF_GET_TOTAL_FILES: return total_answer ? total_answer : int32_t(root.size());
  case MW_DMF_SET_CUR_FILE: cursor = index_of(narrow(r[1])); return 0;
  case MW_DMF_GET_CUR_FILE: return at_cursor(r[1]);
  // The cursor may run past the end; at_cursor() then answers -1.
  case MW_DMF_GET_NEXT_FILE: cursor++; return at_cursor(r[1]);
  case MW_DMF_GET_FIRST_FILE: cursor = 0; return at_cursor(r[1]);
  // The answer goes to the address in r[2]; an unknown file counts as not protected.
  case MW_DMF_GET_FILE_MODE: {
    size_t i = index_of(narrow(r[1]));
    *reinterpret_cast<int32_t *>(uintptr_t(uint32_t(r[2]))) = i < root.size() && root[i].protect;
    return 0;
  }
  case MW_DMF_GET_SEGMENT_NUM: {
    size_t i = index_of(narrow(r[1]));
    return i < root.size() && !root[i].segment.empty() ? 2 : 1;
  }
  case MW_DMF_GET_SPLIT_FILE: {
    size_t i = index_of(narrow(r[1]));
    // Only segment number 1 has a further file; any other number gives an empty path.
    widen(r[2], i < root.size() && r[4] == 1 ? root[i].segment : "");
    return 0;
  }
  case MW_DMF_DEL_OBJ: {
    snprintf(line, sizeof line, "del_obj %d %s %d", int(r[0]), narrow(r[1]).c_str(), int(r[2]));
    // Noted before the refusal is decided, so a deletion that fails still shows up among the
    // commands.
    heard.push_back(line);
    size_t i = index_of(narrow(r[1]));
    if (i >= root.size() || root[i].refuse)
      return -1;
    root.erase(root.begin() + long(i));
    // Removing an entry before the cursor shifts the rest down by one: with the cursor at 1,
    // erasing entry 0 moves it to 0, still the same file. When the cursor's own entry goes, the
    // cursor stays and now points at the next file.
    if (cursor > i)
      cursor--;
    return 0;
  }
  case MW_DMF_DEL_ALL_OBJECT:
    snprintf(line, sizeof line, "del_all_obj %d %x", int(r[0]), unsigned(r[1]));
    break;
  case MW_DMF_REFRESH: snprintf(line, sizeof line, "refresh %s", narrow(param).c_str()); break;
  case MW_DMF_SET_FILE_MODE:
    snprintf(line, sizeof line, "file_mode %d %s %d", int(r[0]), narrow(r[1]).c_str(), int(r[2]));
    break;
  case MW_DMF_DEL_DATE_SEG:
    snprintf(line, sizeof line, "del_date_seg %d %x", int(r[0]), unsigned(r[1]));
    break;
  case MW_DMF_DEL_DIR: snprintf(line, sizeof line, "del_dir %d %s", int(r[0]), narrow(r[1]).c_str()); break;
  // Commands without a case of their own get the prefix "other", which the test uses to leave them
  // out.
  default: snprintf(line, sizeof line, "other %x", unsigned(cmd)); break;
  }
  heard.push_back(line);
  return 0;
}

int list_create(const void *) { return 0; }

constexpr mw_dmf_ops_t list_ops = {list_init, list_create, nullptr, nullptr, nullptr, list_func};

}  // namespace

// The kinds that work through the media files: deleting all files walks the
// record type from its cursor and posts one event per file (a protected
// file kept in mode 0, a split movie's segments removed with it); deleting
// all objects, a file mode, a date's deletion and a directory removal each
// send their command for the record type and post one event.
TEST(Aops, MediaFileKindsWalkTheRecordTypeAndPostPerFile)
{
  std::string img = sdsys::make_card("1G", "-F 32");
  auto data = fattest::pattern(2000, 23);
  // list_func only edits its list and never touches the card, so files that vanish from the card
  // were removed by other code during the request.
  for (const char *f : {"F1.MP4", "F1S.MP4", "F2.MP4", "F3.MP4", "G1.MP4", "G2.MP4"})
    put_file(img, f, data);
  std::string out;
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/OLD", &out), 0) << out;
  struct step {
    const char *what;
    std::vector<listed> files;
    int32_t total;
    uint32_t kind, p1, p2;
    std::vector<uint32_t> want;
    std::vector<std::string> said;  // the commands noted, in order
  };
  // The steps store these addresses as numbers, so both strings must stay in place until the boot
  // is over.
  auto m = w("D:\\F1.MP4"), dir = w("D:\\OLD");
  static mw_async_rec_t mode_rec;
  memcpy(mode_rec.path, m.data(), m.size() * 2);
  // These two values come back as the first and last number of the noted command, "file_mode 2
  // D:\F1.MP4 1".
  mode_rec.a = 2;
  mode_rec.b = 1;
  // In the first step F1 is deleted (DONE), F2 is protected and skipped but still posts DONE, and
  // F3 refuses (FAIL): three files, three events, two del_obj commands. The last number of del_obj
  // is 1 when protected files are kept and 0 when everything goes. An empty type still posts one
  // DONE, and a count of -1 posts one FAIL with no deletion tried.
  const std::vector<step> steps = {
      {"delete all, protected kept",
       {{"D:\\F1.MP4", false, "D:\\F1S.MP4"}, {"D:\\F2.MP4", true}, {"D:\\F3.MP4", false, "", true}},
       0,
       MW_ASYNC_DEL_ALL_FILES,
       2,
       0,
       {DONE, DONE, FAIL},
       {"del_obj 2 D:\\F1.MP4 1", "del_obj 2 D:\\F3.MP4 1"}},
      {"delete all, everything",
       {{"D:\\G1.MP4"}, {"D:\\G2.MP4"}},
       0,
       MW_ASYNC_DEL_ALL_FILES,
       2,
       1,
       {DONE, DONE},
       {"del_obj 2 D:\\G1.MP4 0", "del_obj 2 D:\\G2.MP4 0"}},
      {"delete all of an empty type", {}, 0, MW_ASYNC_DEL_ALL_FILES, 2, 0, {DONE}, {}},
      {"delete all when the count fails", {{"D:\\F2.MP4"}}, -1, MW_ASYNC_DEL_ALL_FILES, 2, 1, {FAIL}, {}},
      {"delete all objects, protected kept",
       {{"D:\\F2.MP4"}},
       0,
       MW_ASYNC_DEL_ALL_OBJECTS,
       2,
       0,
       {DONE},
       {"del_all_obj 2 21020", "refresh D:\\F2.MP4"}},
      {"delete all objects",
       {{"D:\\F2.MP4"}},
       0,
       MW_ASYNC_DEL_ALL_OBJECTS,
       2,
       1,
       {DONE},
       {"del_all_obj 2 2007f", "refresh D:\\F2.MP4"}},
      {"file mode", {}, 0, MW_ASYNC_FILE_MODE, word(&mode_rec), 0, {DONE}, {"file_mode 2 D:\\F1.MP4 1"}},
      {"date deletion", {}, 0, MW_ASYNC_DEL_DATE_SEG, 2, 0x5a21, {DONE}, {"del_date_seg 2 5a21"}},
      {"directory removal", {}, 0, MW_ASYNC_RMDIR, word(dir.data()), 2, {DONE}, {"del_dir 2 D:\\OLD"}},
  };
  std::vector<outcome> got;
  std::vector<std::vector<std::string>> said;
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    int32_t id = 0xff, card = 3;
    ASSERT_EQ(mw_sys_cmd_set_active_slot(&card), 0);
    ASSERT_EQ(mw_dmf_register_ops(&list_ops, &id), 0);
    ASSERT_EQ(VXP_config_dmf(0, 2, 0), 0);
    for (const step &s : steps) {
      // Each step gets a fresh list and cursor, but the card keeps what earlier steps did to it.
      root = s.files;
      cursor = 0;
      total_answer = s.total;
      heard.clear();
      got.push_back(ask(s.kind, s.p1, s.p2));
      std::vector<std::string> noted;
      for (const std::string &h : heard)
        if (h.rfind("other", 0) != 0)
          noted.push_back(h);
      said.push_back(noted);
    }
  });
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); i++) {
    EXPECT_EQ(got[i].rc, 0) << steps[i].what;
    EXPECT_EQ(got[i].ev, steps[i].want) << steps[i].what;
    EXPECT_EQ(said[i], steps[i].said) << steps[i].what;
  }
  EXPECT_FALSE(on_card(img, "F1.MP4"));
  EXPECT_FALSE(on_card(img, "F1S.MP4"));
  // F2 outlives the step that keeps protected files, the one whose count fails, and the two object
  // deletions, which list_func merely notes.
  EXPECT_TRUE(on_card(img, "F2.MP4"));
  // The implementation refused to delete F3, so its file must stay on the card as well.
  EXPECT_TRUE(on_card(img, "F3.MP4"));
  EXPECT_FALSE(on_card(img, "G1.MP4"));
  EXPECT_FALSE(on_card(img, "G2.MP4"));
  EXPECT_FALSE(on_card(img, "OLD"));
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + img, &out), 0) << out;
  unlink(img.c_str());
}
