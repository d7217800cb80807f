// The bit-stream class: software on the camcorder uses files that live on
// the host computer. The host polls with 32-byte commands; each valid one
// is answered with a 16-byte reply announcing the pending file request,
// whose data then follows on the same endpoints.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BITSTREAM_CMD_SIG 0x55434d44u    // "DMCU"
#define BITSTREAM_REPLY_SIG 0x55525350u  // "PSRU"
#define BITSTREAM_POLL 0x1000fu
#define BITSTREAM_PARAMS 0x1000u
#define BITSTREAM_REBOOT 0x2000u
#define BITSTREAM_SET_KEY 0x3000u
#define BITSTREAM_F000 0xf000u
#define BITSTREAM_NAME_MAX 16  // bytes of the name the host receives, terminator included

// Requests the replies announce.
#define BITSTREAM_REQ_OPEN 1
#define BITSTREAM_REQ_WRITE 2
#define BITSTREAM_REQ_READ 3
#define BITSTREAM_REQ_CLOSE 4
#define BITSTREAM_REQ_SIZE 5
#define BITSTREAM_REQ_SEEK 6
#define BITSTREAM_REQ_READ_EX 7

typedef struct bitstream_cmd {
  uint32_t signature;
  uint32_t code;
  uint32_t params[6];
} bitstream_cmd_t;
static_assert(sizeof(bitstream_cmd_t) == 32, "bitstream_cmd_t is 32 bytes");

typedef struct bitstream_reply {
  uint32_t signature;
  uint32_t code;
  uint32_t arg1;
  uint32_t arg2;
} bitstream_reply_t;
static_assert(sizeof(bitstream_reply_t) == 16, "bitstream_reply_t is 16 bytes");

int bitstream_class_init(void);
int bitstream_class_start(void);
int bitstream_class_terminate(void);
// The application's events of codes 0x1000 (0x40001) and 0x3000 (0x40002),
// handed over by start-up (the HMI sits above the USB drivers).
void bitstream_set_event_hook(int (*post)(uint32_t event));

// File calls: they wait until the host has served them. -1 when the
// host's data phase failed or the name does not fit.
int usbfile_open(const char *name, const char *mode);  // the file id
int usbfile_write(const void *buf, uint32_t len, int fid);
int usbfile_read(void *buf, uint32_t len, int fid);
int usbfile_read_ex(void *buf, uint32_t len, int fid);
int32_t usbfile_size(int fid);
int usbfile_close(int fid);
int usbfile_seek(int fid);
int usbfile_suspend(void);
int usbfile_resume(void);

#ifdef __cplusplus
}
#endif
