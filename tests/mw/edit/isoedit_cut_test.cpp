// Edits the power interrupts: the card is copied as it is before every
// step of the edit's plan and after its last, each copy is booted again and
// the editor's next request finishes the edit. Each time the card is clean
// and either the source is whole (same pictures) or the outputs are.
// Refusals change nothing; mutated sources fail cleanly.
#include "mw/cmd/mw_cmd_edt.h"
#include "mw/cmd/mw_cmd_stream.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/edtmgr/edtmgr_journal.h"
#include "mw/fmt/iso/fmt_isodemux.h"
#include "mw/fmt/iso/fmt_isoedit_ops.h"
#include "mw/edit/edit_fixture.h"
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/fmt/mutate_fixture.h"
#include "sim/models/sdcard.h"

namespace {

using namespace isotest;
using namespace edittest;

constexpr uint32_t FRAMES = 60, GOP = 15, TICK = 3003;

const video_es &stream()
{
  static video_es v = [] {
    video_es s = make_video("640x360", 30000, 1001, FRAMES, GOP, "-preset ultrafast -b:v 3000k");
    unlink(s.path.c_str());
    return s;
  }();
  return v;
}

const audio_es &aac()
{
  static audio_es a = make_audio(FRAMES * 1001 / 30000.0 + 0.2);
  return a;
}

int run_edit(mw_cmd_t cmd, const char *name, uint32_t a, uint32_t b, int32_t arg)
{
  (void)storage_setup();
  int32_t inst = mw_impl_ids.editor_iso;
  (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
  if (name) {
    auto p = w(name);
    edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    int rc = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    if (rc != 0)
      return -100 + rc;
  }
  (void)mw_edit_cmd(MW_EDITOR_MARK_A, inst, int32_t((a * TICK + TICK / 2) / 90));
  (void)mw_edit_cmd(MW_EDITOR_MARK_B, inst, int32_t((b * TICK + TICK / 2) / 90));
  return mw_edit_cmd(cmd | MW_EDITOR_WAIT, inst, arg);
}

std::string record_one(const char *card)
{
  std::string img = sdsys::make_card("512M", card);
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = 7;
    o.name = "D:\\MOV00001.MP4";
    o.video = &stream();
    o.audio = &aac();
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
  });
  return img;
}

TEST(IsoEditPowerCut, EveryCutEndsInTheOldFileOrTheNewOne)
{
  const video_es &v = stream();
  std::string img = record_one("-F 32 -s 8");
  std::string src = pull(img, "MOV00001.MP4");
  std::vector<std::string> src_md5 = framemd5(src, "-map 0:v");
  ASSERT_EQ(src_md5.size(), FRAMES);
  image_of = img;
  copies.clear();
  int rc = -99;
  // A partial delete: the plan with the most steps (three cuts, two joins).
  aiotest::boot(img, [&] {
    edtjrnl_observer = copy_card;
    rc = run_edit(MW_EDITOR_PARTIAL_DELETE, "D:\\MOV00001.MP4", 20, 40, 0);
    edtjrnl_observer = nullptr;
  });
  ASSERT_EQ(rc, 0) << sdsys::last.ring;
  ASSERT_GE(copies.size(), 8u);
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + 15);
  want.insert(want.end(), v.md5.begin() + 30, v.md5.end());
  for (const std::string &copy : copies) {
    SCOPED_TRACE(copy);
    // The next request finishes what the journal holds; a divide of an
    // empty list does nothing else.
    aiotest::boot(copy, [&] { (void)run_edit(MW_EDITOR_DIVIDE, nullptr, 0, 0, 0); });
    std::string out;
    EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
    EXPECT_EQ(files_on(copy), std::vector<std::string>{"MOV00001.MP4"});
    std::string file = pull(copy, "MOV00001.MP4");
    std::vector<std::string> got = framemd5(file, "-map 0:v");
    EXPECT_TRUE(got == want || got == src_md5) << got.size() << " pictures";
    EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
    unlink(file.c_str());
    unlink(copy.c_str());
  }
  unlink(src.c_str());
  unlink(img.c_str());
}

