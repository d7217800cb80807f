// The pipes' format lookups, maker-note query and colour matrix.
#include "mw/plyr/plyr_fmt.h"

#include "comsvc/print/printk.h"
#include "iav/img/img_dsp.h"
#include "mw/cmd/mw_cmd_fmt.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/still/fmt_still.h"

namespace {

// Finds the registered format that accepts a file name and uses it to locate maker notes. A lookup
// by id leaves the matching table held, so whoever receives it has to release it. The note queries
// go by media class and work on the cached record of the file, parsing it when needed, then write
// size and position to the addresses in the request. The matrix setter stands apart and only packs
// values for the DSP.
constexpr int32_t CLASS_MOVIE = 1, CLASS_PHOTO = 2;
constexpr uint32_t TAG_MAKERNOTE = 0x927cu, TAG_DEVICE_SETTING = 0xa40bu;

bool takes(const fmt_ops_t *t, const uint16_t *name)
{
  return t && t->func && mw_fmt_check_file_name(t->func, name) == 0;
}

// req[0] is the tag or box type, req[1] the address for the size and req[2] the one for the
// position; an address that yields no pointer is skipped.
void answer(const uint32_t *req, uint32_t size, uint32_t place)
{
  if (auto s = mw_cmd_ptr<uint32_t>(req[1]))
    *s = size;
  if (auto a = mw_cmd_ptr<uint32_t>(req[2]))
    *a = place;
}

int not_valid(const uint32_t *req)
{
  answer(req, 0, 0);
  printk("Media is not valid");
  return -1;
}

int movie_note(const uint16_t *name, int count, const uint32_t *ids, const uint32_t *req, int32_t media_arg)
{
  auto c = static_cast<ctx_format_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_MOVIE, name));
  if (c == nullptr)
    return not_valid(req);
  const fmt_ops_t *t = nullptr;
  if (!plyr_find_format(name, count, ids, &t)) {
    printk("Cannot get registered format...");
    return -1;
  }
  // The box type has to be set before the parse below, which looks for it. From here on the table
  // is held, so each way out releases it.
  int rc = t->set ? t->set(nullptr, MW_FMT_SET_ISO_NOTE_BOX, req[0]) : -1;
  if (rc < 0) {
    printk("Cannot fmt->set. rval %d", rc);
    (void)mw_fmt_release_table(&t);
    return rc;
  }
  // Parsed anew: a record parsed before noted another box type's place.
  c->note_pos = c->note_size = 0;
  c->parsed = 0;
  (void)mw_fmt_parse_media_file(t, c, media_arg, media_arg);
  (void)mw_fmt_release_table(&t);
  if (!c->valid)
    return not_valid(req);
  answer(req, c->note_size, c->note_pos);
  // Position 0 means that nothing was found; the caller has already been given the zeroes.
  if (c->note_pos == 0) {
    printk("Cannot found makernote 0x%x", unsigned(req[0]));
    return -1;
  }
  return 0;
}

int photo_note(const uint16_t *name, int count, const uint32_t *ids, const uint32_t *req, int32_t media_arg)
{
  auto r = static_cast<fmt_photo_rec_t *>(mw_fmt_cache_lookup(MW_FMT_CACHE_PHOTO, name));
  if (r == nullptr)
    return not_valid(req);
  // Unlike a movie, a photo parsed earlier is not parsed again, as its record holds the places of
  // both tags whichever is asked for.
  if (!r->head.parsed) {
    const fmt_ops_t *t = nullptr;
    if (!plyr_find_format(name, count, ids, &t)) {
      printk("Cannot get registered format...");
      return -1;
    }
    (void)mw_fmt_parse_media_file(t, r, media_arg, media_arg);
    (void)mw_fmt_release_table(&t);
  }
  if (!r->head.valid)
    return not_valid(req);
  if (req[0] == TAG_MAKERNOTE) {
    answer(req, r->maker_size, r->maker_pos);
    if (r->maker_pos == 0) {
      printk("Cannot find makernote %d", int(req[0]));
      return -1;
    }
    return 0;
  }
  if (req[0] == TAG_DEVICE_SETTING) {
    answer(req, r->device_size, r->device_pos);
    if (r->device_pos == 0) {
      printk("Cannot find dvcsetdesc %d", int(req[0]));
      return -1;
    }
    return 0;
  }
  printk("Unknown exif tag %d", int(req[0]));
  answer(req, 0, 0);
  return -1;
}

