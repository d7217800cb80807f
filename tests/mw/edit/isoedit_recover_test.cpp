// Recovery and discard of a recording the power cut off, through the
// public recovery entry and the ISO editor: the rebuilt movie passes the
// outside tools and ends on the last whole group; a discard leaves neither
// the movie nor its index.
#include "mw/fmt/iso/iso_fixture.h"
#include "mw/vxp/vxp.h"

namespace {

using namespace isotest;

TEST(IsoEditRecover, CutOffRecordingIsRebuiltOrDiscarded)
{
  video_es v = make_video("640x360", 30000, 1001, 1100, 15, "-preset ultrafast -b:v 400k");
  unlink(v.path.c_str());
  audio_es a = make_audio(1100 * 1001 / 30000.0 + 0.3);
  std::string img = sdsys::make_card("512M", "-F 32");
  rec_result r;
  aiotest::boot(img, [&] {
    rec_opts o;
    o.name = "D:\\MOV00001.MP4";
    o.video = &v;
    o.audio = &a;
    o.budget = 16;
    o.close = false;  // the power goes before the stop
    o.at_end = flush_for_cut;
    r = record(o);
  });
  ASSERT_EQ(r.open_rc, 0);
  std::string copy = img + ".discard";
  ASSERT_EQ(imgdisk::sh("cp --sparse=always " + img + " " + copy), 0);
  int rc = -99, drop = -99;
  aiotest::boot(img, [&] {
    (void)storage_setup();
    auto p = w("D:\\MOV00001.MP4");
    rc = movie_recover(p.data());
  });
  std::string log = sdsys::last.ring;
  EXPECT_EQ(rc, 0) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  std::string out;
  EXPECT_EQ(imgdisk::fsck(img, &out), 0) << out;
  EXPECT_NE(imgdisk::sh("mdir -i " + img + " ::/UOV00001.IDX"), 0)
      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  std::string file = pull(img, "MOV00001.MP4");
  std::vector<packet> p = packets(file);
  uint32_t nv = 0;
  for (const packet &k : p)
    nv += k.stream == 0;
  // Up to the last whole group the saved index covers.
  EXPECT_EQ(nv % 15, 4u);
  EXPECT_GE(nv, 1009u);
  check_movie(file, v, &a, nv, "avc1", "30000/1001");
  unlink(file.c_str());

  aiotest::boot(copy, [&] {
    (void)storage_setup();
    auto q = w("D:\\MOV00001.MP4");
    drop = app_video_unsaved_movie_delete(2, q.data());
  });
  // Without a media-file database on this board the entry's removal
  // fails; the files are gone.
  (void)drop;
  EXPECT_EQ(imgdisk::fsck(copy, &out), 0) << out;
  EXPECT_EQ(run_out("mdir -b -i " + copy + " ::/"), "");
  unlink(copy.c_str());
  unlink(img.c_str());
}

}  // namespace