// Data blocks the card moved (read and written) since it was opened.
uint32_t blocks_moved()
{
  sdcard_stats_t st{};
  sdcard_get_stats(sdcard_in_slot(0), &st);
  return st.blocks_read + st.blocks_written;
}
std::vector<uint32_t> step_blocks;
void note_step(uint32_t) { step_blocks.push_back(blocks_moved()); }

// The power goes inside one cluster operation: a first run counts the
// card's blocks at every step of a partial delete's plan, then on fresh
// copies of the card it leaves its slot halfway through each step's
// blocks (the FAT and directory writes of a cut or join half done), the
// image is kept as it is and booted again. The next request finishes the
// edit: the volume is clean and either the source or the edited file
// plays.
TEST(IsoEditPowerCut, ACutInsideAClusterOperationEndsInTheOldFileOrTheNewOne)
{
  const video_es &v = stream();
  std::string img = record_one("-F 32 -s 8");
  std::string src = pull(img, "MOV00001.MP4");
  std::vector<std::string> src_md5 = framemd5(src, "-map 0:v");
  unlink(src.c_str());
  ASSERT_EQ(src_md5.size(), FRAMES);
  std::vector<std::string> want(v.md5.begin(), v.md5.begin() + 15);
  want.insert(want.end(), v.md5.begin() + 30, v.md5.end());

  std::string probe = img + ".probe";
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + img + " " + probe), 0);
  uint32_t start = 0, end = 0;
  step_blocks.clear();
  int rc = -99;
  aiotest::boot(probe, [&] {
    start = blocks_moved();
    edtjrnl_observer = note_step;
    rc = run_edit(MW_EDITOR_PARTIAL_DELETE, "D:\\MOV00001.MP4", 20, 40, 0);
    edtjrnl_observer = nullptr;
    end = blocks_moved();
  });
  unlink(probe.c_str());
  ASSERT_EQ(rc, 0);
  ASSERT_GE(step_blocks.size(), 8u);
  step_blocks.push_back(end);
  bool saw_old = false, saw_new = false;
  for (size_t i = 0; i + 1 < step_blocks.size(); i++) {
    uint32_t from = step_blocks[i] - start, to = step_blocks[i + 1] - start;
    if (to - from < 2)
      continue;
    uint32_t cut = from + (to - from) / 2;
    SCOPED_TRACE("cut after " + std::to_string(cut) + " blocks, inside step " + std::to_string(i));
    std::string copy = img + ".cut" + std::to_string(i);
    ASSERT_EQ(imgdisk::sh("cp --sparse=always " + img + " " + copy), 0);
    sdcard_t *card = nullptr;
    aiotest::boot(copy, [&] {
      card = sdcard_in_slot(0);
      sdcard_remove_after(card, cut);
      (void)run_edit(MW_EDITOR_PARTIAL_DELETE, "D:\\MOV00001.MP4", 20, 40, 0);
    });
    // The card left its slot: the boot's end did not close it.
    if (card && sdcard_in_slot(0) != card)
      sdcard_close(card);
    aiotest::boot(copy, [&] { (void)run_edit(MW_EDITOR_DIVIDE, nullptr, 0, 0, 0); });
    // A cluster taken from the FAT when the power went may be lost (no
    // file holds it); none may be in two files.
    std::string out;
    (void)imgdisk::fsck(copy, &out);
    EXPECT_EQ(out.find("ross-link"), std::string::npos) << out;
    EXPECT_EQ(out.find("shared"), std::string::npos) << out;
    EXPECT_EQ(files_on(copy), std::vector<std::string>{"MOV00001.MP4"});
    std::string file = pull(copy, "MOV00001.MP4");
    std::vector<std::string> got = framemd5(file, "-map 0:v");
    saw_old = saw_old || got == src_md5;
    saw_new = saw_new || got == want;
    EXPECT_TRUE(got == want || got == src_md5) << got.size() << " pictures\n" << sdsys::last.ring;
    EXPECT_EQ(run_out("ffmpeg -v error -i " + file + " -f null -"), "");
    unlink(file.c_str());
    unlink(copy.c_str());
  }
  // A cut early in the plan keeps the source, later ones end edited.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
  unlink(img.c_str());
}

