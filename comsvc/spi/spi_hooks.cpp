// The driver's empty entry points: no effect.
#include "comsvc/spi/spi.h"

int spi_deinit(int bus) { return 0; }
void spi_suspend(int bus) {}
void spi_resume(int bus) {}
void spi_cs_hold(int bus, int cs) {}
void spi_cs_release(int bus, int cs) {}
