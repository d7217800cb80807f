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

// Files by name: non-zero when the file exists; its size or -1; bytes read
// from offset into buf (at most size), negative on failure. Without the
// reader no file exists.
int romfs_file_exists(const char *name);
int romfs_get_file_size(const char *name);
int romfs_read_file(const char *name, void *buf, int size, int offset);

#ifdef __cplusplus
}
#endif