// The file stream's speed check is off while an edit runs and on again
// after it (when it was on before).
std::vector<uint32_t> speed_seen;
void note_speed(uint32_t)
{
  const mw_stream_ops_t *o = file_stream();
  uint32_t v = 99;
  if (o)
    (void)o->get(nullptr, MW_STREAM_SPEED_CHECK, &v);
  speed_seen.push_back(v);
}

TEST(IsoEditStream, TheSpeedCheckIsOffDuringAnEdit)
{
  std::string img = record_one("-F 32 -s 8");
  uint32_t after = 99;
  int rc = -99;
  speed_seen.clear();
  aiotest::boot(img, [&] {
    const mw_stream_ops_t *o = file_stream();
    ASSERT_NE(o, nullptr);
    (void)o->set(nullptr, MW_STREAM_SPEED_CHECK, 1);
    edtjrnl_observer = note_speed;
    rc = run_edit(MW_EDITOR_DIVIDE, "D:\\MOV00001.MP4", 30, 0, 0);
    edtjrnl_observer = nullptr;
    (void)o->get(nullptr, MW_STREAM_SPEED_CHECK, &after);
  });
  EXPECT_EQ(rc, 0);
  ASSERT_FALSE(speed_seen.empty());
  EXPECT_EQ(speed_seen, std::vector<uint32_t>(speed_seen.size(), 0u));
  EXPECT_EQ(after, 1u);
  unlink(img.c_str());
}

