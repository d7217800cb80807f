// The framework's operations as the application layer registered them.
#include "ui/ui_host.h"

#include "comsvc/print/printk.h"

namespace {

// Keeps the one accepted operation table by pointer, so the table must outlive its use; the
// preference calls reach the record through it, byte by byte.
const ui_host_t *host;

}  // namespace

int ui_host_register(const ui_host_t *h)
{
  // A refused table leaves the one registered before it in place.
  if (!h || !h->switch_to || !h->switch_back || !h->repaint || !h->is_active || !h->prefs) {
    printk("ERR: ui_host_register: incomplete table");
    return -1;
  }
  host = h;
  return 0;
}

const ui_host_t *ui_host(void) { return host; }

uint32_t ui_pref_get(uint32_t off, int width)
{
  if (!host || width < 1 || width > 4 || off + uint32_t(width) > host->prefs_size)
    return 0;
  uint32_t v = 0;
  // Starts at the highest byte: bytes 34 12 with width 2 give 0x12, then 0x1234.
  for (int i = width - 1; i >= 0; i--)
    v = v << 8 | host->prefs[off + uint32_t(i)];
  return v;
}

void ui_pref_set(uint32_t off, int width, uint32_t value)
{
  if (!host || width < 1 || width > 4 || off + uint32_t(width) > host->prefs_size)
    return;
  for (int i = 0; i < width; i++, value >>= 8)
    host->prefs[off + uint32_t(i)] = uint8_t(value);
}
