// Firmware update from a package file: the preferences and calibration
// objects saved beside the package, the package programmed, the NAND's
// storage areas re-planned from the package when they changed, and the
// objects put back.
#include <stdio.h>
#include <string.h>

#include "base/byteorder.h"
#include "boot/fwfmt/fw_header.h"
#include "boot/fwfmt/ptb.h"
#include "comsvc/mem/heap_buf.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/fwprog/fwprog.h"
#include "fio/nand/flpart.h"
#include "fio/nand/nand.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"

namespace {

constexpr int ERR_BACKUP = -17;
constexpr int ERR_RESTORE = -18;
constexpr uint32_t CTX_SIZE = 184;
constexpr uint32_t DATA_AT = 512;  // objects start here in a backup file

const char *const store_names[NVD_OBJS] = {"nvd-pref", "nvd-calib"};
const char *const area_names[NFTL_AREAS] = {"mp-pref", "mp-calib", "mp-raw", "mp-stg", "mp-stg2"};

// What an update keeps of one store partition.
struct section {
  uint32_t count;  // items of the object
  uint32_t saved;
  uint32_t offset[NVD_MAX_ITEMS];  // in the backup file's data area
  uint32_t size[NVD_MAX_ITEMS];
  char name[16];  // the backup file
  uint32_t total;
  uint32_t largest;
};

struct update_ctx {
  char path[32];
  uint8_t changed[NFTL_AREAS];
  uint8_t keep;
  section sec[NVD_OBJS];
  // The backups are an interrupted update's: every saved object goes back,
  // whether its area changed or not (the stores may have been erased).
  uint8_t restore_all;
};

update_ctx ctx;

// The 184 bytes of the context as they lie in a backup file.
void ctx_write(const update_ctx &c, uint8_t *raw)
{
  memset(raw, 0, CTX_SIZE);
  memcpy(raw, c.path, sizeof(c.path));
  memcpy(raw + 32, c.changed, NFTL_AREAS);
  raw[37] = c.keep;
  for (int s = 0; s < NVD_OBJS; s++) {
    uint8_t *q = raw + 40 + 72 * s;
    const section &x = c.sec[s];
    put_le32(q, x.count);
    put_le32(q + 4, x.saved);
    for (int i = 0; i < NVD_MAX_ITEMS; i++) {
      put_le32(q + 8 + 4 * i, x.offset[i]);
      put_le32(q + 28 + 4 * i, x.size[i]);
    }
    memcpy(q + 48, x.name, sizeof(x.name));
    put_le32(q + 64, x.total);
    put_le32(q + 68, x.largest);
  }
}

void section_read(const uint8_t *raw, int s, section *x)
{
  const uint8_t *q = raw + 40 + 72 * s;
  x->count = get_le32(q);
  x->saved = get_le32(q + 4);
  for (int i = 0; i < NVD_MAX_ITEMS; i++) {
    x->offset[i] = get_le32(q + 8 + 4 * i);
    x->size[i] = get_le32(q + 28 + 4 * i);
  }
  memcpy(x->name, q + 48, sizeof(x->name));
  x->name[sizeof(x->name) - 1] = 0;
  x->total = get_le32(q + 64);
  x->largest = get_le32(q + 68);
}

int drive_of(const char *path)
{
  if (path[0] && path[1] == ':')
    return path[0] >= 'a' && path[0] <= 'z' ? path[0] - 'a' + 'A' : path[0];
  int l = ff_get_drive_letter(path);
  return l > 0 ? (l >= 'a' && l <= 'z' ? l - 'a' + 'A' : l) : 'D';
}


// The backup file of store partition obj (0 or 1) in the root of a drive.
void backup_name(char out[16], int letter, int obj)
{
  snprintf(out, 16, "%c:\\%s%c.bin", letter, "nvd_", char('0' + obj));
}

// Saves one store partition's objects into its backup file.
int backup_one(int obj, int letter)
{
  section &x = ctx.sec[obj];
  memset(&x, 0, sizeof(x));
  backup_name(x.name, letter, obj);
  const char *file = x.name;
  nvd_info_t info;
  if (nvd_obj_get_info(obj, &info) != 0)
    return ERR_BACKUP;
  x.count = info.max_items;
  uint32_t need = DATA_AT;
  for (uint32_t i = 0; i < NVD_MAX_ITEMS && i < info.max_items; i++) {
    x.size[i] = info.item[i].size;
    need += x.size[i];
    if (x.size[i] > x.largest)
      x.largest = x.size[i];
  }
  ff_devinf_t dev;
  if (ff_getdev(letter, &dev) != 0) {
    printk("ff_getdev failed");
    return ERR_BACKUP;
  }
  if (uint64_t(dev.bps) * dev.spc * dev.ecl < need) {
    printk("not enough space in %c to backup pref and calib data", letter);
    return ERR_BACKUP;
  }
  heap_buf buf(x.largest);
  if (x.largest && !buf.p)
    return ERR_BACKUP;
  ff_file_t *f = ff_fopen(file, "w");
  if (!f) {
    printk("fopen '%s' failed", file);
    return ERR_BACKUP;
  }
  static const uint8_t zero[DATA_AT] = {};
  int rc = ff_fwrite(zero, 1, DATA_AT, f) == DATA_AT ? 0 : ERR_BACKUP;
  // Items that cannot be loaded are left out, so that the file holds only
  // whole items at the offsets the context gives.
  for (int i = 0; rc == 0 && i < NVD_MAX_ITEMS; i++) {
    uint32_t n = x.size[i];
    if (!n)
      continue;
    if (nvd_obj_load(obj, i, buf.p, n) != 0) {
      printk("%s object %d cannot be loaded, not saved", store_names[obj], i);
      x.size[i] = 0;
      continue;
    }
    printk("%s object %d load", store_names[obj], i);
    uint32_t w = ff_fwrite(buf.p, 1, n, f);
    if (w != n) {
      printk("ff_fwrite only (%d) but should be (%d)", int(w), int(n));
      rc = ERR_BACKUP;
      break;
    }
    x.offset[i] = x.total;
    x.total += n;
    x.saved++;
  }
  if (rc == 0) {
    uint8_t raw[CTX_SIZE];
    ctx_write(ctx, raw);
    if (ff_fseek(f, 0, 0) != 0 || ff_fwrite(raw, 1, CTX_SIZE, f) != CTX_SIZE)
      rc = ERR_RESTORE;
  }
  if (ff_fclose(f) != 0) {
    printk("fclose failed");
    if (rc == 0)
      rc = ERR_BACKUP;
  }
  if (buf.release() != 0)
    printk("rel_align_buf failed");
  if (rc != 0)
    return rc;
  printk(x.saved ? "%s backup success" : "%s no object load", store_names[obj]);
  return 0;
}

// The backup files of an update that did not finish, both whole (their
// context read back and their length as it says): their sections into the
// context. An update never writes over them: the stores they were taken
// from may be gone.
bool interrupted_backups(const char *path)
{
  int letter = drive_of(path);
  section found[NVD_OBJS];
  for (int obj = 0; obj < NVD_OBJS; obj++) {
    char file[16];
    backup_name(file, letter, obj);
    ff_stat_t st;
    if (ff_fstat(file, &st) != 0)
      return false;
    ff_file_t *b = ff_fopen(file, "r");
    uint8_t raw[CTX_SIZE];
    bool ok = b && ff_fread(raw, 1, CTX_SIZE, b) == CTX_SIZE;
    if (b)
      ff_fclose(b);
    if (!ok)
      return false;
    section_read(raw, obj, &found[obj]);
    if (strcmp(found[obj].name, file) != 0 || st.size_hi != 0 || st.size_lo != DATA_AT + found[obj].total)
      return false;
  }
  memcpy(ctx.sec, found, sizeof(found));
  return true;
}

int backup(const char *path)
{
  int letter = drive_of(path);
  for (int obj = 0; obj < NVD_OBJS; obj++) {
    int rc = backup_one(obj, letter);
    if (rc != 0) {
      printk("%s backup failed", store_names[obj]);
      return rc;
    }
  }
  return 0;
}

// Reads the backup file of obj whole (its length must be 512 + total).
int read_backup(int obj, heap_buf &buf)
{
  const section &x = ctx.sec[obj];
  ff_stat_t st;
  if (ff_fstat(x.name, &st) != 0 || st.size_hi != 0 || st.size_lo != DATA_AT + x.total) {
    printk("%s: backup file %s is missing or of the wrong size", store_names[obj], x.name);
    return ERR_RESTORE;
  }
  if (x.total && !buf.p)
    return ERR_RESTORE;
  ff_file_t *f = ff_fopen(x.name, "r");
  if (!f) {
    printk("fopen '%s' failed", x.name);
    return ERR_RESTORE;
  }
  int rc = 0;
  if (x.total) {
    uint32_t n = ff_fseek(f, DATA_AT, 0) == 0 ? ff_fread(buf.p, 1, x.total, f) : 0;
    if (n != x.total) {
      printk("ff_fread only (%d) but should be (%d)", int(n), int(x.total));
      rc = ERR_RESTORE;
    }
  }
  ff_fclose(f);
  return rc;
}

// Saves the objects held in data back into the store.
int save_objects(int obj, const uint8_t *data)
{
  const section &x = ctx.sec[obj];
  for (int i = 0; i < NVD_MAX_ITEMS; i++) {
    if (!x.size[i])
      continue;
    if (x.offset[i] + uint64_t(x.size[i]) > x.total ||
        nvd_obj_save(obj, i, data + x.offset[i], x.size[i]) != 0)
      return ERR_RESTORE;
    printk("%s object %d save", store_names[obj], i);
  }
  return 0;
}

int restore_one(int obj)
{
  heap_buf buf(ctx.sec[obj].total);
  int rc = read_backup(obj, buf);
  if (rc == 0)
    rc = save_objects(obj, static_cast<const uint8_t *>(buf.p));
  return rc;
}

void remove_backups()
{
  if (ctx.keep)
    return;
  for (const section &x : ctx.sec)
    if (x.name[0] && ff_remove(x.name) != 0)
      printk("remove %s failed", x.name);
}

// Restores the changed store partitions, from memory where the files were
// held there, and deletes the files.
int restore_changed(const heap_buf *held)
{
  for (int obj = 0; obj < NVD_OBJS; obj++) {
    if (!ctx.changed[obj] && !ctx.restore_all)
      continue;
    if (!ctx.sec[obj].saved) {
      printk("%s no object save", store_names[obj]);
      continue;
    }
    int rc = held && held[obj].p ? save_objects(obj, static_cast<const uint8_t *>(held[obj].p))
                                 : restore_one(obj);
    if (rc != 0) {
      printk("%s restore failed", store_names[obj]);
      return ERR_RESTORE;
    }
    printk("%s restore success", store_names[obj]);
  }
  // Backups held in memory lay on the drive that was formatted anew.
  if (!held || (!held[0].p && !held[1].p))
    remove_backups();
  return 0;
}

int read_header(ff_file_t *f, fw_header_t *h)
{
  uint8_t raw[FW_HEADER_SIZE];
  if (ff_fseek(f, 0, 0) != 0 || ff_fread(raw, 1, FW_HEADER_SIZE, f) != FW_HEADER_SIZE)
    return ERR_RESTORE;
  fw_header_parse(raw, h);
  return 0;
}

bool same_area(const nftl_area_t &a, const nftl_area_t &b)
{
  return a.start == b.start && a.blocks == b.blocks && a.reserve == b.reserve && a.zones == b.zones &&
         a.flags == b.flags;
}

// Keeps the package's plan in the partition table, so that every later
// start places the areas as they now lie.
void install_plan(const fw_header_t &h)
{
  static ptb_t ptb;
  if (fwprog_get_ptb(&ptb) != 0) {
    printk("the storage plan cannot be kept: no partition table");
    return;
  }
  ptb_set_plan(&ptb, h.size, h.plan);
  if (fwprog_set_ptb(&ptb) != 0)
    printk("the storage plan cannot be kept: the partition table write failed");
}

// The NAND side of the restore: the storage areas re-planned from the
// package, the changed ones erased and set up again, then the objects back.
int nand_post_process(const fw_header_t &h)
{
  nand_dev_t *d = nand_get_dev();
  if (!d || !d->found) {
    printk("nand dev/host is NULL");
    return ERR_RESTORE;
  }
  uint32_t first = 0;
  for (const flpart_pair_t &p : flpart_get_layout()->part)
    if (p.blocks && p.start + p.blocks > first)
      first = p.start + p.blocks;
  nftl_area_t plan[NFTL_AREAS];
  uint8_t failed_layout = d->layout_failed;
  if (nftl_plan_areas_with(d, plan, first, h.size, h.plan) != 0) {
    d->layout_failed = failed_layout;
    printk("Wrong NAND partition configuration in firmfl");
    return ERR_RESTORE;
  }
  for (int i = 0; i < NFTL_AREAS; i++)
    ctx.changed[i] = same_area(plan[i], d->areas[i]) ? 0 : 1;

  // Backups on a drive that is about to be erased are taken into memory
  // first, so the objects survive the drive's new format.
  heap_buf held[NVD_OBJS];
  int backup_drive = drive_of(ctx.path);
  if ((backup_drive == 'A' && ctx.changed[NFTL_AREA_STG]) ||
      (backup_drive == 'H' && ctx.changed[NFTL_AREA_STG2])) {
    for (int obj = 0; obj < NVD_OBJS; obj++) {
      if ((!ctx.changed[obj] && !ctx.restore_all) || !ctx.sec[obj].saved)
        continue;
      if (!held[obj].get(ctx.sec[obj].total) || read_backup(obj, held[obj]) != 0) {
        printk("%s restore failed", store_names[obj]);
        return ERR_RESTORE;
      }
    }
  }

  int fails = 0;
  bool stg_mounted = nftl_api_is_init(NFTL_AREA_STG) && ctx.changed[NFTL_AREA_STG];
  if (stg_mounted)
    (void)flprf2_media_eject();
  for (int i = 0; i < NFTL_AREAS; i++)
    if (nftl_api_is_init(i) && nftl_api_deinit(i) != 0) {
      printk("%s nftl_api_deinit fail", area_names[i]);
      fails++;
    }
  for (int obj = 0; obj < NVD_OBJS; obj++)
    if (nvd_get_obj(obj)->initialised && nvd_obj_deinit(obj) != 0) {
      printk("%s nvd_deinit fail", store_names[obj]);
      fails++;
    }

  memcpy(d->areas, plan, sizeof(plan));
  nftl_plan_geometry(d, d->areas);
  for (int i = 0; i < NFTL_AREAS; i++) {
    if (!d->areas[i].blocks || !ctx.changed[i])
      continue;
    printk("%s erase partition!", area_names[i]);
    if (nftl_api_erase_partition(i, NFTL_ERASE_BLOCKS) != 0) {
      printk("%s nftl_api_erase_partition fail", area_names[i]);
      fails++;
    }
  }
  for (int i = 0; i < NFTL_AREAS; i++) {
    if (!d->areas[i].blocks)
      continue;
    bool drive = i == NFTL_AREA_STG || i == NFTL_AREA_STG2;
    if (nftl_api_init(i, drive ? 1 : 0) != 0) {
      printk("%s nftl_api_init fail", area_names[i]);
      fails++;
      continue;
    }
    if (drive && ctx.changed[i]) {
      int letter = i == NFTL_AREA_STG ? 'A' : 'H';
      if (i == NFTL_AREA_STG)
        (void)flprf2_media_insert();
      if (ff_format(letter, "") == 0) {
        printk("format %c success", letter);
      } else {
        printk("format %c fail in flprog_post_process", letter);
        fails++;
      }
    }
  }
  for (int obj = 0; obj < NVD_OBJS; obj++)
    if (nvd_obj_init(obj) != 0) {
      printk("%s nvd_init fail", store_names[obj]);
      fails++;
    }
  if (fails)
    return ERR_RESTORE;
  install_plan(h);
  return restore_changed(held);
}

int program_close(const char *path, ff_file_t *f);

// The restore step. The package is closed first: its drive may be the one
// that the new plan erases.
int post_process(const char *path, ff_file_t *f)
{
  fw_header_t h;
  int rc = read_header(f, &h);
  int c = program_close(path, f);
  if (rc != 0)
    return rc;
  rc = fwprog_is_nand_boot(fwprog_boot_device()) ? nand_post_process(h) : restore_changed(nullptr);
  return rc != 0 ? rc : c;
}

int program_open(const char *path, ff_file_t **out, uint32_t *size)
{
  ff_stat_t st;
  int rc = ff_fstat(path, &st);
  if (rc != 0) {
    printk("can't stat firmware file(%s)", path);
    return rc < 0 ? rc : -1;
  }
  *size = st.size_lo;
  *out = ff_fopen(path, "r");
  if (!*out) {
    printk("%s: fopen failed", path);
    return -1;
  }
  return 0;
}

int program_close(const char *path, ff_file_t *f)
{
  if (ff_fclose(f) != 0) {
    printk("%s: fclose failed", path);
    return -1;
  }
  return 0;
}

void set_path(const char *path)
{
  memset(&ctx, 0, sizeof(ctx));
  snprintf(ctx.path, sizeof(ctx.path), "%s", path);
}

}  // namespace

