// Library context and volumes: start-up, attach, mount, unmount, format,
// drive information, labels, FSInfo modes, flushing, current directory.
#include <string.h>

#include "base/path.h"
#include "base/sector.h"
#include "platform/fat/fat_internal.h"

namespace fat {

// Holds the library's one shared context and the calls that take a volume from attach through
// mount to unmount. Attach binds a partition to a free slot and letter; mount then finds the
// volume on the disk, checks its boot sector and fills in the geometry that the other calls rely
// on. Public calls that work on a volume open an api_guard, look the volume up by letter, which
// also locks it, and return -1 with the reason in ctx.err on failure. Changes gather in open
// nodes, the cache and the FSInfo state until a flush or unmount writes them out.
context ctx;

namespace {
// Indexed by volume; a set entry means the outermost api_guard still has to unlock that volume.
int held[PF_MAX_VOLUMES];  // volume locks taken by the running call
int depth;                 // nesting of api_guard
}  // namespace

// Public calls may nest, as pfl_detach does with pfl_unmount. Only the outermost guard releases
// the locks, so the inner call cannot unlock a volume its caller is still using.
api_guard::api_guard() { depth++; }
api_guard::~api_guard()
{
  if (--depth == 0)
    for (int i = 0; i < PF_MAX_VOLUMES; i++)
      if (held[i]) {
        held[i] = 0;
        if (ctx.glue.volume_unlock)
          ctx.glue.volume_unlock(i);
      }
}

// Returns -1 so that a caller can record the reason and leave in one statement.
int fail(int err)
{
  ctx.err = err;
  return -1;
}

// Takes the glue's lock at most once per outermost call, so a nested lookup of the same volume
// does not ask for it again. With no lock function set, the volume just counts as held.
int vol_lock(volume *v)
{
  if (held[v->index])
    return 0;
  if (ctx.glue.volume_lock && ctx.glue.volume_lock(v->index) != 0)
    return fail(PF_ERR_EBUSY);
  held[v->index] = 1;
  return 0;
}

// Locks the volume as a side effect, so the caller needs a live api_guard to have it released. The
// volume need not be mounted.
volume *vol_by_letter(int drive)
{
  int i = drive_to_index(drive);
  if (i < 0 || i >= PF_MAX_VOLUMES || !ctx.vols[i].attached) {
    fail(PF_ERR_EINVAL);
    return nullptr;
  }
  volume *v = &ctx.vols[i];
  if (vol_lock(v) != 0)
    return nullptr;
  return v;
}

// Compares the disk's media generation with the one saved at mount, which catches a medium that
// was swapped even though one is present again. It leaves the volume marked as mounted; pfl_mount
// and pfl_unmount do the clean-up.
int vol_check(volume *v)
{
  if (!v->mounted)
    return fail(PF_ERR_ENOEXEC);
  pdm_disk_t *d = v->part->disk;
  if (!d->media_present || d->media_gen != v->media_gen)
    return fail(PF_ERR_ENOEXEC);
  return 0;
}

volume *vol_mounted(int drive)
{
  volume *v = vol_by_letter(drive);
  if (!v || vol_check(v) != 0)
    return nullptr;
  return v;
}

// Without a time function the date falls back to a fixed one, packed as years since 1980 in the
// top bits, then month and day: 30 stands for 2010.
void get_time(uint16_t *date, uint16_t *time)
{
  if (ctx.time_fn) {
    ctx.time_fn(date, time);
    return;
  }
  *date = uint16_t((30 << 9) | (1 << 5) | 1);  // 2010-01-01
  *time = 0;
}

// Reads the entry back and changes just the fields the node owns, so the name and creation data
// survive. A node that is dirty but not written gets its cluster and size stored without a new
// time or archive bit.
int node_flush(fnode &n)
{
  volume *v = n.vol;
  if (!n.dirty && !n.written)
    return 0;
  dirent_t d;
  if (dir_read_raw(v, n.dir, n.index, &d) != 0)
    return -1;
  dirent_set_cluster(d, n.first);
  d.file_size = n.size;
  if (n.written) {
    get_time(&d.wrt_date, &d.wrt_time);
    d.lst_acc_date = d.wrt_date;
    d.attr |= PF_ATTR_ARCH;
    n.attr = d.attr;
  }
  if (dir_write_raw(v, n.dir, n.index, &d) != 0)
    return -1;
  // Cleared only after the write succeeded, so a failed flush can be tried again.
  n.dirty = n.written = 0;
  return 0;
}

// Carries on after an error so that as much as possible reaches the medium, and reports -1 at the
// end. Nodes go first, so that the cache flush follows their directory updates.
int vol_flush(volume *v)
{
  int rc = 0;
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == v && node_flush(n) != 0)
      rc = -1;
  if (cache_flush(v) != 0)
    rc = -1;
  if (fsinfo_write(v) != 0)
    rc = -1;
  return rc;
}

