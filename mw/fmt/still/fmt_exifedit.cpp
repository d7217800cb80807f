// The EXIF editor: rewrites in place the IFD0 Orientation value and the
// content of the Exif MakerNote of a JPEG/EXIF file, at the offsets the
// EXIF demuxer's parse records. Both offsets are checked against the file
// before anything is written.
#include <string.h>

#include "base/byteorder.h"
#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/fmt/still/fmt_still.h"
#include "mw/mw.h"
#include "mw/mw_stream.h"

namespace {

// Edits a file without changing its length or moving any of its bytes. An edit takes one path:
// start gets the stream operations, a stream context and the cached record, and parses the file if
// that has not been done; the edit function then opens the file itself, checks the recorded
// offset, seeks and overwrites; finish gives the stream context back. Jobs reach
// fmt_exifedit_process as a pointer in a 32-bit word, while fmt_exif_update_mknote takes MakerNote
// bytes directly.
const uint16_t MODE_RW[3] = {'r', '+', 0};

// The file's stream and its parsed record.
struct edit_t {
  const mw_stream_ops_t *ops = nullptr;
  ctx_stream_t *h = nullptr;
  fmt_photo_rec_t *rec = nullptr;
};

// Gives back the stream context only; the record is left in the cache for later edits. Clearing h
// lets a second call do nothing.
void finish(edit_t &e)
{
  if (e.h)
    (void)mw_stream_ctx_release(e.h);
  e.h = nullptr;
}

// Stream, record and parse: 0, or -1 (printed).
int start(edit_t &e, const uint16_t *name, int32_t stream_id)
{
  if (name == nullptr || mw_stream_get_ops(stream_id, &e.ops) != 0 || e.ops == nullptr) {
    printk("fmt_exifedit: no stream for the file");
    return -1;
  }
  e.h = mw_stream_ctx_get();
  e.rec = static_cast<fmt_photo_rec_t *>(fmt_cache_lookup(1, name));
  if (e.h == nullptr || e.rec == nullptr) {
    printk("fmt_exifedit: no format context for the file");
    finish(e);
    return -1;
  }
  // The offsets are already known, so the file is not opened here.
  if (e.rec->head.parsed)
    return 0;
  if (e.ops->open(e.h, name, MODE_RW) != 0) {
    printk("fmt_exifedit: File open fail");
    finish(e);
    return -1;
  }
  // The parser receives nothing but the record, so the open stream is lent to it through these
  // fields and taken back before the close.
  e.rec->stream_ops = e.ops;
  e.rec->stream = e.h;
  // A failed parse is only noted in valid and start still returns 0; the edit functions then judge
  // by the recorded offsets and refuse 0.
  e.rec->head.valid = fmt_exifdemux_parse(e.rec) == 0;
  e.rec->head.parsed = 1;
  e.rec->stream_ops = nullptr;
  e.rec->stream = nullptr;
  (void)e.ops->close(e.h);
  return 0;
}

// Writes the smaller of maker_size and EXIFEDIT_MAKER_MAX bytes, so data must hold at least that
// many.
int update_mknote(edit_t &e, const uint16_t *name, const uint8_t *data)
{
  if (e.ops->open(e.h, name, MODE_RW) != 0) {
    printk("fmt_exif_update_mknote(): File %s open fail", "file");
    return -1;
  }
  fmt_photo_rec_t *r = e.rec;
  uint32_t n = r->maker_size < EXIFEDIT_MAKER_MAX ? r->maker_size : EXIFEDIT_MAKER_MAX;
  // Without a getlength operation the length becomes -1 and the edit is refused.
  int64_t len = e.ops->getlength ? e.ops->getlength(e.h) : -1;
  // The offset comes from the file: it and the bytes written must lie in it.
  if (r->maker_pos == 0 || n == 0 || len < 0 || uint64_t(r->maker_pos) + n > uint64_t(len)) {
    printk("fmt_exif_update_mknote(): the makernote_offset is incorrect.");
    (void)e.ops->close(e.h);
    return -1;
  }
  int rc = 0;
  if (e.ops->seek(e.h, r->maker_pos, 0) < 0 || e.ops->write(e.h, int32_t(n), data) != int32_t(n)) {
    printk("fmt_exif_update_mknote(): File %s write fail", "file");
    rc = -1;
  }
  // A failing close turns a completed write into an error.
  if (e.ops->close(e.h) != 0)
    rc = -1;
  return rc;
}

// The text sits in a field of spaces whose last byte is zero: "AB" gives A, B, spaces, then the
// zero. A text of EXIFEDIT_MAKER_MAX characters or more fills the field and replaces that zero.
int add_maker(edit_t &e, exifedit_job_t *job)
{
  uint8_t buf[EXIFEDIT_MAKER_MAX];
  memset(buf, ' ', sizeof buf);
  buf[sizeof buf - 1] = 0;
  const char *text = job->maker_text ? job->maker_text : "";
  size_t n = strlen(text);
  if (n > EXIFEDIT_MAKER_MAX) {
    printk("edtmgr_exif_add_maker_data(): Maker data string too long, cropping to %d",
           int(EXIFEDIT_MAKER_MAX));
    n = EXIFEDIT_MAKER_MAX;
  }
  memcpy(buf, text, n);
  if (update_mknote(e, job->file_name, buf) != 0)
    return -1;
  job->result = 0;
  return 0;
}

// Overwrites two bytes in the file's own byte order: orientation 6 is stored as 00 06 in a
// big-endian file and as 06 00 otherwise.
int set_orientation(edit_t &e, exifedit_job_t *job)
{
  if (e.ops->open(e.h, job->file_name, MODE_RW) != 0) {
    printk("edtmgr_exif_set_orientation(): File %s open fail", "file");
    return -1;
  }
  fmt_photo_rec_t *r = e.rec;
  int64_t len = e.ops->getlength ? e.ops->getlength(e.h) : -1;
  if (r->orientation_pos == 0 || len < 0 || uint64_t(r->orientation_pos) + 2 > uint64_t(len)) {
    printk("edtmgr_exif_set_orientation(): the orientation_offset is incorrect.");
    (void)e.ops->close(e.h);
    return -1;
  }
  if (e.ops->seek(e.h, r->orientation_pos, 0) < 0) {
    printk("edtmgr_exif_set_orientation(): File %s seek fail", "file");
    (void)e.ops->close(e.h);
    return -1;
  }
  uint8_t v[2];
  if (r->big_endian)
    put_be16(v, uint16_t(job->orientation));
  else
    put_le16(v, uint16_t(job->orientation));
  int rc = e.ops->write(e.h, 2, v) == 2 ? 0 : -1;
  if (e.ops->close(e.h) != 0)
    rc = -1;
  // The cached record changes only after write and close have both succeeded, so it does not run
  // ahead of the file.
  if (rc == 0) {
    r->orientation = uint8_t(job->orientation);
    job->result = 0;
  }
  return rc;
}

// These slots have nothing to do, because each process call opens and closes what it needs.
int edit_init() { return 0; }
int edit_set(void *, uint32_t, uint32_t) { return 0; }
int edit_get(void *, uint32_t, uint32_t *) { return 0; }
int edit_open(void *) { return 0; }
int edit_close(void *) { return 0; }

}  // namespace

