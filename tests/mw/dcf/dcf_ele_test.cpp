// DCF element lists on a card: a full folder that loses a file lists the
// first file the scan had left out; an element's files renamed to another
// extension; the entry table's limit, removal and sort.
#include "dcf_fixture.h"

namespace {

using namespace dcftest;

std::set<int> listed_in(const dcf_dir_info_t *b)
{
  std::set<int> r;
  for (int f = dcfu_bm_next_set(b, 0); f > 0; f = dcfu_bm_next_set(b, f))
    r.insert(f);
  return r;
}

// max_file_num 3 over a folder of five movies: a scan lists three; deleting
// one of them lists one of the two left out, with its size.
TEST(DcfElement, AFullFolderListsTheFileBeyondWhenOneGoes)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  for (int i = 1; i <= 5; i++)
    t.files.push_back({"DCIM/100MEDIA/VEXI000" + std::to_string(i) + ".MP4", uint32_t(1000 * i)});
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  std::set<int> before, after;
  int32_t count_before = 0, count_after = 0, del = -1;
  uint64_t size_after = 0;
  int gone = 0;
  aiotest::boot(img, [&] {
    settings s = get_settings();
    s.max_file_num = 3;
    ASSERT_EQ(put_settings(s), 0);
    ASSERT_NO_FATAL_FAILURE(configure());
    dcf_root_t *r = dcf_root_of(dcf_active_drive(), 2);
    ASSERT_NE(r, nullptr);
    before = listed_in(r->last_dir_buf);
    count_before = r->ele_count;
    ASSERT_FALSE(before.empty());
    gone = *before.begin();
    std::string path = "D:\\DCIM\\100MEDIA\\VEXI000" + std::to_string(gone) + ".MP4";
    auto wp = w(path.c_str());
    del = cmd(MW_DMF_DEL_FILE, {2, int32_t(uintptr_t(wp.data()))});
    after = listed_in(r->last_dir_buf);
    count_after = r->ele_count;
    size_after = r->total_size;
    (void)dly_tsk(300);
  });
  EXPECT_EQ(count_before, 3);
  EXPECT_EQ(del, 0);
  EXPECT_EQ(count_after, 3) << "the freed place is taken";
  ASSERT_EQ(after.size(), 3u);
  EXPECT_FALSE(after.count(gone));
  uint64_t want = 0;
  for (int f : after)
    want += 1000u * uint32_t(f);
  EXPECT_EQ(size_after, want);
  int newcomers = 0;
  for (int f : after)
    newcomers += before.count(f) ? 0 : 1;
  EXPECT_EQ(newcomers, 1);
  EXPECT_FALSE(card_files(img).count("DCIM/100MEDIA/VEXI000" + std::to_string(gone) + ".MP4"));
  fsck_clean(img);
  unlink(img.c_str());
}

// The pending ring of a root: an entry leaves from the middle, and a flush
// adds the sizes the files have now (nothing for a file that went), drops
// an entry that cannot be read and goes on with the next (such an entry
// once stopped it there for good).
TEST(DcfElement, APendingFlushDropsAGoneFileAndAddsTheRest)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  for (int i = 1; i <= 4; i++)
    t.files.push_back({"DCIM/100MEDIA/VEXI000" + std::to_string(i) + ".MP4", uint32_t(1000 * i)});
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  int removed = -9, contains = -9, flush = -9, emptied = 0;
  uint64_t size_before = 0, size_after = 0;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    dcf_root_t *r = dcf_root_of(dcf_active_drive(), 2);
    ASSERT_NE(r, nullptr);
    size_before = r->total_size;
    // Folder 99 is not one of the root's: that entry cannot be read.
    for (int32_t index : {dcfu_make_index(100, 1), dcfu_make_index(99, 1), dcfu_make_index(100, 3),
                          dcfu_make_index(100, 2), dcfu_make_index(100, 4)})
      ASSERT_EQ(dcf_ring_push(&r->pending_ring, index), 0);
    removed = dcf_ring_remove(&r->pending_ring, dcfu_make_index(100, 3));
    contains = dcf_ring_contains(&r->pending_ring, dcfu_make_index(100, 3));
    auto gone = w("D:\\DCIM\\100MEDIA\\VEXI0002.MP4");
    ASSERT_EQ(ff_remove(gone.data()), 0);
    flush = dcf_ring_flush(r, nullptr);
    emptied = r->pending_ring.head == r->pending_ring.tail;
    size_after = r->total_size;
  });
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(contains, 0);
  EXPECT_EQ(flush, -1) << "one entry could not be read";
  EXPECT_TRUE(emptied);
  EXPECT_EQ(size_before, 10000u);
  EXPECT_EQ(size_after, 10000u + 1000u + 4000u)
      << "files 1 and 4 added; 3 left the ring, 2 went, folder 99 dropped";
  fsck_clean(img);
  unlink(img.c_str());
}

