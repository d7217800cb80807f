// AVI edits the power interrupts: the card is copied before every step of
// the edit's plan and after its last, each copy is booted again and the
// editor's next request finishes the edit; each time the card is clean and
// either the source is whole or the output is. Refusals change nothing;
// the maker data fills the comment slot or is refused.
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/edit/aviedit_fixture.h"
#include "mw/fmt/avi/fmt_avi.h"
#include "mw/fmt/avi/fmt_aviedit_ops.h"
#include "mw/fmt/mutate_fixture.h"

namespace {

using namespace aviedittest;

int run_edit(mw_cmd_t cmd, const char *name, uint32_t a, uint32_t b, int32_t arg)
{
  return aviedittest::run_edit(cmd, name ? std::vector<std::string>{name} : std::vector<std::string>{}, a, b,
                               arg);
}

// One recording with an 'AVIX' RIFF from 1 MB of movie data on.
std::string record_one(const char *card, uint8_t priv = 1)
{
  std::string img = sdsys::make_card("512M", card);
  aiotest::boot(img, [&] {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 1);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_PRIV_DATA, priv);
    rec_opts o = avi_rec("D:\\MOV00001.AVI", &stream(), &aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 0xffffffffu);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_PRIV_DATA, 1);
  });
  return img;
}

struct cut_case {
  const char *label;
  mw_cmd_t cmd;
  uint32_t a, b;
  std::vector<std::pair<uint32_t, uint32_t>> kept;
};

class AviEditPowerCut : public ::testing::TestWithParam<cut_case> {};
void PrintTo(const cut_case &c, std::ostream *os) { *os << c.label; }

// A partial delete whose head keeps the 'AVIX' RIFF (its sizes are plan
// steps) and a crop that blanks the header (three steps).
const cut_case CUTS[] = {
    {"PartialDeleteKeepingTheAvix", MW_EDITOR_PARTIAL_DELETE, 80, 97, {{0, 75}, {90, 120}}},
    {"CropBlankingTheAvix", MW_EDITOR_CROP, 20, 100, {{15, 90}}},
};

TEST_P(AviEditPowerCut, EveryCutEndsInTheOldFileOrTheNewOne)
{
  const cut_case &c = GetParam();
  const video_es &v = stream();
  std::string img = record_one("-F 32 -s 8");
  std::string src = pull(img, "MOV00001.AVI");
  std::vector<std::string> src_md5 = framemd5(src, "-map 0:v");
  ASSERT_EQ(src_md5.size(), FRAMES);
  image_of = img;
  copies.clear();
  int rc = -99;
  aiotest::boot(img, [&] {
    edtjrnl_observer = copy_card;
    rc = run_edit(c.cmd, "D:\\MOV00001.AVI", c.a, c.b, 0);
    edtjrnl_observer = nullptr;
  });
  ASSERT_EQ(rc, 0) << sdsys::last.ring;
  ASSERT_GE(copies.size(), 8u);
  std::vector<std::string> want;
  for (auto [from, to] : c.kept)
    want.insert(want.end(), v.md5.begin() + from, v.md5.begin() + to);
  bool saw_old = false, saw_new = false;
  for (const std::string &copy : copies) {
    SCOPED_TRACE(copy);
    aiotest::boot(copy, [&] { (void)run_edit(MW_EDITOR_DIVIDE, nullptr, 0, 0, 0); });
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    EXPECT_EQ(files_on(copy), std::vector<std::string>{"MOV00001.AVI"});
    std::string file = pull(copy, "MOV00001.AVI");
    std::vector<std::string> got = framemd5(file, "-map 0:v");
    EXPECT_TRUE(got == want || got == src_md5) << got.size() << " pictures";
    saw_old = saw_old || got == src_md5;
    saw_new = saw_new || got == want;
    EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
    unlink(file.c_str());
    unlink(copy.c_str());
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
  unlink(src.c_str());
  unlink(img.c_str());
}

INSTANTIATE_TEST_SUITE_P(Edits, AviEditPowerCut, ::testing::ValuesIn(CUTS),
                         [](const ::testing::TestParamInfo<cut_case> &i) {
                           return std::string(i.param.label);
                         });

// A merge with a silent fill: the plan joins two files' ranges and the
// silent frames' file. Each cut ends with both files as they were or with
// the one merged file.
TEST(AviEditPowerCut, AMergeEndsInBothFilesOrTheMergedOne)
{
  const video_es &v = stream();
  std::string img = sdsys::make_card("512M", "-F 32 -s 1");
  aiotest::boot(img, [&] {
    // The first file's sound stops early: the merge fills it up.
    audio_es short_audio = aac();
    short_audio.frames.resize(100);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 1);
    rec_opts o = avi_rec("D:\\MOV00001.AVI", &v, &short_audio);
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
    o = avi_rec("D:\\MOV00002.AVI", &v, &aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_AVIX_LIMIT, 0xffffffffu);
  });
  image_of = img;
  copies.clear();
  romfs_chip rom;
  aiotest::boot(img, [&] {
    edtjrnl_observer = copy_card;
    (void)aviedittest::run_edit(MW_EDITOR_MERGE, {"D:\\MOV00001.AVI", "D:\\MOV00002.AVI"}, 0, 0, 0);
    edtjrnl_observer = nullptr;
  });
  std::string log = sdsys::last.ring;
  ASSERT_NE(log.find("get audio silent bs success"), std::string::npos) << "no silent fill";
  ASSERT_GE(copies.size(), 8u) << log;
  expect_merge_or_both(v, "AVI", [] { (void)run_edit(MW_EDITOR_DIVIDE, nullptr, 0, 0, 0); });
  unlink(img.c_str());
}