extern "C" {

int fwupdate_backup_nvd(const char *path)
{
  set_path(path);
  const char *step = "firmware program pre-process";
  printk("%s", step);
  int rc = backup(path);
  printk(rc == 0 ? "%s success\n" : "%s failure\n", step);
  return rc;
}

int fwupdate_restore_nvd(const char *path, uint32_t reserved, fwprog_progress_fn progress, void *user)
{
  (void)reserved;
  (void)progress;
  (void)user;
  set_path(path);
  // The sections come back from the backup files themselves.
  int letter = drive_of(path);
  for (int obj = 0; obj < NVD_OBJS; obj++) {
    char file[16];
    backup_name(file, letter, obj);
    ff_file_t *b = ff_fopen(file, "r");
    uint8_t raw[CTX_SIZE];
    bool ok = b && ff_fread(raw, 1, CTX_SIZE, b) == CTX_SIZE;
    if (b)
      ff_fclose(b);
    if (!ok) {
      printk("fopen '%s' failed", file);
      return ERR_RESTORE;
    }
    section_read(raw, obj, &ctx.sec[obj]);
    memcpy(ctx.changed, raw + 32, NFTL_AREAS);
  }
  ctx.keep = 1;
  ff_file_t *f = nullptr;
  uint32_t size = 0;
  int rc = program_open(path, &f, &size);
  if (rc != 0)
    return rc;
  const char *step = "firmware program post-process";
  printk("%s", step);
  rc = post_process(path, f);
  printk(rc == 0 ? "%s success" : "%s failure", step);
  return rc;
}

int fwupdate_prog_only(const char *path, uint32_t reserved, fwprog_progress_fn progress, void *user)
{
  ff_file_t *f = nullptr;
  uint32_t size = 0;
  int rc = program_open(path, &f, &size);
  if (rc != 0)
    return rc;
  rc = fwprog_program_file(f, size, reserved, progress, user);
  int c = program_close(path, f);
  return rc != 0 ? rc : c;
}

int fwupdate_from_file(const char *path, uint32_t reserved, fwprog_progress_fn progress, void *user)
{
  ff_stat_t st;
  int rc = ff_fstat(path, &st);
  if (rc != 0) {
    printk("can't stat firmware file(%s)", path);
    return rc < 0 ? rc : -1;
  }
  set_path(path);
  const char *pre = "firmware program pre-process";
  printk("%s", pre);
  uint32_t boot = fwprog_boot_device();
  bool stores = fwprog_is_nand_boot(boot) || fwprog_is_sm_boot(boot);
  if (stores && interrupted_backups(path)) {
    printk("backups of an interrupted update found: the settings come back from them");
    ctx.restore_all = 1;
    rc = 0;
  } else {
    rc = stores ? backup(path) : -1;
  }
  if (rc != 0) {
    printk("%s failure\n", pre);
    return rc;
  }
  printk("%s success\n", pre);
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    printk("%s: fopen failed", path);
    return -1;
  }
  rc = fwprog_program_file(f, st.size_lo, reserved, progress, user);
  if (rc != 0) {
    // The backups stay on the drive for fwupdate_restore_nvd.
    printk("%s: firmware program failed", path);
    int c = program_close(path, f);
    return rc != 0 ? rc : c;
  }
  const char *post = "firmware program post-process";
  printk("%s", post);
  rc = post_process(path, f);
  printk(rc == 0 ? "%s success" : "%s failure", post);
  return rc;
}

}  // extern "C"
