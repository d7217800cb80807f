// dsputil: records the DSP's debug records into a file, shows a capture
// file's statistics, decodes its records against the microcode images their
// format strings lie in, shows an image's version and date, and sets the DSP
// debug level.
#include <stdint.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "iav/cmd/dsp_cmd.h"
#include "shell/util/str_util.h"
#include "shell/vexsh_cmds.h"

namespace {

constexpr int RECORD = PRINTK_DSP_RECORD_SIZE;
constexpr uint32_t IMAGE_VERSION_AT = 32;  // version word, then the date word

ff_file_t *log_file;  // the capture file while a log is open

// The print system's hook: every new record goes to the capture file.
void write_record(void *arg, const dsp_lmsg_t *rec, int size)
{
  ff_file_t *f = static_cast<ff_file_t *>(arg);
  if (f && rec && size > 0)
    (void)ff_fwrite(rec, 1, uint32_t(size), f);
}

int cmd_openlog(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 2) {
    vexsh_printf(job, "usage: %s [filename]\n", argv[0]);
    return -1;
  }
  if (log_file) {
    vexsh_printf(job, "%s: a log is open already!\n", argv[0]);
    return -1;
  }
  ff_file_t *f = ff_fopen(argv[1], "w");
  if (!f) {
    vexsh_printf(job, "ff_fopen %s failed!\n", argv[1]);
    return -1;
  }
  int rc = printk_set_dsp_lmsg_hook(write_record, f);
  if (rc != 0) {
    (void)ff_fclose(f);
    return rc;
  }
  log_file = f;
  return 0;
}

int cmd_closelog(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 1) {
    vexsh_printf(job, "usage: %s\n", argv[0]);
    return -1;
  }
  void *arg = nullptr;
  int rc = printk_clr_dsp_lmsg_hook(write_record, &arg);
  if (arg)
    (void)ff_fclose(static_cast<ff_file_t *>(arg));
  log_file = nullptr;
  return rc;
}

// The number of records of an open capture file and the sequence numbers of
// its first and last (0 for what cannot be read).
struct capture_info {
  int32_t total;
  uint32_t first;
  uint32_t last;
};

capture_info capture_of(ff_file_t *f)
{
  capture_info c{0, 0, 0};
  if (ff_fseek(f, 0, FF_SEEK_END) != 0)
    return c;
  int64_t size = ff_ftell(f);
  if (size < RECORD)
    return c;
  c.total = int32_t(size / RECORD);
  dsp_lmsg_t rec;
  if (ff_fseek(f, 0, FF_SEEK_SET) == 0 && ff_fread(&rec, 1, RECORD, f) == RECORD)
    c.first = rec.seq;
  if (ff_fseek(f, int32_t(size - RECORD), FF_SEEK_SET) == 0 && ff_fread(&rec, 1, RECORD, f) == RECORD)
    c.last = rec.seq;
  return c;
}

// The one file argument of stat and ver, opened: null (said) on a usage
// error or when it cannot be opened.
ff_file_t *open_arg(vexsh_job_t *job, int argc, char **argv, bool *usage)
{
  *usage = argc != 2;
  if (*usage) {
    vexsh_printf(job, "usage: %s [filename]\n", argv[0]);
    return nullptr;
  }
  ff_file_t *f = ff_fopen(argv[1], "r");
  if (!f)
    vexsh_printf(job, "ff_fopen %s failed!\n", argv[1]);
  return f;
}

int cmd_stat(vexsh_job_t *job, int argc, char **argv)
{
  bool usage;
  ff_file_t *f = open_arg(job, argc, argv, &usage);
  if (!f)
    return usage ? -1 : 0;
  capture_info c = capture_of(f);
  (void)ff_fclose(f);
  vexsh_printf(job, "Total sequence number: %d\nFirst sequence number: %d\nLast sequence number : %d\n",
               int(c.total), int(c.first), int(c.last));
  return 0;
}