// The file stream's speed check is off while an edit runs (at every step
// of its plan) and on again after it.
TEST(AviEditStream, TheSpeedCheckIsOffDuringAnEdit)
{
  std::string img = record_one("-F 32 -s 8");
  static std::vector<uint32_t> seen;
  seen.clear();
  uint32_t after = 99;
  int rc = -99;
  aiotest::boot(img, [&] {
    const mw_stream_ops_t *o = file_stream();
    ASSERT_NE(o, nullptr);
    (void)o->set(nullptr, MW_STREAM_SPEED_CHECK, 1);
    edtjrnl_observer = [](uint32_t) {
      uint32_t v = 99;
      (void)file_stream()->get(nullptr, MW_STREAM_SPEED_CHECK, &v);
      seen.push_back(v);
    };
    rc = run_edit(MW_EDITOR_DIVIDE, "D:\\MOV00001.AVI", 40, 0, 0);
    edtjrnl_observer = nullptr;
    (void)o->get(nullptr, MW_STREAM_SPEED_CHECK, &after);
  });
  EXPECT_EQ(rc, 0) << sdsys::last.ring;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen, std::vector<uint32_t>(seen.size(), 0u));
  EXPECT_EQ(after, 1u);
  unlink(img.c_str());
}

struct refusal {
  const char *label;
  mw_cmd_t cmd;
  uint32_t a, b;
  const char *file;  // the edit list's entry, or none
  uint32_t event;
  const char *text;
};

const refusal REFUSALS[] = {
    {"CropInsideOneGop", MW_EDITOR_CROP, 20, 22, "D:\\MOV00001.AVI", MW_EDITOR_EVT_FAIL_3,
     "crop interval is too short"},
    {"CropAEqualsB", MW_EDITOR_CROP, 20, 20, "D:\\MOV00001.AVI", MW_EDITOR_EVT_FAIL_3, "Crop what?"},
    {"PartialDeleteWholeRecording", MW_EDITOR_PARTIAL_DELETE, 3, 119, "D:\\MOV00001.AVI",
     MW_EDITOR_EVT_FAIL_3, "&& Mark_B > last IDR"},
    {"DivideBeforeTheSecondKeyFrame", MW_EDITOR_DIVIDE, 10, 0, "D:\\MOV00001.AVI", MW_EDITOR_EVT_FAIL_3,
     "edtmgr_avi_divide(): Mark_A < 1st IDR"},
    {"MergeOfOneFile", MW_EDITOR_MERGE, 0, 0, "D:\\MOV00001.AVI", MW_EDITOR_EVT_FAIL,
     "edtmgr_avi_merge(): Edit list index = 0"},
    {"DivideWithoutPrivateData", MW_EDITOR_DIVIDE, 40, 0, "D:\\MOV00002.AVI", MW_EDITOR_EVT_FAIL,
     "AVI demuxer: D:\\MOV00002.AVI is not valid"},
    {"DivideOfAShortName", MW_EDITOR_DIVIDE, 40, 0, "D:\\MOV3.AVI", MW_EDITOR_EVT_FAIL,
     "a temporary name needs eight characters"},
};

