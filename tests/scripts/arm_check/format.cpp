// uint32_t is unsigned long with newlib: %u does not match it there.
#include <stdint.h>
#include <stdio.h>

int print_count(uint32_t n) { return printf("%u", n); }