// Reads a whole image file into DSP memory at addr; the image must lie
// inside DSP memory.
int load_image(vexsh_job_t *job, const char *path, uint32_t addr)
{
  ff_stat_t st;
  ff_file_t *f = nullptr;
  bool ok = addr >= MEMMAP_DSP_START && ff_fstat(path, &st) == 0 && st.size_hi == 0 &&
            st.size_lo <= MEMMAP_DSP_END - addr + 1 && (f = ff_fopen(path, "r")) != nullptr;
  if (ok) {
    uint8_t *dst = reinterpret_cast<uint8_t *>(uintptr_t(addr));
    ok = ff_fread(dst, 1, st.size_lo, f) == st.size_lo;
  }
  if (f)
    (void)ff_fclose(f);
  if (!ok) {
    vexsh_printf(job, "dsputil_load_file %s failed!\n\n", path);
    return -1;
  }
  return 0;
}

// The image addresses the records are decoded against: the print system's
// when it knows both, else the given files loaded at the layout's addresses.
int image_bases(vexsh_job_t *job, const char *code_file, const char *memd_file, uint32_t *code,
                uint32_t *memd, uint32_t *mdxf)
{
  printk_get_dsp_ucode_addr(code, memd, mdxf);
  if (*code && *memd)
    return 0;
  uint32_t layout[5] = {};
  ucode_get_mem_layout(layout);
  if (load_image(job, code_file, layout[0]) != 0 || load_image(job, memd_file, layout[1]) != 0)
    return -1;
  *code = layout[0];
  *memd = *mdxf = layout[1];
  return 0;
}

// "[core:N] " or "[memd:N] ", then the record's text.
void print_record(vexsh_job_t *job, const dsp_lmsg_t *rec, uint32_t code, uint32_t memd, uint32_t mdxf)
{
  if (rec->fmt == 0)
    return;
  char line[PRINTK_LINE_SIZE];
  int n = printk_format_dsp_lmsg(line, rec, code, memd, mdxf);
  const char *text = n > 0 ? strstr(line, "] ") : nullptr;
  text = text ? text + 2 : "";
  size_t len = strlen(text);
  vexsh_printf(job, "[%s:%d] %s%s", rec->src == DSP_LMSG_SRC_CODE ? "core" : "memd", int(rec->thread), text,
               len > 0 && text[len - 1] == '\n' ? "" : "\n");
}

// Prints count records from record index from (count < 0: to the end).
int print_records(vexsh_job_t *job, ff_file_t *f, int32_t from, int32_t count, uint32_t code, uint32_t memd,
                  uint32_t mdxf)
{
  if (ff_fseek(f, from * RECORD, FF_SEEK_SET) != 0)
    return 0;
  dsp_lmsg_t rec;
  for (int32_t i = 0; count < 0 || i < count; i++) {
    if (ff_fread(&rec, 1, RECORD, f) != RECORD)
      break;
    print_record(job, &rec, code, memd, mdxf);
  }
  return 0;
}

int cmd_disp_all(vexsh_job_t *job, int argc, char **argv)
{
  if (argc != 4) {
    vexsh_printf(job, "usage: %s [filename] [codefile] [memdfile]\n", argv[0]);
    return -1;
  }
  uint32_t code, memd, mdxf;
  if (image_bases(job, argv[2], argv[3], &code, &memd, &mdxf) != 0)
    return -1;
  ff_file_t *f = ff_fopen(argv[1], "r");
  if (!f) {
    vexsh_printf(job, "ff_fopen %s failed!\n", argv[1]);
    return -1;
  }
  (void)print_records(job, f, 0, -1, code, memd, mdxf);
  (void)ff_fclose(f);
  return 0;
}

