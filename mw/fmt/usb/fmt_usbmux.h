// The USB muxer: no container; each frame goes to the stream as a note
// that tells where its bits are, the stream taking the frame from there.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USBMUX_NOTE_TAG 0x56455841u  // 'VEXA', 'V' in the top byte
#define USBMUX_KIND_VIDEO 0u
#define USBMUX_KIND_AUDIO 1u  // and every frame of a sound handle

// Handed by address to the stream's write slot with the frame's size.
typedef struct usbmux_note {
  uint32_t tag;   // USBMUX_NOTE_TAG
  uint32_t kind;  // USBMUX_KIND_*
  uint32_t bits;  // the frame's first byte in its ring
  uint8_t toggle;
  uint8_t pad[3];
} usbmux_note_t;
static_assert(sizeof(usbmux_note_t) == 16, "the note is 16 bytes");

// Kinds of the frame description handed to a stream that takes one.
#define USBMUX_DESC_AUDIO 0u
#define USBMUX_DESC_VIDEO 2u

// process(): bit 31 of the budget selects the audio frames of a movie.
#define USBMUX_AUDIO 0x80000000u

#ifdef __cplusplus
}
#endif
