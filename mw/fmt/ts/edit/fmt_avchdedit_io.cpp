// The AVCHD editor's packet reader and output files.
#include "mw/fmt/ts/edit/fmt_avchdedit_io.h"

#include "comsvc/print/printk.h"

namespace {

constexpr uint32_t PKT = TS_SOURCE_PACKET_SIZE;
const uint16_t MODE_R[] = {'r', 0}, MODE_W[] = {'w', 0}, MODE_RP[] = {'r', '+', 0};
uint8_t copy_buf[AVCHDEDIT_READ_PACKETS * PKT];

}  // namespace

bool avchdedit_reader::open(const uint16_t *name, uint32_t size)
{
  f = ff_fopen(name, MODE_R);
  packets = size / PKT;
  // Drops the packets cached from an earlier file, as the reader is reused from clip to clip.
  count = 0;
  return f != nullptr;
}

void avchdedit_reader::close()
{
  if (f)
    (void)ff_fclose(f);
  f = nullptr;
}

// The pointer aims into buf and holds only until a call for a packet outside the cached window
// refills it.
const uint8_t *avchdedit_reader::at(uint32_t i)
{
  if (i >= packets)
    return nullptr;
  if (i < first || i >= first + count) {
    // The window starts at i itself and shrinks at the end: with 100 packets, i = 90 reads 10.
    uint32_t k = packets - i < AVCHDEDIT_READ_PACKETS ? packets - i : AVCHDEDIT_READ_PACKETS;
    if (ff_fseek(f, int32_t(i * PKT), FF_SEEK_SET) != 0 || ff_fread(buf, PKT, k, f) != k) {
      // A failed read may have overwritten part of buf, so the old window no longer counts.
      count = 0;
      return nullptr;
    }
    first = i, count = k;
  }
  const uint8_t *p = buf + (i - first) * PKT;
  if (p[4] != TS_SYNC_BYTE) {
    printk("Not SYNC byte!");
    return nullptr;
  }
  return p;
}

bool avchdedit_out::open(const uint16_t *name, bool append)
{
  f = ff_fopen(name, append ? MODE_RP : MODE_W);
  ok = f != nullptr && (!append || ff_fseek(f, 0, FF_SEEK_END) == 0);
  return ok;
}

// The first failure clears ok and turns later writes into no-ops, so callers can chain steps and
// check once, at close().
void avchdedit_out::put(const void *b, uint32_t n) { ok = ok && ff_fwrite(b, 1, n, f) == n; }

void avchdedit_out::copy(const uint16_t *src, uint32_t from, uint32_t to)
{
  if (!ok || from >= to)
    return;
  ff_file_t *s = ff_fopen(src, MODE_R);
  ok = s != nullptr && ff_fseek(s, int32_t(from), FF_SEEK_SET) == 0;
  while (ok && from < to) {
    uint32_t k = to - from < sizeof copy_buf ? to - from : uint32_t(sizeof copy_buf);
    ok = ff_fread(copy_buf, 1, k, s) == k;
    put(copy_buf, k);
    from += k;
  }
  if (s)
    (void)ff_fclose(s);
}

void avchdedit_out::nulls(uint32_t n, uint32_t last, uint32_t period)
{
  uint8_t b[PKT];
  for (uint32_t i = 0; i < n && ok; i++) {
    // The first null packet comes one period behind last: last 1000 and period 50 give 1050, 1100.
    ts_buf_t t{b, PKT, 0};
    (void)ts_write_arrival(&t, uint64_t(last) + uint64_t(period) * (i + 1));
    (void)ts_write_null(&t);
    put(b, PKT);
  }
}

bool avchdedit_out::close()
{
  ok = ok && f != nullptr && ff_fsync(f) == 0;
  // The file is closed even after a failed write.
  if (f && ff_fclose(f) != 0)
    ok = false;
  f = nullptr;
  return ok;
}