int cmd_display(vexsh_job_t *job, int argc, char **argv)
{
  uint32_t start = 0, count = 0;
  if (argc != 6 || str_to_u32(argv[2], &start) != 0 || str_to_u32(argv[3], &count) != 0) {
    vexsh_printf(job, "usage: %s [filename] [start sequence] [number of sequence] [codefile] [memdfile]\n",
                 argv[0]);
    return -1;
  }
  uint32_t code, memd, mdxf;
  if (image_bases(job, argv[4], argv[5], &code, &memd, &mdxf) != 0)
    return -1;
  ff_file_t *f = ff_fopen(argv[1], "r");
  if (!f) {
    vexsh_printf(job, "ff_fopen %s failed!\n", argv[1]);
    return -1;
  }
  capture_info c = capture_of(f);
  if (start < c.first) {
    vexsh_printf(job, "The start sequence is less then the first sequence in file!\n");
  } else if (start - c.first < uint32_t(c.total)) {
    int32_t from = int32_t(start - c.first);
    int32_t left = c.total - from;
    (void)print_records(job, f, from, count < uint32_t(left) ? int32_t(count) : left, code, memd, mdxf);
  }
  (void)ff_fclose(f);
  return 0;
}

int cmd_ver(vexsh_job_t *job, int argc, char **argv)
{
  bool usage;
  ff_file_t *f = open_arg(job, argc, argv, &usage);
  if (!f)
    return -1;
  uint32_t words[2] = {};
  int rc = ff_fseek(f, int32_t(IMAGE_VERSION_AT), FF_SEEK_SET);
  if (rc == 0 && ff_fread(words, 1, sizeof words, f) != sizeof words)
    rc = -1;
  (void)ff_fclose(f);
  if (rc != 0) {
    vexsh_printf(job, "%s: cannot read the image header of %s!\n", argv[0], argv[1]);
    return rc;
  }
  vexsh_printf(job, "version:%d.%d\r\n", int(words[0] >> 16), int(words[0] & 0xffff));
  vexsh_printf(job, "date   :%d/%d/%d\r\n", int(words[1] >> 16), int((words[1] >> 8) & 0xff),
               int(words[1] & 0xff));
  return 0;
}

// A number within 0..max, or one of the names (any case) by its index.
int word_index(const char *word, const char *const *names, int count)
{
  uint32_t v = 0;
  if (str_to_u32(word, &v) == 0)
    return v < uint32_t(count) ? int(v) : -1;
  for (int i = 0; i < count; i++)
    if (str_icmp(word, names[i]) == 0)
      return i;
  return -1;
}

int cmd_set_debug(vexsh_job_t *job, int argc, char **argv)
{
  static const char *const MODULES[] = {"all", "encoder", "decoder", "idsp", "vout", "api"};
  static const char *const LEVELS[] = {"off", "normal", "verbose", "debug"};
  int module = argc == 3 ? word_index(argv[1], MODULES, 6) : -1;
  int level = argc == 3 ? word_index(argv[2], LEVELS, 4) : -1;
  if (module < 0 || level < 0) {
    vexsh_printf(job, "Usage: %s <module> <debug level>\n", argv[0]);
    vexsh_printf(job,
                 "\twhere <module> is\n\t\t0:ALL, 1:ENCODER, 2:DECODER, 3:IDSP, 4:VOUT, 5:API\n\tand <debug "
                 "level> is\n\t\t0: OFF, 1: NORMAL, 2: VERBOSE, 3: DEBUG\n");
    return -1;
  }
  return dsp_cmd_unsupported_02(uint32_t(module), uint32_t(level));
}

struct sub_command {
  const char *name;
  int (*fn)(vexsh_job_t *job, int argc, char **argv);
};

constexpr sub_command SUB_COMMANDS[] = {
    {"openlog", cmd_openlog},     {"closelog", cmd_closelog}, {"stat", cmd_stat},
    {"disp_all", cmd_disp_all},   {"display", cmd_display},   {"ver", cmd_ver},
    {"set_debug", cmd_set_debug},
};

}  // namespace

extern "C" int vexsh_cmd_dsputil(vexsh_job_t *job, int argc, char **argv)
{
  if (argc >= 2)
    for (const sub_command &s : SUB_COMMANDS)
      if (strcmp(argv[1], s.name) == 0)
        return s.fn(job, argc - 1, argv + 1);
  vexsh_printf(job, "valid commands are:\n");
  for (const sub_command &s : SUB_COMMANDS)
    vexsh_printf(job, "\t%s\n", s.name);
  return -1;
}
