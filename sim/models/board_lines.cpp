// The board's reset and power lines, connected by the board.
#include "sim/models/board_lines.h"

namespace {

void (*soft_reset_line)(void);
void (*power_off_line)(void);

}  // namespace

void board_lines_connect(void (*soft_reset)(void), void (*power_off)(void))
{
  soft_reset_line = soft_reset;
  power_off_line = power_off;
}

void board_lines_soft_reset(void)
{
  if (soft_reset_line != nullptr)
    soft_reset_line();
}

void board_lines_power_off(void)
{
  if (power_off_line != nullptr)
    power_off_line();
}
