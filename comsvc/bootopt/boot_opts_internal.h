// Shared by the ATAG walk and the option parser.
#pragma once

// Drops the parsed option list (a new command line was taken); the next
// query parses again.
void boot_option_forget(void);