// A signed value as the DSP's field takes it: a negative one plus the
// field's bias (as the image pipeline's own matrix check packs them).
uint16_t field(int32_t v, int32_t bias) { return uint16_t(v < 0 ? v + bias : v); }

}  // namespace

// Tries the ids in order, skipping zeroes, and the first format that accepts the name wins.
// Rejected tables are released at once; the winner in *out stays held for the caller.
int plyr_find_format(const uint16_t *name, int count, const uint32_t *ids, const fmt_ops_t **out)
{
  *out = nullptr;
  for (int i = 0; name && ids && i < count; i++) {
    const fmt_ops_t *t = nullptr;
    if (ids[i] == 0 || mw_fmt_get_table(int32_t(ids[i]), &t) != 0 || t == nullptr)
      continue;
    if (takes(t, name)) {
      *out = t;
      return 1;
    }
    (void)mw_fmt_release_table(&t);
  }
  return 0;
}

// The tables belong to the caller and none is acquired, so a match needs no release.
int plyr_find_format_ops(const uint16_t *name, int count, const fmt_ops_t *const *tables,
                         const fmt_ops_t **out)
{
  *out = nullptr;
  for (int i = 0; name && tables && i < count; i++)
    if (takes(tables[i], name)) {
      *out = tables[i];
      return 1;
    }
  return 0;
}

int plyr_get_makernote(const uint16_t *name, int count, const uint32_t *ids, const uint32_t *req,
                       int32_t media_arg)
{
  if (req == nullptr)
    return -1;
  // A missing name gives class 0, which ends in the message and -1 below.
  int32_t cls = name ? mw_fmt_get_media_class_by_ext(name) : 0;
  if (cls == CLASS_MOVIE)
    return movie_note(name, count, ids, req, media_arg);
  if (cls == CLASS_PHOTO)
    return photo_note(name, count, ids, req, media_arg);
  printk("Cannot get media makernote for type %d", int(cls));
  return -1;
}

int plyr_find_format_func(int32_t arg, int count, const uint32_t *ids)
{
  auto q = mw_cmd_ptr<const uint32_t>(uint32_t(arg));
  if (q == nullptr)
    return 0;
  const fmt_ops_t *t = nullptr;
  int found = plyr_find_format(mw_cmd_ptr<const uint16_t>(q[0]), count, ids, &t);
  // With an address for the result, the held table passes to the caller, or null if none matched.
  // Without one it is released here and only the answer remains.
  if (auto out = mw_cmd_ptr<const fmt_ops_t *>(q[1]))
    *out = t;
  else if (t)
    (void)mw_fmt_release_table(&t);
  return found;
}

int plyr_makernote_func(int32_t arg, int count, const uint32_t *ids, int32_t media_arg)
{
  auto q = mw_cmd_ptr<const uint32_t>(uint32_t(arg));
  if (q == nullptr)
    return -1;
  return plyr_get_makernote(mw_cmd_ptr<const uint16_t>(q[0]), count, ids, mw_cmd_ptr<const uint32_t>(q[1]),
                            media_arg);
}

int plyr_set_rgb2yuv(const int32_t *w)
{
  uint16_t packed[12];
  // The nine coefficients use a bias of 0x2000, so -1 is packed as 0x1fff. The last three have
  // smaller fields: -1 becomes 0x7ff in the first and 0x1ff in the other two.
  for (int i = 0; i < 9; i++)
    packed[i] = field(w[i], 0x2000);
  packed[9] = field(w[9], 0x800);
  packed[10] = field(w[10], 0x200);
  packed[11] = field(w[11], 0x200);
  (void)img_dsp_rgb_to_yuv_nocheck(packed);
  return 0;
}
