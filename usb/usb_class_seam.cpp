// The class table is not in this build yet: no class number has a class.
#include "usb/usb_class.h"

int usb_class_init(int) { return -1; }