namespace {
// The first test rules out 0, which the bit trick alone would accept: 8 & 7 is 0 and passes, 6 & 5
// is 4 and fails.
bool pow2(uint32_t x) { return x && !(x & (x - 1)); }

// Accepts either jump form, EB xx 90 or E9, then checks a few fields, because the 55 AA signature
// is also found on a partition table and could not tell the two apart.
bool looks_like_boot(const uint8_t *b)
{
  if (!(b[0] == 0xeb && b[2] == 0x90) && b[0] != 0xe9)
    return false;
  return get_le16(b + bpb::bytes_per_sec) == SECTOR_SIZE && pow2(b[bpb::sec_per_clus]) &&
         b[bpb::num_fats] >= 1 && get_le16(b + bpb::rsvd_sec_cnt) >= 1;
}

// Finds where the volume of the partition lies on the disk.
int part_probe(volume *v, uint8_t *buf)
{
  pdm_part_t *p = v->part;
  pdm_disk_t *d = p->disk;
  pdm_disk_info_t info{};
  if (!d->ops->get_info || d->ops->get_info(d, &info) != 0 || info.total_sectors == 0)
    return fail(PF_ERR_DRIVER);
  if (info.bytes_per_sector && info.bytes_per_sector != SECTOR_SIZE)
    return fail(PF_ERR_EIO);
  uint32_t done = 0;
  if (!d->ops->read || d->ops->read(d, buf, 0, 1, &done) != 0 || done != 1)
    return fail(PF_ERR_DRIVER);
  // A boot sector in sector 0 means the disk has no partition table, so the volume fills the disk
  // and only partition 0 exists.
  if (looks_like_boot(buf)) {
    if (p->part_id != 0)
      return fail(PF_ERR_EIO);
    p->start = 0;
    p->count = info.total_sectors;
    return 0;
  }
  if (buf[510] != 0x55 || buf[511] != 0xaa)
    return fail(PF_ERR_EIO);
  // Each table entry is 16 bytes: the type at byte 4, the first sector at 8 and the sector count
  // at 12. Type 0 marks an unused entry.
  const uint8_t *e = buf + mbr_part0 + 16 * p->part_id;
  uint32_t start = get_le32(e + 8), count = get_le32(e + 12);
  if (e[4] == 0 || start == 0 || count == 0 || start >= info.total_sectors)
    return fail(PF_ERR_EIO);
  // The subtraction cannot wrap, as start is below the total here. With 1000 sectors, start 100
  // and count 950, the count becomes 900.
  if (count > info.total_sectors - start)
    count = info.total_sectors - start;  // never beyond the medium
  p->start = start;
  p->count = count;
  return 0;
}

// Needs part->count from part_probe, since the volume may not claim more sectors than its
// partition has.
int parse_boot(volume *v, const uint8_t *b)
{
  if (!looks_like_boot(b))
    return fail(PF_ERR_EIO);
  v->sec_per_clus = b[bpb::sec_per_clus];
  v->clus_bytes = v->sec_per_clus * SECTOR_SIZE;
  v->rsvd = get_le16(b + bpb::rsvd_sec_cnt);
  v->num_fats = b[bpb::num_fats];
  if (v->num_fats > 4)
    return fail(PF_ERR_EIO);
  v->root_entries = get_le16(b + bpb::root_ent_cnt);
  uint32_t fat16 = get_le16(b + bpb::fat_sz16);
  v->fat_size = fat16 ? fat16 : get_le32(b + bpb::fat_sz32);
  uint32_t tot16 = get_le16(b + bpb::tot_sec16);
  v->total_sectors = tot16 ? tot16 : get_le32(b + bpb::tot_sec32);
  if (v->fat_size == 0 || v->total_sectors == 0 || v->total_sectors > v->part->count)
    return fail(PF_ERR_EIO);
  // Rounds up to whole sectors: 512 entries of 32 bytes take 32 sectors. FAT32 has no fixed root,
  // so this gives 0 there.
  v->root_sectors = (v->root_entries * 32 + SECTOR_SIZE - 1) / SECTOR_SIZE;
  // Summed in 64 bits, because a damaged FAT size could wrap a 32-bit sum and pass the check
  // below. With 1 reserved sector, 2 FATs of 250 and 32 root sectors, the root starts at 501 and
  // the data at 533.
  uint64_t data = uint64_t(v->rsvd) + uint64_t(v->num_fats) * v->fat_size + v->root_sectors;
  if (data >= v->total_sectors)
    return fail(PF_ERR_EIO);
  v->data_sector = uint32_t(data);
  v->root_sector = v->rsvd + v->num_fats * v->fat_size;
  v->clusters = (v->total_sectors - v->data_sector) / v->sec_per_clus;
  if (v->clusters < 1)
    return fail(PF_ERR_EIO);
  // The cluster count alone decides the type: 4084 is FAT12, 4085 to 65524 is FAT16, 65525 and up
  // is FAT32. It must be settled before the count is cut down below, or a short FAT would change
  // the type.
  v->fat_bits = v->clusters < 4085 ? 12 : v->clusters < 65525 ? 16 : 32;
  // The FAT must hold an entry for every cluster; a short one limits them.
  uint64_t cap = uint64_t(v->fat_size) * SECTOR_SIZE * 8 / uint32_t(v->fat_bits);
  if (cap < 3)
    return fail(PF_ERR_EIO);
  // Entries 0 and 1 belong to no cluster, hence the 2. One FAT16 sector holds 256 entries and so
  // serves 254 clusters.
  if (cap - 2 < v->clusters)
    v->clusters = uint32_t(cap - 2);
  v->mirror = 1;
  v->active_fat = 0;
  v->root_clus = 0;
  v->fsinfo_sector = 0;
  if (v->fat_bits == 32) {
    if (fat16 != 0 || v->root_entries != 0)
      return fail(PF_ERR_EIO);
    v->root_clus = get_le32(b + bpb::root_clus);
    if (!clus_valid(v, v->root_clus))
      return fail(PF_ERR_EIO);
    uint32_t fs = get_le16(b + bpb::fs_info);
    // A position outside the reserved area is not an error; 0 makes the volume work without an
    // FSInfo sector.
    v->fsinfo_sector = (fs >= 1 && fs < v->rsvd) ? fs : 0;
    uint16_t flags = get_le16(b + bpb::ext_flags);
    // Bit 7 turns mirroring off and the low four bits name the one FAT in use, so 0x81 selects FAT
    // 1.
    if (flags & 0x80) {
      v->mirror = 0;
      v->active_fat = flags & 0x0f;
      if (v->active_fat >= v->num_fats)
        return fail(PF_ERR_EIO);
    }
    v->serial = get_le32(b + bpb::bs32_vol_id);
    v->eoc = 0x0fffffffu;
  } else {
    if (fat16 == 0 || v->root_entries == 0)
      return fail(PF_ERR_EIO);
    // 0x29 says that the serial and label fields that follow are present.
    v->serial = b[0x26] == 0x29 ? get_le32(b + bpb::bs16_vol_id) : 0;
    v->eoc = v->fat_bits == 12 ? 0xfff : 0xffff;
  }
  return 0;
}

// Wrong signatures are ignored, not reported, since the sector holds only hints. The next-free
// hint is taken in every mode, the free count only under PF_FSI_TRUST and when it does not exceed
// the cluster count.
int fsinfo_load(volume *v)
{
  if (v->fat_bits != 32 || !v->fsinfo_sector)
    return 0;
  uint8_t buf[SECTOR_SIZE];
  if (dev_read(v, v->fsinfo_sector, 1, buf) != 0)
    return -1;
  if (get_le32(buf + fsi::lead_sig) != fsi::lead || get_le32(buf + fsi::struc_sig) != fsi::struc)
    return 0;
  uint32_t fc = get_le32(buf + fsi::free_count), nf = get_le32(buf + fsi::nxt_free);
  if (clus_valid(v, nf))
    v->next_free = nf;
  if (v->fsi_mode == PF_FSI_TRUST && fc <= v->clusters) {
    v->free_count = fc;
    v->free_from_fsinfo = 1;
  }
  return 0;
}

// Drops handles and nodes without writing anything, so flush first if the changes matter. Files
// must go before nodes: the first loop finds a file's volume through its node, which the second
// loop wipes.
void close_files(volume *v)
{
  for (auto &f : ctx.files)
    if (f.magic == PF_FILE_MAGIC && f.node && f.node->vol == v)
      memset(&f, 0, sizeof(f));
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == v)
      memset(&n, 0, sizeof(n));
}

