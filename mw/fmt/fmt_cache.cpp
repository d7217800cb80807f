// Format cache: one HEAP block of three tables (format contexts of movies,
// still records, sound and list records) behind one priority-inheritance
// mutex. A name is found by exact comparison; a new name takes the entry at
// its table's round-robin index; a file whose size changed since it was
// cached is parsed again.
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/print/printk.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"
#include "mw/mw_sys.h"
#include "mw/mw_util.h"
#include "platform/kernel/itron.h"

namespace {

static_assert(sizeof(fmt_media_rec_t) <= FMT_CACHE_AUDIO_SIZE, "the record head fits the smaller record");

struct cache_head {
  int16_t mutex;
  uint16_t pad;
  uint32_t next[3];  // round-robin index of each table
};

constexpr uint32_t TABLE_COUNT[3] = {FMT_CACHE_MOVIES, FMT_CACHE_PHOTOS, FMT_CACHE_AUDIOS};
constexpr uint32_t ENTRY_SIZE[3] = {FMT_CTX_SIZE, FMT_CACHE_PHOTO_SIZE, FMT_CACHE_AUDIO_SIZE};
constexpr uint32_t KIND[3] = {FMT_KIND_MOVIE, FMT_KIND_PICTURE, FMT_KIND_SOUND};
constexpr uint32_t BLOCK_SIZE = sizeof(cache_head) + FMT_CACHE_MOVIES * FMT_CTX_SIZE +
                                FMT_CACHE_PHOTOS * FMT_CACHE_PHOTO_SIZE +
                                FMT_CACHE_AUDIOS * FMT_CACHE_AUDIO_SIZE;

cache_head *head;
uint8_t *table_base[3];

// The fields every entry has, wherever its kind keeps them.
struct entry_view {
  uint32_t *kind;
  uint16_t *name;
  uint32_t name_chars;  // the field's size, NUL included
  uint32_t *size;
  uint32_t *parsed, *valid;
  int32_t *media_type;  // null for a format context, whose type the demuxer keeps
};

entry_view view(int table, uint8_t *e)
{
  if (table == 0) {
    auto c = reinterpret_cast<ctx_format_t *>(e);
    return {&c->kind, c->file_name, sizeof c->file_name / 2, &c->file_length, &c->parsed, &c->valid, nullptr};
  }
  auto r = reinterpret_cast<fmt_media_rec_t *>(e);
  return {&r->kind, r->file_name, FMT_CACHE_NAME_CHARS, &r->file_size, &r->parsed, &r->valid, &r->media_type};
}

}  // namespace

int fmt_create_cache(void)
{
  if (head != nullptr)
    return 0;
  void *block = nullptr;
  if (mw_mpl_get(MW_POOL_HEAP, &block, nullptr, BLOCK_SIZE) != 0 || block == nullptr) {
    printk("fmt_create_cache: allocate HEAP fail!");
    return -1;
  }
  memset(block, 0, BLOCK_SIZE);
  T_CMTX cm = {TA_INHERIT, 0};
  ER_ID m = acre_mtx(&cm);
  if (m <= 0) {
    (void)mw_mpl_rel(MW_POOL_HEAP, block);
    printk("fmt_create_cache: allocate HEAP fail!");
    return -1;
  }
  auto h = static_cast<cache_head *>(block);
  h->mutex = int16_t(m);
  uint8_t *p = reinterpret_cast<uint8_t *>(h + 1);
  for (int t = 0; t < 3; t++) {
    table_base[t] = p;
    p += TABLE_COUNT[t] * ENTRY_SIZE[t];
  }
  head = h;
  printk("Format cache %d %d %d", int(FMT_CTX_SIZE), int(FMT_CACHE_PHOTO_SIZE), int(FMT_CACHE_AUDIO_SIZE));
  return 0;
}

void *fmt_cache_lookup(int table, const uint16_t *name)
{
  if (head == nullptr || name == nullptr || table < 0 || table > 2)
    return nullptr;
  mtx_guard g(ID(head->mutex));
  uint32_t size = mw_get_file_size(name);
  for (uint32_t i = 0; i < TABLE_COUNT[table]; i++) {
    uint8_t *e = table_base[table] + i * ENTRY_SIZE[table];
    entry_view v = view(table, e);
    if (*v.kind != KIND[table] || mw_wcscmp(v.name, name) != 0)
      continue;
    if (*v.size != size) {
      *v.parsed = 0;
      *v.valid = 0;
      *v.size = size;
    }
    if (head->next[table] == i)
      head->next[table] = (i + 1) % TABLE_COUNT[table];
    return e;
  }
  uint32_t i = head->next[table];
  uint8_t *e = table_base[table] + i * ENTRY_SIZE[table];
  memset(e, 0, ENTRY_SIZE[table]);
  entry_view v = view(table, e);
  *v.kind = KIND[table];
  (void)mw_wcsncpy(v.name, name, v.name_chars - 1);  // the entry is zeroed: terminated
  *v.size = size;
  if (v.media_type)
    *v.media_type = fmt_get_media_type_by_ext(name);
  head->next[table] = (i + 1) % TABLE_COUNT[table];
  return e;
}