int fmt_exif_update_mknote(const uint16_t *file_name, const uint8_t *data)
{
  edit_t e;
  // data is tested first, so nothing has been acquired when it is null. start cleans up after its
  // own failures, so finish is needed only once it succeeds.
  if (data == nullptr || start(e, file_name, mw_impl_ids.stream_file) != 0)
    return -1;
  int rc = update_mknote(e, file_name, data);
  finish(e);
  return rc;
}

int fmt_exifedit_process(void *, uint32_t function, uint32_t job_word, uint32_t)
{
  auto *job = reinterpret_cast<exifedit_job_t *>(uintptr_t(job_word));
  if (function != EXIFEDIT_ADD_MAKER && function != EXIFEDIT_SET_ORIENTATION) {
    printk("fmt_exifedit_process: unknown function");
    return 0;
  }
  if (job == nullptr)
    return -1;
  edit_t e;
  if (start(e, job->file_name, job->stream_id) != 0)
    return -1;
  int rc = function == EXIFEDIT_ADD_MAKER ? add_maker(e, job) : set_orientation(e, job);
  finish(e);
  return rc;
}

int fmt_exifedit_func(uint32_t cmd, uint32_t arg)
{
  switch (cmd) {
  case MW_FMT_CHECK_FILE_NAME: {
    const uint16_t *ext = fmt_get_extension(reinterpret_cast<const uint16_t *>(uintptr_t(arg)));
    return ext && (fmt_ext_equal(ext, "THM") || fmt_ext_equal(ext, "JPG") || fmt_ext_equal(ext, "JPEG")) ? 0
                                                                                                         : -1;
  }
  case MW_FMT_GET_CAPABILITY: return 4;
  default: printk("fmt_exifedit_func() no such command 0x%x", unsigned(cmd)); return -1;
  }
}

extern "C" const fmt_ops_t fmt_exifedit_ops = {
    edit_init, edit_set, edit_get, edit_open, edit_close, fmt_exifedit_process, fmt_exifedit_func};