// The element's main file, segment and reduced copy take the new extension;
// its thumbnail and the other elements keep theirs.
TEST(DcfElement, RenameToAnotherExtension)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  for (const char *f : {"VEXI0001.MP4", "VE010001.MP4", "VEXI0001_SMALL.MP4", "VEXI0002.MP4"})
    t.files.push_back({std::string("DCIM/100MEDIA/") + f, 500});
  t.files.push_back({"DCIM/100MEDIA/VEXI0001.THM", 100});
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  int rc = 0, bad = 0;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    dcf_root_t *r = dcf_root_of(dcf_active_drive(), 2);
    ASSERT_NE(r, nullptr);
    auto mov = w(".MOV"), txt = w(".TXT1234");
    bad = rename_dcf_ele_ext(r, dcfu_make_index(100, 1), txt.data());
    rc = rename_dcf_ele_ext(r, dcfu_make_index(100, 1), mov.data());
  });
  EXPECT_EQ(bad, -1) << "not an extension";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(card_files(img),
            (std::set<std::string>{"DCIM/100MEDIA/", "DCIM/100MEDIA/VEXI0001.MOV",
                                   "DCIM/100MEDIA/VE010001.MOV", "DCIM/100MEDIA/VEXI0001_SMALL.MOV",
                                   "DCIM/100MEDIA/VEXI0001.THM", "DCIM/100MEDIA/VEXI0002.MP4"}));
  fsck_clean(img);
  unlink(img.c_str());
}

// The cursor's folder and its neighbours: setting the cursor in a folder
// no buffer holds loads it with the folders below and above (wrapping);
// stepping across folders moves the folder left behind and readies the next.
TEST(DcfElement, TheCursorsNeighboursAreBuffered)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  tree t;
  for (int d : {100, 101, 103})
    for (int f : {2, 5})
      t.files.push_back({"DCIM/" + std::to_string(d) + "MEDIA/VEXI000" + std::to_string(f) + ".MP4", 300});
  ASSERT_NO_FATAL_FAILURE(put_tree(img, t));
  struct state {
    int32_t cursor;
    int prev, cur, next;
  };
  std::vector<state> seen;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    dcf_root_t *r = dcf_root_of(dcf_active_drive(), 2);
    ASSERT_NE(r, nullptr);
    auto note = [&](int32_t c) {
      seen.push_back({c, r->prev_buf->dir_num, r->cur_buf->dir_num, r->next_buf->dir_num});
    };
    dcf_ele_info_t info{};
    note(set_cur_dcf_ele(r, dcfu_make_index(100, 5)));
    note(get_next_dcf_ele(r, &info, nullptr));
    note(get_next_dcf_ele(r, &info, nullptr));
    note(get_prev_dcf_ele(r, &info, nullptr));
    note(get_prev_dcf_ele(r, &info, nullptr));
    note(set_cur_dcf_ele(r, dcfu_make_index(103, 2)));
    note(get_next_dcf_ele(r, &info, nullptr));
  });
  auto at = [](int d, int f) { return dcfu_make_index(d, f); };
  std::vector<std::vector<int32_t>> want = {
      {at(100, 5), 103, 100, 101},  // loaded, with the wrapping neighbour below
      {at(101, 2), 100, 101, 103},  // the next folder taken from next_buf
      {at(101, 5), 100, 101, 103}, {at(101, 2), 100, 101, 103},
      {at(100, 5), 103, 100, 101},  // taken from prev_buf, 103 readied below
      {at(103, 2), 101, 103, 100},  // the newest folder, neighbours both ways
      {at(103, 5), 101, 103, 100},
  };
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ((std::vector<int32_t>{seen[i].cursor, seen[i].prev, seen[i].cur, seen[i].next}), want[i])
        << "step " << i;
  unlink(img.c_str());
}

