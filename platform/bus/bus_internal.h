// Access to the bus without the virtual CPU's cost and dispatch point: the
// accessors of io.h add those around these two.
#pragma once

#include <stdint.h>

uint32_t bus_read(uint32_t addr, int width);
void bus_write(uint32_t addr, uint32_t value, int width);