TEST(AviEditRefusal, RefusalsChangeNothing)
{
  std::string img = record_one("-F 32 -s 8");
  // A recording without private data and one under a short name.
  aiotest::boot(img, [&] {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_PRIV_DATA, 0);
    rec_opts o = avi_rec("D:\\MOV00002.AVI", &stream(), &aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_AVI_PRIV_DATA, 1);
    o = avi_rec("D:\\MOV3.AVI", &stream(), &aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
  });
  std::map<std::string, std::string> before;
  for (const char *n : {"MOV00001.AVI", "MOV00002.AVI", "MOV3.AVI"})
    before[n] = run_out(std::string("mcopy -n -i ") + img + " ::/" + n + " - | md5sum");
  std::map<std::string, uint32_t> got;
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    for (const refusal &r : REFUSALS) {
      events().clear();
      (void)run_edit(r.cmd, r.file, r.a, r.b, 0);
      got[r.label] = events().empty() ? 0 : events().back();
    }
  });
  std::string log = sdsys::last.ring;
  for (const refusal &r : REFUSALS) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(got[r.label], r.event);
    EXPECT_NE(log.find(r.text), std::string::npos) << r.text;
  }
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(files_on(img), (std::vector<std::string>{"MOV00001.AVI", "MOV00002.AVI", "MOV3.AVI"}));
  for (auto &[n, md5] : before)
    EXPECT_EQ(run_out("mcopy -n -i " + img + " ::/" + n + " - | md5sum"), md5) << n;
  unlink(img.c_str());
}

// Mutated heads (header, private data, standard indexes) go to the edit
// parse and a crop: a refusal leaves the source as it was, nothing crashes,
// no HEAP block is lost and the card stays clean.
TEST(AviEditFuzz, MutatedSourcesAreRefusedCleanly)
{
  using namespace mutfuzz;
  std::string img = record_one("-F 32 -s 8");
  unsigned done = 0, refused = 0;
  aiotest::boot(
      img,
      [&] {
        (void)storage_setup();
        auto movie = w("D:\\MOV00001.AVI");
        std::vector<uint8_t> base = read_all(movie.data());
        ASSERT_GT(base.size(), 8192u);
        // The head: everything in front of the first picture's chunk.
        std::vector<ix_entry> ve = ix(base, *find(chunks(base), "ix00"));
        ASSERT_FALSE(ve.empty());
        uint32_t head = uint32_t(ve[0].pos - 8);
        aiotest::wait_heap_settled();
        int32_t heap = 0;
        lcg g{3838};
        for (int i = 0; i < 60; i++) {
          std::vector<uint8_t> mov = base;
          for (uint32_t k = 1 + g.below(3); k-- > 0;) {
            uint32_t at = 8 + g.below(head - 12) / 4 * 4;
            if (g.below(2))
              put_le32(&mov[at], EDGES[g.below(sizeof EDGES / sizeof EDGES[0])]);
            else
              mov[at + g.below(4)] ^= uint8_t(1u << g.below(8));
          }
          ASSERT_TRUE(write_all(movie.data(), mov));
          if (i == 10)
            heap = mw_mpl_chk(MW_POOL_HEAP);
          int rc = avi_crop(20 * TICK, 50 * TICK, movie.data(), movie.data());
          if (rc != 0) {
            refused++;
            EXPECT_TRUE(read_all(movie.data()) == mov) << "a refused edit changed its source";
          } else {
            // An edit that went through leaves a file the editor takes again.
            static aviedit_src_t again;
            EXPECT_EQ(aviedit_parse(movie.data(), &again), 0) << "iteration " << i;
            done++;
          }
        }
        EXPECT_EQ(mw_mpl_chk(MW_POOL_HEAP), heap);
      },
      3000);
  printf("cropped %u, refused %u\n", done, refused);
  EXPECT_GT(refused, 0u);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(files_on(img), std::vector<std::string>{"MOV00001.AVI"});
  unlink(img.c_str());
}

