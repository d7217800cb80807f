// ROMFS drive Z: its slot descriptor and the reader's start-up. The ROMFS
// reader comes with its own issue; until then the slot is registered and
// reports no medium, and the reader does not start.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Registers the "ROMFS" slot (drive index 25) whose only operation is
// get-status. 0 or -1.
int romfs_register_slot(void);
// Builds the reader state: 0, or -1 ("ROMFS: failed to initialize!").
int romfs_init(void);
// Non-zero once romfs_init has succeeded.
int romfs_is_init(void);

#ifdef __cplusplus
}
#endif
