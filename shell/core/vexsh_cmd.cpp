// The list of built-in commands and the lookup of a command word.
#include <string.h>

#include "shell/core/vexsh.h"

namespace {

vexsh_cmd_t empty_list = {0, nullptr, nullptr, nullptr};
vexsh_cmd_t *list_head = &empty_list;

}  // namespace

extern "C" {

void vexsh_set_cmd_table(vexsh_cmd_t *table)
{
  if (!table) {
    list_head = &empty_list;
    return;
  }
  for (vexsh_cmd_t *c = table; c->marker == VEXSH_CMD_MARKER; c++)
    c->next = c + 1;
  list_head = table;
}

vexsh_cmd_t *vexsh_cmd_list(void) { return list_head; }

vexsh_cmd_fn vexsh_find_cmd(const char *name)
{
  if (!name)
    return nullptr;
  for (vexsh_cmd_t *c = list_head; c && c->marker == VEXSH_CMD_MARKER; c = c->next)
    if (c->name && strcmp(c->name, name) == 0)
      return c->handler;
  return nullptr;
}

}  // extern "C"
