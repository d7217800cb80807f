// The menu applications' side of the start-up: the framework's operations
// handed to the GUI.
#pragma once

// Registers the host table of the GUI (ui_host_register): 0 or -1.
int app_menus_init(void);