bool files_open(volume *v)
{
  for (auto &n : ctx.nodes)
    if (n.refs > 0 && n.vol == v)
      return true;
  return false;
}

// Searches the root for an entry with the volume bit but not the directory bit. Returns 0 when
// found, a positive value at the end of the directory and a negative one on error.
int label_entry(volume *v, entry *e)
{
  uint32_t idx = 0;
  for (;;) {
    int r = dir_next(v, 0, &idx, e);
    if (r != 0)
      return r;
    if ((e->d.attr & PF_ATTR_VOLUME) && !(e->d.attr & PF_ATTR_DIR))
      return 0;
  }
}
}  // namespace

}  // namespace fat

using namespace fat;

extern "C" {

void pfl_set_os_glue(const pf_os_glue_t *glue)
{
  if (glue)
    ctx.glue = *glue;
  else
    memset(&ctx.glue, 0, sizeof(ctx.glue));
}
void pfl_set_free_count_fn(pf_free_count_fn fn) { ctx.free_count_fn = fn; }
void pfl_set_clear_clusters_fn(pf_clear_clusters_fn fn) { ctx.clear_fn = fn; }
void pfl_set_mixed_volume(int on) { ctx.mixed_volume = on != 0; }
int pfl_get_mixed_volume(void) { return ctx.mixed_volume; }
void pfl_set_time_fn(pf_time_fn fn) { ctx.time_fn = fn; }

int pfl_init_prfile2(uint32_t config, void *param)
{
  // Settings made before start-up stay; volumes and files start empty.
  memset(ctx.vols, 0, sizeof(ctx.vols));
  memset(ctx.files, 0, sizeof(ctx.files));
  memset(ctx.nodes, 0, sizeof(ctx.nodes));
  for (int i = 0; i < PF_MAX_VOLUMES; i++)
    ctx.vols[i].index = i;
  ctx.cur_vol = -1;
  ctx.err = 0;
  ctx.initialised = 1;
  if (ctx.glue.server_start && ctx.glue.server_start() != 0)
    return fail(PF_ERR_SYSTEM);
  return 0;
}

// Walks a list that ends with a null pointer. The volume and the caller's table point at each
// other, so the table must outlive the attachment. An error part way leaves the earlier entries
// attached.
int pfl_attach(pf_drv_tbl_t **list)
{
  api_guard g;
  if (!ctx.initialised || !list)
    return fail(PF_ERR_EINVAL);
  for (; *list; list++) {
    pf_drv_tbl_t *t = *list;
    if (!t->p_part || !t->p_part->in_use)
      return fail(PF_ERR_EINVAL);
    int slot = -1;
    for (int i = 0; i < PF_MAX_VOLUMES && slot < 0; i++)
      if (!ctx.vols[i].attached)
        slot = i;
    if (slot < 0)
      return fail(PF_ERR_ENOMEM);
    volume &v = ctx.vols[slot];
    memset(&v, 0, sizeof(v));
    v.index = slot;
    v.attached = 1;
    v.drv = t;
    v.part = t->p_part;
    v.fsi_mode = PF_FSI_COUNT;
    v.cfg.fat_search_sectors = 1;
    t->p_vol = &v;
    // Slot 0 becomes A, slot 2 becomes C.
    t->drive = char('A' + slot);
    if (ctx.cur_vol < 0)
      ctx.cur_vol = slot;
  }
  return 0;
}

int pfl_detach(int drive)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  // Mode 1 closes open files by force, and detaching goes on even if the unmount reports an error.
  if (v->mounted)
    pfl_unmount(drive, 1);
  if (v->drv) {
    v->drv->p_vol = nullptr;
    v->drv->drive = 0;
  }
  v->attached = 0;
  if (ctx.cur_vol == v->index)
    ctx.cur_vol = -1;
  return 0;
}

