// The asynchronous operation manager on the SD card model: copy, move,
// delete, directory removal and format run on their own task and end with
// exactly one done or failed event each; the card is checked with mtools.
#include "mw/aio/aio_fixture.h"
#include "mw/aops/aops.h"

using namespace aiotest;

namespace {

std::vector<uint32_t> events;
int on_event(uint32_t ev)
{
  events.push_back(ev);
  return 0;
}

uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

constexpr uint32_t DONE = MW_EVENT_ASYNC_DONE, FAIL = MW_EVENT_ASYNC_FAIL;

// Posts one request and collects what it posts: the events that arrive
// until a while after the first one (or until the wait runs out).
struct outcome {
  int rc = -9;
  std::vector<uint32_t> ev;
};
outcome ask(uint32_t kind, uint32_t p1, uint32_t p2)
{
  outcome o;
  events.clear();
  o.rc = mw_async_op_request(kind, p1, p2);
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
  ASSERT_EQ(imgdisk::sh("mmd -i " + img + " ::/SUB ::/EMPTY ::/CLEAN", &out), 0) << out;
  put_file(img, "CLEAN/A.BIN", data);
  put_file(img, "CLEAN/B.BIN", data);
  put_file(img, "CLEAN/KEEP.TXT", data);
  struct row {
    const char *what;
    uint32_t kind;
    const char *a, *b;   // paths, or null
    uint32_t p2;         // when b is null
    std::vector<uint32_t> want;
  };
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
      auto a = w(r.a ? r.a : ""), b = w(r.b ? r.b : "");
      got.push_back(ask(r.kind, r.a ? word(a.data()) : 0, r.b ? word(b.data()) : r.p2));
    }
    std::string longname = "D:\\" + std::string(250, 'A');
    auto l = w(longname.c_str()), d = w("D:\\X.BIN");
    too_long = ask(MW_ASYNC_COPY, word(l.data()), word(d.data()));
    unknown = ask(0x07000013u, 0, 0);
    auto at = w("@:\\");
    bad_letter = ask(MW_ASYNC_FORMAT, word(at.data()), 0);
    // Directory clean by pattern; DPOF and playlist edits with nothing
    // registered to do them; firmware updates that cannot run.
    auto cdir = w("D:\\CLEAN"), pat = w("*.BIN");
    mw_async_clean_rec_t cr = {cdir.data(), pat.data()};
    clean = ask(MW_ASYNC_CLEAN_DIR, word(&cr), 0);
    static mw_async_rec_t rec;
    auto src = w("D:\\SRC.BIN");
    memcpy(rec.path, src.data(), src.size() * 2);
    rec.a = 1;
    dpof = ask(MW_ASYNC_DPOF_SET, word(&rec), 0);
    static mw_async_plist_rec_t pr;
    memcpy(pr.src, src.data(), src.size() * 2);
    memcpy(pr.dst, d.data(), d.size() * 2);
    plist = ask(MW_ASYNC_PLIST_COPY, word(&pr), 0);
    auto pkg = w("D:\\NOFW.BIN");
    fw_missing = ask(MW_ASYNC_FW_UPDATE, 0x40000, word(pkg.data()));
    fw_present = ask(MW_ASYNC_FW_UPDATE, 0, word(src.data()));
  });
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].rc, 0) << rows[i].what;
    EXPECT_EQ(got[i].ev, rows[i].want) << rows[i].what;
  }
  for (const outcome *o : {&too_long, &unknown, &bad_letter}) {
    EXPECT_EQ(o->rc, -1);
    EXPECT_TRUE(o->ev.empty());
  }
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
  auto data = fattest::pattern(300000, 22);
  put_file(img, "SRC.BIN", data);
  outcome full, formatted, pulled;
  std::string after_format;
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    // Leave about 100 KB.
    int32_t free_kb = mw_get_free_space('D');
    ASSERT_GT(free_kb, 400);
    auto fill = w("D:\\FILL.BIN"), wm = w("w");
    ff_file_t *f = ff_fopen(fill.data(), wm.data());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> zero(1u << 20);
    uint32_t left = uint32_t(free_kb - 100) * 1024u;
    while (left) {
      uint32_t n = std::min<uint32_t>(left, uint32_t(zero.size()));
      ASSERT_EQ(ff_fwrite(zero.data(), 1, n, f), n);
      left -= n;
    }
    ASSERT_EQ(ff_fclose(f), 0);
    auto src = w("D:\\SRC.BIN"), dst = w("D:\\COPY.BIN"), root = w("D:\\"), none = w("");
    full = ask(MW_ASYNC_COPY, word(src.data()), word(dst.data()));
    formatted = ask(MW_ASYNC_FORMAT, word(root.data()), word(none.data()));
    ff_stat_t st{};
    after_format = ff_fstat(src.data(), &st) == 0 ? "SRC.BIN still there" : "";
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
  ASSERT_EQ(mbr[510], 0x55);
  ASSERT_EQ(mbr[511], 0xaa);
  uint32_t lba = uint32_t(mbr[0x1c6]) | uint32_t(mbr[0x1c7]) << 8 | uint32_t(mbr[0x1c8]) << 16 |
                 uint32_t(mbr[0x1c9]) << 24;
  std::string vol = imgdisk::tmp_name("part.img"), out;
  ASSERT_EQ(imgdisk::sh("dd if=" + img + " of=" + vol + " bs=512 skip=" + std::to_string(lba) +
                        " conv=sparse status=none"),
            0);
  EXPECT_EQ(imgdisk::sh("fsck.fat -n " + vol, &out), 0) << out;
  EXPECT_EQ(imgdisk::sh("mdir -i " + vol + " ::/", &out), 0) << out;
  EXPECT_EQ(out.find("SRC"), std::string::npos) << out;
  EXPECT_EQ(out.find("FILL"), std::string::npos) << out;
  unlink(vol.c_str());
  unlink(img.c_str());
}
