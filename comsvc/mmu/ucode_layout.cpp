// Load addresses of the DSP microcode images by chip version, and the
// microcode loader's completion signal.
#include "comsvc/mmu/memmap.h"
#include "comsvc/rct/rct.h"
#include "platform/kernel/itron.h"

namespace {

// Picks DSP load addresses from the chip version, and signals microcode completion through an
// event flag whose id must be registered first.
constexpr FLGPTN UCLD_FLG_DONE = 0x2u;

ID ucld_flag;  // the loader's event flag (ucld_register_flag)

}  // namespace

void ucode_mem_layout_for(uint32_t first, uint32_t second, uint32_t layout[5])
{
  // A first number of 4 or above 5 matches no branch, so the caller's five words all stay as they
  // were.
  if (first <= 2) {
    layout[0] = 0xc7e00000u;
    layout[1] = 0xc7f00000u;
    layout[4] = 0xc7eb9c00u;
  } else if (first == 3) {
    layout[0] = 0xc7b00000u;
    layout[2] = 0xc7c00000u;
    layout[3] = 0xc7d00000u;
    layout[4] = 0xc7bb9c00u;
  } else if (first == 5 && second == 3) {
    layout[0] = 0xc7d00000u;
    layout[2] = 0xc7f00000u;
    layout[4] = 0xc7e80000u;
  } else if (first == 5) {
    // Reached only when the second number is not 3, because that case is tested first.
    layout[0] = 0xc7a00000u;
    layout[2] = 0xc7c00000u;
    layout[3] = 0xc7d00000u;
    layout[4] = 0xc7b80000u;
  }
}

void ucode_get_mem_layout(uint32_t layout[5])
{
  uint32_t first = 0, second = 0, sub = 0;
  get_chip_version(&first, &second, &sub);
  ucode_mem_layout_for(first, second, layout);
}

void ucld_register_flag(int32_t flgid) { ucld_flag = flgid; }

int ucld_signal_done(void)
{
  // Before registration the id is 0, so the signal is dropped, not remembered.
  if (ucld_flag > 0)
    (void)set_flg(ucld_flag, UCLD_FLG_DONE);
  return 0;
}