int pfl_mount(int drive)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  // Mounting again with the same medium does nothing and keeps open files. After a change of
  // medium the old files are dropped unwritten, as their data belongs to the other medium.
  if (v->mounted) {
    if (vol_check(v) == 0)
      return 0;
    close_files(v);  // the medium changed under it
    v->mounted = 0;
  }
  pdm_disk_t *d = v->part->disk;
  if (!d->media_present)
    return fail(PF_ERR_ENOEXEC);
  if (d->ops->mount && d->ops->mount(d) != 0)
    return fail(PF_ERR_DRIVER);
  uint8_t buf[SECTOR_SIZE];
  // Must come before dev_read, because it sets where the partition starts.
  if (part_probe(v, buf) != 0)
    return -1;
  if (dev_read(v, 0, 1, buf) != 0 || parse_boot(v, buf) != 0)
    return -1;
  cache_setup(v);
  // These defaults have to be set before fsinfo_load, which may replace the free count and the
  // next-free hint.
  v->free_count = UNKNOWN;
  v->free_from_fsinfo = 0;
  v->next_free = 2;
  v->fsi_dirty = 0;
  v->cwd = 0;
  v->hint_dir = UNKNOWN;
  if (fsinfo_load(v) != 0)
    return -1;
  // Saved for vol_check. The mounted flag is set last, so any earlier failure leaves the volume
  // unmounted.
  v->media_gen = d->media_gen;
  v->mount_id++;
  v->mounted = 1;
  return 0;
}

