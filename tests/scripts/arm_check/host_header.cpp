// A host facility in firmware: it belongs behind a platform seam.
#include <unistd.h>

unsigned pause_a_while(void) { return sleep(1); }