// A merge: the plan joins ranges of two files. Each cut ends with both files
// as they were or with the one merged file.
TEST(IsoEditPowerCut, AMergeEndsInBothFilesOrTheMergedOne)
{
  const video_es &v = stream();
  std::string img = record_one("-F 32 -s 1");
  aiotest::boot(img, [&] {
    rec_opts o;
    o.mux = 7;
    o.name = "D:\\MOV00002.MP4";
    o.video = &v;
    o.audio = &aac();
    o.budget = 8;
    EXPECT_EQ(record(o).close_rc, 0);
  });
  image_of = img;
  copies.clear();
  aiotest::boot(img, [&] {
    edtjrnl_observer = copy_card;
    (void)storage_setup();
    int32_t inst = mw_impl_ids.editor_iso;
    (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
    for (const char *n : {"D:\\MOV00001.MP4", "D:\\MOV00002.MP4"}) {
      auto p = w(n);
      edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
      (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    }
    (void)mw_edit_cmd(MW_EDITOR_MERGE | MW_EDITOR_WAIT, inst, 0);
    edtjrnl_observer = nullptr;
  });
  ASSERT_GE(copies.size(), 6u) << sdsys::last.ring;
  // The copy before the plan keeps both files; the others end merged.
  expect_merge_or_both(v, "MP4", [] { (void)run_edit(MW_EDITOR_DIVIDE, nullptr, 0, 0, 0); });
  unlink(img.c_str());
}

struct refusal {
  const char *label;
  mw_cmd_t cmd;
  uint32_t a, b;  // marks in frames
  int32_t arg;
  int files;  // edit-list entries: 0, 1 or 2 (the second a short-named copy... see body)
  uint32_t event;
  const char *text;
};

const refusal REFUSALS[] = {
    {"CropInsideOneGop", MW_EDITOR_CROP, 20, 22, 0, 1, MW_EDITOR_EVT_FAIL_3, "crop Interval too low"},
    {"CropAEqualsB", MW_EDITOR_CROP, 20, 20, 0, 1, MW_EDITOR_EVT_FAIL_3, "Crop what?"},
    {"CropWholeRecording", MW_EDITOR_CROP, 2, 59, 0, 1, MW_EDITOR_EVT_FAIL_3, "&& Mark_B > last IDR"},
    {"PartialDeleteInsideOneGop", MW_EDITOR_PARTIAL_DELETE, 31, 33, 0, 1, MW_EDITOR_EVT_FAIL_3,
     "Interval too low"},
    {"PartialDeleteWholeRecording", MW_EDITOR_PARTIAL_DELETE, 3, 59, 0, 1, MW_EDITOR_EVT_FAIL_3,
     "&& Mark_B > last IDR"},
    {"DivideBeforeTheSecondKeyFrame", MW_EDITOR_DIVIDE, 10, 0, 0, 1, MW_EDITOR_EVT_FAIL_3,
     "Mark_A < 1st IDR"},
    {"MergeOfOneFile", MW_EDITOR_MERGE, 0, 0, 0, 1, MW_EDITOR_EVT_FAIL, "Edit list index = 0"},
    {"DivideOfAnEmptyList", MW_EDITOR_DIVIDE, 30, 0, 0, 0, MW_EDITOR_EVT_FAIL, "Edit list empty"},
};

class IsoEditRefusal : public ::testing::Test {};

TEST(IsoEditRefusal, RefusalsChangeNothing)
{
  std::string img = record_one("-F 32 -s 8");
  std::string before = run_out("mcopy -n -i " + img + " ::/MOV00001.MP4 - | md5sum");
  std::map<std::string, std::pair<int, std::string>> got;
  std::vector<uint32_t> evs;
  int third = -99, low_space = -99, short_name = -99, unsupported = -99;
  std::string log;
  aiotest::boot(img, [&] {
    (void)mw_set_event_cb(on_event);
    for (const refusal &r : REFUSALS) {
      events().clear();
      int rc = run_edit(r.cmd, r.files ? "D:\\MOV00001.MP4" : nullptr, r.a, r.b, r.arg);
      (void)rc;
      got[r.label] = {events().empty() ? 0 : int(events().back()), ""};
    }
    // A third file does not fit the edit list.
    int32_t inst = mw_impl_ids.editor_iso;
    (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
    auto p = w("D:\\MOV00001.MP4");
    edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    events().clear();
    third = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    evs = events();
    // An unsupported format.
    auto q = w("D:\\MOV00001.AVI");
    edtmgr_add_t bad = {q.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
    (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
    unsupported = mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&bad));
    // A short name cannot take the temporary names.
    uint16_t tmp[64];
    auto s = w("D:\\SHORT.MP4");
    short_name = isoedit_temp_name(s.data(), 'U', tmp);
    // (The MSMP4 refusals have a test of their own, on MSMP4 recordings.)
    // Less free space than an edit needs: the card filled up to 8 MB.
    auto f = w("D:\\FILL.BIN"), m = w("w");
    ff_file_t *fill = ff_fopen(f.data(), m.data());
    std::vector<uint8_t> block(1 << 20);
    while (fill && edtmgr_get_free_space() > 8192 && ff_fwrite(block.data(), 1, uint32_t(block.size()), fill))
      ;
    if (fill)
      (void)ff_fclose(fill);
    events().clear();
    low_space = run_edit(MW_EDITOR_CROP, "D:\\MOV00001.MP4", 20, 50, 0);
    got["LowSpace"] = {events().empty() ? 0 : int(events().back()), ""};
    (void)ff_remove(f.data());
  });
  log = sdsys::last.ring;
  for (const refusal &r : REFUSALS) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(uint32_t(got[r.label].first), r.event);
    EXPECT_NE(log.find(r.text), std::string::npos) << r.text;
  }
  EXPECT_EQ(uint32_t(got["LowSpace"].first), MW_EDITOR_EVT_FAIL_2);
  EXPECT_NE(log.find("Not enough space. Required: 12288"), std::string::npos);
  (void)low_space;
  EXPECT_NE(third, 0);
  EXPECT_EQ(evs, std::vector<uint32_t>{MW_EDITOR_EVT_LIST_FULL});
  EXPECT_NE(unsupported, 0);
  EXPECT_EQ(short_name, -1);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_EQ(files_on(img), std::vector<std::string>{"MOV00001.MP4"});
  EXPECT_EQ(run_out("mcopy -n -i " + img + " ::/MOV00001.MP4 - | md5sum"), before);
  unlink(img.c_str());
}

// Mutated movie boxes and sample tables go to the edit parse and to a crop:
// a refusal leaves the source as it was and no file behind.
TEST(IsoEditFuzz, MutatedSourcesAreRefusedCleanly)
{
  using namespace mutfuzz;
  std::string img = record_one("-F 32 -s 8");
  unsigned done = 0, refused = 0;
  aiotest::boot(
      img,
      [&] {
        (void)storage_setup();
        auto movie = w("D:\\MOV00001.MP4");
        std::vector<uint8_t> base = read_all(movie.data());
        ASSERT_GT(base.size(), 8192u);
        isobox::movie m = isobox::read(base);
        ASSERT_TRUE(m.ok);
        uint32_t moov_at = 0, moov_size = 0;
        for (size_t i = 0; i + 8 <= base.size();) {
          uint32_t sz = get_be32(&base[i]);
          if (memcmp(&base[i + 4], "moov", 4) == 0) {
            moov_at = uint32_t(i), moov_size = sz;
            break;
          }
          if (sz < 8)
            break;
          i += sz;
        }
        ASSERT_GT(moov_size, 0u);
        aiotest::wait_heap_settled();
        int32_t heap = 0;
        lcg g{4242};
        for (int i = 0; i < 120; i++) {
          std::vector<uint8_t> mov = base;
          for (uint32_t k = 1 + g.below(3); k-- > 0;) {
            uint32_t at = moov_at + 8 + g.below(moov_size - 12) / 4 * 4;
            if (g.below(2)) {
              uint32_t e = EDGES[g.below(sizeof EDGES / sizeof EDGES[0])];
              put_be32(&mov[at], e);
            } else {
              mov[at + g.below(4)] ^= uint8_t(1u << g.below(8));
            }
          }
          ASSERT_TRUE(write_all(movie.data(), mov));
          if (i == 20)
            heap = mw_mpl_chk(MW_POOL_HEAP);
          int rc = iso_crop(20 * TICK, 50 * TICK, movie.data(), movie.data());
          if (rc != 0) {
            refused++;
            EXPECT_TRUE(read_all(movie.data()) == mov) << "a refused edit changed its source";
          } else {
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
  EXPECT_EQ(files_on(img), std::vector<std::string>{"MOV00001.MP4"});
  unlink(img.c_str());
}

}  // namespace

namespace {

// The maker string goes into the payload of the maker box the demuxer is
// set to note: one as long as the payload fits, one byte more is refused;
// the boxes keep their sizes and the pictures decode as before.
TEST(IsoEditMakerData, FitsTheBoxOrIsRefused)
{
  std::string img = record_one("-F 32 -s 8");
  std::string before = pull(img, "MOV00001.MP4");
  std::vector<uint8_t> f = isotest::slurp(before);
  isobox::box top{"", 0, f.size(), 0}, maker;
  ASSERT_TRUE(isobox::path(f, top, "moov/udta/VEXA", &maker));
  uint32_t room = uint32_t(maker.size - 8);
  std::string fits(room, 'm'), longer(room + 1, 'x');
  int ok = -99, refused = -99;
  uint32_t old_note = isodemux_desc.note_box;
  aiotest::boot(img, [&] {
    (void)storage_setup();
    isodemux_desc.note_box = iso_fourcc("VEXA");
    int32_t inst = mw_impl_ids.editor_iso;
    auto add_entry = [&] {
      (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
      auto p = w("D:\\MOV00001.MP4");
      edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
      (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    };
    add_entry();
    refused = mw_edit_cmd(MW_EDITOR_MAKER_DATA, inst, mw_cmd_arg(longer.c_str()));
    add_entry();
    ok = mw_edit_cmd(MW_EDITOR_MAKER_DATA, inst, mw_cmd_arg(fits.c_str()));
    isodemux_desc.note_box = old_note;
  });
  EXPECT_EQ(refused, -1);
  EXPECT_NE(sdsys::last.ring.find("Maker data string too long!"), std::string::npos);
  EXPECT_EQ(ok, 0);
  std::string after = pull(img, "MOV00001.MP4");
  std::vector<uint8_t> g = isotest::slurp(after);
  ASSERT_EQ(g.size(), f.size());
  EXPECT_EQ(std::string(g.begin() + long(maker.body), g.begin() + long(maker.body + room)), fits);
  std::vector<atom> ta = atom_tree(before), tb = atom_tree(after);
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); i++)
    EXPECT_EQ(ta[i].size, tb[i].size) << ta[i].type;
  EXPECT_EQ(framemd5(after, "-map 0:v"), framemd5(before, "-map 0:v"));
  unlink(before.c_str());
  unlink(after.c_str());
  unlink(img.c_str());
}

}  // namespace

namespace {

// The thumbnail of a movie rewritten from the thumbnail encoder's next
// frame: a picture of the reserved payload less 12 bytes fits, one byte
// more is refused; the boxes keep their sizes and the pictures decode as
// before.
TEST(IsoEditThumbnail, FitsTheReservedBoxOrIsRefused)
{
  uint32_t old_reserve = isomux_desc.thumb_reserve;
  isomux_desc.thumb_reserve = 4096;
  std::string img = record_one("-F 32 -s 8");
  isomux_desc.thumb_reserve = old_reserve;
  std::string before = pull(img, "MOV00001.MP4");
  std::vector<uint8_t> f = isotest::slurp(before);
  isobox::box top{"", 0, f.size(), 0}, thm;
  ASSERT_TRUE(isobox::path(f, top, "moov/udta/\xa9thm", &thm));
  uint32_t room = uint32_t(thm.size - 8);
  std::vector<uint8_t> fits(room - 12), longer(room - 11);
  for (size_t i = 0; i < fits.size(); i++)
    fits[i] = uint8_t(i * 7 + 1);
  int refused = -99, ok = -99;
  aiotest::boot(img, [&] {
    (void)storage_setup();
    int32_t inst = mw_impl_ids.editor_iso;
    const fmt_ops_t *ed = mw_impl_ids.edit_ops[0];
    uint32_t obj = iavobj_create(64u << 10, 16 * 16);
    (void)iav_set_stream_obj(IAV_SLOT_JENC, obj);
    ring_writer rw;
    rw.init(obj);
    edtmgr_thumb_src_t src = {160, 90, obj, reinterpret_cast<uint8_t *>(uintptr_t(rw.base)),
                              reinterpret_cast<uint8_t *>(uintptr_t(rw.end))};
    auto add_entry = [&] {
      (void)mw_edit_cmd(MW_EDITOR_CLEAN_LIST, inst, 0);
      auto p = w("D:\\MOV00001.MP4");
      edtmgr_add_t add = {p.data(), {uint32_t(mw_impl_ids.stream_file), 0}};
      (void)mw_edit_cmd(MW_EDITOR_ADD_FILE, inst, mw_cmd_arg(&add));
    };
    add_entry();
    rw.push(longer.data(), uint32_t(longer.size()), 0, 0);
    refused = ed->process(nullptr, 3, uint32_t(inst), uint32_t(mw_cmd_arg(&src)));
    (void)iavobj_remove_next_frame(obj);
    add_entry();
    rw.push(fits.data(), uint32_t(fits.size()), 0, 0);
    ok = ed->process(nullptr, 3, uint32_t(inst), uint32_t(mw_cmd_arg(&src)));
  });
  EXPECT_EQ(refused, -1);
  EXPECT_NE(sdsys::last.ring.find("is larger than reserved size"), std::string::npos);
  EXPECT_EQ(ok, 0) << sdsys::last.ring.substr(sdsys::last.ring.size() > 2000 ? sdsys::last.ring.size() - 2000
                                                                             : 0);
  std::string after = pull(img, "MOV00001.MP4");
  std::vector<uint8_t> g = isotest::slurp(after);
  ASSERT_EQ(g.size(), f.size());
  EXPECT_EQ(get_be32(&g[thm.body]), fits.size());
  EXPECT_TRUE(std::equal(fits.begin(), fits.end(), g.begin() + long(thm.body + 4)));
  // The payload's last 8 bytes keep their contents.
  EXPECT_TRUE(std::equal(f.begin() + long(thm.end() - 8), f.begin() + long(thm.end()),
                         g.begin() + long(thm.end() - 8)));
  std::vector<atom> ta = atom_tree(before), tb = atom_tree(after);
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); i++)
    EXPECT_EQ(ta[i].size, tb[i].size) << ta[i].type;
  EXPECT_EQ(framemd5(after, "-map 0:v"), framemd5(before, "-map 0:v"));
  unlink(before.c_str());
  unlink(after.c_str());
  unlink(img.c_str());
}

}  // namespace