int pfl_unmount(int drive, uint32_t mode)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  if (!v->mounted)
    return fail(PF_ERR_ENOEXEC);
  if (files_open(v) && mode != 1)
    return fail(PF_ERR_EBUSY);
  int rc = 0;
  // Flushes only if the same medium is still in place; otherwise old data would land on a
  // different one. The volume is unmounted even when the flush fails.
  if (vol_check(v) == 0 && vol_flush(v) != 0)
    rc = -1;
  close_files(v);
  cache_drop(v);
  v->mounted = 0;
  pdm_disk_t *d = v->part->disk;
  if (d->ops->unmount)
    d->ops->unmount(d);
  return rc;
}

int pfl_format(int drive, const char *param)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  // Open files refuse the format; otherwise the volume is unmounted so that no cached data or
  // geometry of the old layout lives on. It stays unmounted afterwards.
  if (v->mounted) {
    if (files_open(v))
      return fail(PF_ERR_EBUSY);
    pfl_unmount(drive, 0);
  }
  pdm_disk_t *d = v->part->disk;
  if (!d->ops->format)
    return fail(PF_ERR_ENOSYS);
  if (d->ops->format(d, param ? param : "") != 0)
    return fail(PF_ERR_DRIVER);
  return 0;
}

int pfl_setupfsi(int drive, uint32_t mode)
{
  api_guard g;
  volume *v = vol_mounted(drive);
  if (!v)
    return -1;
  if (mode != PF_FSI_TRUST && mode != PF_FSI_REWRITE && mode != PF_FSI_COUNT)
    return fail(PF_ERR_EINVAL);
  if (v->fat_bits != 32)
    return 0;
  if (mode == PF_FSI_TRUST) {
    v->fsi_mode = PF_FSI_TRUST;
    // The stored count is taken only when none is known yet and no FSInfo change is pending, since
    // it would then be out of date.
    if (v->free_count == UNKNOWN && !v->fsi_dirty)
      return fsinfo_load(v);
    return 0;
  }
  if (mode == PF_FSI_COUNT) {
    v->fsi_mode = PF_FSI_COUNT;
    return 0;
  }
  // PF_FSI_REWRITE: count the FAT now and write the FSInfo sector from it.
  if (cache_flush(v) != 0)
    return -1;
  // Forgetting the count forces free_count to work it out anew, and the dirty mark makes
  // fsinfo_write store it. The volume's fsi_mode stays as it was.
  v->free_count = UNKNOWN;
  uint32_t n;
  if (free_count(v, &n) != 0)
    return -1;
  v->fsi_dirty = 1;
  return fsinfo_write(v);
}

