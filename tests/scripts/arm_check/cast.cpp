// A C-style cast: firmware casts the C++ way.
#include <stdint.h>

uint8_t low_byte(uint32_t v) { return (uint8_t)v; }
