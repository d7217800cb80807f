// Fuzz target of the DCF lists: the first input byte chooses the mode.
// Even: the rest is the start of a card image (behind it zeros); the DCF
// movie root on it is initialised (the folder scan of every folder, the
// date-sort pairs and their build), its elements listed and walked, one
// deleted and a name made. Odd: the rest is a date-sort cache file of a
// freshly formatted volume, read by the date navigation and changed by an
// insert and a removal. Any crash or sanitizer report is a fault; every
// refusal is printed (to stderr with DCF_FUZZ_PRINT set).
#include "mw/dmf/dcf_v2/fuzz/dcf_host.h"

namespace {

uint16_t DRIVE[] = {'A', ':', 0};
const uint16_t FREE[] = {'M', 'E', 'D', 'I', 'A', 0}, PREFIX[] = {'V', 'E', 'X', 'I', 0};
const uint32_t DESC[4] = {0, 0, uint32_t(uintptr_t(FREE)), uint32_t(uintptr_t(PREFIX))};

int32_t call(uint32_t c, std::vector<int32_t> a) { return dmf_dcf_ops.func(c, int32_t(uintptr_t(a.data()))); }

void set_up_once()
{
  static bool done;
  static int32_t id = DMF_ID_VAR_EMPTY;
  if (done)
    return;
  done = true;
  (void)dmf_dcf_ops.init(&id);
  dmf_instance_t req = {'A', 0, 2, DMF_ID_DCF, uint32_t(uintptr_t(DESC))};
  (void)dmf_dcf_ops.create(&req);
  G_dcf->options |= DCF_OPT_DATE_SORT;
  G_dcf->date_cache_drive = 'A';
}

void walk_lists()
{
  uint16_t name[256] = {};
  int32_t n = dmf_dcf_ops.func(MW_DMF_GET_TOTAL_FILES, 2);
  uint64_t size = 0;
  (void)call(MW_DMF_GET_TOTAL_FSIZE, {2, int32_t(uintptr_t(&size))});
  if (call(MW_DMF_GET_FIRST_FILE, {2, int32_t(uintptr_t(name)), 256}) < 0)
    return;
  for (int i = 0; i < n + 2 && i < 40; i++) {
    (void)call(MW_DMF_GET_FILE_POS, {2, int32_t(uintptr_t(name))});
    int32_t mode = 0;
    (void)call(MW_DMF_GET_FILE_MODE, {2, int32_t(uintptr_t(name)), int32_t(uintptr_t(&mode))});
    (void)call(MW_DMF_GET_SEGMENT_NUM, {2, int32_t(uintptr_t(name))});
    if (call(MW_DMF_GET_NEXT_FILE, {2, int32_t(uintptr_t(name)), 256}) < 0)
      break;
  }
  for (int i = 0; i < 10; i++)
    if (call(MW_DMF_GET_PREV_FILE, {2, int32_t(uintptr_t(name)), 256}) < 0)
      break;
  (void)call(MW_DMF_GET_FIRST_DIR, {2, int32_t(uintptr_t(name))});
  (void)call(MW_DMF_GET_NEXT_DIR, {2, int32_t(uintptr_t(name))});
  if (call(MW_DMF_GET_LAST_FILE, {2, int32_t(uintptr_t(name)), 256}) >= 0)
    (void)call(MW_DMF_DEL_FILE, {2, int32_t(uintptr_t(name))});
  uint16_t ext[] = {'M', 'P', '4', 0};
  (void)call(MW_DMF_CREATE_FILE, {2, int32_t(uintptr_t(ext)), int32_t(uintptr_t(name)), 256, 0});
}

void walk_dates(dcf_drive_t *d)
{
  int32_t code = 0;
  (void)get_first_date_seg(d, &code);
  for (int i = 0; i < 20; i++)
    if (get_next_file_date_seg(d) < 0)
      break;
  for (int i = 0; i < 5; i++)
    (void)get_prev_file_date_seg(d);
  (void)get_last_file_date_seg(d);
  (void)get_prev_file_in_seg(d);
  (void)get_file_pos_date_seg(d, dcfu_make_index(100, 5));
  (void)is_last_file_in_seg(d, dcfu_make_index(100, 5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1)
    return 0;
  bool dbx = data[0] & 1;
  beyond.clear();
  disk.clear();
  if (!dbx)
    disk.assign(data + 1, data + size);
  if (!mount())
    return 0;
  if (dbx && pfl_format('A', "") != 0)
    return 0;
  if (pfl_mount('A') != 0)
    return 0;
  set_up_once();
  dcf_drive_t *d = &G_dcf->drives[0];
  if (!dbx) {
    G_dcf->options |= DCF_OPT_DATE_SORT;
    if (dcf_init_drive(DRIVE, 0) == 0)
      walk_lists();
    walk_dates(d);
  } else {
    G_dcf->options |= DCF_OPT_DATE_SORT;
    (void)init_date_sort_file(d, 'A');
    uint16_t p[48];
    (void)dcf_date_file_path(d, 15545, "", p);
    ff_file_t *f = ff_fopen(p, u"w");
    if (f) {
      (void)ff_fwrite(data + 1, 1, uint32_t(size - 1), f);
      (void)ff_fclose(f);
    }
    d->date_table[0] = 15545;
    d->seg_count = 1;
    walk_dates(d);
    (void)insert_sorted_date_seg(d, dcfu_make_index(100, 5), 15545);
    (void)delete_from_data_seg(d, nullptr, dcfu_make_index(100, 5));
    walk_dates(d);
  }
  if (d->ds_file) {
    (void)ff_fclose(d->ds_file);
    d->ds_file = nullptr;
  }
  pfl_unmount('A', 1);
  return 0;
}