int pfl_getdev(int drive, pf_dev_inf_t *dev)
{
  api_guard g;
  if (!dev)
    return fail(PF_ERR_EINVAL);
  volume *v = vol_mounted(drive);
  if (!v)
    return -1;
  uint32_t n;
  if (free_count(v, &n) != 0)
    return -1;
  // Free bytes are ecl * spc * bps: 1000 free clusters of 8 sectors give 4,096,000.
  dev->cls = v->clusters;
  dev->ecl = n;
  dev->bps = SECTOR_SIZE;
  dev->spc = v->sec_per_clus;
  return 0;
}

int pfl_getvol(int drive, pf_vol_t *out)
{
  api_guard g;
  if (!out)
    return fail(PF_ERR_EINVAL);
  volume *v = vol_mounted(drive);
  if (!v)
    return -1;
  memset(out, 0, sizeof(*out));
  out->fat_bits = uint32_t(v->fat_bits);
  out->serial = v->serial;
  out->num_fats = uint8_t(v->num_fats);
  entry e;
  int r = label_entry(v, &e);
  if (r < 0)
    return -1;
  if (r == 0) {
    // Strips the padding: a label of GAME followed by seven spaces ends with n at 4. The buffer
    // needs room for 11 characters and the terminator.
    int n = 11;
    while (n > 0 && e.d.name[n - 1] == ' ')
      n--;
    memcpy(out->label, e.d.name, n);
    out->label[n] = 0;
    out->has_label = 1;
    out->attr = e.d.attr;
    out->time = e.d.wrt_time;
    out->date = e.d.wrt_date;
  }
  return 0;
}

