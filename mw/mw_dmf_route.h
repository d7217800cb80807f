// The shared steps of every dmf_ front-end call and every VXP_dmf_ call:
// find the implementation of the active drive for the call's vrtype, check
// that a storage slot is active, and act on the binding of the dispatching
// map entry (send the file-list or the AVCHD record, answer for the dummy,
// refuse). Internal to the media-file manager and its public interface.
#pragma once

#include <stdint.h>

#include "mw/mw.h"

namespace dmf_route {

// What a binding does.
enum act : char {
  SEND_LIST = 'F',   // send the file-list record
  SEND_AVCHD = 'A',  // send the AVCHD record
  DUMMY = 'D',       // copy "A:\DUMMY" into the name buffer, 0
  DUMMY_DIR = 'd',   // the same after "VXP_dmf_get_first_dir: return DUMMY path"
  ZERO = '0',        // 0, nothing sent
  FAIL = '-',        // -1, no message
  MESSAGE = 'M',     // the call's message, -1
};

enum msg_style : uint8_t {
  FRONT,  // "<name>: invalid vrtype(%d)"
  VXP,    // "<name>: invalid vrtype (0x%x)"
  PLAIN,  // the name is the whole text
};

// Argument record: up to five words; n < 0 sends w[0] itself as the parameter.
struct rec {
  int32_t w[5];
  int n;
};

inline int32_t word(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

struct call {
  const char *name;  // null: no message
  msg_style style;
  uint32_t cmd;        // the command of both records
  int entry;           // map entry that dispatches; -1: the vrtype's own
  char act[4];         // bindings of entries 0/2, 1, 3 and any other (unset)
  uint32_t avchd_cmd;  // 0: cmd
};

// find_vrtype selects the instance, value goes into the message.
int run(const call &c, int32_t find_vrtype, int32_t value, const rec &list, const rec &avchd, uint16_t *name);

// The dispatching entry's binding as the act table reads it: 0 (0 or 2),
// 1, 2 (3) or 3 (unset or out of range).
int binding_of(int32_t entry_value);

}  // namespace dmf_route