// The front end's temporary-file calls hand DCF the record {output, size,
// path} when called as the recorder calls them (output buffer first).
TEST(DcfElement, TemporaryIndexNameThroughTheFrontEnd)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  int rc = -1, small = 0;
  std::string name;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    uint16_t out[64] = {};
    auto path = w("D:\\DCIM\\100MEDIA\\VEXI0007.MP4");
    rc = dmf_get_tmp_file(int32_t(uintptr_t(out)), 64, path.data());
    name = narrow(out);
    small = dmf_get_tmp_file(int32_t(uintptr_t(out)), 20, path.data());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(name, "D:\\DCIM\\100MEDIA\\VEXI0007.IDX");
  EXPECT_EQ(small, -1) << "an output too small for the name";
  unlink(img.c_str());
}

// The table takes 1000 entries, one more for each ".thm" or type-7 entry;
// a removal closes the gap; the sort orders by key and resets the limit.
TEST(DcfElement, EntryTable)
{
  std::string img = sdsys::make_card("64M", "-F 16");
  std::vector<int32_t> keys;
  int over = 0, after_thm = 0, after_type7 = 0, third = -1, refused = 0, removed = -1, missing = 0;
  uint32_t count = 0, limit = 0;
  std::string name6;
  aiotest::boot(img, [&] {
    ASSERT_NO_FATAL_FAILURE(configure());
    dcf_entry_table_t *t = dcf_entry_table_create();
    ASSERT_NE(t, nullptr);
    auto nm = w("VEXI0001"), mp4 = w(".MP4"), thm = w(".thm");
    for (int i = 0; i < 1000; i++)
      ASSERT_EQ(dcf_entry_table_add(t, (i * 7919) % 1000, nm.data(), mp4.data(), 1, i, 0), 0) << i;
    over = dcf_entry_table_add(t, 5000, nm.data(), mp4.data(), 0, 0, 0);
    (void)dcf_entry_table_remove(t, 999);
    after_thm = dcf_entry_table_add(t, 5001, nm.data(), thm.data(), 0, 0, 0);  // takes the freed place
    after_type7 = dcf_entry_table_add(t, 5002, nm.data(), mp4.data(), 0, 0, 7);
    third = dcf_entry_table_add(t, 5003, nm.data(), mp4.data(), 0, 0, 0);
    refused = dcf_entry_table_add(t, 5004, nm.data(), mp4.data(), 0, 0, 0);
    removed = dcf_entry_table_remove(t, 500);
    missing = dcf_entry_table_remove(t, 500);
    ASSERT_EQ(dcf_entry_table_sort(t), 0);
    count = t->count;
    limit = t->limit;
    for (uint32_t i = 0; i < t->count; i++)
      keys.push_back(t->entries[i].key);
    name6 = narrow(t->entries[t->count - 1].ext);
    dcf_entry_table_free(t);
  });
  EXPECT_EQ(over, -1);
  EXPECT_NE(sdsys::last.ring.find("ERROR: Reached the maximun value: 1000"), std::string::npos);
  EXPECT_EQ(after_thm, 0);
  EXPECT_EQ(after_type7, 0);
  EXPECT_EQ(third, 0);
  EXPECT_EQ(refused, -1) << "the .thm and type-7 entries raised the limit to 1002, no further";
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(count, 1001u);
  EXPECT_EQ(limit, 1000u) << "max_file_num + 1";
  ASSERT_EQ(keys.size(), 1001u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 500), 0);
  EXPECT_EQ(keys.back(), 5003);
  EXPECT_EQ(name6, ".MP4");
  unlink(img.c_str());
}

}  // namespace