int pfl_setvol(int drive, const char *label)
{
  api_guard g;
  if (!label)
    return fail(PF_ERR_EINVAL);
  volume *v = vol_mounted(drive);
  if (!v)
    return -1;
  uint8_t name[11];
  memset(name, ' ', 11);
  int n = 0;
  for (; label[n]; n++) {
    uint8_t c = uint8_t(label[n]);
    // A twelfth character fails here, as do control, non-ASCII and reserved characters, before
    // anything is written.
    if (n >= 11 || c < 0x20 || c >= 0x7f || strchr("\"*+,./:;<=>?[\\]|", c))
      return fail(PF_ERR_EINVAL);
    name[n] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  if (n == 0)
    return fail(PF_ERR_EINVAL);
  entry e;
  int r = label_entry(v, &e);
  if (r < 0)
    return -1;
  if (r > 0) {
    // A new entry in the root, in the first free slot.
    uint32_t idx = 0;
    // Takes a deleted slot or the first never-used one. The root is not extended, so reaching its
    // end gives PF_ERR_ENOSPC.
    for (;; idx++) {
      dirent_t d;
      int rr = dir_read_raw(v, 0, idx, &d);
      if (rr < 0)
        return -1;
      if (rr > 0)
        return fail(PF_ERR_ENOSPC);
      if (d.name[0] == 0 || d.name[0] == DIRENT_FREE)
        break;
    }
    memset(&e, 0, sizeof(e));
    e.dir = 0;
    // The same index for both means that no long-name entries precede this one.
    e.index = e.lfn_first = idx;
    e.d.attr = PF_ATTR_VOLUME | PF_ATTR_ARCH;
  }
  memcpy(e.d.name, name, 11);
  get_time(&e.d.wrt_date, &e.d.wrt_time);
  if (dir_update(v, e) != 0)
    return -1;
  // The boot sector carries the label too (and its FAT32 backup).
  uint8_t b[SECTOR_SIZE];
  if (dev_read(v, 0, 1, b) != 0)
    return -1;
  int off = v->fat_bits == 32 ? bpb::bs32_vol_lab : bpb::bs16_vol_lab;
  // The signature byte sits 5 bytes before the label, with the 4-byte serial between. Without 0x29
  // there is no label field, and writing one would overwrite other contents.
  if (b[off - 5] == 0x29) {
    memcpy(b + off, name, 11);
    if (dev_write(v, 0, 1, b) != 0)
      return -1;
    uint32_t bk = v->fat_bits == 32 ? get_le16(b + bpb::bk_boot_sec) : 0;
    // The backup must lie in the reserved area and not on the FSInfo sector, or the copy would
    // destroy other data.
    if (bk && bk < v->rsvd && bk != v->fsinfo_sector && dev_write(v, bk, 1, b) != 0)
      return -1;
  }
  return cache_flush(v);
}

int pfl_sync(int drive, uint32_t mode)
{
  api_guard g;
  volume *v = vol_mounted(drive);
  if (!v)
    return -1;
  return vol_flush(v);
}

int pfl_set_cache_mode(int drive, uint32_t mode)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  v->cache_mode = mode;
  // Data still held back from the earlier mode is written at once. An unmounted volume just keeps
  // the setting.
  if ((mode & PF_CACHE_WRITE_THROUGH) && vol_check(v) == 0)
    return cache_flush(v);
  return 0;
}

int pfl_set_volcfg(int drive, const pf_volcfg_t *cfg)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  // The search size must be 1 to 2048 sectors; pfl_attach starts with 1.
  if (!cfg || cfg->fat_search_sectors == 0 || cfg->fat_search_sectors > 256 * 8)
    return fail(PF_ERR_EINVAL);
  v->cfg = *cfg;
  return 0;
}

int pfl_get_volcfg(int drive, pf_volcfg_t *cfg)
{
  api_guard g;
  volume *v = vol_by_letter(drive);
  if (!v)
    return -1;
  if (!cfg)
    return fail(PF_ERR_EINVAL);
  *cfg = v->cfg;
  return 0;
}

// Successful calls here do not reset the number, so it means something only right after a failure.
int pfl_errnum(void) { return ctx.err; }

int pfl_w_chdir(const uint16_t *p)
{
  api_guard g;
  if (!p)
    return fail(PF_ERR_EINVAL);
  volume *v;
  uint32_t dir;
  if (path_dir(p, &v, &dir) != 0)
    return -1;
  // Reached only once the path has resolved, so a bad path changes nothing. The path's volume also
  // becomes the current one, so naming another drive switches to it.
  v->cwd = dir;
  ctx.cur_vol = v->index;
  return 0;
}

int pfl_chdir(const char *p)
{
  FAT_WIDE_PATH(p, w);
  return pfl_w_chdir(w);
}

}  // extern "C"