// The maker data fills the comment slot of the INFO list, zeros behind a
// short string; a string longer than the slot is refused.
TEST(AviEditMakerData, FillsTheCommentSlotOrIsRefused)
{
  std::string img = record_one("-F 32 -s 8");
  std::string before = pull(img, "MOV00001.AVI");
  std::vector<uint8_t> f = slurp(before);
  std::vector<chunk> cs = chunks(f);
  const chunk *icmt = find(cs, "ICMT");
  ASSERT_NE(icmt, nullptr);
  size_t at = icmt->data, room = icmt->size;
  // Something in the slot first, so that the zeros behind the string show.
  std::string full(room, 'x'), longer(room + 1, 'y'), text = "VEXA maker 1.0";
  int first = -99, refused = -99, ok = -99;
  aiotest::boot(img, [&] {
    (void)storage_setup();
    int32_t inst = mw_impl_ids.editor_avi;
    auto add_entry = [&] {
      (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
      auto p = w("D:\\MOV00001.AVI");
      edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
      (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    };
    add_entry();
    first = mw_edit_cmd(MW_EDITOR_MAKER_DATA, inst, mw_cmd_arg(full.c_str()));
    add_entry();
    refused = mw_edit_cmd(MW_EDITOR_MAKER_DATA, inst, mw_cmd_arg(longer.c_str()));
    add_entry();
    ok = mw_edit_cmd(MW_EDITOR_MAKER_DATA, inst, mw_cmd_arg(text.c_str()));
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(refused, -1);
  EXPECT_NE(sdsys::last.ring.find("Maker data string too long!"), std::string::npos);
  EXPECT_EQ(ok, 0);
  std::string after = pull(img, "MOV00001.AVI");
  std::vector<uint8_t> g = slurp(after);
  ASSERT_EQ(g.size(), f.size());
  std::string slot(g.begin() + long(at), g.begin() + long(at + room));
  EXPECT_EQ(slot, text + std::string(room - text.size(), '\0'));
  // Nothing else changed.
  for (size_t i = 0; i < f.size(); i++) {
    if (i < at || i >= at + room) {
      ASSERT_EQ(f[i], g[i]) << i;
    }
  }
  EXPECT_NE(run_out("exiftool -s3 -Comment " + after).find(text), std::string::npos);
  unlink(before.c_str());
  unlink(after.c_str());
  unlink(img.c_str());
}

}  // namespace

namespace {

using namespace aviedittest;

// The thumbnail slot of the header's JUNK chunk rewritten from the
// thumbnail encoder's next frame: its little-endian size, the picture and
// zeros to the slot's end; a picture larger than the slot is refused; the
// file keeps its size and its pictures.
TEST(AviEditThumbnail, FillsTheSlotOrIsRefused)
{
  std::string img = sdsys::make_card("512M", "-F 32 -s 8");
  aiotest::boot(img, [&] {
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_THUMB_RESERVE, 4096);
    rec_opts o = avi_rec("D:\\MOV00001.AVI", &stream(), &aac());
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
    (void)fmt_avimux_set(nullptr, MW_FMT_SET_THUMB_RESERVE, 0);
  });
  std::string before = pull(img, "MOV00001.AVI");
  std::vector<uint8_t> f = slurp(before);
  std::vector<chunk> cs = chunks(f);
  const chunk *junk = find(cs, "JUNK", 1);  // the first is vprp's
  ASSERT_NE(junk, nullptr);
  ASSERT_EQ(get_be32(&f[junk->data]), 0xa974686du) << "the thumbnail slot opens the header's JUNK";
  size_t slot = junk->data + 8;  // behind the slot's own header
  uint32_t room = get_le32(&f[junk->data + 4]) - 4;
  ASSERT_EQ(room, 4096u - 12);
  std::vector<uint8_t> fits(room / 2), longer(room + 1);
  for (size_t i = 0; i < fits.size(); i++)
    fits[i] = uint8_t(i * 7 + 1);
  int refused = -99, ok = -99;
  aiotest::boot(img, [&] {
    (void)storage_setup();
    int32_t inst = mw_impl_ids.editor_avi;
    uint32_t obj = iavobj_create(64u << 10, 16 * 16);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
    ring_writer rw;
    rw.init(obj);
    edtmgr_thumb_src_t src = {160, 90, obj, reinterpret_cast<uint8_t *>(uintptr_t(rw.base)),
                              reinterpret_cast<uint8_t *>(uintptr_t(rw.end))};
    auto add_entry = [&] {
      (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
      auto p = w("D:\\MOV00001.AVI");
      edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
      (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    };
    add_entry();
    rw.push(longer.data(), uint32_t(longer.size()), 0, 0);
    refused = fmt_aviedit_ops.process(nullptr, 3, uint32_t(inst), uint32_t(mw_cmd_arg(&src)));
    (void)iavobj_remove_next_frame(obj);
    add_entry();
    rw.push(fits.data(), uint32_t(fits.size()), 0, 0);
    ok = fmt_aviedit_ops.process(nullptr, 3, uint32_t(inst), uint32_t(mw_cmd_arg(&src)));
  });
  EXPECT_EQ(refused, -1);
  EXPECT_NE(sdsys::last.ring.find("is larger than reserved size"), std::string::npos);
  EXPECT_EQ(ok, 0);
  std::string after = pull(img, "MOV00001.AVI");
  std::vector<uint8_t> g = slurp(after);
  ASSERT_EQ(g.size(), f.size());
  EXPECT_EQ(get_le32(&g[slot]), fits.size());
  EXPECT_TRUE(std::equal(fits.begin(), fits.end(), g.begin() + long(slot + 4)));
  EXPECT_TRUE(std::all_of(g.begin() + long(slot + 4 + fits.size()), g.begin() + long(slot + 4 + room),
                          [](uint8_t b) { return b == 0; }));
  for (size_t i = 0; i < f.size(); i++) {
    if (i < slot || i >= slot + 4 + room) {
      ASSERT_EQ(f[i], g[i]) << i;
    }
  }
  EXPECT_EQ(framemd5(after, "-map 0:v"), framemd5(before, "-map 0:v"));
  unlink(before.c_str());
  unlink(after.c_str());
  unlink(img.c_str());
}

}  // namespace
