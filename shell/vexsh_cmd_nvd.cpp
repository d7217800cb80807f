// nvd: moves items of the non-volatile store's objects between flash and
// files, erases them, shows the objects' tables and runs a save-and-load
// test.
#include <stdint.h>
#include <string.h>

#include "comsvc/mem/heap_buf.h"
#include "fio/ff/ff.h"
#include "fio/nvd/nvd.h"
#include "shell/vexsh_cmds.h"

namespace {

// The index is the object number passed to the nvd_obj calls; display must keep the same order.
const char *const obj_names[NVD_OBJS] = {"pref", "calib"};
const char *const display[NVD_OBJS] = {"nvd-pref", "nvd-calib"};

// Inside: the usage text was shown (the command's -1, without the closing
// failure line).
constexpr int NVD_USAGE = -0x7fff;

// Returns the marker rather than -1, so that run can hand it straight up and vexsh_cmd_nvd can
// tell it from a real failure.
int usage(vexsh_job_t *job, const char *cmd)
{
  const char *o = "pref|calib";
  vexsh_printf(job, "Usage: %s save [%s] [id] [filename]\n", cmd, o);
  vexsh_printf(job, "       %s load [%s] [id] [filename]\n", cmd, o);
  vexsh_printf(job, "       %s erase [%s|all] [id|all]\n", cmd, o);
  vexsh_printf(job, "       %s erase_entire [%s|all]\n", cmd, o);
  vexsh_printf(job, "       %s sf [%s|all] [size] [objects]\n", cmd, o);
  vexsh_printf(job, "       %s stat [%s|all]\n", cmd, o);
  vexsh_printf(job, "       %s deinit [%s|all]\n", cmd, o);
  return NVD_USAGE;
}

// The objects a name chooses: [*first, *last]; -1 for an unknown name.
int choose(vexsh_job_t *job, const char *name, bool all, int *first, int *last)
{
  for (int i = 0; i < NVD_OBJS; i++)
    if (strcmp(name, obj_names[i]) == 0) {
      *first = *last = i;
      return 0;
    }
  // Only commands that can run over both objects pass all as true; save and load need exactly one.
  if (all && strcmp(name, "all") == 0) {
    *first = 0;
    *last = NVD_OBJS - 1;
    return 0;
  }
  vexsh_printf(job, "wrong nvd, it should be pref or calib\n");
  return -1;
}

// Items an information record describes: never more than it has room for.
uint32_t items_of(const nvd_info_t &info)
{
  return info.max_items < NVD_MAX_ITEMS ? info.max_items : NVD_MAX_ITEMS;
}

// Copies a whole file into one item of the store. rc starts as a failure and only nvd_obj_save
// replaces it, so every path after the open can run down to the one close.
int save(vexsh_job_t *job, int obj, uint32_t id, const char *path)
{
  ff_file_t *f = ff_fopen(path, "r");
  if (!f) {
    vexsh_printf(job, "File is not exist!\n");
    return -1;
  }
  int rc = -1;
  ff_stat_t st;
  memset(&st, 0, sizeof st);
  heap_buf buf;
  // A nonzero high half means a file of 4 GiB or more, whose size the 32-bit calls below could not
  // express.
  if (ff_fstat(path, &st) != 0 || st.size_hi != 0) {
    vexsh_printf(job, "ff_fstat error!\n");
  } else if (buf.get(st.size_lo)) {
    // With an element size of 1 the result is a byte count, so a short read is noticed and nothing
    // is saved.
    if (ff_fread(buf.p, 1, st.size_lo, f) != st.size_lo)
      vexsh_printf(job, "ff_fread error!\n");
    else
      rc = nvd_obj_save(obj, int(id), buf.p, st.size_lo);
  }
  (void)ff_fclose(f);
  return rc;
}

// Copies one item into a file. The item is in memory before the file is opened for writing, so a
// failed size query or load leaves the target file untouched.
int load(vexsh_job_t *job, int obj, uint32_t id, const char *path)
{
  int size = nvd_obj_get_size(obj, int(id));
  // A negative size is an error code and becomes the command's result, which vexsh_cmd_nvd prints.
  if (size < 0)
    return size;
  heap_buf buf;
  if (!buf.get(uint32_t(size)))
    return -1;
  int rc = nvd_obj_load(obj, int(id), buf.p, uint32_t(size));
  if (rc != 0)
    return rc;
  ff_file_t *f = ff_fopen(path, "w");
  if (!f) {
    vexsh_printf(job, "File is not exist!\n");
    return -1;
  }
  // A short write only sets rc, because the file still has to be closed.
  if (ff_fwrite(buf.p, 1, uint32_t(size), f) != uint32_t(size)) {
    vexsh_printf(job, "ff_fwrite error!\n");
    rc = -1;
  }
  // A failed close also fails the command, but does not replace an error already recorded.
  if (ff_fclose(f) != 0 && rc == 0)
    rc = -1;
  return rc;
}

// Erases one item or all items in each chosen object. Failures are counted instead of ending the
// loop, so the remaining items are still tried.
int erase(vexsh_job_t *job, int first, int last, const char *which)
{
  bool every = strcmp(which, "all") == 0;
  uint32_t id = 0;
  if (!every && str_to_u32(which, &id) < 0)
    return -1;
  int failures = 0;
  for (int o = first; o <= last; o++) {
    nvd_info_t info;
    memset(&info, 0, sizeof info);
    (void)nvd_obj_get_info(o, &info);
    // The upper end is exclusive: id 5 gives the range 5 to 6, thus one item, while "all" runs
    // from 0 to the object's item count.
    uint32_t from = every ? 0 : id, to = every ? items_of(info) : id + 1;
    for (uint32_t i = from; i < to; i++)
      if (nvd_obj_erase(o, int(i)) != 0) {
        vexsh_printf(job, "%s: erase object %d failed\n", display[o], int(i));
        failures++;
      }
  }
  return failures ? -1 : 0;
}

// Applies one operation to each chosen object, going on after a failure; what is only the wording
// for the message.
int each(vexsh_job_t *job, int first, int last, int (*op)(int), const char *what)
{
  int rc = 0;
  for (int o = first; o <= last; o++) {
    rc = op(o);
    if (rc != 0)
      vexsh_printf(job, "%s: %s failed\n", display[o], what);
  }
  return rc;
}

// Saves a known pattern, asks for its size, loads it back and compares. The items it passes over
// are overwritten with test data.
int straightforward(vexsh_job_t *job, int first, int last, uint32_t size, uint32_t count)
{
  heap_buf buf;
  if (!buf.get(size))
    return 0;
  uint8_t *p = buf.bytes();
  int rc = 0;
  for (int o = first; o <= last; o++) {
    nvd_info_t info;
    memset(&info, 0, sizeof info);
    (void)nvd_obj_get_info(o, &info);
    // Falls back to NVD_MAX_ITEMS when the record gives no items, so the modulo below never
    // divides by zero.
    uint32_t max = items_of(info) ? items_of(info) : NVD_MAX_ITEMS;
    for (uint32_t n = 0; n < count; n++) {
      // Item numbers start over when count exceeds them: with 8 items, 10 rounds use 0 to 7 and
      // then 0 and 1.
      int id = int(n % max);
      // Refilled in every round because the load below writes into the same buffer. The values
      // repeat every 256 bytes, so byte 300 holds 44.
      for (uint32_t i = 0; i < size; i++)
        p[i] = uint8_t(i);
      rc = nvd_obj_save(o, id, p, size);
      // From here each step runs only while rc is 0, so the first error passes through unchanged
      // to the result line.
      int got = rc == 0 ? nvd_obj_get_size(o, id) : rc;
      if (rc == 0 && got < 0)
        rc = got;
      // Must come before the load, as the buffer has room for size bytes only. A smaller stored
      // size is accepted, and then just that many bytes are compared.
      if (rc == 0 && uint32_t(got) > size)
        rc = -1;
      if (rc == 0)
        rc = nvd_obj_load(o, id, p, uint32_t(got));
      for (uint32_t j = 0; rc == 0 && j < uint32_t(got); j++)
        if (p[j] != uint8_t(j))
          rc = -1;
      vexsh_printf(job, "%s:\ttest object %d %s\n", display[o], id, rc == 0 ? "success" : "failure");
    }
  }
  if (rc != 0)
    vexsh_printf(job, "nvd straightforward failure!\n");
  return rc;
}

// Prints each object's totals and then one entry per item; items_of bounds the loop because i
// indexes the record's item array.
void stat(vexsh_job_t *job, int first, int last)
{
  for (int o = first; o <= last; o++) {
    nvd_info_t info;
    memset(&info, 0, sizeof info);
    (void)nvd_obj_get_info(o, &info);
    vexsh_printf(job, "%s\n", display[o]);
    vexsh_printf(job, "----------------------------------\n");
    vexsh_printf(job, "sector number of meta: %d\n", int(info.meta_sectors));
    vexsh_printf(job, "number of max objects: %d\n", int(info.max_items));
    vexsh_printf(job, "number of objects sotred: %d\n", int(info.items));
    vexsh_printf(job, "number of free sectors: %d\n", int(info.free_sectors));
    // The sector count is halved to give KB, so 100 sectors are shown as 50 KB.
    vexsh_printf(job, "number of free size: %d KB\n\n", int(info.free_sectors / 2));
    for (uint32_t i = 0; i < items_of(info); i++) {
      vexsh_printf(job, "<object ID %d>\n", int(i));
      vexsh_printf(job, "object data size:        %d\n", int(info.item[i].size));
      vexsh_printf(job, "start sector of object:  %d\n", int(info.item[i].first));
      vexsh_printf(job, "sector number of object: %d\n", int(info.item[i].count));
      vexsh_printf(job, "crc check sum of object: 0x%x\n", unsigned(info.item[i].crc));
      vexsh_printf(job, "\n");
    }
  }
}

// Picks the command by argument count and name together, so a known name with the wrong number of
// arguments ends at the usage text too.
int run(vexsh_job_t *job, int argc, char **argv)
{
  const char *op = argc > 1 ? argv[1] : "";
  int first = 0, last = 0;
  if (argc == 5 && (strcmp(op, "save") == 0 || strcmp(op, "load") == 0)) {
    uint32_t id;
    if (choose(job, argv[2], false, &first, &last) != 0)
      return -1;
    if (str_to_u32(argv[3], &id) < 0)
      return usage(job, argv[0]);
    // A name without a drive is one in the job's working directory.
    if (strchr(argv[4], ':') == nullptr) {
      // Done before save or load opens the file, since the bare name is passed on unchanged; a
      // failure here is returned as it is.
      int rc = vexsh_enter_cwd(job);
      if (rc != 0)
        return rc;
    }
    // The first letter is enough, as only save and load get this far.
    return op[0] == 's' ? save(job, first, id, argv[4]) : load(job, first, id, argv[4]);
  }
  if (argc == 5 && strcmp(op, "sf") == 0) {
    uint32_t size, count;
    if (choose(job, argv[2], true, &first, &last) != 0)
      return -1;
    if (str_to_u32(argv[3], &size) < 0 || str_to_u32(argv[4], &count) < 0)
      return usage(job, argv[0]);
    return straightforward(job, first, last, size, count);
  }
  if (argc == 4 && strcmp(op, "erase") == 0) {
    if (choose(job, argv[2], true, &first, &last) != 0)
      return -1;
    return erase(job, first, last, argv[3]);
  }
  if (argc == 3 &&
      (strcmp(op, "erase_entire") == 0 || strcmp(op, "stat") == 0 || strcmp(op, "deinit") == 0)) {
    if (choose(job, argv[2], true, &first, &last) != 0)
      return -1;
    // The three names accepted above differ in their first letter; another one added there must
    // differ too or be compared in full.
    if (op[0] == 'e')
      return each(job, first, last, nvd_obj_reinit, "erase entire");
    if (op[0] == 'd')
      return each(job, first, last, nvd_obj_deinit, "deinit");
    stat(job, first, last);
    return 0;
  }
  return usage(job, argv[0]);
}

}  // namespace

// Shown usage gives -1 with no further text, other negative results are printed with their number,
// and zero or positive ones are returned silently.
extern "C" int vexsh_cmd_nvd(vexsh_job_t *job, int argc, char **argv)
{
  int rc = run(job, argc, argv);
  if (rc == NVD_USAGE)
    return -1;
  if (rc < 0)
    vexsh_printf(job, "failed (%d) ...\n", rc);
  return rc;
}
