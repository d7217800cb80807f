// The thumbnail demultiplexer's segment table: parts appended in time
// order, refused as a whole when the list or split file has more parts
// than the table holds, and the part of a position.
#include "mw/plyr/plyr_thumb_seg.h"

#include <string.h>

#include "comsvc/print/printk.h"
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/fmt/fmt_cache.h"
#include "mw/mw_dmf.h"
#include "mw/mw_util.h"

// Builds one 90 kHz time line from parts whose durations are added up, then maps positions back to
// 1-based part numbers. A table goes through begin, one add per part, then finish; add keeps count
// and end running, and selection reads the starts it stored. The split-count and play-list helpers
// touch no table.
uint64_t plyr_thumb_audio_frame(uint32_t audio_type, uint32_t rate)
{
  if (rate == 0)
    return 1;
  uint64_t samples = audio_type == 0x2000u ? 1536 : audio_type == 0x11u ? 2041 : 1024;
  // Rounds down: 1024 samples at 44100 Hz give 2089 ticks.
  return samples * 90000u / rate;
}

int plyr_thumb_seg_begin(plyr_thumb_segs_t *t, uint32_t items, uint32_t total)
{
  // Clears audio_frame too, so it must be set after this call and before the second part is added.
  memset(t, 0, sizeof *t);
  if (total == 0 || total > PLYR_THUMB_SEGMENTS) {
    printk("plyr_thumb_demux_handler: %d parts do not fit the segment table of %d", int(total),
           PLYR_THUMB_SEGMENTS);
    return -1;
  }
  t->items = items;
  return 0;
}

int plyr_thumb_seg_add(plyr_thumb_segs_t *t, void *rec, uint64_t duration, uint32_t join)
{
  // The total given to begin is not stored, so the bound is checked again here.
  if (t->count >= PLYR_THUMB_SEGMENTS) {
    printk("plyr_thumb_demux_handler: the segment table is full");
    return -1;
  }
  int32_t n = t->count;
  // A part's link is known only once its successor arrives.
  if (n > 0)
    t->kind[n - 1] = join;
  t->rec[n] = rec;
  t->start[n] = n == 0 ? 0 : t->end;
  t->audio_start[n] = n == 0 ? 0 : t->end + t->audio_frame;
  t->kind[n] = PLYR_SEG_ONLY;
  t->end = t->start[n] + duration;
  t->count = n + 1;
  if (t->cur == 0)
    t->cur = 1;
  return 0;
}

void plyr_thumb_seg_finish(plyr_thumb_segs_t *t)
{
  if (t->count > 0)
    t->kind[t->count - 1] = t->count > 1 ? PLYR_SEG_LAST : PLYR_SEG_ONLY;
}

// A part takes over 100 ticks after its start: with starts 0 and 900000, position 900099 gives
// part 1 and 900100 part 2. An empty table returns 0 and leaves cur alone.
int32_t plyr_thumb_select_segment(plyr_thumb_segs_t *t, uint32_t lo, uint32_t hi)
{
  uint64_t pos = uint64_t(hi) << 32 | lo;
  int32_t pick = t->count;
  for (int32_t i = 0; i < t->count; i++)
    if (t->start[i] + 100 > pos) {
      pick = i == 0 ? 1 : i;
      break;
    }
  if (pick > 0)
    t->cur = pick;
  return pick;
}

int32_t plyr_seg_split_count(const uint16_t *path)
{
  if (dmf_vrtype_map[2] == DMF_ID_UNSET)
    return 1;
  int k = dmf_get_segment_num(2, int32_t(uintptr_t(path)));
  return k > 1 ? k : 1;
}

bool plyr_seg_list_entry(int32_t e, uint16_t *name)
{
  int32_t mark = 0;
  name[0] = 0;
  if (mw_plist_get_first_mark(name, FMT_CACHE_NAME_CHARS, &mark) < 0)
    return false;
  for (int32_t i = 0; i < e; i++) {
    const int32_t req[3] = {mw_cmd_arg(name), FMT_CACHE_NAME_CHARS, mw_cmd_arg(&mark)};
    // Emptied before each step, so a stale name cannot pass the final check.
    name[0] = 0;
    if (mw_plist_cmd(MW_PLIST_GET_NEXT_MARK, mw_cmd_arg(req), 0) < 0)
      return false;
  }
  return name[0] != 0;
}

void plyr_seg_list_first(const uint16_t *list, uint16_t *name, int32_t size)
{
  int32_t mark = 0;
  const int32_t q[3] = {mw_cmd_arg(name), size, mw_cmd_arg(&mark)};
  (void)mw_plist_cmd(MW_PLIST_OPEN, mw_cmd_arg(list), 0);
  (void)mw_plist_cmd(MW_PLIST_GET_FIRST_MARK, mw_cmd_arg(q), 0);
  (void)mw_plist_cmd(MW_PLIST_CLOSE, mw_cmd_arg(list), 1);
}
